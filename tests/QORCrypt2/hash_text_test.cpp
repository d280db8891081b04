/*
 * Covers the small text helpers: upper-casing that touches ASCII letters only, and conversion of
 * wide text to a named charset or to a narrow string. Null input gives an empty string, while text
 * that cannot be converted raises TextConversionError with the reason.
 */
#include <gtest/gtest.h>

#include "QORCrypt2/src/internal/TextConversion.h"
#include "foundation/qorstd/Convert.h"

using QORCrypt2Lib::ToUpperCopy;
using QORCrypt2Lib::WideToCharset;
using QORCrypt2Lib::WideToNarrow;

TEST(TextConversion, ToUpperCopyChangesOnlyAsciiLetters) {
  EXPECT_EQ(ToUpperCopy("sha256-x_z"), "SHA256-X_Z");
  EXPECT_EQ(ToUpperCopy(""), "");
  const std::string utf8 = "\xc4\x8d\xc5\x99";  // two accented letters stay as they are
  EXPECT_EQ(ToUpperCopy(utf8), utf8);
  // The length is given so that the zero byte counts as part of the text, and the letter after it
  // must change too.
  EXPECT_EQ(ToUpperCopy(std::string("a\0b", 3)), std::string("A\0B", 3));
}

TEST(TextConversion, WideToCharset) {
  EXPECT_EQ(WideToCharset(L"container-1", "UTF-8"), "container-1");
  EXPECT_EQ(WideToCharset(L"\u010d\u0159", "UTF-8"), "\xc4\x8d\xc5\x99");
  EXPECT_EQ(WideToCharset(L"\u010d", "ISO-8859-2"), "\xe8");
  EXPECT_EQ(WideToCharset(L"x", "char"), "x");
  EXPECT_EQ(WideToCharset(nullptr, "UTF-8"), "");
  EXPECT_EQ(WideToCharset(L"", "UTF-8"), "");
  // A text that does not convert is refused, saying why, never emptied.
  auto faultOf = [](const wchar_t* text, const char* charset) {
    // Turns the exception into its fault number so that it can be compared. A conversion that
    // succeeds gives -1.
    try {
      WideToCharset(text, charset);
    } catch (const qorstd::TextConversionError& e) {
      return static_cast<int>(e.Fault());
    }
    return -1;
  };
  EXPECT_EQ(faultOf(L"abc", "NO-SUCH-CHARSET"), static_cast<int>(qorstd::TextFault::kUnavailable));
  EXPECT_EQ(faultOf(L"\u010d", "ASCII"), static_cast<int>(qorstd::TextFault::kUnmappable));
  // \xD800 is half of a surrogate pair and not a character by itself.
  EXPECT_EQ(faultOf(L"a\xD800", "UTF-8"), static_cast<int>(qorstd::TextFault::kNotUnicode));
  // Characters of three and four UTF-8 bytes convert whole.
  EXPECT_EQ(WideToCharset(L"\u4e2d\u6587\U0001F600", "UTF-8"), "\xe4\xb8\xad\xe6\x96\x87\xf0\x9f\x98\x80");
}

TEST(TextConversion, WideToNarrow) {
  EXPECT_EQ(WideToNarrow(L"secret", true), "secret");
  // With true, a character outside ASCII is refused. With false, the same text comes out as UTF-8,
  // where U+00E1 takes two bytes.
  EXPECT_THROW(WideToNarrow(L"p\u00e1ss", true), qorstd::TextConversionError);
  EXPECT_EQ(WideToNarrow(L"p\u00e1ss", false), "p\xc3\xa1ss");
  EXPECT_EQ(WideToNarrow(nullptr, false), "");
}
