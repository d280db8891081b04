/*
 * Checks the QOR_X509Name functions on names parsed from "/C=CZ/CN=..." text or built entry by
 * entry where the ASN.1 string type matters. Printing is held against the openssl command line,
 * hashing against SHA1 over bytes worked out in the test, and the rest against literal results.
 * Sorting and comparing take filter records of OID and value, ended by a record of nulls, in which
 * a null value stands for any value of that OID. Functions that return a name leave it to the
 * caller, which is why the results go straight into NamePtr.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstring>
#include <string>

#include "foundation/cutil/qor_charset.h"
#include "opensslext/qor_x509name.h"
#include "x509cer_pki.h"

namespace {

using namespace oe1;

// Takes ownership of the string and frees it. Null becomes "<null>", so a failed call can't pass
// for an empty text.
std::string Text(char* text) {
  std::string out = text ? text : "<null>";
  free(text);
  return out;
}

std::string Print(const X509_NAME* name) { return Text(QOR_X509Name_Print(name, "UTF-8", 0)); }

// Our printing equals openssl's with the same flags once its escapes are undone.
TEST(NamePrint, EqualsOpensslNameopt) {
  // Plain ASCII, accented UTF-8, and values with a comma and a two-value RDN. The letter d after
  // an accented character is written \x64 because a hex escape swallows the hex digits that follow
  // it.
  const char* subjects[] = {
      "/C=CZ/O=Firm/CN=Name",
      "/C=CZ/O=P\xC5\x99\xC3\xAD\x6Bl\xC3\xA1\x64 s.r.o./CN=\xC5\xBDlu\xC5\xA5ou\xC4\x8Dk\xC3\xBD "
      "k\xC5\xAF\xC5\x88",
      "/C=CZ/O=Doe, John/OU=A/+OU=B/CN=Multi, Valued",
  };
  KeyPtr key = MakeEcKey();
  int n = 0;
  for (const char* subject : subjects) {
    SCOPED_TRACE(subject);
    X509Ptr cert = MakeCert({subject}, key.get(), nullptr, nullptr);
    // The counter gives each certificate a file of its own, name0.pem, name1.pem and so on.
    std::string path = WritePemFile("name" + std::to_string(n++) + ".pem", {cert.get()});
    std::string printed = Shell(
        "openssl x509 -noout -subject -nameopt "
        "sep_comma_plus,dump_unknown,esc_2253,esc_ctrl,esc_msb,utf8,dump_nostr,dump_der -in " +
        path);
    ASSERT_EQ(printed.rfind("subject=", 0), 0u) << printed;
    // Drops the 8 characters of "subject=" and the final newline, 9 in all: "subject=C=CZ\n" has
    // 13 characters, so 4 remain, "C=CZ".
    std::string escaped = printed.substr(8, printed.size() - 9);
    std::string expected = Text(QOR_Str_UnescapeToCharset(nullptr, escaped.c_str(), "UTF-8"));
    EXPECT_EQ(Print(X509_get_subject_name(cert.get())), expected);
  }
  NamePtr name = ParseName("/C=CZ/O=Firm/CN=Name");
  EXPECT_EQ(Print(name.get()), "C=CZ,O=Firm,CN=Name");
  // "/+" puts the second OU into the same RDN as the first, which prints with "+" where separate
  // RDNs get a comma.
  NamePtr multi = ParseName("/OU=A/+OU=B");
  EXPECT_EQ(Print(multi.get()), "OU=A+OU=B");
  EXPECT_EQ(QOR_X509Name_Print(nullptr, "UTF-8", 0), nullptr);
  EXPECT_EQ(QOR_X509Name_Print(name.get(), "NO-SUCH-CHARSET", 0), nullptr);
}

TEST(NameItems, CharsetConversionAndReplacement) {
  NamePtr name = ParseName("/C=CZ/CN=\xC5\xA1\x65\xC5\xA1\x61");  // "šeša"
  // The result is a null-terminated array of item pointers that must go back through
  // QOR_X509Name_FreeItems.
  QOR_X509NAME_ITEM** items = QOR_X509Name_GetItems(name.get(), "UTF-8", '?');
  ASSERT_NE(items, nullptr);
  EXPECT_STREQ(items[0]->oid, "2.5.4.6");
  EXPECT_STREQ(items[1]->value, "\xC5\xA1\x65\xC5\xA1\x61");
  EXPECT_EQ(items[2], nullptr);
  QOR_X509Name_FreeItems(items);
  // Replacement works on characters, not bytes: š takes two bytes in UTF-8 but leaves one blank,
  // so the four characters stay four.
  items = QOR_X509Name_GetItems(name.get(), "ASCII", ' ');
  ASSERT_NE(items, nullptr);
  EXPECT_STREQ(items[1]->value, " e a") << "one blank per character";
  QOR_X509Name_FreeItems(items);
  items = QOR_X509Name_GetItems(name.get(), "UTF-16LE", '?');
  ASSERT_NE(items, nullptr) << "wider targets get a larger buffer";
  // Compared as raw bytes because a string comparison would stop at the zero byte after C. The
  // last two zeros are the terminator, which has to be as wide as a UTF-16 unit.
  EXPECT_EQ(std::memcmp(items[0]->value, "C\0Z\0\0\0", 6), 0);
  QOR_X509Name_FreeItems(items);
  EXPECT_EQ(QOR_X509Name_GetItems(name.get(), "NO-SUCH-CHARSET", ' '), nullptr);
  EXPECT_EQ(QOR_X509Name_GetItems(nullptr, "UTF-8", ' '), nullptr);
}

TEST(NameItems, SetItemsCapacity) {
  const QOR_X509NAME_ITEM records[] = {{const_cast<char*>("2.5.4.6"), const_cast<char*>("CZ")},
                                       {const_cast<char*>("2.5.4.3"), nullptr},
                                       {const_cast<char*>("2.5.4.10"), const_cast<char*>("O")},
                                       {nullptr, nullptr}};
  // The capacity leaves out the closing null record: three records don't fit into 2, and the call
  // fails rather than cutting the list short. With 3 they fit, and the result still ends with a
  // null pointer at index 3.
  EXPECT_EQ(QOR_X509Name_SetItems(2, records), nullptr);
  QOR_X509NAME_ITEM** items = QOR_X509Name_SetItems(3, records);
  ASSERT_NE(items, nullptr);
  EXPECT_STREQ(items[2]->oid, "2.5.4.10");
  // A null value is kept as null, so a record that names just an OID survives the copy.
  EXPECT_EQ(items[1]->value, nullptr);
  EXPECT_EQ(items[3], nullptr);
  QOR_X509Name_FreeItems(items);
}

TEST(NameNormalize, CollapsesRunsAndDropsEmptyEntries) {
  // Blanks at both ends go and an inner run shrinks to one, giving "two words". The CN is blank
  // throughout, so nothing is left of it and the entry itself disappears.
  NamePtr name = ParseName("/O=  two   words /CN=   ");
  const uint32_t blank[] = {' '};
  NamePtr result(QOR_X509Name_Normalizing(name.get(), blank, 1, ' '));
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(Print(result.get()), "O=two words");
  const uint32_t set[] = {' ', '-'};
  // A run may mix characters from the set: the " - " between a and b is one run and becomes a
  // single U+0159, two bytes in UTF-8.
  NamePtr dashes(QOR_X509Name_Normalizing(ParseName("/CN=a - b").get(), set, 2, 0x159));  // ř in UTF-8
  EXPECT_EQ(Print(dashes.get()),
            "CN=a\xC5\x99"
            "b");
  NamePtr printable(X509_NAME_new());
  // The explicit type stores the bytes as a PrintableString without conversion. Such a string has
  // no room for U+0159, so the replacement fails as a whole.
  X509_NAME_add_entry_by_txt(printable.get(), "C", V_ASN1_PRINTABLESTRING,
                             reinterpret_cast<const unsigned char*>("C Z"), -1, -1, 0);
  EXPECT_EQ(QOR_X509Name_Normalizing(printable.get(), blank, 1, 0x159), nullptr) << "out of IA5String range";
  // A set of zero characters is refused instead of returning an unchanged copy.
  EXPECT_EQ(QOR_X509Name_Normalizing(name.get(), blank, 0, ' '), nullptr);
}

TEST(NameConvert, ToUtf8AndDiacritics) {
  NamePtr name(X509_NAME_new());
  const unsigned char bmp[] = {0x00, 'A', 0x01, 0x61};  // "Aš"
  // BMPString holds big-endian 16-bit units. The length 4 must be given, since with -1 OpenSSL
  // would measure with strlen and stop at the leading zero byte.
  X509_NAME_add_entry_by_txt(name.get(), "CN", V_ASN1_BMPSTRING, bmp, 4, -1, 0);
  X509_NAME_add_entry_by_txt(name.get(), "C", V_ASN1_PRINTABLESTRING,
                             reinterpret_cast<const unsigned char*>("CZ"), -1, -1, 0);
  NamePtr utf8(QOR_X509Name_ConversionToUTF8(name.get()));
  ASSERT_NE(utf8, nullptr);
  const ASN1_STRING* cn = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(utf8.get(), 0));
  EXPECT_EQ(ASN1_STRING_type(cn), V_ASN1_UTF8STRING);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(cn)), ASN1_STRING_length(cn)),
            "A\xC5\xA1");
  NamePtr bad(X509_NAME_new());
  X509_NAME_add_entry_by_txt(bad.get(), "CN", V_ASN1_T61STRING, reinterpret_cast<const unsigned char*>("t"),
                             -1, -1, 0);
  // One entry of a string type that can't be converted makes the whole call return null.
  EXPECT_EQ(QOR_X509Name_ConversionToUTF8(bad.get()), nullptr) << "unsupported string type";

  NamePtr firm = ParseName("/C=CZ/O=QOR spolecnost s.r.o./CN=x");
  NamePtr accented(QOR_X509Name_AddDiacritics(firm.get()));
  ASSERT_NE(accented, nullptr);
  EXPECT_EQ(Print(accented.get()), "C=CZ,O=QOR spole\xC4\x8Dnost s.r.o.,CN=x");

  // A value holding a NUL keeps every byte around the replaced text.
  const std::string withNul("QOR spolecnost s.r.o.\0-x", 24);
  NamePtr nul(X509_NAME_new());
  // The size is passed explicitly so that OpenSSL doesn't end the value at the NUL.
  X509_NAME_add_entry_by_txt(nul.get(), "O", V_ASN1_UTF8STRING,
                             reinterpret_cast<const unsigned char*>(withNul.data()),
                             static_cast<int>(withNul.size()), -1, 0);
  NamePtr nulAccented(QOR_X509Name_AddDiacritics(nul.get()));
  ASSERT_NE(nulAccented, nullptr);
  const ASN1_STRING* o = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(nulAccented.get(), 0));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(o)), ASN1_STRING_length(o)),
            std::string("QOR spole\xC4\x8Dnost s.r.o.\0-x", 25));
}

TEST(NameSearch, FindEntryAndCount) {
  NamePtr name = ParseName("/C=CZ/serialNumber=QOR - 1/serialNumber=X2");
  // The value argument may match just part of the entry: "QOR - " finds "QOR - 1" at index 1.
  // Indexes count through the whole name, so C is 0.
  EXPECT_EQ(QOR_X509Name_FindEntry(name.get(), "2.5.4.5", "QOR - ", 0), 1);
  // The search includes the start index itself. A start past the end finds nothing, and a negative
  // one begins at the first entry.
  EXPECT_EQ(QOR_X509Name_FindEntry(name.get(), "2.5.4.5", nullptr, 2), 2);
  EXPECT_EQ(QOR_X509Name_FindEntry(name.get(), "2.5.4.5", nullptr, 5), -1);
  EXPECT_EQ(QOR_X509Name_FindEntry(name.get(), "2.5.4.5", nullptr, -3), 1);
  EXPECT_EQ(QOR_X509Name_EntryCount(name.get(), "2.5.4.5", nullptr), 2);
  EXPECT_EQ(QOR_X509Name_EntryCount(name.get(), "2.5.4.5", "QOR"), 1);
  EXPECT_EQ(QOR_X509Name_FindEntry(nullptr, "2.5.4.5", nullptr, 0), -1);
}

TEST(NameSort, FixedOrderSkipListAndUnsupportedEntries) {
  NamePtr name = ParseName("/CN=B/C=CZ/CN=A");
  NamePtr sorted(QOR_X509Name_Sort(name.get(), nullptr));
  // C comes before CN whatever the input order, and the two CN entries are ordered by value.
  EXPECT_EQ(Print(sorted.get()), "C=CZ,CN=A,CN=B");
  NamePtr with_uid = ParseName("/CN=B/UID=u1/C=CZ");
  // An entry outside the fixed order makes sorting fail instead of being dropped silently; the
  // skip list below leaves UID out, and the rest then sorts.
  EXPECT_EQ(QOR_X509Name_Sort(with_uid.get(), nullptr), nullptr);
  const QOR_X509NAME_ITEM skip_uid[] = {{const_cast<char*>("0.9.2342.19200300.100.1.1"), nullptr},
                                        {nullptr, nullptr}};
  NamePtr without(QOR_X509Name_Sort(with_uid.get(), skip_uid));
  EXPECT_EQ(Print(without.get()), "C=CZ,CN=B");
  // With a value given, the record skips the CN "A" and keeps "B".
  const QOR_X509NAME_ITEM skip_value[] = {{const_cast<char*>("2.5.4.3"), const_cast<char*>("A")},
                                          {nullptr, nullptr}};
  NamePtr no_a(QOR_X509Name_Sort(name.get(), skip_value));
  EXPECT_EQ(Print(no_a.get()), "C=CZ,CN=B");
}

TEST(NameCompare, OrderTypeAndCaseDoNotMatter) {
  NamePtr a = ParseName("/C=CZ/O=Firm/CN=Name");
  // Same content as a, with the entries reordered, the letter case changed and the string types
  // set by hand, none of which may count as a difference.
  NamePtr b(X509_NAME_new());
  X509_NAME_add_entry_by_txt(b.get(), "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("NAME"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(b.get(), "C", V_ASN1_PRINTABLESTRING,
                             reinterpret_cast<const unsigned char*>("CZ"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(b.get(), "O", V_ASN1_UTF8STRING, reinterpret_cast<const unsigned char*>("firm"),
                             -1, -1, 0);
  EXPECT_EQ(QOR_X509Name_Compare(a.get(), b.get(), nullptr, nullptr), 0);
  NamePtr extra = ParseName("/C=CZ/O=Firm/CN=Name/L=Praha");
  EXPECT_EQ(QOR_X509Name_Compare(a.get(), extra.get(), nullptr, nullptr), 1);
  const QOR_X509NAME_ITEM skip[] = {{const_cast<char*>("2.5.4.7"), nullptr}, {nullptr, nullptr}};
  EXPECT_EQ(QOR_X509Name_Compare(a.get(), extra.get(), nullptr, skip), 0);
  // keep is an array of pointers ended by null, unlike skip, an array of records. Comparing C
  // alone hides the extra L.
  QOR_X509NAME_ITEM keep_item{const_cast<char*>("2.5.4.6"), nullptr};
  QOR_X509NAME_ITEM* keep[] = {&keep_item, nullptr};
  EXPECT_EQ(QOR_X509Name_Compare(a.get(), extra.get(), keep, nullptr), 0);
  EXPECT_EQ(QOR_X509Name_Compare(nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(QOR_X509Name_Compare(a.get(), nullptr, nullptr, nullptr), 1);
}

TEST(NameHash, DerAndSortedValues) {
  NamePtr name = ParseName("/CN=B/C=CZ");
  unsigned char out[20];
  EXPECT_EQ(QOR_X509Name_SHA1(name.get(), out, 19), -1);
  // The return value is the length of the DER that was hashed, not the digest size. An output
  // buffer under 20 bytes is refused.
  int der_length = QOR_X509Name_SHA1(name.get(), out, 20);
  unsigned char* der = nullptr;
  ASSERT_EQ(der_length, i2d_X509_NAME(name.get(), &der));
  unsigned char expected[20];
  SHA1(der, der_length, expected);
  OPENSSL_free(der);
  EXPECT_EQ(std::memcmp(out, expected, 20), 0);

  // Hashes the bare values in sorted order with no OIDs or separators: C=CZ and then CN=B give
  // "CZB", 3 bytes, although the name starts with CN.
  EXPECT_EQ(QOR_X509Name_SHA1_SortDNInUTF8(name.get(), out, 20, nullptr), 3);
  SHA1(reinterpret_cast<const unsigned char*>("CZB"), 3, expected);
  EXPECT_EQ(std::memcmp(out, expected, 20), 0);
  // The identification is appended straight after the values, so "CZB" and "id" make 5 bytes. A
  // null identification is an error and not an empty one.
  EXPECT_EQ(QOR_X509Name_SHA1_SortDNInUTF8AndIdentification(name.get(), "id", out, 20), 5);
  SHA1(reinterpret_cast<const unsigned char*>("CZBid"), 5, expected);
  EXPECT_EQ(std::memcmp(out, expected, 20), 0);
  EXPECT_EQ(QOR_X509Name_SHA1_SortDNInUTF8AndIdentification(name.get(), nullptr, out, 20), -1);
}

}  // namespace
