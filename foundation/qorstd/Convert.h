#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qorstd {

// Converts narrow text in the named character set to wide text through iconv.
// "char" names the process's narrow set (UTF-8 here). length 0 means up to the NUL.
// Every failure (null text, unknown set, invalid or incomplete sequence, UTF-8 that is not
// well-formed, a result that is not Unicode text) gives "".
std::wstring ConvertToWide(const char* text, std::size_t length, const char* charset);
std::wstring ConvertToWide(const char* text, const char* charset);
std::wstring ConvertStringToWide(const std::string& text, const char* charset);

// UTF-8 form of wide text; code points that are not Unicode scalar values become U+FFFD.
std::string WideToUtf8(const std::wstring& text);

// The caller-text check of foundation/cutil/qor_unicode.h: wide text up to its NUL (null
// passes) and UTF-8 text of the given bytes, every character a Unicode scalar value (or,
// for the Xml forms, an XML 1.0 character).
bool IsUnicodeText(const wchar_t* text);
bool IsUnicodeText(std::string_view utf8);
bool IsXmlText(const wchar_t* text);
bool IsXmlText(std::string_view utf8);

// Maps the converter names the components use onto glibc's iconv names.
const char* IconvCharsetName(const char* charset);

}  // namespace qorstd
