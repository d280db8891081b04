#include "foundation/qorstd/Convert.h"

#include <iconv.h>
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <vector>

#include "foundation/cutil/qor_unicode.h"

namespace qorstd {

const char* IconvCharsetName(const char* charset) {
  if (charset == nullptr) return nullptr;
  if (std::strcmp(charset, "char") == 0) return "UTF-8";
  if (std::strcmp(charset, "wchar_t") == 0) return "WCHAR_T";
  return charset;
}

namespace {

bool IsUtf8Name(const char* iconvName) {
  return strcasecmp(iconvName, "UTF-8") == 0 || strcasecmp(iconvName, "UTF8") == 0;
}

}  // namespace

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

std::wstring ConvertToWide(const char* text, std::size_t length, const char* charset) {
  if (text == nullptr || text[0] == '\0' || charset == nullptr) return std::wstring();
  std::size_t n = length != 0 ? length : std::strlen(text);
  // glibc's UTF-8 decoder takes sequences above U+10FFFF; the check refuses them first.
  if (IsUtf8Name(IconvCharsetName(charset)) && !IsUnicodeText(std::string_view(text, n)))
    return std::wstring();
  iconv_t cd = iconv_open("WCHAR_T", IconvCharsetName(charset));
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::wstring();

  // Copy so the input carries its terminator at n even when the caller's buffer does not.
  std::string input(text, n);
  std::vector<wchar_t> output(n + 1, L'\0');
  char* in = input.data();
  std::size_t inLeft = n + 1;
  char* out = reinterpret_cast<char*>(output.data());
  std::size_t outLeft = output.size() * sizeof(wchar_t);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
  iconv_close(cd);
  if (rc == static_cast<std::size_t>(-1)) return std::wstring();
  std::size_t written = (output.size() * sizeof(wchar_t) - outLeft) / sizeof(wchar_t);
  std::wstring result(output.data(), written);
  result.resize(std::min(result.size(), result.find(L'\0')));
  // Other decoders may pass values that are no characters just as well.
  if (QOR_Unicode_CheckWide(result.data(), result.size(), QOR_TEXT_UNICODE) != 1) return std::wstring();
  return result;
}

std::wstring ConvertToWide(const char* text, const char* charset) { return ConvertToWide(text, 0, charset); }

std::wstring ConvertStringToWide(const std::string& text, const char* charset) {
  if (text.empty()) return std::wstring();
  return ConvertToWide(text.data(), text.size(), charset);
}

std::string WideToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    auto c = static_cast<std::uint32_t>(wc);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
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

}  // namespace qorstd
