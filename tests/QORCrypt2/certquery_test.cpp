/*
 * Checks what a certificate object reports about itself and how it compares with others, using PEM
 * files loaded from the test data. Most tests also put the same questions to a default-constructed
 * certificate, which answers with an empty or false value in the plain queries but throws where a
 * name or a signature is needed. The later tests cover the checks that report failure by
 * exception, each with its own error code.
 */
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include "QORCrypt2/src/internal/OpenSslOwners.h"
#include "QORCrypt2/src/internal/TimeNow.h"
#include "QORCrypt2/src/x509/X509Certificate.h"
#include "tests/QORCrypt2/x509cert_test_support.h"

using QORCrypt2Lib::X509Certificate;

namespace {

// The text is a temporary that lives until the constructor returns, so the pointer from c_str() is
// valid for the whole parse.
X509Certificate Load(const char* file) {
  return X509Certificate(cvtest::ReadText(cvtest::PkiFile(file)).c_str());
}

}  // namespace

// The hex text keeps the leading zero of the first byte and uses capitals. Both forms show the
// same number: 0x1234 = 4096 + 512 + 48 + 4 = 4660.
TEST(CertificateQueries, SerialTexts) {
  const X509Certificate signer = Load("ee_rsa.pem");
  EXPECT_EQ(signer.GetSerialNumberStringHex(), "0123456789ABCDEF");
  EXPECT_EQ(signer.GetSerialNumberStringDec(), "81985529216486895");
  EXPECT_EQ(Load("ee_p384.pem").GetSerialNumberStringHex(), "1234");
  EXPECT_EQ(Load("ee_p384.pem").GetSerialNumberStringDec(), "4660");
  EXPECT_EQ(X509Certificate().GetSerialNumberStringDec(), "");
}

TEST(CertificateQueries, SignatureAlgorithmParts) {
  struct Case {
    const char* file;
    const char* oid;
    const char* hash;
    const char* key;
  };
  // The algorithm is that of the issuer's signature, not of the certificate's own key, which is
  // why ee_p384.pem reports RSA. The hash name comes in lower case except for PSS, so code
  // comparing these names has to ignore case.
  const Case cases[] = {
      {"ee_rsa.pem", "1.2.840.113549.1.1.11", "sha256", "RSAEncryption"},
      {"ee_p384.pem", "1.2.840.113549.1.1.12", "sha384", "RSAEncryption"},
      {"ec_self.pem", "1.2.840.10045.4.3.3", "sha384", "ECDSA"},
      {"ee_pss.pem", "1.2.840.113549.1.1.10", "SHA256", "RSAPSS"},
  };
  for (const Case& c : cases) {
    const X509Certificate cert = Load(c.file);
    EXPECT_EQ(cert.GetSignatureAlgOid(), c.oid) << c.file;
    EXPECT_EQ(cert.GetSignatureHashAlgName(), c.hash) << c.file;
    EXPECT_EQ(cert.GetSignatureKeyAlgName(), c.key) << c.file;
  }
  const X509Certificate empty;
  // Only the algorithm name has a placeholder text; the OID and the hash name are empty.
  EXPECT_EQ(empty.GetSignatureAlgName(), "undefined");
  EXPECT_EQ(empty.GetSignatureAlgOid(), "");
  EXPECT_EQ(empty.GetSignatureHashAlgName(), "");
}

