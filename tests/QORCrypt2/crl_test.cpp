/*
 * Checks X509Crl against what the openssl command line reports for the same crl.der and against
 * certificates from the same fixture set. The helpers load the fixtures and cut single fields out
 * of the openssl text, so most expected values come from a second parser. One CRL is built and
 * signed in memory, because it has to lack fields that crl.der carries. The last test follows a
 * raw X509_CRL pointer through the ownership modes, then copies, moves, clears and imports. The
 * openssl and date programs must be runnable for the comparisons to work.
 */
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "QORCrypt2/src/internal/OpenSslOwners.h"
#include "QORCrypt2/src/internal/TimeNow.h"
#include "QORCrypt2/src/x509/X509Certificate.h"
#include "QORCrypt2/src/x509/X509Crl.h"
#include "tests/QORCrypt2/x509cert_test_support.h"

using QORCrypt2Lib::X509Crl;
using QORCrypt2Lib::X509CrlEntry;

namespace {

X509Crl LoadCrl() {
  const qorstd::QORByteArray der = cvtest::ReadBytes(cvtest::PkiFile("crl.der"));
  return X509Crl(der.data(), static_cast<int>(der.size()));
}

QORCrypt2Lib::X509Certificate Certificate(const char* file) {
  return QORCrypt2Lib::X509Certificate(cvtest::ReadText(cvtest::PkiFile(file)).c_str());
}

// The shell's date does the parsing, and -u makes the result independent of the local time zone.
// The text goes between single quotes, so it must not contain one. stoll throws if no number comes
// back.
std::int64_t Epoch(const std::string& text) {
  return std::stoll(cvtest::Trim(cvtest::Run("date -u -d '" + text + "' +%s")));
}

// Gives the rest of the line after the first match of key. For "issuer=CN\n" the key ends at 7 and
// the newline is at 9, so the length is 9 - 0 - 7 = 2. On a last line without a newline the length
// is huge and substr clamps it. A missing key gives an empty string.
std::string Field(const std::string& out, const std::string& key) {
  const auto at = out.find(key);
  return at == std::string::npos ? "" : out.substr(at + key.size(), out.find('\n', at) - at - key.size());
}

// A signed CRL without nextUpdate and without a CRL number.
QORCrypt2Lib::X509CrlOwner BareCrl() {
  const std::string pem = cvtest::ReadText(cvtest::PkiFile("rsa.key"));
  QORCrypt2Lib::BioOwner bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  QORCrypt2Lib::EvpPkeyOwner key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  const auto root = Certificate("root.pem");
  QORCrypt2Lib::X509CrlOwner crl(X509_CRL_new());
  // The encoded version number is one less than its name, so 1 means a v2 CRL.
  X509_CRL_set_version(crl.get(), 1);
  X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(root.GetX509()));
  // Passing nullptr makes ASN1_TIME_set allocate the time. The guard owns it, and the set1 call
  // below copies it, so both objects free their own.
  QORCrypt2Lib::OpenSslGuard<ASN1_TIME, ASN1_TIME_free> now(ASN1_TIME_set(nullptr, 1700000000));
  X509_CRL_set1_lastUpdate(crl.get(), now.get());
  // Signing comes last because the signature covers the issuer and the date set above.
  X509_CRL_sign(crl.get(), key.get(), EVP_sha256());
  return crl;
}

}  // namespace

TEST(X509Crl, FieldsEqualWhatOpensslShows) {
  const X509Crl crl = LoadCrl();
  const std::string out = cvtest::Run("openssl crl -in '" + cvtest::PkiFile("crl.der") +
                                      "' -inform DER -noout -issuer -lastupdate -nextupdate -crlnumber "
                                      "-nameopt sep_comma_plus,utf8");
  EXPECT_EQ(crl.GetVersion(), 1);
  EXPECT_EQ(cvtest::Narrow(crl.GetIssuerString()), Field(out, "issuer="));
  // openssl prints the thisUpdate field under the name lastUpdate.
  EXPECT_EQ(crl.GetThisUpdate(), Epoch(Field(out, "lastUpdate=")));
  EXPECT_EQ(crl.GetNextUpdate(), Epoch(Field(out, "nextUpdate=")));
  // The same number in two notations: 0x1234 is 4096 + 512 + 48 + 4 = 4660.
  EXPECT_EQ(crl.GetCrlNumberStringDec(), "4660");
  EXPECT_EQ(Field(out, "crlNumber=0x"), "1234");
  EXPECT_EQ(crl.GetSignatureNid(), NID_sha256WithRSAEncryption);
  EXPECT_EQ(crl.GetIssuerName().GetCommonName(), L"Values Root CA");
  // The key identifier in the CRL equals that of the root certificate, which ties the list to the
  // key that signed it and not just to the issuer's name.
  EXPECT_EQ(crl.GetAuthorityKeyIdentifier(), Certificate("root.pem").GetSubjectKeyIdentifier());
  EXPECT_EQ(crl.GetIssuerRaw(), Certificate("root.pem").GetSubjectRaw());
  EXPECT_EQ(crl.Export(), cvtest::ReadBytes(cvtest::PkiFile("crl.der")));
}

