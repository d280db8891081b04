#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "foundation/cutil/qor_charset.h"
#include "foundation/cutil/qor_utf8.h"
#include "tests/foundation/cutil_support.h"

using cutiltest::CText;
using cutiltest::Take;

TEST(CutilUtf8, DecodeChar) {
  struct Case {
    std::string bytes;
    int available;
    int length;
    unsigned int codePoint;
  } cases[] = {
      {"A", 1, 1, 0x41},
      {std::string("\0", 1), 1, 1, 0},
      {"\xC3\xA9", 2, 2, 0xE9},
      {"\xC3", 1, -1, 0},
      {"\x80", 1, -1, 0},
      {"\xE2\x82\xAC", 3, 3, 0x20AC},
      {"\xE2\x82\x41", 3, -1, 0},
      {"\xF0\x9F\x98\x80", 4, 4, 0x1F600},
      {"\xF8\x88\x80\x80\x80", 5, 5, 0x200000},
      {"\xFC\x84\x80\x80\x80\x80", 6, 6, 0x4000000},
      {"\xC0\x80", 2, 2, 0},  // overlong forms are not rejected
      {"\xFE", 1, -1, 0},
      {"\xFF", 1, -1, 0},
      {"A", 0, 0, 0},
  };
  for (const auto& c : cases) {
    unsigned int cp = 0xDEAD;
    int n = QOR_Utf8_DecodeChar(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.available, &cp);
    EXPECT_EQ(n, c.length) << c.bytes;
    if (n > 0) {
      EXPECT_EQ(cp, c.codePoint) << c.bytes;
    }
  }
}

