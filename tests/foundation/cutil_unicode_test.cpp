// The one check of caller text, and the converters of the foundation that apply it before
// iconv (which alone writes and reads the old long UTF-8 forms of values above U+10FFFF).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>

#include "foundation/cutil/qor_charset.h"
#include "foundation/cutil/qor_unicode.h"
#include "foundation/qorstd/Convert.h"
#include "tests/support/TextCases.h"

namespace {

using mrvtest::TextVerdict;

// The C converters hand their caller a buffer that must be released with free, not delete.
struct FreeC {
  void operator()(void* p) const { std::free(p); }
};

// The verdicts are graded: kGood passes both rules, kNotUnicode fails both, and anything else is
// Unicode text that XML does not allow. Each C check and its C++ counterpart must agree on every
// case.
TEST(CutilUnicode, TableOfTextsInBothForms) {
  for (const mrvtest::TextCase& c : mrvtest::TextCases()) {
    const bool unicode = c.verdict != TextVerdict::kNotUnicode;
    const bool xml = c.verdict == TextVerdict::kGood;
    // A case may exist in only one form, so each form is tested only when it is present.
    if (c.utf8) {
      const std::string& text = *c.utf8;
      EXPECT_EQ(QOR_Unicode_CheckUtf8(text.data(), text.size(), QOR_TEXT_UNICODE), unicode ? 1 : 0) << c.name;
      EXPECT_EQ(QOR_Unicode_CheckUtf8(text.data(), text.size(), QOR_TEXT_XML), xml ? 1 : 0) << c.name;
      EXPECT_EQ(qorstd::IsUnicodeText(text), unicode) << c.name;
      EXPECT_EQ(qorstd::IsXmlText(text), xml) << c.name;
    }
    if (c.wide) {
      const std::wstring& text = *c.wide;
      EXPECT_EQ(QOR_Unicode_CheckWide(text.data(), text.size(), QOR_TEXT_UNICODE), unicode ? 1 : 0) << c.name;
      EXPECT_EQ(QOR_Unicode_CheckWide(text.data(), text.size(), QOR_TEXT_XML), xml ? 1 : 0) << c.name;
      EXPECT_EQ(qorstd::IsUnicodeText(text.c_str()), unicode) << c.name;
      EXPECT_EQ(qorstd::IsXmlText(text.c_str()), xml) << c.name;
    }
  }
}

// The result is the length of the sequence, or -1. The rows sit in pairs around each limit: C2 80
// is the first two-byte value, while C1 BF would encode 0x7F in more bytes than it needs. ED A0 80
// would be the surrogate 0xD800, and F4 90 80 80 would be 0x110000, past the last code point. The
// final two rows are a cut-off sequence and one whose third byte is no continuation byte.
TEST(CutilUnicode, DecodesAtTheBoundariesOfEachForm) {
  struct Case {
    std::string bytes;
    int length;
    std::uint32_t value;
  } cases[] = {
      {"\x7F", 1, 0x7F},
      {"\xC2\x80", 2, 0x80},
      {"\xC1\xBF", -1, 0},
      {"\xDF\xBF", 2, 0x7FF},
      {"\xE0\xA0\x80", 3, 0x800},
      {"\xE0\x9F\xBF", -1, 0},
      {"\xED\x9F\xBF", 3, 0xD7FF},
      {"\xED\xA0\x80", -1, 0},
      {"\xEE\x80\x80", 3, 0xE000},
      {"\xEF\xBF\xBF", 3, 0xFFFF},
      {"\xF0\x90\x80\x80", 4, 0x10000},
      {"\xF0\x8F\xBF\xBF", -1, 0},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\xF4\x90\x80\x80", -1, 0},
      {"\xF5\x80\x80\x80", -1, 0},
      {"\xE2\x82", -1, 0},
      {"\xE2\x82\x41", -1, 0},
  };
  for (const Case& c : cases) {
    std::uint32_t value = 0;
    EXPECT_EQ(QOR_Unicode_DecodeUtf8(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(),
                                     &value),
              c.length)
        << c.bytes;
    // On failure only the return value counts; nothing is promised about the output.
    if (c.length > 0) {
      EXPECT_EQ(value, c.value) << c.bytes;
    }
  }
  // Empty input gives 0, which is distinct from the -1 of a bad sequence.
  EXPECT_EQ(QOR_Unicode_DecodeUtf8(nullptr, 0, nullptr), 0);
  // A null pointer is valid text only with length 0; with any claimed length it is refused.
  EXPECT_EQ(QOR_Unicode_CheckUtf8(nullptr, 0, QOR_TEXT_UNICODE), 1);
  EXPECT_EQ(QOR_Unicode_CheckWide(nullptr, 1, QOR_TEXT_UNICODE), 0);
  EXPECT_TRUE(qorstd::IsUnicodeText(static_cast<const wchar_t*>(nullptr)));
}

// UTF-8 from a caller converted by every converter of the foundation: a text that is not
// Unicode text gives their failure (""/NULL), any other the same wide text.
TEST(CutilUnicode, ConvertersRefuseWhatTheCheckRefuses) {
  for (const mrvtest::TextCase& c : mrvtest::TextCases()) {
    if (!c.utf8) continue;
    const bool unicode = c.verdict != TextVerdict::kNotUnicode;
    const std::string& text = *c.utf8;
    // This result is the reference for the two calls below: the charset name "char" and the
    // std::string overload must give the same wide text, also for refused input.
    const std::wstring wide = qorstd::ConvertToWide(text.c_str(), "UTF-8");
    EXPECT_EQ(qorstd::ConvertToWide(text.c_str(), "char"), wide) << c.name;
    EXPECT_EQ(qorstd::ConvertStringToWide(text, "UTF-8"), wide) << c.name;
    if (unicode) {
      // A Unicode case with UTF-8 bytes needs a wide form in the table as well; without one the
      // text is compared with a lone question mark.
      EXPECT_EQ(wide, c.wide.value_or(L"?")) << c.name;
    } else {
      // An empty result can also come from an empty text, so these converters alone cannot tell a
      // caller that the input was refused.
      EXPECT_EQ(wide, L"") << c.name;
    }
    std::unique_ptr<char, FreeC> converted(QOR_Str_ConvertCharset(text.c_str(), "UTF-8", "wchar_t"));
    EXPECT_EQ(converted != nullptr, unicode) << c.name;
    if (converted && c.wide) {
      // The buffer is typed char but holds wchar_t units, hence the cast before it is read up to
      // its terminator.
      EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(converted.get())), *c.wide) << c.name;
    }
    std::unique_ptr<char, FreeC> narrow(QOR_Str_Utf8ToCharset(nullptr, text.c_str(), "UTF-16LE", nullptr, 0));
    EXPECT_EQ(narrow != nullptr, unicode) << c.name;
  }
}

