#pragma once

#include <cstddef>
#include <string>

namespace qorstd {

// Converts narrow text in the named character set to wide text through iconv.
// "char" names the process's narrow set (UTF-8 here). length 0 means up to the NUL.
// Every failure (null text, unknown set, invalid or incomplete sequence) gives "".
std::wstring ConvertToWide(const char* text, std::size_t length, const char* charset);
std::wstring ConvertToWide(const char* text, const char* charset);
std::wstring ConvertStringToWide(const std::string& text, const char* charset);

// UTF-8 form of wide text; code points that are not Unicode scalar values become U+FFFD.
std::string WideToUtf8(const std::wstring& text);

// Maps the converter names the components use onto glibc's iconv names.
const char* IconvCharsetName(const char* charset);

}  // namespace qorstd
