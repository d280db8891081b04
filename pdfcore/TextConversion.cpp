/*
 * Converts between wide text and narrow bytes, UTF-16 units or code points. UTF-8 is the hub: the
 * unit and code point conversions first produce UTF-8 and let utfcpp or DecodeUtf8 do the second
 * half. Wide input passes through ForEachCodePoint, which repairs broken surrogates, so the later
 * utfcpp calls get well-formed data. Units and code points coming in are not repaired, and utfcpp
 * throws on bad ones.
 */
#include "pdfcore/TextConversion.h"

#include <utf8.h>

#include <iterator>

namespace QORPDFCoreLib {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(std::uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(std::uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Decodes UTF-8, replacing each invalid sequence with U+FFFD.
std::wstring DecodeUtf8(const unsigned char* bytes, std::size_t count) {
  std::wstring out;
  // A sequence yields one character from at least one byte, so count is an upper bound.
  out.reserve(count);
  const char* it = reinterpret_cast<const char*>(bytes);
  const char* end = it + count;
  while (it < end) {
    const char* before = it;
    std::uint32_t cp = 0;
    if (utf8::internal::validate_next(it, end, cp) == utf8::internal::UTF8_OK) {
      out.push_back(static_cast<wchar_t>(cp));
    } else {
      out.push_back(static_cast<wchar_t>(kReplacement));
      // Only one byte is skipped, so that a good character after a broken sequence is kept. E2 82
      // 41 gives U+FFFD for E2, U+FFFD for 82, then "A".
      it = before + 1;
    }
  }
  return out;
}

// Code points of wide text: a high/low surrogate pair held as two wchar_t is joined,
// a lone surrogate becomes U+FFFD.
template <typename Sink>
void ForEachCodePoint(const wchar_t* text, std::size_t count, Sink sink) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t c = static_cast<std::uint32_t>(text[i]);
    if (IsHighSurrogate(c) && i + 1 < count && IsLowSurrogate(static_cast<std::uint32_t>(text[i + 1]))) {
      std::uint32_t low = static_cast<std::uint32_t>(text[++i]);
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The ++i above has consumed the
      // low half, so it is not seen again as a lone surrogate.
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c) || c > 0x10FFFF) {
      // utf8::append throws on surrogates and on values above U+10FFFF, so they must not reach the
      // sink.
      c = kReplacement;
    }
    sink(c);
  }
}

std::size_t LengthToNul(const std::wstring& text) {
  std::size_t n = text.find(L'\0');
  return n == std::wstring::npos ? text.size() : n;
}

}  // namespace

std::wstring MultiByteToWide(const unsigned char* bytes, std::size_t count, std::uint32_t codePage) {
  if (bytes == nullptr || count == 0) return {};
  switch (codePage) {
    case kCodePageAnsi:
    case kCodePageUtf8:
      return DecodeUtf8(bytes, count);
    case kCodePageAscii: {
      std::wstring out;
      out.reserve(count);
      for (std::size_t i = 0; i < count; ++i)
        out.push_back(bytes[i] < 0x80 ? static_cast<wchar_t>(bytes[i]) : static_cast<wchar_t>(kReplacement));
      return out;
    }
    default:
      return {};
  }
}

std::wstring MultiByteStringToWide(const std::string& text, std::uint32_t codePage) {
  if (text.empty()) return {};
  return MultiByteToWide(reinterpret_cast<const unsigned char*>(text.data()), text.size(), codePage);
}

std::string WideToMultiByte(const wchar_t* text, std::size_t count, std::uint32_t codePage) {
  if (text == nullptr || count == 0) return {};
  std::string out;
  switch (codePage) {
    case kCodePageAnsi:
    case kCodePageUtf8:
      ForEachCodePoint(text, count, [&](std::uint32_t c) { utf8::append(c, std::back_inserter(out)); });
      return out;
    case kCodePageAscii:
      // Pairs are joined before this test, so a character above U+FFFF becomes one "?", not two.
      ForEachCodePoint(text, count,
                       [&](std::uint32_t c) { out.push_back(c < 0x80 ? static_cast<char>(c) : '?'); });
      return out;
    default:
      return {};
  }
}

std::vector<unsigned char> WideToUtf8Bytes(const std::wstring& text) {
  std::string narrow = WideToMultiByte(text.data(), LengthToNul(text), kCodePageUtf8);
  return std::vector<unsigned char>(narrow.begin(), narrow.end());
}

std::vector<std::uint16_t> WideToUtf16Units(const std::wstring& text, bool byteOrderMark) {
  std::vector<std::uint16_t> units;
  // Added ahead of the text, so an empty text with the mark still gives one unit.
  if (byteOrderMark) units.push_back(0xFEFF);
  std::vector<unsigned char> bytes = WideToUtf8Bytes(text);
  // A code point above U+FFFF becomes two units here: U+1F600 gives D83D DE00. WideToCodePoints
  // keeps it as one value.
  utf8::utf8to16(bytes.begin(), bytes.end(), std::back_inserter(units));
  return units;
}

std::vector<std::uint32_t> WideToCodePoints(const std::wstring& text, bool byteOrderMark) {
  std::vector<std::uint32_t> points;
  if (byteOrderMark) points.push_back(0xFEFF);
  std::vector<unsigned char> bytes = WideToUtf8Bytes(text);
  utf8::utf8to32(bytes.begin(), bytes.end(), std::back_inserter(points));
  return points;
}

std::wstring Utf16UnitsToWide(const std::vector<std::uint16_t>& units) {
  std::string bytes;
  utf8::utf16to8(units.begin(), units.end(), std::back_inserter(bytes));
  // The length is passed along, so zero units inside the text are kept, unlike in
  // WideToUtf16Units, which stops at the first. A leading U+FEFF stays as a character too.
  return MultiByteStringToWide(bytes, kCodePageUtf8);
}

std::wstring CodePointsToWide(const std::vector<std::uint32_t>& codePoints) {
  std::string bytes;
  utf8::utf32to8(codePoints.begin(), codePoints.end(), std::back_inserter(bytes));
  return MultiByteStringToWide(bytes, kCodePageUtf8);
}

}  // namespace QORPDFCoreLib
