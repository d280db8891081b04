// The OCSP library's certificate class.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <string>
#include <vector>

#include "QOROcsp2/src/OcspCertificate.h"
#include "QOROcsp2/src/OcspException.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestCertificates.h"

namespace {

using QOROcsp2Lib::OcspCertificate;

// The fixture is a version 3 certificate issued by another CA, so version, key identifiers,
// purposes and differing names can all be checked on one object.
TEST(OcspCertificate, ReadsTheResponderCertificate) {
  const mrvtest::TestX509 x509 = mrvtest::ReadPemCertificate(mrvtest::FixturePath("ocsp.pem"));
  const OcspCertificate certificate(x509.get());
  EXPECT_EQ(X509_cmp(certificate.GetX509(), x509.get()), 0);
  EXPECT_NE(certificate.GetX509(), x509.get());  // its own copy
  // The version is the encoded number, which counts from zero: 2 stands for X.509 v3.
  EXPECT_EQ(certificate.GetVersion(), 2);
  EXPECT_EQ(BN_get_word(certificate.GetSerialNumber()), 0x1008u);
  EXPECT_EQ(certificate.GetNotBefore(), 1704067200);  // 2024-01-01
  EXPECT_EQ(certificate.GetSignatureAlgorithm(), NID_sha256WithRSAEncryption);
  // 1.3.6.1.5.5.7.3.9 is the OCSPSigning purpose, which marks a delegated responder.
  EXPECT_EQ(certificate.GetExtendedKeyUsage(), std::vector<std::string>{"1.3.6.1.5.5.7.3.9"});
  // Twenty bytes means the bare identifier; with a DER tag and length in front it would be 22.
  EXPECT_EQ(certificate.GetSubjectKeyIdentifier().size(), 20u);
  EXPECT_EQ(certificate.GetAuthorityKeyIdentifier().size(), 20u);
  EXPECT_FALSE(certificate.GetSubjectDer().empty());
  EXPECT_NE(certificate.GetSubjectDer(), certificate.GetIssuerDer());
  EXPECT_EQ(certificate.GetPublicKey(), nullptr);
}

TEST(OcspCertificate, PurposesInExtensionOrder) {
  const mrvtest::TestKey key = mrvtest::MakeEcKey();
  // The X509 is a temporary that is freed at the end of this statement, so the getters below work
  // only on what the constructor copied.
  const OcspCertificate certificate(
      mrvtest::MakeSelfSigned(key.get(), "Purposes", {{"extendedKeyUsage", "OCSPSigning,serverAuth"}}).get());
  EXPECT_EQ(certificate.GetExtendedKeyUsage(),
            (std::vector<std::string>{"1.3.6.1.5.5.7.3.9", "1.3.6.1.5.5.7.3.1"}));
}

TEST(OcspCertificate, WithoutExtensions) {
  const mrvtest::TestKey key = mrvtest::MakeEcKey();
  const OcspCertificate certificate(mrvtest::MakeSelfSigned(key.get(), "Plain", {}).get());
  // 0 is the encoded form of version 1, which has no extensions, so the extension getters must
  // return empty values instead of failing.
  EXPECT_EQ(certificate.GetVersion(), 0);
  EXPECT_TRUE(certificate.GetSubjectKeyIdentifier().empty());
  EXPECT_TRUE(certificate.GetAuthorityKeyIdentifier().empty());
  EXPECT_TRUE(certificate.GetExtendedKeyUsage().empty());
  // A self-signed certificate names itself as issuer, so both DER names must be byte for byte
  // equal.
  EXPECT_EQ(certificate.GetSubjectDer(), certificate.GetIssuerDer());
}

TEST(OcspCertificate, NullAndCopies) {
  try {
    OcspCertificate certificate(nullptr);
    // Reached only if the constructor accepted null.
    ADD_FAILURE();
  } catch (const QOROcsp2Lib::OcspException& e) {
    EXPECT_EQ(e.GetErrorNumber(), 102);
    EXPECT_EQ(e.GetMessage(), L"pCert=NULL");
  }
  auto original =
      std::make_unique<OcspCertificate>(mrvtest::ReadPemCertificate(mrvtest::FixturePath("int.pem")).get());
  OcspCertificate copy(*original);
  // Starts out with a different certificate, so the assignment has to replace existing contents.
  OcspCertificate assigned(mrvtest::ReadPemCertificate(mrvtest::FixturePath("root.pem")).get());
  assigned = *original;
  // Self-assignment must not release the contents before copying them.
  assigned = assigned;
  // With the source destroyed, a pointer shared with it would dangle in the comparisons below.
  original.reset();
  EXPECT_EQ(X509_cmp(copy.GetX509(), assigned.GetX509()), 0);
  EXPECT_EQ(BN_cmp(copy.GetSerialNumber(), assigned.GetSerialNumber()), 0);
  EXPECT_EQ(copy.GetPublicKey(), nullptr);
  assigned.Clear();
  EXPECT_EQ(assigned.GetX509(), nullptr);
  EXPECT_NE(copy.GetX509(), nullptr);
}

}  // namespace