TEST(CertificateQueries, ThumbprintsAndExpiry) {
  const X509Certificate cert = Load("ee_rsa.pem");
  EXPECT_EQ(cert.GetThumbprint().size(), 20u);
  EXPECT_EQ(cert.GetThumbprintString().size(), 40u);
  EXPECT_EQ(cert.GetThumbprintString(), cvtest::Hex(cert.GetThumbprint()));
  // An empty certificate still yields 40 digits, so a nonempty thumbprint does not prove that a
  // certificate is loaded.
  EXPECT_EQ(X509Certificate().GetThumbprintString(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  const double left = cert.GetTimeToExpiration();
  // The clock is read once inside the call and once here, so the two values may differ slightly; 5
  // seconds covers that.
  EXPECT_NEAR(left, static_cast<double>(cert.GetNotAfter() - QORCrypt2Lib::GetTimeNow()), 5.0);
  EXPECT_GT(left, 0.0);
}

TEST(CertificateQueries, AuthoritiesAndStatements) {
  EXPECT_TRUE(Load("root.pem").IsCA());
  EXPECT_TRUE(Load("root.pem").IsSelfSigned());
  EXPECT_FALSE(Load("ee_rsa.pem").IsCA());
  EXPECT_FALSE(Load("ee_rsa.pem").IsSelfSigned());
  EXPECT_TRUE(Load("v1.pem").IsSelfSigned());
  EXPECT_FALSE(X509Certificate().IsCA());
  EXPECT_FALSE(X509Certificate().HasQcSSCD());
  EXPECT_FALSE(X509Certificate().HasQualifiedQcStatement());
  EXPECT_FALSE(X509Certificate().HasTwinId());
  EXPECT_FALSE(X509Certificate().IsIssuedByQor());
  EXPECT_TRUE(Load("qualified.pem").HasQualifiedQcStatement());
  // The two statements are independent: a certificate can be qualified without claiming a secure
  // signature device.
  EXPECT_FALSE(Load("qualified.pem").HasQcSSCD());
  EXPECT_TRUE(Load("twin.pem").HasTwinId());
  EXPECT_TRUE(Load("qor_standard.pem").IsIssuedByQor());
  EXPECT_TRUE(Load("qor_standard.pem").IsQorCommercial());
  EXPECT_TRUE(Load("qor_public.pem").IsQorCommercial());
  EXPECT_TRUE(Load("qor_internal.pem").IsIssuedByQor());
  // Commercial is the narrower property, so being issued by the maker does not imply it.
  EXPECT_FALSE(Load("qor_internal.pem").IsQorCommercial());
  EXPECT_FALSE(Load("root.pem").IsIssuedByQor());
}

TEST(CertificateQueries, CompareModes) {
  const X509Certificate signer = Load("ee_rsa.pem");
  const X509Certificate ec = Load("ee_p384.pem");
  const X509Certificate root = Load("root.pem");
  const X509Certificate empty;
  EXPECT_TRUE(signer == Load("ee_rsa.pem"));
  EXPECT_FALSE(signer == ec);
  // Equality is not reflexive for empty certificates, so two failed loads never count as the same
  // certificate.
  EXPECT_FALSE(empty == empty);

  EXPECT_TRUE(signer.Compare(X509Certificate::cptCompareIssuer, ec));
  EXPECT_FALSE(signer.Compare(X509Certificate::cptCompareSubject, ec));
  EXPECT_TRUE(signer.Compare(X509Certificate::cptCompareSubject, Load("ee_rsa.pem")));
  // The issuers agree, as the issuer comparison above shows, but the serials 0123456789ABCDEF and
  // 1234 differ, and this mode needs both to match.
  EXPECT_FALSE(signer.Compare(X509Certificate::cptCompareIssuerAndSerial, ec));
  EXPECT_TRUE(signer.Compare(X509Certificate::cptCompareIssuerAndSerial, Load("ee_rsa.pem")));
  EXPECT_FALSE(signer.Compare(X509Certificate::cptCompareSubject, empty));
  EXPECT_FALSE(empty.Compare(X509Certificate::cptCompareSubject, signer));
  // An unknown mode gives false even for a certificate compared with itself, and does not throw.
  EXPECT_FALSE(signer.Compare(9, signer));

  struct Kind {
    const char* a;
    const char* b;
    bool same;
  };
  // Kind compares properties, not identity. Twin presence and qualified status must both agree:
  // twin.pem and twin_qualified.pem both have a twin identifier, but only one is qualified, so
  // they differ.
  const Kind kinds[] = {
      {"qualified.pem", "ee_rsa.pem", true},           // both qualified, no twin identifier
      {"twin_qualified.pem", "qualified.pem", false},  // twin on one side only
      {"twin_qualified.pem", "twin_qualified.pem", true},
      {"twin.pem", "ee_p384.pem", true},  // twins, neither qualified
      {"twin.pem", "twin_qualified.pem", false},
      {"qor_standard.pem", "qor_public.pem", true},  // commercial ones of the maker
      {"qor_standard.pem", "root.pem", false},
      {"root.pem", "plain.pem", true},  // unrelated, no twin, not qualified
      {"root.pem", "qualified.pem", false},
  };
  for (const Kind& k : kinds) {
    EXPECT_EQ(Load(k.a).Compare(X509Certificate::cptCompareKind, Load(k.b)), k.same) << k.a << " " << k.b;
  }
  EXPECT_FALSE(Load("twin.pem").Compare(X509Certificate::cptCompareTwinId, ec));  // TWIN-2 / TWIN-1
  // The twin identifiers are equal although the same two files are of different kind. A
  // certificate without an identifier, such as the root below, does not match even itself.
  EXPECT_TRUE(Load("twin.pem").Compare(X509Certificate::cptCompareTwinId, Load("twin_qualified.pem")));
  EXPECT_FALSE(root.Compare(X509Certificate::cptCompareTwinId, root));
}

TEST(CertificateQueries, MatchNameEntries) {
  const X509Certificate signer = Load("ee_rsa.pem");
  using Pairs = qorstd::QORVector<std::pair<std::string, std::string>>;
  EXPECT_TRUE(signer.MatchNameEntries(Pairs{}, X509Certificate::cptNameSubject));
  EXPECT_TRUE(
      signer.MatchNameEntries(Pairs{{"2.5.4.3", "Example Signer \xc4\x8d\xc5\x99"}, {"2.5.4.11", "Unit One"}},
                              X509Certificate::cptNameSubject));
  EXPECT_FALSE(signer.MatchNameEntries(Pairs{{"2.5.4.11", "unit one"}}, X509Certificate::cptNameSubject));
  EXPECT_TRUE(signer.MatchNameEntries(Pairs{{"2.5.4.3", "Values Root CA"}}, X509Certificate::cptNameIssuer));
  EXPECT_FALSE(
      signer.MatchNameEntries(Pairs{{"2.5.4.3", "Values Root CA"}}, X509Certificate::cptNameSubject));
  // The selector is checked even when there is nothing to match, so an invalid one throws instead
  // of returning the true that an empty list would give.
  EXPECT_CRYPT_ERROR(signer.MatchNameEntries(Pairs{}, 2), 101, L"x509Name == NULL.");
  EXPECT_CRYPT_ERROR(X509Certificate().MatchNameEntries(Pairs{}, 0), 101, L"x509Name == NULL.");
}

// The start is included and the end is not. For a validity from 100 to 200, the times 100 and 199
// pass, while 99 and 200 throw 118.
TEST(CertificateQueries, TimeValidityBoundaries) {
  const X509Certificate cert = Load("ee_rsa.pem");
  X509Certificate::CheckTimeValidityThrow(cert.GetX509(), cert.GetNotBefore());
  X509Certificate::CheckTimeValidityThrow(cert.GetX509(), cert.GetNotAfter() - 1);
  EXPECT_CRYPT_ERROR(X509Certificate::CheckTimeValidityThrow(cert.GetX509(), cert.GetNotBefore() - 1), 118,
                     L"");
  EXPECT_CRYPT_ERROR(X509Certificate::CheckTimeValidityThrow(cert.GetX509(), cert.GetNotAfter()), 118, L"");
  EXPECT_CRYPT_ERROR(X509Certificate::CheckTimeValidityThrow(nullptr, 0), 102, L"cert=NULL");

  // A validity time that cannot be read is never taken as satisfied.
  QORCrypt2Lib::X509Owner broken(X509_dup(cert.GetX509()));
  // The pointer leads into the duplicate, so cert keeps its own dates, and -1 lets OpenSSL measure
  // the text. The check time lies after the valid start, which leaves the unreadable end as the
  // only reason to throw.
  ASN1_STRING_set(X509_getm_notAfter(broken.get()), "20XX0101000000Z", -1);
  EXPECT_CRYPT_ERROR(X509Certificate::CheckTimeValidityThrow(broken.get(), cert.GetNotBefore() + 10), 118,
                     L"");
  QORCrypt2Lib::X509Owner brokenStart(X509_dup(cert.GetX509()));
  ASN1_STRING_set(X509_getm_notBefore(brokenStart.get()), "garbage", -1);
  EXPECT_CRYPT_ERROR(X509Certificate::CheckTimeValidityThrow(brokenStart.get(), cert.GetNotBefore() + 10),
                     118, L"");
}

TEST(CertificateQueries, SignatureAgainstAnIssuerKey) {
  const X509Certificate signer = Load("ee_rsa.pem");
  const X509Certificate root = Load("root.pem");
  // X509_get_pubkey returns a reference the caller must release, so it goes with true;
  // X509_get0_pubkey only lends the key and goes with false. Swapping the flags would leak the key
  // or free one the certificate still uses.
  signer.VerifySignature(X509_get_pubkey(root.GetX509()), true);
  signer.VerifySignature(X509_get0_pubkey(root.GetX509()), false);
  // The certificate is not self-signed, so its own key does not fit its signature. A missing key
  // has the separate code 109, while an empty certificate shares 119 with a wrong key.
  EXPECT_CRYPT_ERROR(signer.VerifySignature(X509_get_pubkey(signer.GetX509()), true), 119, L"");
  EXPECT_CRYPT_ERROR(signer.VerifySignature(nullptr, true), 109, L"");
  EXPECT_CRYPT_ERROR(X509Certificate().VerifySignature(X509_get0_pubkey(root.GetX509()), false), 119, L"");
}
