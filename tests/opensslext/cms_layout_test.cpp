// The writes into OpenSSL's CMS structures: the layout read from libcrypto's templates is
// the one OpenSSL 3.0's crypto/cms/cms_local.h declares, each write checks the structure
// before it touches it, and a refused add leaves it as it was.
#include <gtest/gtest.h>
#include <openssl/asn1t.h>
#include <openssl/err.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "ext2_testpki.h"
#include "opensslext/qor_cms.h"
#include "opensslext/qor_cms_layout.h"
#include "tests/support/Fixtures.h"

using namespace ext2test;

namespace {

// OpenSSL 3.0's declarations (crypto/cms/cms_local.h), as far as the writes reach.
struct ContentInfo30 {
  ASN1_OBJECT* contentType;
  void* signedData;  // a member of a union of pointers
};
struct SignedData30 {
  int32_t version;
  STACK_OF(X509_ALGOR) * digestAlgorithms;
  void* encapContentInfo;
  void* certificates;
  void* crls;
  void* signerInfos;
};
struct OtherRevocationInfoFormat30 {
  ASN1_OBJECT* otherRevInfoFormat;
  ASN1_TYPE* otherRevInfo;
};
struct RevocationInfoChoice30 {
  int type;  // crl 0, other 1
  union {
    X509_CRL* crl;
    OtherRevocationInfoFormat30* other;
  } d;
};

// What the add of a revocation choice does in this test binary (linked with
// --wrap=CMS_add0_RevocationInfoChoice): OpenSSL's add, or one of the states it can leave.
enum class RevocationAddFault {
  kNone,
  kNotNew,                // the choice added, but with a selector already set
  kFailsAfterMakingCrls,  // the crls stack made, then no choice and NULL
};
RevocationAddFault g_revocationAddFault = RevocationAddFault::kNone;

// id-ri-ocsp-response (RFC 5940) and an OCSPResponse of status tryLater.
const Bytes kOcspFormat = {0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x10, 0x02};
const Bytes kTryLater = {0x30, 0x03, 0x0A, 0x01, 0x03};

// The SignedData fields of a ContentInfo: version, digestAlgorithms, encapContentInfo,
// [0] certificates, [1] crls, signerInfos.
std::vector<Element> SignedDataFields(const Bytes& der) {
  return Children(Children(Children(Children(der)[0].content)[1].content)[0].content);
}

ASN1_OBJECT* OcspFormat() { return OBJ_txt2obj("1.3.6.1.5.5.7.16.2", 1); }

ASN1_TYPE* TryLater() {
  const unsigned char* p = kTryLater.data();
  return d2i_ASN1_TYPE(nullptr, &p, static_cast<long>(kTryLater.size()));
}

TEST(CmsLayout, OffsetsFromTheTemplatesEqualOpenSsl30Declarations) {
  QOR_CMS_LAYOUT layout{};
  ASSERT_EQ(QOR_CMS_ReadLayout(&layout), 1);
  EXPECT_EQ(layout.contentType, offsetof(ContentInfo30, contentType));
  EXPECT_EQ(layout.content, offsetof(ContentInfo30, signedData));
  EXPECT_EQ(layout.version, offsetof(SignedData30, version));
  EXPECT_EQ(layout.signerInfos, offsetof(SignedData30, signerInfos));
  EXPECT_EQ(layout.crls, offsetof(SignedData30, crls));
  EXPECT_EQ(layout.signedDataSize, sizeof(SignedData30));
  EXPECT_EQ(layout.revocationSelector, offsetof(RevocationInfoChoice30, type));
  EXPECT_EQ(layout.revocationOther, offsetof(RevocationInfoChoice30, d.other));
  EXPECT_EQ(layout.revocationChoiceSize, sizeof(RevocationInfoChoice30));
  ASSERT_NE(layout.revocationItem, nullptr);
  EXPECT_EQ(static_cast<std::size_t>(layout.revocationItem->size), sizeof(RevocationInfoChoice30));
  EXPECT_EQ(layout.otherSelector, 1);
  ASSERT_NE(layout.otherItem, nullptr);
  EXPECT_EQ(static_cast<std::size_t>(layout.otherItem->size), sizeof(OtherRevocationInfoFormat30));
  EXPECT_EQ(layout.otherFormat, offsetof(OtherRevocationInfoFormat30, otherRevInfoFormat));
  EXPECT_EQ(layout.otherValue, offsetof(OtherRevocationInfoFormat30, otherRevInfo));
  EXPECT_GE(layout.contentInfoSize, sizeof(ContentInfo30));
  EXPECT_EQ(QOR_CMS_ReadLayout(nullptr), 0);
  ERR_clear_error();
}

TEST(CmsLayout, VersionIsWrittenOnlyWhereTheStructureHoldsTheStatedOne) {
  CmsPtr cms = OpensslSigned("-nodetach");
  ASSERT_TRUE(cms);
  const Bytes before = Der(cms.get());
  ASSERT_EQ(SignedDataFields(before)[0].whole, Tlv(0x02, {0x01}));

  struct {
    const char* name;
    int64_t stated;
  } refused[] = {
      {"another version", 3}, {"a version beyond 32 bits", (int64_t{1} << 32) + 1}, {"negative", -1}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    ERR_clear_error();
    EXPECT_EQ(QOR_CMS_WriteSignedDataVersion(cms.get(), c.stated, 5), 0);
    EXPECT_NE(ERR_get_error(), 0u);
    EXPECT_EQ(Der(cms.get()), before);
  }

  ASSERT_EQ(QOR_CMS_WriteSignedDataVersion(cms.get(), 1, 3), 1);
  const Bytes after = Der(cms.get());
  EXPECT_EQ(SignedDataFields(after)[0].whole, Tlv(0x02, {0x03}));
  EXPECT_EQ(OpensslCmsVerifies(after), 0);
}

TEST(CmsLayout, WritesRefuseWhatIsNoSignedData) {
  CmsPtr data(CMS_data_create(MemBio({1, 2, 3}).get(), CMS_BINARY));
  ASSERT_TRUE(data);
  const Bytes before = Der(data.get());
  ERR_clear_error();
  EXPECT_EQ(QOR_CMS_WriteSignedDataVersion(nullptr, 1, 3), 0);
  EXPECT_EQ(QOR_CMS_WriteSignedDataVersion(data.get(), 1, 3), 0);
  EXPECT_NE(ERR_get_error(), 0u);

  // Refused, the format and the value stay the caller's (freed here once).
  ASN1_OBJECT* format = OcspFormat();
  ASN1_TYPE* value = TryLater();
  ASSERT_NE(format, nullptr);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(QOR_CMS_AddOtherRevocationInfo(nullptr, format, value), 0);
  EXPECT_EQ(QOR_CMS_AddOtherRevocationInfo(data.get(), format, value), 0);
  CmsPtr cms = OpensslSigned("-nodetach");
  ASSERT_TRUE(cms);
  const Bytes signedBefore = Der(cms.get());
  EXPECT_EQ(QOR_CMS_AddOtherRevocationInfo(cms.get(), nullptr, value), 0);
  EXPECT_EQ(QOR_CMS_AddOtherRevocationInfo(cms.get(), format, nullptr), 0);
  EXPECT_EQ(Der(cms.get()), signedBefore);
  EXPECT_EQ(Der(data.get()), before);
  ASN1_OBJECT_free(format);
  ASN1_TYPE_free(value);
  ERR_clear_error();
}

TEST(CmsLayout, OtherRevocationChoiceEncodesAsTaggedFormatAndValue) {
  CmsPtr cms = OpensslSigned("-nodetach");
  ASSERT_TRUE(cms);
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(QOR_CMS_AddOtherRevocationInfo(cms.get(), OcspFormat(), TryLater()), 1);
  ASSERT_EQ(QOR_CMS_SignedData_UpdateVersion(cms.get()), 5);

  const Bytes der = Der(cms.get());
  const std::vector<Element> fields = SignedDataFields(der);
  ASSERT_EQ(fields.size(), 6u);
  EXPECT_EQ(fields[0].whole, Tlv(0x02, {0x05}));
  ASSERT_EQ(fields[4].tag, 0xA1);  // [1] crls
  Bytes other = kOcspFormat;
  other.insert(other.end(), kTryLater.begin(), kTryLater.end());
  const std::vector<Element> choices = Children(fields[4].content);
  ASSERT_EQ(choices.size(), 2u);
  for (const Element& choice : choices) EXPECT_EQ(choice.whole, Tlv(0xA1, other));
  EXPECT_EQ(OpensslCmsVerifies(der), 0);

  // The structure reads back as it was written.
  CmsPtr decoded = DecodeCms(der);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(Der(decoded.get()), der);
}

// A SignedData whose add of an "other" choice is refused, as OpenSSL's add leaves it: the
// DER is byte for byte what it was, and a later add goes in as if nothing had happened.
TEST(CmsLayout, ARefusedAddLeavesTheSignedDataAsItWas) {
  const Bytes crlDer = ReadBytes(mrvtest::FixturePath("int-crl.der"));
  const Bytes plain = Der(OpensslSigned("-nodetach").get());
  const auto withEmptyCrls = [&plain] {
    std::vector<Element> fields = SignedDataFields(plain);
    fields.insert(fields.begin() + 4, Children(Tlv(0xA1, {}))[0]);
    std::vector<Element> contentInfo = Children(Children(plain)[0].content);
    contentInfo[1].whole = Tlv(0xA0, Tlv(0x30, Join(fields)));
    return DecodeCms(Tlv(0x30, Join(contentInfo)));
  };
  const auto withCrl = [&crlDer] {
    CmsPtr cms = OpensslSigned("-nodetach");
    const unsigned char* p = crlDer.data();
    X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(crlDer.size()));
    if (crl == nullptr || CMS_add0_crl(cms.get(), crl) != 1) return CmsPtr();
    return cms;
  };
  const auto withOther = [] {
    CmsPtr cms = OpensslSigned("-nodetach");
    if (QOR_CMS_AddOtherRevocationInfo(cms.get(), OcspFormat(), TryLater()) != 1) return CmsPtr();
    return cms;
  };
  struct Case {
    const char* name;
    std::function<CmsPtr()> make;
    std::size_t choicesBefore;  // in the crls field; 0 with no field
    RevocationAddFault fault;
  } cases[] = {
      {"no crls field, choice not new", [] { return OpensslSigned("-nodetach"); }, 0,
       RevocationAddFault::kNotNew},
      {"an empty crls field, choice not new", withEmptyCrls, 0, RevocationAddFault::kNotNew},
      {"a CRL, choice not new", withCrl, 1, RevocationAddFault::kNotNew},
      {"an other choice, choice not new", withOther, 1, RevocationAddFault::kNotNew},
      {"no crls field, add fails", [] { return OpensslSigned("-nodetach"); }, 0,
       RevocationAddFault::kFailsAfterMakingCrls},
      {"an empty crls field, add fails", withEmptyCrls, 0, RevocationAddFault::kFailsAfterMakingCrls},
      {"a CRL, add fails", withCrl, 1, RevocationAddFault::kFailsAfterMakingCrls},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CmsPtr cms = c.make();
    ASSERT_TRUE(cms);
    const Bytes before = Der(cms.get());
    ASSERT_FALSE(before.empty());
    ASN1_OBJECT* format = OcspFormat();
    ASN1_TYPE* value = TryLater();
    ERR_clear_error();
    g_revocationAddFault = c.fault;
    EXPECT_EQ(QOR_CMS_AddOtherRevocationInfo(cms.get(), format, value), 0);
    g_revocationAddFault = RevocationAddFault::kNone;
    // The refusal says why (a failing add has put OpenSSL's own entry there).
    if (c.fault == RevocationAddFault::kNotNew) {
      EXPECT_NE(ERR_peek_error(), 0u);
    }
    ERR_clear_error();
    EXPECT_EQ(Der(cms.get()), before);
    // Refused, both stay the caller's.
    ASN1_OBJECT_free(format);
    ASN1_TYPE_free(value);

    ASSERT_EQ(QOR_CMS_AddOtherRevocationInfo(cms.get(), OcspFormat(), TryLater()), 1);
    ASSERT_EQ(QOR_CMS_SignedData_UpdateVersion(cms.get()), 5);
    const Bytes after = Der(cms.get());
    const std::vector<Element> fields = SignedDataFields(after);
    ASSERT_EQ(fields[4].tag, 0xA1);
    EXPECT_EQ(Children(fields[4].content).size(), c.choicesBefore + 1);
    EXPECT_EQ(OpensslCmsVerifies(after), 0);
  }
}

}  // namespace

extern "C" CMS_RevocationInfoChoice* __real_CMS_add0_RevocationInfoChoice(CMS_ContentInfo* cms);

extern "C" CMS_RevocationInfoChoice* __wrap_CMS_add0_RevocationInfoChoice(CMS_ContentInfo* cms) {
  switch (g_revocationAddFault) {
    case RevocationAddFault::kNone:
      break;
    case RevocationAddFault::kNotNew: {
      CMS_RevocationInfoChoice* choice = __real_CMS_add0_RevocationInfoChoice(cms);
      if (choice != nullptr) reinterpret_cast<RevocationInfoChoice30*>(choice)->type = 0;
      return choice;
    }
    case RevocationAddFault::kFailsAfterMakingCrls: {
      auto* signedData = static_cast<SignedData30*>(reinterpret_cast<ContentInfo30*>(cms)->signedData);
      if (signedData->crls == nullptr) signedData->crls = sk_CMS_RevocationInfoChoice_new_null();
      return nullptr;
    }
  }
  return __real_CMS_add0_RevocationInfoChoice(cms);
}
