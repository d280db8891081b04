// The writes into OpenSSL's CMS structures: the layout read from libcrypto's templates is
// the one OpenSSL 3.0's crypto/cms/cms_local.h declares, and each write checks the
// structure before it touches it.
#include <gtest/gtest.h>
#include <openssl/asn1t.h>
#include <openssl/err.h>

#include <cstddef>
#include <cstdint>

#include "ext2_testpki.h"
#include "opensslext/qor_cms.h"
#include "opensslext/qor_cms_layout.h"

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
  EXPECT_EQ(layout.signedDataSize, sizeof(SignedData30));
  EXPECT_EQ(layout.revocationSelector, offsetof(RevocationInfoChoice30, type));
  EXPECT_EQ(layout.revocationOther, offsetof(RevocationInfoChoice30, d.other));
  EXPECT_EQ(layout.revocationChoiceSize, sizeof(RevocationInfoChoice30));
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

}  // namespace