TEST(CutilUtf8, IsValidAndCopyPrefix) {
  EXPECT_EQ(QOR_Utf8_IsValid("caf\xC3\xA9"), 1);
  EXPECT_EQ(QOR_Utf8_IsValid("caf\xC3"), 0);
  EXPECT_EQ(QOR_Utf8_IsValid("\xA9"), 0);
  EXPECT_EQ(QOR_Utf8_IsValid(nullptr), 1);

  char out[16];
  EXPECT_EQ(QOR_Utf8_CopyPrefix(out, "a\xC3\xA9", 2), 0);
  EXPECT_STREQ(out, "a");
  EXPECT_EQ(QOR_Utf8_CopyPrefix(out, "a\xC3\xA9", 3), 0);
  EXPECT_STREQ(out, "a\xC3\xA9");
  EXPECT_EQ(QOR_Utf8_CopyPrefix(out, "ab\x80z", 10), 1);
  EXPECT_STREQ(out, "ab");
  EXPECT_EQ(QOR_Utf8_CopyPrefix(out, "abc", 0), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(QOR_Utf8_CopyPrefix(nullptr, "abc", 3), 1);
}

TEST(CutilCharset, ConvertBetweenNamedSets) {
  const char* czech = "\xC5\xBDlu\xC5\xA5ou\xC4\x8Dk\xC3\xBD";  // Zlutoucky with diacritics
  CText latin2(QOR_Str_ConvertCharset(czech, "UTF-8", "ISO-8859-2"));
  ASSERT_TRUE(latin2);
  EXPECT_STREQ(latin2.get(), "\xAElu\xBBou\xE8k\xFD");
  EXPECT_EQ(Take(QOR_Str_ConvertCharset(latin2.get(), "ISO-8859-2", "char")), czech);

  // "wchar_t" is UTF-32 here, terminated by a whole zero unit.
  CText wide(QOR_Str_ConvertCharset("a\xC3\xA9\xE2\x82\xAC", "char", "wchar_t"));
  ASSERT_TRUE(wide);
  EXPECT_EQ(std::wcscmp(reinterpret_cast<const wchar_t*>(wide.get()), L"a\u00E9\u20AC"), 0);

  EXPECT_EQ(Take(QOR_Str_ConvertCharset("x", "UTF-8", "NO-SUCH-SET")), "<null>");
  EXPECT_EQ(Take(QOR_Str_ConvertCharset("\xC3", "UTF-8", "UTF-16LE")), "<null>");
  EXPECT_EQ(Take(QOR_Str_ConvertCharset("\xE2\x82\xAC", "UTF-8", "ISO-8859-1")), "<null>");
}

// The converter's one contract: the converted bytes behind which four zero bytes end the
// text, or no buffer and the reason.
TEST(CutilCharset, ConvertSaysWhyItFails) {
  struct Case {
    const char* name;
    std::string text;
    const char* from;
    const char* to;
    int flags;
    QOR_CHARSET_RESULT result;
    std::string expected;
  };
  const std::string wideA("a\0\0\0", 4);
  const Case cases[] = {
      {"UTF-8 to Latin-2", "\xC5\xBDlu\xC5\xA5", "UTF-8", "ISO-8859-2", 0, QOR_CHARSET_OK, "\xAElu\xBB"},
      {"Latin-2 to the narrow set", "\xAElu\xBB", "ISO-8859-2", "char", 0, QOR_CHARSET_OK,
       "\xC5\xBDlu\xC5\xA5"},
      {"narrow to wide", "a", "char", "wchar_t", 0, QOR_CHARSET_OK, wideA},
      {"wide to UTF-8", wideA, "WCHAR_T", "UTF-8", 0, QOR_CHARSET_OK, "a"},
      {"empty text", "", "UTF-8", "WCHAR_T", 0, QOR_CHARSET_OK, ""},
      {"tab, LF and CR are XML", "a\t\n\rb", "UTF-8", "ASCII", QOR_CHARSET_XML, QOR_CHARSET_OK, "a\t\n\rb"},
      {"byte 0xFF", "x\xFFy", "UTF-8", "ISO-8859-1", 0, QOR_CHARSET_NOT_UNICODE, ""},
      {"cut sequence", "x\xE2\x82", "UTF-8", "UTF-16LE", 0, QOR_CHARSET_NOT_UNICODE, ""},
      {"above U+10FFFF, which glibc takes", "\xF4\x90\x80\x80", "UTF-8", "UTF-16LE", 0,
       QOR_CHARSET_NOT_UNICODE, ""},
      {"surrogate in wide text", std::string("\x00\xD8\x00\x00", 4), "WCHAR_T", "UTF-8", 0,
       QOR_CHARSET_NOT_UNICODE, ""},
      {"wide text of a partial unit", std::string("a\0\0", 3), "WCHAR_T", "UTF-8", 0, QOR_CHARSET_NOT_UNICODE,
       ""},
      {"lone surrogate in UTF-16", std::string("\x00\xD8", 2), "UTF-16LE", "UTF-8", 0,
       QOR_CHARSET_NOT_UNICODE, ""},
      {"control character for XML", "a\x01", "UTF-8", "WCHAR_T", QOR_CHARSET_XML, QOR_CHARSET_NOT_XML, ""},
      {"control character from Latin-1 for XML", "a\x01", "ISO-8859-1", "UTF-8", QOR_CHARSET_XML,
       QOR_CHARSET_NOT_XML, ""},
      {"control character outside XML", "a\x01", "UTF-8", "ASCII", 0, QOR_CHARSET_OK, "a\x01"},
      {"euro sign into Latin-1", "\xE2\x82\xAC", "UTF-8", "ISO-8859-1", 0, QOR_CHARSET_UNMAPPABLE, ""},
      {"non-ASCII into ASCII as a secret", "\xC3\xA9", "UTF-8", "ASCII", QOR_CHARSET_WIPE,
       QOR_CHARSET_UNMAPPABLE, ""},
      {"unknown set", "x", "UTF-8", "NO-SUCH-SET", 0, QOR_CHARSET_UNAVAILABLE, ""},
  };
  for (const Case& c : cases) {
    char* out = reinterpret_cast<char*>(1);
    std::size_t length = 99;
    EXPECT_EQ(QOR_Charset_Convert(c.text.data(), c.text.size(), c.from, c.to, c.flags, &out, &length),
              c.result)
        << c.name;
    if (c.result != QOR_CHARSET_OK) {
      EXPECT_EQ(out, nullptr) << c.name;
      EXPECT_EQ(length, 0u) << c.name;
      continue;
    }
    ASSERT_NE(out, nullptr) << c.name;
    EXPECT_EQ(std::string(out, length), c.expected) << c.name;
    EXPECT_EQ(std::string(out + length, 4), std::string(4, '\0')) << c.name;
    QOR_Charset_Release(out, length, c.flags);
  }
  EXPECT_EQ(QOR_Charset_Convert(nullptr, 1, "UTF-8", "ASCII", 0, nullptr, nullptr), QOR_CHARSET_NO_MEMORY);
  EXPECT_STREQ(QOR_Charset_ResultText(QOR_CHARSET_UNMAPPABLE), "a character the target character set lacks");
}

// A secret that needs more room than the first output block still converts whole. The
// library's first guess (four bytes an input byte and 64 more) is outgrown only by TSCII,
// whose glibc decoder loses characters where its output fills in the middle of a conjunct, so
// the test makes the first block small instead.
TEST(CutilCharset, WipedConversionGrowsLikeAnyOther) {
  // One, two, three and four UTF-8 bytes a character.
  std::string utf8;
  std::wstring wide;
  for (int i = 0; i < 40; ++i) {
    utf8 += "P\xC5\xBE\xE2\x82\xAC\xF0\x9F\x98\x80";
    wide += L"P\u017E\u20AC\U0001F600";
  }
  const auto bytes = [](const void* data, std::size_t size) {
    return std::string(static_cast<const char*>(data), size);
  };
  std::string utf16 = "\xFF\xFE";  // glibc's "UTF-16" starts with a byte-order mark
  for (int i = 0; i < 40; ++i) {
    const char16_t units[] = {u'P', u'\u017E', u'\u20AC', 0xD83D, 0xDE00};
    utf16 += bytes(units, sizeof units);
  }
  struct Case {
    std::string from;
    std::string to;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"UTF-8", "WCHAR_T", utf8, bytes(wide.data(), wide.size() * sizeof(wchar_t))},
      {"UTF-8", "UTF-16", utf8, utf16},
      {"WCHAR_T", "UTF-8", bytes(wide.data(), wide.size() * sizeof(wchar_t)), utf8},
  };
  struct FirstBlock {
    FirstBlock() { QOR_Charset_SetFirstBlockForTests(8); }
    ~FirstBlock() { QOR_Charset_SetFirstBlockForTests(0); }
  } firstBlock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " to " + c.to);
    for (const int flags : {0, QOR_CHARSET_WIPE}) {
      char* out = nullptr;
      std::size_t length = 0;
      ASSERT_EQ(QOR_Charset_Convert(c.text.data(), c.text.size(), c.from.c_str(), c.to.c_str(), flags, &out,
                                    &length),
                QOR_CHARSET_OK)
          << flags;
      EXPECT_TRUE(bytes(out, length) == c.expected)
          << flags << ": " << length << " bytes for " << c.expected.size();
      EXPECT_EQ(std::memcmp(out + length, "\0\0\0\0", 4), 0) << "a terminator of any unit width";
      QOR_Charset_Release(out, length, flags);
    }
  }
}

