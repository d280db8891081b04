#pragma once

#include <optional>
#include <string>

namespace vintral {

// UTF-32 wide text to UTF-8; invalid code points become U+FFFD.
std::string ToUtf8(const wchar_t* text);
std::string ToUtf8(const std::wstring& text);

// UTF-8 to wide text; empty when the bytes are not valid UTF-8.
std::optional<std::wstring> FromUtf8(const std::string& text);

}  // namespace vintral
