#pragma once

// Caller texts with the verdict of the one text check (foundation/cutil/qor_unicode.h), in
// the forms the two export families take them: wide text (UTF-32) and UTF-8 bytes. A row
// without one of the forms has no such text (an overlong UTF-8 sequence has no wide form).
// Every text is framed by ASCII letters, so a fault in the middle of a text shows.
#include <optional>
#include <string>
#include <vector>

namespace mrvtest {

enum class TextVerdict {
  kGood,        // taken everywhere
  kNotXml,      // Unicode text, but with a character XML 1.0 does not allow
  kNotUnicode,  // refused everywhere: no Unicode text
};

struct TextCase {
  const char* name;
  std::optional<std::wstring> wide;
  std::optional<std::string> utf8;
  TextVerdict verdict;
};

inline std::wstring FramedWide(std::initializer_list<unsigned> units) {
  std::wstring text = L"doc";
  for (unsigned unit : units) text += static_cast<wchar_t>(unit);
  return text + L".txt";
}

inline std::string FramedUtf8(const std::string& bytes) { return "doc" + bytes + ".txt"; }

inline std::vector<TextCase> TextCases() {
  using V = TextVerdict;
  return {
      {"ASCII", FramedWide({}), FramedUtf8(""), V::kGood},
      {"BMP non-ASCII", FramedWide({0x10D, 0x161, 0x17E}), FramedUtf8("\xC4\x8D\xC5\xA1\xC5\xBE"), V::kGood},
      {"non-BMP U+1F600", FramedWide({0x1F600}), FramedUtf8("\xF0\x9F\x98\x80"), V::kGood},
      {"last scalar value U+10FFFF", FramedWide({0x10FFFF}), FramedUtf8("\xF4\x8F\xBF\xBF"), V::kGood},
      {"tab", FramedWide({0x9}), FramedUtf8("\t"), V::kGood},
      {"LF", FramedWide({0xA}), FramedUtf8("\n"), V::kGood},
      {"CR", FramedWide({0xD}), FramedUtf8("\r"), V::kGood},
      {"U+E000 after the surrogates", FramedWide({0xE000}), FramedUtf8("\xEE\x80\x80"), V::kGood},
      {"U+FFFD", FramedWide({0xFFFD}), FramedUtf8("\xEF\xBF\xBD"), V::kGood},
      {"U+0001", FramedWide({0x1}), FramedUtf8("\x01"), V::kNotXml},
      {"U+0008", FramedWide({0x8}), FramedUtf8("\x08"), V::kNotXml},
      {"U+000B", FramedWide({0xB}), FramedUtf8("\x0B"), V::kNotXml},
      {"U+001F", FramedWide({0x1F}), FramedUtf8("\x1F"), V::kNotXml},
      {"U+FFFE", FramedWide({0xFFFE}), FramedUtf8("\xEF\xBF\xBE"), V::kNotXml},
      {"U+FFFF", FramedWide({0xFFFF}), FramedUtf8("\xEF\xBF\xBF"), V::kNotXml},
      {"lone high surrogate", FramedWide({0xD800}), FramedUtf8("\xED\xA0\x80"), V::kNotUnicode},
      {"lone low surrogate", FramedWide({0xDFFF}), FramedUtf8("\xED\xBF\xBF"), V::kNotUnicode},
      {"surrogate pair", FramedWide({0xD83D, 0xDE00}), FramedUtf8("\xED\xA0\xBD\xED\xB8\x80"),
       V::kNotUnicode},
      {"U+110000", FramedWide({0x110000}), FramedUtf8("\xF4\x90\x80\x80"), V::kNotUnicode},
      {"0x7FFFFFFF", FramedWide({0x7FFFFFFF}), FramedUtf8("\xFD\xBF\xBF\xBF\xBF\xBF"), V::kNotUnicode},
      {"negative wchar_t", FramedWide({0xFFFFFFFF}), std::nullopt, V::kNotUnicode},
      {"five-byte form", std::nullopt, FramedUtf8("\xF8\x88\x80\x80\x80"), V::kNotUnicode},
      {"overlong '/'", std::nullopt, FramedUtf8("\xC0\xAF"), V::kNotUnicode},
      {"overlong NUL", std::nullopt, FramedUtf8("\xC0\x80"), V::kNotUnicode},
      {"overlong three-byte form", std::nullopt, FramedUtf8("\xE0\x80\xAF"), V::kNotUnicode},
      {"overlong four-byte form", std::nullopt, FramedUtf8("\xF0\x8F\xBF\xBF"), V::kNotUnicode},
      {"stray continuation byte", std::nullopt, FramedUtf8("\x80"), V::kNotUnicode},
      {"lead byte without continuation", std::nullopt, FramedUtf8("\xC3"), V::kNotUnicode},
      {"sequence cut at the end", std::nullopt, "doc\xE2\x82", V::kNotUnicode},
      {"byte 0xFF", std::nullopt, FramedUtf8("\xFF"), V::kNotUnicode},
  };
}

}  // namespace mrvtest
