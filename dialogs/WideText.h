#pragma once

#include <optional>
#include <string>

namespace vintral {

// UTF-32 wide text to UTF-8; invalid code points become U+FFFD.
std::string ToUtf8(const wchar_t* text);
std::string ToUtf8(const std::wstring& text);

// True for null and for text of Unicode scalar values only (foundation/cutil/qor_unicode.h):
// a dialog refuses any other text instead of showing it altered.
bool IsText(const wchar_t* text);
// The same for every entry of a common-dialog filter (description\0pattern\0...\0\0).
bool IsFilterText(const wchar_t* filter);

// UTF-8 to wide text; empty when the bytes are not valid UTF-8.
std::optional<std::wstring> FromUtf8(const std::string& text);

}  // namespace vintral
