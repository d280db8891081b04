/*
 * Checks how an X.509 name is parsed, copied, compared, exported and printed. The input is either
 * the subject of a certificate file or a name built in memory from short name and value pairs.
 * Parsing is checked twice, through the single fields and through the ordered entry list, since
 * the two can differ for repeated attributes. The text tests call the free functions directly, and
 * null input is expected to raise error 102.
 */
#include "QORCrypt2/src/x509/X509Name.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include "QORCrypt2/src/internal/OpenSslOwners.h"
#include "QORCrypt2/src/x509/X509Certificate.h"
#include "tests/QORCrypt2/x509cert_test_support.h"

using QORCrypt2Lib::UnescapeNameText;
using QORCrypt2Lib::X509Name;
using QORCrypt2Lib::X509NameToString;

namespace {

// A name of (short name, UTF-8 value) entries, each its own relative name.
QORCrypt2Lib::X509NameOwner MakeName(std::initializer_list<std::pair<const char*, const char*>> entries) {
  QORCrypt2Lib::X509NameOwner name(X509_NAME_new());
  for (const auto& [field, value] : entries) {
    // The length -1 lets OpenSSL measure the string, the position -1 appends, and the set value 0
    // opens a new relative name. The order of the pairs is therefore the order of the parsed
    // entries.
    X509_NAME_add_entry_by_txt(name.get(), field, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(value), -1, -1, 0);
  }
  return name;
}

}  // namespace

TEST(X509Name, FieldsAndEntriesOfASubject) {
  const QORCrypt2Lib::X509Certificate cert(cvtest::ReadText(cvtest::PkiFile("ee_rsa.pem")).c_str());
  const X509Name& name = cert.GetSubjectName();
  EXPECT_EQ(name.GetCountry(), L"CZ");
  EXPECT_EQ(name.GetOrganization(), L"Example");
  EXPECT_EQ(name.GetOrganizationalUnit(), L"Unit Two");  // the last of two
  EXPECT_EQ(name.GetCommonName(), L"Example Signer \u010d\u0159");
  EXPECT_EQ(name.GetSerialNumber(), L"777");
  EXPECT_EQ(name.GetEmail(), L"signer@example.test");
  // An attribute that is absent reads as an empty string, not as an error.
  EXPECT_EQ(name.GetLocality(), L"");
  const auto& entries = name.GetEntries();
  // This must stop the test on a mismatch, because the indexes below reach up to 7.
  ASSERT_EQ(entries.size(), 8u);
  EXPECT_EQ(entries[2], X509Name::Entry("2.5.4.11", L"Unit One"));
  EXPECT_EQ(entries[3], X509Name::Entry("2.5.4.11", L"Unit Two"));
  EXPECT_EQ(entries[5], X509Name::Entry("2.5.4.5", L"777"));
  EXPECT_EQ(entries[7], X509Name::Entry("2.5.4.12", L"Tester"));  // title fills no field
}

TEST(X509Name, SerialNumberNeedsThePrefixAtTheStart) {
  // In OpenSSL's short names SN is the surname, not the serial number, and ST is the state or
  // province.
  const auto name = MakeName({{"C", "CZ"},
                              {"serialNumber", "P123"},
                              {"serialNumber", "ABC QOR - 1"},
                              {"givenName", "Jan"},
                              {"SN", "Novak"},
                              {"ST", "Praha"},
                              {"L", "Brno"},
                              {"pseudonym", "JN"}});
  const X509Name parsed(name.get());
  // Neither value fills the field, though both stay unchanged in the entries: one has no prefix,
  // the other has text before it.
  EXPECT_EQ(parsed.GetSerialNumber(), L"");
  EXPECT_EQ(parsed.GetEntries()[1].second, L"P123");
  EXPECT_EQ(parsed.GetEntries()[2].second, L"ABC QOR - 1");
  EXPECT_EQ(parsed.GetGivenName(), L"Jan");
  EXPECT_EQ(parsed.GetSurname(), L"Novak");
  EXPECT_EQ(parsed.GetStateOrProvince(), L"Praha");
  EXPECT_EQ(parsed.GetLocality(), L"Brno");
  EXPECT_EQ(parsed.GetPseudonym(), L"JN");
}