TEST(X509Crl, SearchedBySerial) {
  const X509Crl crl = LoadCrl();
  const std::string text =
      cvtest::Run("openssl crl -in '" + cvtest::PkiFile("crl.der") + "' -inform DER -noout -text");
  X509CrlEntry entry;
  ASSERT_TRUE(crl.FindRevoked(Certificate("ee_rsa.pem"), entry));
  EXPECT_EQ(entry.reason, 1);  // keyCompromise
  const auto at = text.find("Serial Number: 0123456789ABCDEF");
  // The search for the date starts at this serial number. From the start of the text, Field would
  // return the date of whichever entry is listed first.
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(entry.revocationTime, Epoch(Field(text.substr(at), "Revocation Date: ")));

  X509CrlEntry second;
  ASSERT_TRUE(crl.FindRevoked(Certificate("ee_p384.pem"), second));
  // An entry without a reason gives -1, which is also the value in an entry that was never filled.
  // Only the return value tells the two apart.
  EXPECT_EQ(second.reason, -1);
  EXPECT_TRUE(crl.IsRevoked(Certificate("ee_p384.pem")));

  X509CrlEntry untouched;
  // A miss returns false and leaves the caller's entry at its defaults.
  EXPECT_FALSE(crl.FindRevoked(Certificate("ee_pss.pem"), untouched));
  EXPECT_EQ(untouched.revocationTime, 0);
  EXPECT_EQ(untouched.reason, -1);
  EXPECT_FALSE(crl.IsRevoked(Certificate("root.pem")));
  // An empty CRL simply revokes nothing, whereas an empty certificate is a parameter error.
  EXPECT_FALSE(X509Crl().IsRevoked(Certificate("ee_rsa.pem")));
  EXPECT_CRYPT_ERROR(crl.IsRevoked(QORCrypt2Lib::X509Certificate()), 102, L"cert.GetX509()=NULL");
  EXPECT_CRYPT_ERROR(crl.FindRevoked(QORCrypt2Lib::X509Certificate(), untouched), 102,
                     L"cert.GetX509()=NULL");
}

TEST(X509Crl, WithoutNextUpdateAndNumber) {
  const auto bare = BareCrl();
  // With no nextUpdate in the CRL the getter gives the current time. Clock readings before and
  // after the construction bracket the value, so the test does not depend on its speed.
  const std::int64_t before = QORCrypt2Lib::GetTimeNow();
  const X509Crl crl(bare.get(), QORCrypt2Lib::cptActionDuplicate);
  EXPECT_EQ(crl.GetThisUpdate(), 1700000000);
  EXPECT_GE(crl.GetNextUpdate(), before);
  EXPECT_LE(crl.GetNextUpdate(), QORCrypt2Lib::GetTimeNow());
  EXPECT_EQ(crl.GetCrlNumber(), nullptr);
  EXPECT_EQ(crl.GetCrlNumberStringDec(), "");
  EXPECT_TRUE(crl.GetAuthorityKeyIdentifier().empty());
}

TEST(X509Crl, OwnershipCopiesAndImport) {
  const X509Crl loaded = LoadCrl();
  // This pointer carries a reference that the test has to give back. The refused constructor call
  // below must not use it up, because it is handed over only when owner is built.
  X509_CRL* raw = loaded.GetX509CrlRef();
  EXPECT_CRYPT_ERROR(X509Crl(raw, static_cast<QORCrypt2Lib::Action>(5)), 102,
                     L"X509Crl::X509Crl: unknown action");
  EXPECT_CRYPT_ERROR(X509Crl(static_cast<X509_CRL*>(nullptr), QORCrypt2Lib::cptActionDuplicate), 102,
                     L"pCrl=NULL");
  {
    const X509Crl shared(raw, QORCrypt2Lib::cptActionAddReference);
    // Shares the same object instead of copying it. The reference added here goes away at the end
    // of the block, and raw must stay valid after that.
    EXPECT_EQ(shared.GetX509Crl(), raw);
  }
  const X509Crl owner(raw, QORCrypt2Lib::cptActionTakeOwnership);  // takes the reference we held
  EXPECT_TRUE(owner == loaded);

  X509Crl copy(loaded);
  // A copy has its own X509_CRL, so equality has to compare contents and not pointers.
  EXPECT_NE(copy.GetX509Crl(), loaded.GetX509Crl());
  EXPECT_TRUE(copy == loaded);
  EXPECT_EQ(copy.GetCrlNumberStringDec(), "4660");
  X509Crl moved(std::move(copy));
  // Moving empties the source, and an empty CRL does not equal a filled one.
  EXPECT_EQ(copy.GetX509Crl(), nullptr);
  EXPECT_FALSE(copy == moved);
  X509Crl assigned;
  assigned = moved;
  EXPECT_TRUE(assigned == loaded);
  assigned.ClearFields();
  // ClearFields resets the values read from the CRL but keeps the X509_CRL itself.
  EXPECT_NE(assigned.GetX509Crl(), nullptr);
  EXPECT_EQ(assigned.GetCrlNumber(), nullptr);
  EXPECT_TRUE(assigned.GetIssuerRaw().empty());
  EXPECT_EQ(assigned.GetIssuerString(), L"");

  X509Crl crl;
  EXPECT_TRUE(crl.Export().empty());
  EXPECT_CRYPT_ERROR(crl.Import(nullptr, 4), 102, L"pCrl=NULL");
  const qorstd::QORByteArray der = cvtest::ReadBytes(cvtest::PkiFile("crl.der"));
  EXPECT_CRYPT_ERROR(crl.Import(der.data(), 0), 102, L"nSize<=0");
  // Thirty bytes cut the structure short. The failed import leaves the object empty, and the same
  // object then accepts the full data.
  EXPECT_CRYPT_ERROR(crl.Import(der.data(), 30), 109, L"");
  EXPECT_EQ(crl.GetX509Crl(), nullptr);
  crl.Import(der.data(), static_cast<int>(der.size()));
  EXPECT_TRUE(crl == loaded);
}
