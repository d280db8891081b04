// The SignedData version follows what the structure holds: signatures of openssl cms
// with certificate and revocation choices spliced in, the version set by the library,
// the rest of the encoding left alone and openssl cms -verify still accepting it.
#include <gtest/gtest.h>
#include <openssl/err.h>

#include "ext2_testpki.h"
#include "opensslext/qor_cms.h"
#include "tests/support/Fixtures.h"

using namespace ext2test;

namespace {

// The SignedData fields of a ContentInfo: version, digestAlgorithms, encapContentInfo,
// [0] certificates, [1] crls, signerInfos.
std::vector<Element> SignedDataFields(const Bytes& der) {
  // Each Children call opens one level: the ContentInfo SEQUENCE, its second element (the explicit
  // [0] after the content type OID), then the SignedData SEQUENCE inside it.
  return Children(Children(Children(Children(der)[0].content)[1].content)[0].content);
}

Bytes WithSignedDataFields(const Bytes& der, const std::vector<Element>& fields) {
  std::vector<Element> contentInfo = Children(Children(der)[0].content);
  // Only whole is replaced, since Join reads nothing else. Tlv computes the enclosing lengths
  // anew, so the fields may have grown or shrunk.
  contentInfo[1].whole = Tlv(0xA0, Tlv(0x30, Join(fields)));
  return Tlv(0x30, Join(contentInfo));
}

int EncodedVersion(const Bytes& der) {
  const Element version = SignedDataFields(der)[0];
  // The octet is read unsigned: a version stated as -1 is stored as 0xFF and comes back as 255,
  // which Spliced casts to 0xFF again. A result of -1 means the version is no one-octet INTEGER.
  return version.tag == 0x02 && version.content.size() == 1 ? version.content[0] : -1;
}

Element Make(const Bytes& whole) { return Children(whole)[0]; }

// Adds certificate choices after those present and a crls field with the revocation
// choices (none: no crls field); stated, when not 0, replaces the version.
Bytes Spliced(const Bytes& der, const std::vector<Bytes>& certificateChoices,
              const std::vector<Bytes>& revocationChoices, int stated) {
  std::vector<Element> fields = SignedDataFields(der);
  if (stated != 0) fields[0] = Make(Tlv(0x02, {static_cast<unsigned char>(stated)}));
  // Index 3 is the certificates field only when der has one, so the signature must carry
  // certificates.
  std::vector<Element> certificates = Children(fields[3].content);
  // Choices are appended unsorted. Certificates start with 0x30 and the test choices with 0xA1 to
  // 0xA3, so a list given in rising tag order keeps the order DER demands of a SET OF.
  for (const Bytes& choice : certificateChoices) certificates.push_back(Make(choice));
  fields[3] = Make(Tlv(0xA0, Join(certificates)));
  // With an empty list, a crls field that der already has stays in place; restoring the input from
  // the updated output relies on this.
  if (!revocationChoices.empty()) {
    std::vector<Element> crls;
    for (const Bytes& choice : revocationChoices) crls.push_back(Make(choice));
    // Position 4 lies between certificates and signerInfos, provided der has no crls field yet.
    fields.insert(fields.begin() + 4, Make(Tlv(0xA1, Join(crls))));
  }
  return WithSignedDataFields(der, fields);
}

Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Must stay above the constant built from it: objects at namespace scope in one file are
// initialised in order of definition.
const Bytes kSomeOid = {0x06, 0x03, 0x2A, 0x03, 0x04};  // 1.2.3.4
// OtherCertificateFormat and OtherRevocationInfoFormat under their [3] and [1] tags.
const Bytes kOtherCertificate = Tlv(0xA3, Concat(kSomeOid, {0x05, 0x00}));
const Bytes kOtherRevocation =
    Tlv(0xA1, Concat(Tlv(0x06, {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x10, 0x02}), Tlv(0x30, {})));
// Attribute certificates, whose contents OpenSSL keeps undecoded.
const Bytes kV1AttributeCertificate = Tlv(0xA1, {0x02, 0x01, 0x01});
const Bytes kV2AttributeCertificate = Tlv(0xA2, {0x02, 0x01, 0x01});
const Bytes& Crl() {
  static const Bytes crl = ReadBytes(mrvtest::FixturePath("int-crl.der"));
  return crl;
}

struct VersionCase {
  const char* name;
  const char* signOptions;
  std::vector<Bytes> certificateChoices;
  std::vector<Bytes> revocationChoices;
  int stated;  // one octet; 0: as openssl cms wrote it
  int expected;
};

const char kTstInfo[] = "-econtent_type 1.2.840.113549.1.9.16.1.4";

// Built at run time: the CRL comes from the test PKI.
std::vector<VersionCase> Cases() {
  // The highest version called for wins: v1 and v2 attribute certificates together give 4, a v2
  // one with an other-format certificate gives 5. Rows with a stated version start from a wrong
  // number, too low or too high, so the update has to move it both ways.
  return {
      {"only certificates", "", {}, {}, 0, 1},
      {"crls holding a CRL", "", {}, {Crl()}, 0, 1},
      {"other revocation choice", "", {}, {kOtherRevocation}, 1, 5},
      {"CRL and other revocation choice", "", {}, {Crl(), kOtherRevocation}, 1, 5},
      {"other certificate choice", "", {kOtherCertificate}, {}, 1, 5},
      {"v2 attribute certificate", "", {kV2AttributeCertificate}, {}, 1, 4},
      {"v1 attribute certificate", "", {kV1AttributeCertificate}, {}, 1, 3},
      {"v2 attribute and other certificate", "", {kV2AttributeCertificate, kOtherCertificate}, {}, 1, 5},
      {"v1 and v2 attribute certificates", "", {kV1AttributeCertificate, kV2AttributeCertificate}, {}, 1, 4},
      {"version 3 SignerInfo", "-keyid", {}, {}, 1, 3},
      {"content other than id-data", kTstInfo, {}, {}, 1, 3},
      {"v2 attribute certificate, content other than id-data", kTstInfo, {kV2AttributeCertificate}, {}, 1, 4},
      {"other revocation choice, version 3 SignerInfo", "-keyid", {}, {kOtherRevocation}, 3, 5},
      {"stated too high", "", {}, {Crl()}, 5, 1},
      {"stated too high, content other than id-data", kTstInfo, {}, {}, 4, 3},
      {"stated negative", "", {}, {kOtherRevocation}, -1, 5},
      {"stated 127", "", {}, {}, 127, 1},
  };
}

TEST(CmsSignedDataVersion, FollowsTheCertificatesCrlsSignersAndContentType) {
  for (const VersionCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // -nodetach embeds the content and -certfile adds the chain, so openssl cms -verify later
    // needs no separate content file.
    CmsPtr signature =
        OpensslSigned(std::string("-nodetach -certfile ") + PkiPath("ca.pem") + " " + c.signOptions);
    ASSERT_TRUE(signature);
    const Bytes input = Spliced(Der(signature.get()), c.certificateChoices, c.revocationChoices, c.stated);
    CmsPtr cms = DecodeCms(input);
    ASSERT_TRUE(cms);
    // Decoding and encoding alone must give the same bytes; otherwise the later comparisons could
    // not pin a difference on the update.
    ASSERT_EQ(Der(cms.get()), input);

    EXPECT_EQ(QOR_CMS_SignedData_UpdateVersion(cms.get()), c.expected);
    const Bytes output = Der(cms.get());
    EXPECT_EQ(EncodedVersion(output), c.expected);
    // Only the version changes, and no signature covers it.
    EXPECT_EQ(Spliced(output, {}, {}, EncodedVersion(input)), input);
    EXPECT_EQ(OpensslCmsVerifies(output), 0);
    // A second call finds nothing to change.
    EXPECT_EQ(QOR_CMS_SignedData_UpdateVersion(cms.get()), c.expected);
    EXPECT_EQ(Der(cms.get()), output);
  }
}

TEST(CmsSignedDataVersion, DetachedSignatureKeepsItsContentOut) {
  // The temporary signature lives until the end of this statement, so Der may use its raw pointer.
  CmsPtr cms = DecodeCms(Spliced(Der(OpensslSigned("").get()), {}, {kOtherRevocation}, 0));
  ASSERT_TRUE(cms);
  ASSERT_EQ(CMS_is_detached(cms.get()), 1);
  EXPECT_EQ(QOR_CMS_SignedData_UpdateVersion(cms.get()), 5);
  // The update must not turn the absent content into an empty one, which would make the signature
  // count as attached.
  EXPECT_EQ(CMS_is_detached(cms.get()), 1);
  EXPECT_EQ(EncodedVersion(Der(cms.get())), 5);
}

TEST(CmsSignedDataVersion, RefusesWhatIsNoSignedData) {
  ERR_clear_error();
  EXPECT_EQ(QOR_CMS_SignedData_UpdateVersion(nullptr), 0);
  EXPECT_NE(ERR_get_error(), 0u);
  ERR_clear_error();
  // A well-formed ContentInfo, but of type data, so there is no SignedData whose version could be
  // set; the refused call must leave it byte for byte as it was.
  CmsPtr data(CMS_data_create(MemBio({1}).get(), CMS_BINARY));
  const Bytes before = Der(data.get());
  EXPECT_EQ(QOR_CMS_SignedData_UpdateVersion(data.get()), 0);
  EXPECT_NE(ERR_get_error(), 0u);
  EXPECT_EQ(Der(data.get()), before);
  ERR_clear_error();
}

TEST(CmsSignedDataVersion, RemovingAttributeCertificatesLowersTheVersion) {
  const Bytes signature = Der(OpensslSigned("-nodetach -certfile " + PkiPath("ca.pem")).get());
  struct {
    std::vector<Bytes> certificateChoices;
    std::vector<Bytes> revocationChoices;
    // The versions expected in the original and in the copy. With the attribute certificates gone,
    // a remaining other-format choice still keeps 5, while plain certificates fall back to 1.
    int withAttributeCertificates, without;
  } cases[] = {
      {{kV2AttributeCertificate}, {}, 4, 1},
      {{kV1AttributeCertificate, kV2AttributeCertificate}, {}, 4, 1},
      {{kV2AttributeCertificate}, {kOtherRevocation}, 5, 5},
      {{kV2AttributeCertificate, kOtherCertificate}, {}, 5, 5},
  };
  for (const auto& c : cases) {
    CmsPtr cms = DecodeCms(Spliced(signature, c.certificateChoices, c.revocationChoices, 0));
    ASSERT_TRUE(cms);
    ASSERT_EQ(QOR_CMS_SignedData_UpdateVersion(cms.get()), c.withAttributeCertificates);
    const Bytes before = Der(cms.get());
    // The result is a separate structure that the caller owns; the last check shows that the
    // source is not altered.
    CmsPtr copy(QOR_CMS_SignedData_RemoveAttributeCertificates(cms.get()));
    ASSERT_TRUE(copy);
    EXPECT_EQ(EncodedVersion(Der(copy.get())), c.without);
    EXPECT_EQ(OpensslCmsVerifies(Der(copy.get())), 0);
    EXPECT_EQ(Der(cms.get()), before);
  }
}

}  // namespace