TEST(X509Name, CopyCompareExportAndEmpty) {
  const auto raw = MakeName({{"C", "CZ"}, {"O", "Org"}, {"CN", "Name"}});
  const X509Name name(raw.get());
  const X509Name copy(name);
  // Different pointers with equal content show that each object holds its own OpenSSL name.
  EXPECT_NE(copy.GetX509Name(), name.GetX509Name());
  EXPECT_TRUE(copy == name);
  unsigned char* der = nullptr;
  // With a null output pointer OpenSSL allocates the buffer itself, so it needs an owner that
  // frees it.
  const int length = i2d_X509_NAME(raw.get(), &der);
  QORCrypt2Lib::OpenSslBuffer owner(der);
  EXPECT_EQ(name.Export(), qorstd::QORByteArray(der, der + length));

  const X509Name empty;
  // An empty name equals nothing, not even another empty one, so equality can't serve as a test
  // for emptiness.
  EXPECT_FALSE(empty == X509Name());
  EXPECT_FALSE(empty == name);
  EXPECT_FALSE(name == empty);
  EXPECT_TRUE(empty.Export().empty());
  EXPECT_EQ(empty.GetX509Name(), nullptr);

  X509Name moved(X509Name(raw.get()));
  X509Name assigned;
  assigned = moved;
  EXPECT_EQ(assigned.GetCommonName(), L"Name");
  moved.Clear();
  EXPECT_TRUE(moved.GetEntries().empty());
  EXPECT_EQ(moved.GetCommonName(), L"");
  EXPECT_CRYPT_ERROR(X509Name(nullptr), 102, L"pName=NULL");
}

TEST(X509Name, OneLineText) {
  const auto simple = MakeName({{"C", "CZ"}, {"O", "Org"}, {"CN", "Name"}});
  EXPECT_EQ(X509NameToString(simple.get(), 0), L"C=CZ,O=Org,CN=Name");
  const auto accented = MakeName({{"CN", "\xc4\x8d\xc5\x99"}});
  EXPECT_EQ(X509NameToString(accented.get(), 0), L"CN=\u010d\u0159");
  EXPECT_EQ(X509NameToString(accented.get(), QORCrypt2Lib::X509Certificate::kNameFlags), L"CN=\u010d\u0159");
  // Separators escaped by RFC 2253 read as themselves; quoted forms keep their quotes.
  const auto special = MakeName({{"O", "Firm, Inc."}, {"CN", "A+B"}});
  // With flags 0 the comma inside the value is bare, so this text can't be split back into entries
  // at its commas.
  EXPECT_EQ(X509NameToString(special.get(), 0), L"O=Firm, Inc.,CN=A+B");
  EXPECT_EQ(X509NameToString(special.get(), QORCrypt2Lib::X509Certificate::kNameFlags),
            L"O=\"Firm, Inc.\",CN=\"A+B\"");
  EXPECT_CRYPT_ERROR(X509NameToString(nullptr, 0), 102, L"pName=NULL");
}

TEST(X509Name, Unescaping) {
  struct Case {
    std::string in, out;
  };
  // A backslash with two hex digits becomes one byte, so \C4\8D joins into one UTF-8 character. In
  // \4x the second digit is missing and only the backslash goes. Escaped quotes and a backslash at
  // the end stay as they are.
  const Case cases[] = {
      {"a\\2Cb", "a,b"}, {"\\C4\\8D", "\xc4\x8d"}, {"\\\"q\\\"", "\\\"q\\\""},
      {"x\\,y", "x,y"},  {"\\4x", "4x"},           {"end\\", "end\\"},
      {"\\\\", "\\"},    {"plain", "plain"},       {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(UnescapeNameText(c.in.data(), c.in.size()), c.out) << c.in;
}
