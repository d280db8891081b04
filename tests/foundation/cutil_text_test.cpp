#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/cutil/qor_text.h"
#include "tests/foundation/cutil_support.h"

using cutiltest::Take;

TEST(CutilText, CharacterClasses) {
  struct Case {
    int (*test)(const char*);
    const char* text;
    int expected;
  } cases[] = {
      {QOR_Str_IsNumeric, "0123456789", 1},
      {QOR_Str_IsNumeric, "12a", 0},
      {QOR_Str_IsNumeric, "", 1},
      {QOR_Str_IsNumeric, nullptr, 1},
      {QOR_Str_IsUpperAlnum, "AZ09", 1},
      {QOR_Str_IsUpperAlnum, "Az", 0},
      {QOR_Str_IsAlnum, "aZ9", 1},
      {QOR_Str_IsAlnum, "a b", 0},
      {QOR_Str_IsPrintableString, "O'Neil (CZ) +-./:=?,", 1},
      {QOR_Str_IsPrintableString, "a@b", 0},
      {QOR_Str_IsPrintableString, "a*b", 0},
      {QOR_Str_IsAscii, "\x7F", 1},
      {QOR_Str_IsAscii, "\xC3\xA9", 0},
      {QOR_Str_IsPrintableAscii, " ~", 1},
      {QOR_Str_IsPrintableAscii, "a\tb", 0},
      {QOR_Str_IsPrintableAscii, "\x7F", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.test(c.text), c.expected) << (c.text ? c.text : "(null)");
}

TEST(CutilText, CaseAndInPlaceUse) {
  EXPECT_EQ(Take(QOR_Str_ToLower(nullptr, "MiXeD 1\xC3\x89")), "mixed 1\xC3\x89");
  char buffer[] = "abc";
  EXPECT_EQ(QOR_Str_ToUpper(buffer, buffer), buffer);
  EXPECT_STREQ(buffer, "ABC");
  EXPECT_EQ(QOR_Str_ToUpper(nullptr, nullptr), nullptr);
}

TEST(CutilText, Trim) {
  EXPECT_EQ(Take(QOR_Str_Trim(nullptr, " \t a b \r\n", nullptr)), "a b");
  EXPECT_EQ(Take(QOR_Str_TrimLeft(nullptr, "xxaxx", "x")), "axx");
  EXPECT_EQ(Take(QOR_Str_TrimRight(nullptr, "xxaxx", "x")), "xxa");
  EXPECT_EQ(Take(QOR_Str_TrimRight(nullptr, "   ", nullptr)), "");
  EXPECT_EQ(Take(QOR_Str_Trim(nullptr, "abc", "")), "abc");
  char buffer[] = "  in place  ";
  EXPECT_EQ(QOR_Str_Trim(buffer, buffer, nullptr), buffer);
  EXPECT_STREQ(buffer, "in place");
}

TEST(CutilText, Substring) {
  EXPECT_EQ(Take(QOR_Str_Substring(nullptr, "abcdef", 2, 3)), "cde");
  EXPECT_EQ(Take(QOR_Str_Substring(nullptr, "abcdef", 4, 10)), "ef");
  EXPECT_EQ(Take(QOR_Str_Substring(nullptr, "abc", 3, 1)), "");
  EXPECT_EQ(Take(QOR_Str_Substring(nullptr, "abc", 4, 1)), "<null>");
  EXPECT_EQ(Take(QOR_Str_Substring(nullptr, "abc", -1, 1)), "<null>");
}

TEST(CutilText, Replace) {
  EXPECT_EQ(Take(QOR_Str_Replace(nullptr, "a,b,,c", ",", ",email:")), "a,email:b,email:,email:c");
  EXPECT_EQ(Take(QOR_Str_Replace(nullptr, "aaaa", "aa", "b")), "bb");  // no overlap
  EXPECT_EQ(Take(QOR_Str_Replace(nullptr, "abc", "", "x")), "<null>");
  EXPECT_EQ(Take(QOR_Str_Replace(nullptr, "abc", "b", nullptr)), "<null>");
  char buffer[32] = "one two";
  EXPECT_EQ(QOR_Str_Replace(buffer, buffer, "o", "00"), buffer);
  EXPECT_STREQ(buffer, "00ne tw00");

  const char* patterns[] = {"a", "b", nullptr};
  const char* replacements[] = {"b", "c", nullptr};
  EXPECT_EQ(Take(QOR_Str_ReplaceAll(nullptr, "ab", patterns, replacements)), "cc");  // steps chain
  const char* none[] = {nullptr};
  EXPECT_EQ(Take(QOR_Str_ReplaceAll(nullptr, "ab", none, none)), "<null>");
  const char* badPatterns[] = {"a", "", nullptr};
  EXPECT_EQ(Take(QOR_Str_ReplaceAll(nullptr, "ab", badPatterns, replacements)), "<null>");
}

TEST(CutilText, QuoteJoinReverse) {
  EXPECT_EQ(Take(QOR_Str_Quote(nullptr, "it's", "'")), "'it''s'");
  EXPECT_EQ(Take(QOR_Str_Enclose(nullptr, "x", "\"")), "\"x\"");
  EXPECT_EQ(Take(QOR_Str_DoubleOccurrences(nullptr, "a-b", "")), "a-b");
  EXPECT_EQ(Take(QOR_Str_Join(nullptr, "a", ", ", "b")), "a, b");
  EXPECT_EQ(Take(QOR_Str_Join(nullptr, "a", ", ", "")), "a");
  EXPECT_EQ(Take(QOR_Str_Join(nullptr, nullptr, ", ", "b")), "b");
  char buffer[16] = "first";
  EXPECT_EQ(QOR_Str_Join(buffer, buffer, "+", "second"), buffer);
  EXPECT_STREQ(buffer, "first+second");
  EXPECT_EQ(Take(QOR_Str_Reverse(nullptr, "abc")), "cba");
}

TEST(CutilText, SplitKeyValue) {
  struct Case {
    const char* text;
    int ok;
    const char* key;
    const char* value;
  } cases[] = {
      {"  key   =   \"quoted value\" \r\n", 1, "key", "quoted value"},
      {"=value", 0, "", ""},
      {"key=", 1, "key", ""},
      {"no separator", 0, "", ""},
      {"k = \"", 1, "k", "\""},  // a single quote is not a pair
      {"k=a=b", 1, "k", "a=b"},
  };
  for (const auto& c : cases) {
    char key[64] = "junk", value[64] = "junk";
    EXPECT_EQ(QOR_Str_SplitKeyValue(key, value, c.text, '='), c.ok) << c.text;
    EXPECT_STREQ(key, c.key) << c.text;
    EXPECT_STREQ(value, c.value) << c.text;
  }
}

TEST(CutilText, NextLineWalksText) {
  const char* cursor = "one\r\ntwo\n\nlast\r";
  EXPECT_EQ(Take(QOR_Str_NextLine(nullptr, &cursor)), "one");
  EXPECT_EQ(Take(QOR_Str_NextLine(nullptr, &cursor)), "two");
  EXPECT_EQ(Take(QOR_Str_NextLine(nullptr, &cursor)), "");
  EXPECT_EQ(Take(QOR_Str_NextLine(nullptr, &cursor)), "last\r");  // no line feed: CR stays
  EXPECT_EQ(*cursor, '\0');
  EXPECT_EQ(Take(QOR_Str_NextLine(nullptr, &cursor)), "<null>");
  EXPECT_EQ(QOR_Str_NextLine(nullptr, nullptr), nullptr);
}

TEST(CutilText, GetField) {
  EXPECT_EQ(Take(QOR_Str_GetField(nullptr, "a;b;c", ";", 1)), "a");
  EXPECT_EQ(Take(QOR_Str_GetField(nullptr, "a;b;c", ";", 2)), "b");
  EXPECT_EQ(Take(QOR_Str_GetField(nullptr, "a;b;c", ";", 3)), "c");
  EXPECT_EQ(Take(QOR_Str_GetField(nullptr, "a;b;c", ";", 4)), "<null>");
  EXPECT_EQ(Take(QOR_Str_GetField(nullptr, "a::b", "::", 2)), "b");
  EXPECT_EQ(Take(QOR_Str_GetField(nullptr, "a;b", ";", 0)), "<null>");
  EXPECT_EQ(Take(QOR_Str_GetField(nullptr, "a;b", "", 1)), "a;b");
  EXPECT_EQ(Take(QOR_Str_GetField(nullptr, "a;b", "", 2)), "<null>");
}

TEST(CutilText, Escapes) {
  EXPECT_EQ(Take(QOR_Str_EscapeRegex("a.b\\c(d)*")), "a\\.b\\\\c\\(d\\)\\*");
  EXPECT_EQ(Take(QOR_Str_EscapeXml("<a href=\"x/y\">'&'\\</a>")),
            "&lt;a href=&quot;x&#47;y&quot;&gt;&#39;&amp;&#39;&#92;&lt;&#47;a&gt;");
  EXPECT_EQ(Take(QOR_Str_MakePrintable("a\tb|c\\d\xC3\xA9")), "a?b?c?d??");
  std::string eighty(80, 'x');
  EXPECT_EQ(Take(QOR_Str_MakePrintable(eighty.c_str())), std::string(76, 'x') + "...");
  std::string seventyNine(79, 'x');
  EXPECT_EQ(Take(QOR_Str_MakePrintable(seventyNine.c_str())), seventyNine);
}

TEST(CutilText, Unescape) {
  struct Case {
    const char* text;
    int flags;
    std::string expected;
  } cases[] = {
      {"caf\\C3\\A9", 1, "caf\xC3\xA9"},
      {"a\\qb", 1, "aqb"},
      {"a\\\\41", 1, "a\\41"},  // the second backslash is copied, not read again
      {"end\\", 1, "end\\"},
      {"\\4", 1, "4"},
      {"\\x41\\41", 2, "A\\41"},
      {"\\xZ1", 2, "\\xZ1"},
      {"\\x4", 2, "\\x4"},
      {"plain\\41", 0, "plain\\41"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Take(QOR_Str_Unescape(nullptr, c.text, c.flags)), c.expected) << c.text;
  char buffer[] = "x\\41y";
  EXPECT_EQ(QOR_Str_Unescape(buffer, buffer, 1), buffer);
  EXPECT_STREQ(buffer, "xAy");
}
