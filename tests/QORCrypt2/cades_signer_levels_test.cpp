// The level a CAdES signer reads as, from the attributes it carries, and the getters'
// codes for attributes that occur more than once.
#include <functional>

#include "QORCrypt2/src/cms/CadesAttributeSupport.h"
#include "QORCrypt2/src/cms/SignedCades.h"
#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/pkcs/X509MemoryStore.h"
#include "QORCrypt2/src/x509/X509ChainPolicy.h"
#include "tests/QORCrypt2/cms_test_support.h"

namespace {

using namespace cmstest;
using QORCrypt2Lib::SignedCades;
using QORCrypt2Lib::SignerCades;

const Bytes kContent = ToBytes("levels\n");

// A BES signature decoded again after `change` added attributes to its signer.
std::unique_ptr<SignedCades> Changed(const std::function<void(CMS_SignerInfo*)>& change) {
  // No time stamp client or policy is set, so the starting point is plain level 1 and a higher
  // level can come only from what `change` adds.
  SignerCades signer(LoadSigner("ee-rsa"));
  signer.SetIncludeCertificates(1);
  signer.SetSignedAttributes(1);
  SignedCades made(kContent);
  made.Sign(signer, 1, true);
  // The change is applied after signing, to the signer inside the container. Encoding and decoding
  // then make the library read the attributes afresh from bytes.
  change(made.GetSigner(0)->GetCmsSignerInfo());
  auto decoded = std::make_unique<SignedCades>(kContent);
  decoded->Decode(made.Encode());
  return decoded;
}

// Takes over the attribute: the add1 call stores a copy and the caller's object is freed here, so
// callers can pass a newly created attribute straight in.
void AddUnsigned(CMS_SignerInfo* info, X509_ATTRIBUTE* attribute) {
  ASSERT_TRUE(CMS_unsigned_add1_attr(info, attribute));
  X509_ATTRIBUTE_free(attribute);
}

// The token is read from a fixture, so no authority is needed. It need not match the signature,
// because the level goes by the attributes carried.
X509_ATTRIBUTE* SignatureTimeStamp() {
  return QORCrypt2Lib::CreateSequenceAttribute("1.2.840.113549.1.9.16.2.14",
                                               mrvtest::ReadFile(mrvtest::FixturePath("tsa-token.der")));
}

TEST(CadesSignerLevels, LevelFollowsTheCarriedAttributes) {
  const std::vector<QORCrypt2Lib::X509Certificate> path = {LoadCertificate("int")};
  const Bytes crlDer = mrvtest::ReadFile(mrvtest::FixturePath("int-crl.der"));
  const QORCrypt2Lib::X509Crl crl(crlDer.data(), static_cast<int>(crlDer.size()));
  // An empty complete-revocation-references value: SEQUENCE OF with no element.
  const auto emptyRevocationRefs = [] {
    // 30 00 is a SEQUENCE of length zero: the attribute is present but refers to nothing.
    return QORCrypt2Lib::CreateSequenceAttribute("1.2.840.113549.1.9.16.2.22", {0x30, 0x00});
  };
  // Each row lists what is added on top of level 1 and the level expected after decoding.
  struct Case {
    const char* name;
    std::function<void(CMS_SignerInfo*)> change;
    int level;
  } cases[] = {
      {"BES", [](CMS_SignerInfo*) {}, 1},
      {"time stamp", [](CMS_SignerInfo* i) { AddUnsigned(i, SignatureTimeStamp()); }, 3},
      {"references with empty revocation references",
       [&](CMS_SignerInfo* i) {
         AddUnsigned(i, SignatureTimeStamp());
         AddUnsigned(i, QORCrypt2Lib::CertificateRefsAttribute::CreateCertificateRefs(path, 3));
         // Certificate references are present, but the empty revocation references do not count,
         // so the signer stays at 3 where the next row reaches 4.
         AddUnsigned(i, emptyRevocationRefs());
       },
       3},
      {"references",
       [&](CMS_SignerInfo* i) {
         AddUnsigned(i, SignatureTimeStamp());
         AddUnsigned(i, QORCrypt2Lib::CertificateRefsAttribute::CreateCertificateRefs(path, 3));
         // One CRL and no OCSP response is enough for the revocation side of level 4.
         AddUnsigned(i, QORCrypt2Lib::RevocationRefsAttribute::CreateRevocationRefs({crl}, {}, 3));
       },
       4},
      {"references and values",
       [&](CMS_SignerInfo* i) {
         AddUnsigned(i, SignatureTimeStamp());
         AddUnsigned(i, QORCrypt2Lib::CertificateRefsAttribute::CreateCertificateRefs(path, 3));
         AddUnsigned(i, QORCrypt2Lib::RevocationRefsAttribute::CreateRevocationRefs({crl}, {}, 3));
         AddUnsigned(i, QORCrypt2Lib::CertificateValuesAttribute::CreateCertificateValues(path));
         // Level 5 is reached with both kinds of values on top of both kinds of references.
         AddUnsigned(i, QORCrypt2Lib::RevocationValuesAttribute::CreateRevocationValues({crl}, {}));
       },
       5},
      {"values without references",
       [&](CMS_SignerInfo* i) {
         AddUnsigned(i, SignatureTimeStamp());
         // Certificate values alone do not lift the level: without the references of level 4 the
         // signer is still read as 3.
         AddUnsigned(i, QORCrypt2Lib::CertificateValuesAttribute::CreateCertificateValues(path));
       },
       3},
  };
  for (const Case& c : cases) {
    // A new signature is made for each row, so attributes of one row cannot leak into the next.
    std::unique_ptr<SignedCades> cades = Changed(c.change);
    EXPECT_EQ(cades->GetSigner(0)->GetCadesLevel(), c.level) << c.name;
  }
}

TEST(CadesSignerLevels, RepeatedAttributesAndBothEssVersions) {
  const std::vector<QORCrypt2Lib::X509Certificate> path = {LoadCertificate("int")};
  EXPECT_EQ(CryptCode([&] {
              // No getter is called by the test itself: the refusal already comes while Changed
              // encodes and decodes the signature.
              Changed([&](CMS_SignerInfo* i) {
                AddUnsigned(i, QORCrypt2Lib::CertificateValuesAttribute::CreateCertificateValues(path));
                AddUnsigned(i, QORCrypt2Lib::CertificateValuesAttribute::CreateCertificateValues(path));
              });
            }),
            184);
  EXPECT_EQ(CryptCode([&] {
              Changed([&](CMS_SignerInfo* i) {
                AddUnsigned(i, QORCrypt2Lib::CertificateRefsAttribute::CreateCertificateRefs(path, 3));
                // The two reference attributes are made with different hash numbers, 3 and 1, so
                // their values differ. What is refused is the repeated type, not a repeated value.
                AddUnsigned(i, QORCrypt2Lib::CertificateRefsAttribute::CreateCertificateRefs(path, 1));
              });
            }),
            179);
  // A signer with both ESS versions reads version 1 (a signed attribute added after the
  // signature: the level reader does not verify).
  std::unique_ptr<SignedCades> both = Changed([](CMS_SignerInfo* i) {
    QORCrypt2Lib::SigningCertificateAttribute v1(LoadCertificate("ee-rsa"), 1);
    // The add1 call copies the attribute, so v1 may go out of scope when the lambda ends.
    ASSERT_TRUE(CMS_signed_add1_attr(i, v1.GetX509Attr()));
  });
  // One identifier, not two: the entries of the two versions are not merged. The hash name and the
  // OID below show that it comes from version 1.
  ASSERT_EQ(both->GetSigner(0)->GetSigningCertificate().GetIdentifiers().size(), 1u);
  EXPECT_EQ(both->GetSigner(0)->GetSigningCertificate().GetIdentifiers()[0].HashAlgorithm, "sha1");
  EXPECT_EQ(both->GetSigner(0)->GetSigningCertificate().GetOid(), "1.2.840.113549.1.9.16.2.12");
}

TEST(CadesSignerLevels, ValidationDataOfAnEmptyTokenAttributeIsRefused) {
  QORCrypt2Lib::X509ChainPolicy policy;
  // A default-constructed attribute holds no token, so there is nothing to collect validation data
  // for, even with a policy given.
  EXPECT_EQ(CryptCode([&] { QORCrypt2Lib::TimeStampAttribute().AddValidationData(&policy, nullptr, false); }),
            152);
  std::unique_ptr<SignedCades> container = QORCrypt2Lib::VerifierCades().CreateSignedCades();
  ASSERT_NE(container, nullptr);
  // The container made by the verifier has no CMS structure yet, and counting its signers must
  // answer 0 without using the null pointer.
  EXPECT_EQ(container->GetSignerCount(), 0u);
  EXPECT_EQ(container->GetCms(), nullptr);
}

}  // namespace
