#pragma once

// Reading the header bytes of a reply: single header values, the Content-Disposition
// parameters, and a log form of the headers that shows no secret.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace QORHttp {

// Content-Disposition parameters kept from one reply; the rest are ignored.
constexpr std::size_t kMaxDispositionParameters = 64;

// The value of the last line whose name equals `name` (ASCII case ignored), so the final
// header block of a transfer wins over an interim one; nothing when no line has it.
std::optional<std::string> FindHeaderValue(const std::string& name, const std::vector<std::uint8_t>& headers);

// Parameters of a Content-Disposition value, keys upper-cased, quotes trimmed; a later
// key replaces an earlier one. Extended values (filename*) are kept as sent.
std::map<std::wstring, std::wstring> ParseContentDisposition(const std::wstring& value);

// The header lines as one line for a log record: line ends become blanks, the ends are
// trimmed, and the values of Set-Cookie, Cookie and (Proxy-)Authorization read "<hidden>".
std::string HeadersForLog(const std::vector<std::uint8_t>& headers);

// Trims blanks, tabs, CR and LF at both ends and turns every CR LF into one blank.
std::wstring OneLineForLog(const std::wstring& text);

}  // namespace QORHttp
