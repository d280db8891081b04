/*
 * Converts text between character sets and checks its characters. The strict conversions all run
 * through the Convert template, which calls the C converter, turns a failure into
 * TextConversionError and copies the output into the requested string type. The wiped forms add
 * the wipe flag and a self-wiping result type. ConvertToWide builds on ToWide and turns that
 * exception into an empty string, while the UTF-8 writers bypass the converter and substitute bad
 * code points instead of failing.
 */
#include "foundation/qorstd/Convert.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <memory>

#include "foundation/cutil/qor_charset.h"
#include "foundation/cutil/qor_unicode.h"

namespace qorstd {

namespace {

TextFault FaultOf(QOR_CHARSET_RESULT result) {
  switch (result) {
    case QOR_CHARSET_NOT_XML:
      return TextFault::kNotXml;
    case QOR_CHARSET_UNMAPPABLE:
      return TextFault::kUnmappable;
    case QOR_CHARSET_UNAVAILABLE:
      return TextFault::kUnavailable;
    case QOR_CHARSET_NO_MEMORY:
      return TextFault::kNoMemory;
    default:
      return TextFault::kNotUnicode;
  }
}

// Inverse of FaultOf, so that the exception can take its message from the C converter's result
// texts. kNoMemory shares the final return with values outside the enumeration.
QOR_CHARSET_RESULT ResultOf(TextFault fault) {
  switch (fault) {
    case TextFault::kNotUnicode:
      return QOR_CHARSET_NOT_UNICODE;
    case TextFault::kNotXml:
      return QOR_CHARSET_NOT_XML;
    case TextFault::kUnmappable:
      return QOR_CHARSET_UNMAPPABLE;
    case TextFault::kUnavailable:
      return QOR_CHARSET_UNAVAILABLE;
    case TextFault::kNoMemory:
      break;
  }
  return QOR_CHARSET_NO_MEMORY;
}

// Runs the C converter and copies its result into Result's code units.
template <typename Result>
Result Convert(const void* text, std::size_t bytes, const char* from, const char* to, int flags) {
  char* out = nullptr;
  std::size_t outLength = 0;
  const QOR_CHARSET_RESULT result = QOR_Charset_Convert(text, bytes, from, to, flags, &out, &outLength);
  if (result != QOR_CHARSET_OK) throw TextConversionError(FaultOf(result));
  const auto release = [flags, outLength](char* buffer) { QOR_Charset_Release(buffer, outLength, flags); };
  // Takes ownership before the result string is built, because that allocation can throw and the C
  // buffer must still be released, with the same length and flags.
  std::unique_ptr<char, decltype(release)> owner(out, release);
  using Unit = typename Result::value_type;
  // outLength counts bytes: with a 4-byte wchar_t, 12 bytes become 3 units.
  return Result(reinterpret_cast<const Unit*>(out), outLength / sizeof(Unit));
}

int RuleFlags(TextRule rule) { return rule == TextRule::kXml ? QOR_CHARSET_XML : 0; }

}  // namespace

TextConversionError::TextConversionError(TextFault fault)
    : std::runtime_error(QOR_Charset_ResultText(ResultOf(fault))), fault_(fault) {}

const char* IconvCharsetName(const char* charset) { return QOR_Charset_IconvName(charset); }

bool IsUnicodeText(const wchar_t* text) {
  return text == nullptr || QOR_Unicode_CheckWide(text, std::wcslen(text), QOR_TEXT_UNICODE) == 1;
}

bool IsUnicodeText(std::string_view utf8) {
  return QOR_Unicode_CheckUtf8(utf8.data(), utf8.size(), QOR_TEXT_UNICODE) == 1;
}

bool IsXmlText(const wchar_t* text) {
  return text == nullptr || QOR_Unicode_CheckWide(text, std::wcslen(text), QOR_TEXT_XML) == 1;
}

bool IsXmlText(std::string_view utf8) {
  return QOR_Unicode_CheckUtf8(utf8.data(), utf8.size(), QOR_TEXT_XML) == 1;
}

std::wstring ToWide(std::string_view text, const char* charset, TextRule rule) {
  return Convert<std::wstring>(text.data(), text.size(), charset, "WCHAR_T", RuleFlags(rule));
}

std::string FromWide(std::wstring_view text, const char* charset, TextRule rule) {
  return Convert<std::string>(text.data(), text.size() * sizeof(wchar_t), "WCHAR_T", charset,
                              RuleFlags(rule));
}

WipedWideText ToWideWiped(std::string_view text, const char* charset) {
  return Convert<WipedWideText>(text.data(), text.size(), charset, "WCHAR_T", QOR_CHARSET_WIPE);
}

WipedText FromWideWiped(std::wstring_view text, const char* charset) {
  return Convert<WipedText>(text.data(), text.size() * sizeof(wchar_t), "WCHAR_T", charset, QOR_CHARSET_WIPE);
}

std::wstring ConvertToWide(const char* text, std::size_t length, const char* charset) {
  if (text == nullptr || charset == nullptr) return std::wstring();
  try {
    std::wstring result = ToWide(std::string_view(text, length != 0 ? length : std::strlen(text)), charset);
    // Without a NUL, find gives npos and min keeps the full size; five characters with a NUL at
    // index 2 are cut to 2.
    result.resize(std::min(result.size(), result.find(L'\0')));
    return result;
  } catch (const TextConversionError&) {
    // Only conversion failures end here; a std::bad_alloc from building the strings still reaches
    // the caller.
    return std::wstring();
  }
}

std::wstring ConvertToWide(const char* text, const char* charset) { return ConvertToWide(text, 0, charset); }

std::wstring ConvertStringToWide(const std::string& text, const char* charset) {
  if (text.empty()) return std::wstring();
  return ConvertToWide(text.data(), text.size(), charset);
}

namespace {

template <typename Text>
Text Utf8Of(std::wstring_view text) {
  Text out;
  // A lower bound, since each wide character yields one to four bytes; non-ASCII text may grow the
  // buffer again.
  out.reserve(text.size());
  for (wchar_t wc : text) {
    // Unsigned, so that a negative wchar_t becomes a huge value and is caught by the range test
    // below.
    auto c = static_cast<std::uint32_t>(wc);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // U+20AC gives E2 82 AC; the substitute U+FFFD also takes this branch, as EF BF BD.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

std::string WideToUtf8(const std::wstring& text) { return Utf8Of<std::string>(text); }

WipedText WideToUtf8Wiped(std::wstring_view text) { return Utf8Of<WipedText>(text); }

}  // namespace qorstd
