/*
 * Checks how names from a subjectAltName extension are sorted into one list per kind and how the
 * critical flag is kept. Names reach the object by three routes: a parsed certificate, Load with
 * an extension built from OpenSSL configuration text, and AddGeneralName with a single hand-made
 * name. Repeated loads add to the lists but replace the flag, and Clear empties the lists. The
 * last two tests feed input that must leave the lists they check empty.
 */
#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include "QORCrypt2/src/internal/OpenSslOwners.h"
#include "QORCrypt2/src/x509/X509Certificate.h"
#include "QORCrypt2/src/x509/X509SubjectAlternativeName.h"
#include "tests/QORCrypt2/x509cert_test_support.h"

using QORCrypt2Lib::X509SubjectAlternativeName;

namespace {

// Copies into a standard vector so that one EXPECT_EQ compares content and order and prints both
// sides on failure.
std::vector<std::string> List(const qorstd::QORVector<std::string>& list) {
  return {list.begin(), list.end()};
}

// A subjectAltName extension from OpenSSL configuration text.
QORCrypt2Lib::OpenSslGuard<X509_EXTENSION, X509_EXTENSION_free> Extension(const char* text, bool critical) {
  // OpenSSL reads a leading "critical," as the flag and not as a name, so DNS:c.test becomes
  // critical,DNS:c.test.
  const std::string value = (critical ? "critical," : "") + std::string(text);
  return QORCrypt2Lib::OpenSslGuard<X509_EXTENSION, X509_EXTENSION_free>(
      X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, value.c_str()));
}

}  // namespace

TEST(X509SubjectAlternativeName, NamesOfACertificateByKind) {
  const QORCrypt2Lib::X509Certificate cert(cvtest::ReadText(cvtest::PkiFile("ee_rsa.pem")).c_str());
  const X509SubjectAlternativeName& san = cert.GetSubjectAltName();
  EXPECT_EQ(List(san.GetEmails()), std::vector<std::string>{"signer@example.test"});
  EXPECT_EQ(List(san.GetDnsNames()), (std::vector<std::string>{"signer.example.test", "www.example.test"}));
  EXPECT_EQ(List(san.GetUris()), std::vector<std::string>{"http://example.test/signer"});
  EXPECT_EQ(List(san.GetIpAddresses()), (std::vector<std::string>{"192.0.2.1", "2001:db8::1"}));
  EXPECT_EQ(List(san.GetRegisteredIds()), std::vector<std::string>{"1.2.3.4"});
  ASSERT_EQ(san.GetOtherNames().size(), 1u);
  const auto upn = san.GetOtherNames()[0];
  EXPECT_EQ(upn.typeId, "1.3.6.1.4.1.311.20.2.3");
  const std::string value = "user1@example.test";
  // The value of an otherName is kept as its full DER encoding: tag 0x0C for UTF8String, a length
  // byte, then the text. Here 18 characters give 0C 12 and the 18 bytes. One length byte is enough
  // only below 128.
  qorstd::QORByteArray der{0x0C, static_cast<unsigned char>(value.size())};
  der.insert(der.end(), value.begin(), value.end());
  EXPECT_EQ(upn.value, der);
  ASSERT_EQ(san.GetDirNames().size(), 1u);
  const auto dirName = san.GetDirNames()[0];
  ASSERT_EQ(dirName.size(), 2u);
  EXPECT_EQ(dirName[0].type, "2.5.4.6");
  EXPECT_EQ(dirName[0].value, "CZ");
  // The ASN.1 string type is kept for each attribute, so two attributes of one name can differ in
  // it.
  EXPECT_EQ(dirName[0].stringType, V_ASN1_PRINTABLESTRING);
  EXPECT_EQ(dirName[1].type, "2.5.4.10");
  EXPECT_EQ(dirName[1].value, "Example");
  EXPECT_EQ(dirName[1].stringType, V_ASN1_UTF8STRING);
  EXPECT_FALSE(san.IsCritical());

  const QORCrypt2Lib::X509Certificate root(cvtest::ReadText(cvtest::PkiFile("root.pem")).c_str());
  EXPECT_TRUE(root.GetSubjectAltName().GetEmails().empty());
  EXPECT_TRUE(root.GetSubjectAltName().GetOtherNames().empty());
  EXPECT_FALSE(root.GetSubjectAltName().IsCritical());
}

TEST(X509SubjectAlternativeName, EachKindGoesToItsOwnListInOrder) {
  X509SubjectAlternativeName san;
  // The guard is a temporary and frees the extension at the end of this statement, so the checks
  // below read the object after its source is gone.
  san.Load(Extension("DNS:b.test,email:a@test,DNS:a.test,URI:urn:x", true).get());
  // b.test stays ahead of a.test, which shows that the list is not sorted and that the email
  // between them does not disturb the order.
  EXPECT_EQ(List(san.GetDnsNames()), (std::vector<std::string>{"b.test", "a.test"}));
  EXPECT_EQ(List(san.GetEmails()), std::vector<std::string>{"a@test"});
  EXPECT_EQ(List(san.GetUris()), std::vector<std::string>{"urn:x"});
  EXPECT_TRUE(san.GetIpAddresses().empty());
  EXPECT_TRUE(san.IsCritical());
  // Names are appended to what is held.
  san.Load(Extension("DNS:c.test", false).get());
  // Two names from the first load and one from the second; the flag, in contrast, follows the
  // latest extension.
  EXPECT_EQ(san.GetDnsNames().size(), 3u);
  EXPECT_FALSE(san.IsCritical());

  const X509SubjectAlternativeName copy(san);
  X509SubjectAlternativeName assigned;
  assigned = copy;
  EXPECT_EQ(List(assigned.GetDnsNames()), List(san.GetDnsNames()));
  assigned.Clear();
  EXPECT_TRUE(assigned.GetDnsNames().empty());
}

TEST(X509SubjectAlternativeName, AddressesOfOtherLengthsAreSkipped) {
  X509SubjectAlternativeName san;
  QORCrypt2Lib::OpenSslGuard<GENERAL_NAME, GENERAL_NAME_free> name(GENERAL_NAME_new());
  ASN1_OCTET_STRING* address = ASN1_OCTET_STRING_new();
  // Eight bytes are an IPv4 address with its mask, the form used in name constraints. An
  // alternative name has 4 bytes for IPv4 or 16 for IPv6.
  const unsigned char withMask[8] = {192, 0, 2, 0, 255, 255, 255, 0};
  ASN1_OCTET_STRING_set(address, withMask, sizeof(withMask));
  // The set0 call hands the address to the name, whose guard then frees both; freeing the address
  // separately would be a double free.
  GENERAL_NAME_set0_value(name.get(), GEN_IPADD, address);
  san.AddGeneralName(name.get());
  san.AddGeneralName(nullptr);
  EXPECT_TRUE(san.GetIpAddresses().empty());
}

TEST(X509SubjectAlternativeName, OnlyGeneralNamesAreRead) {
  X509SubjectAlternativeName san;
  san.Load(nullptr);
  QORCrypt2Lib::OpenSslGuard<X509_EXTENSION, X509_EXTENSION_free> keyUsage(
      X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage, "digitalSignature"));
  // A valid extension of another type must be ignored, not decoded as a list of names.
  san.Load(keyUsage.get());
  EXPECT_TRUE(san.GetDnsNames().empty());
  EXPECT_FALSE(san.IsCritical());
}