TEST(CutilCharset, Utf8ToCharsetReplacements) {
  const char* euro =
      "a\xE2\x82\xAC"
      "b";
  EXPECT_EQ(Take(QOR_Str_Utf8ToCharset(nullptr, euro, "ISO-8859-1", nullptr, 0)), "<null>");
  EXPECT_EQ(Take(QOR_Str_Utf8ToCharset(nullptr, euro, "ISO-8859-1", "?", 0)), "a?b");
  EXPECT_EQ(Take(QOR_Str_Utf8ToCharset(nullptr, euro, "ISO-8859-1", "[euro sign]", 0)), "a[euro sign]b");
  EXPECT_EQ(Take(QOR_Str_Utf8ToCharset(nullptr, euro, "ISO-8859-1", nullptr, 1)), "a\\E2\\82\\ACb");
  // Many replacements grow the own buffer well past the input's size.
  std::string many;
  for (int i = 0; i < 100; ++i) many += "\xE2\x82\xAC";
  std::string expected;
  for (int i = 0; i < 100; ++i) expected += "\\E2\\82\\AC";
  EXPECT_EQ(Take(QOR_Str_Utf8ToCharset(nullptr, many.c_str(), "ASCII", nullptr, 1)), expected);
  EXPECT_EQ(Take(QOR_Str_Utf8ToCharset(nullptr, "x\xFFy", "ISO-8859-1", "?", 0)), "<null>");  // not UTF-8
  EXPECT_EQ(Take(QOR_Str_Utf8ToCharset(nullptr, "x", "NO-SUCH-SET", nullptr, 0)), "<null>");

  char destination[32];
  EXPECT_EQ(QOR_Str_Utf8ToCharset(destination, "caf\xC3\xA9", "ISO-8859-1", nullptr, 0), destination);
  EXPECT_STREQ(destination, "caf\xE9");
}

TEST(CutilCharset, Utf8ToWiderCharset) {
  // UTF-32 needs four bytes per character: the own buffer grows.
  CText wide(QOR_Str_Utf8ToCharset(nullptr, "abc\xC3\xA9", "wchar_t", nullptr, 0));
  ASSERT_TRUE(wide);
  EXPECT_EQ(std::wcscmp(reinterpret_cast<const wchar_t*>(wide.get()), L"abc\u00E9"), 0);
}

TEST(CutilCharset, UnescapeVariants) {
  // OpenSSL prints non-ASCII name bytes as "\XX".
  EXPECT_EQ(Take(QOR_Str_UnescapeToCharset(nullptr, "Jos\\C3\\A9\\, Jr.", "ISO-8859-1")), "Jos\xE9, Jr.");
  EXPECT_EQ(Take(QOR_Str_UnescapeToCharset(nullptr, "\\E2\\82\\AC", "ISO-8859-1")), "<null>");
  EXPECT_EQ(Take(QOR_Str_UnescapeToCharsetEx(nullptr, "\\E2\\82\\AC!", "ISO-8859-1", "EUR", 0)), "EUR!");
  EXPECT_EQ(Take(QOR_Str_UnescapeHexToCharset(nullptr, "Jos\\xC3\\xA9\\,", "ISO-8859-1")), "Jos\xE9\\,");
  EXPECT_EQ(Take(QOR_Str_UnescapeHexToCharsetEx(nullptr, "\\xE2\\x82\\xAC", "ASCII", nullptr, 1)),
            "\\E2\\82\\AC");
  EXPECT_EQ(Take(QOR_Str_UnescapeToCharset(nullptr, nullptr, "UTF-8")), "<null>");
}
