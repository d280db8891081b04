#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace QORPDFCoreLib {

// Code pages understood by the conversions. The system's narrow ("ANSI") set is UTF-8 here.
constexpr std::uint32_t kCodePageAnsi = 0;
constexpr std::uint32_t kCodePageAscii = 20127;
constexpr std::uint32_t kCodePageUtf8 = 65001;

// Narrow bytes in a code page to wide text. Invalid sequences become U+FFFD; an unknown
// code page or empty input gives "".
std::wstring MultiByteToWide(const unsigned char* bytes, std::size_t count, std::uint32_t codePage);
std::wstring MultiByteStringToWide(const std::string& text, std::uint32_t codePage);

// Wide text to a code page. Characters the code page cannot hold become "?".
std::string WideToMultiByte(const wchar_t* text, std::size_t count, std::uint32_t codePage);

// UTF-8 bytes of the text up to its first NUL.
std::vector<unsigned char> WideToUtf8Bytes(const std::wstring& text);

// UTF-16 units / code points of the text up to its first NUL, with U+FEFF first when asked.
std::vector<std::uint16_t> WideToUtf16Units(const std::wstring& text, bool byteOrderMark);
std::vector<std::uint32_t> WideToCodePoints(const std::wstring& text, bool byteOrderMark);

// Throw utf8::invalid_utf16 for an unpaired surrogate.
std::wstring Utf16UnitsToWide(const std::vector<std::uint16_t>& units);
// Throws utf8::invalid_code_point for a value above U+10FFFF or in the surrogate range.
std::wstring CodePointsToWide(const std::vector<std::uint32_t>& codePoints);

}  // namespace QORPDFCoreLib