// The converter's C++ face gives the text or the reason, never "": in both directions, under
// the Unicode and the XML rule, and in the wiped forms for secrets.
TEST(CutilUnicode, CheckedConversionNamesTheFault) {
  using qorstd::TextFault;
  using qorstd::TextRule;
  // Runs the conversion and returns its fault, or nullopt if it completes. Another type of
  // exception is not caught and fails the test.
  auto faultOf = [](auto&& convert) -> std::optional<TextFault> {
    try {
      convert();
    } catch (const qorstd::TextConversionError& e) {
      return e.Fault();
    }
    return std::nullopt;
  };
  for (const mrvtest::TextCase& c : mrvtest::TextCases()) {
    const std::optional<TextFault> unicodeFault =
        c.verdict == TextVerdict::kNotUnicode ? std::optional(TextFault::kNotUnicode) : std::nullopt;
    // The Unicode rule is judged first: a text that breaks it reports kNotUnicode even under the
    // XML rule, and kNotXml is left for proper Unicode text that XML excludes.
    const std::optional<TextFault> xmlFault = c.verdict == TextVerdict::kGood
                                                  ? std::nullopt
                                                  : std::optional(unicodeFault.value_or(TextFault::kNotXml));
    if (c.utf8) {
      const std::string& text = *c.utf8;
      // Without a rule argument the Unicode rule applies, so a text that only XML refuses must
      // convert here.
      EXPECT_EQ(faultOf([&] { qorstd::ToWide(text, "UTF-8"); }), unicodeFault) << c.name;
      EXPECT_EQ(faultOf([&] { qorstd::ToWide(text, "char", TextRule::kXml); }), xmlFault) << c.name;
      EXPECT_EQ(faultOf([&] { qorstd::ToWideWiped(text, "UTF-8"); }), unicodeFault) << c.name;
      if (!unicodeFault && c.wide) {
        EXPECT_EQ(qorstd::ToWide(text, "UTF-8"), *c.wide) << c.name;
      }
    }
    if (c.wide) {
      const std::wstring& text = *c.wide;
      EXPECT_EQ(faultOf([&] { qorstd::FromWide(text, "UTF-8"); }), unicodeFault) << c.name;
      EXPECT_EQ(faultOf([&] { qorstd::FromWide(text, "UTF-16LE", TextRule::kXml); }), xmlFault) << c.name;
      EXPECT_EQ(faultOf([&] { qorstd::FromWideWiped(text, "char"); }), unicodeFault) << c.name;
      if (!unicodeFault) {
        const std::string utf8 = qorstd::FromWide(text, "UTF-8");
        EXPECT_EQ(utf8, qorstd::WideToUtf8(text)) << c.name;
        const qorstd::WipedText wiped = qorstd::FromWideWiped(text, "char");
        // The wiped buffer is copied into an ordinary string just for the comparison.
        EXPECT_EQ(std::string(wiped.begin(), wiped.end()), utf8) << c.name;
      }
    }
  }
  // The text is valid Unicode but ASCII has no place for its last letter. That is reported as its
  // own fault rather than replaced by a substitute character.
  EXPECT_EQ(faultOf([] { qorstd::FromWideWiped(L"caf\u00E9", "ASCII"); }), TextFault::kUnmappable);
  // An unknown charset name is a fault of the request, not of the text, and has its own code.
  EXPECT_EQ(faultOf([] { qorstd::FromWide(L"x", "NO-SUCH-SET"); }), TextFault::kUnavailable);
  EXPECT_STREQ(qorstd::TextConversionError(TextFault::kNotXml).what(), "a character XML 1.0 does not allow");
}

}  // namespace
