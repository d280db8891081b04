/*
 * Reads raw header bytes and makes log-ready text from them. The byte-based functions first cut
 * the bytes into lines and then split a line at its colon, so lookup and logging agree on what a
 * header is. Content-Disposition parameters are parsed separately from a value that has already
 * been extracted. Nothing here keeps state between calls.
 */
#include "extapi/HttpHeaders.h"

#include <strings.h>

#include <cwctype>

namespace QORHttp {
namespace {

// CR and LF each end a line and empty lines are dropped, so CR LF yields one line and the blank
// line between two header blocks disappears.
std::vector<std::string> SplitLines(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::string> lines;
  std::string current;
  for (const std::uint8_t byte : bytes) {
    if (byte == '\r' || byte == '\n') {
      if (!current.empty()) lines.push_back(std::move(current));
      // The string was possibly moved from just above; clearing it gives it a known state again.
      current.clear();
    } else {
      current.push_back(static_cast<char>(byte));
    }
  }
  // Keeps a last line that has no line end.
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

template <typename Text>
Text Trim(const Text& text, const typename Text::value_type* characters) {
  const auto first = text.find_first_not_of(characters);
  if (first == Text::npos) return Text();
  const auto last = text.find_last_not_of(characters);
  return text.substr(first, last - first + 1);
}

// Name and value of a header line; false for a line without ":" or without a name.
bool SplitHeader(const std::string& line, std::string& key, std::string& value) {
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos) return false;
  key = Trim(line.substr(0, colon), " \t");
  if (key.empty()) return false;
  const std::size_t start = line.find_first_not_of(" \t", colon + 1);
  value = start == std::string::npos ? std::string() : line.substr(start);
  const std::size_t end = value.find_last_not_of(" \t\r\n");
  value.erase(end == std::string::npos ? 0 : end + 1);
  return true;
}

bool IsSecretHeader(const std::string& key) {
  for (const char* name : {"Set-Cookie", "Set-Cookie2", "Cookie", "Authorization", "Proxy-Authorization"})
    if (strcasecmp(key.c_str(), name) == 0) return true;
  return false;
}

}  // namespace

// Walks the lines backwards and stops at the first match: with "100" and then "200" blocks both
// naming a type, the later block's value is returned.
std::optional<std::string> FindHeaderValue(const std::string& name,
                                           const std::vector<std::uint8_t>& headers) {
  const std::vector<std::string> lines = SplitLines(headers);
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    std::string key;
    std::string value;
    if (!SplitHeader(*line, key, value) || strcasecmp(key.c_str(), name.c_str()) != 0) continue;
    // The length test keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return std::nullopt;
}

std::map<std::wstring, std::wstring> ParseContentDisposition(const std::wstring& value) {
  std::map<std::wstring, std::wstring> parameters;
  std::size_t seen = 0;
  std::size_t start = 0;
  // After the last piece start is size + 1, which ends the loop.
  while (start <= value.size() && seen < kMaxDispositionParameters) {
    std::size_t end = value.find(L';', start);
    if (end == std::wstring::npos) end = value.size();
    const std::wstring piece = value.substr(start, end - start);
    start = end + 1;
    const std::size_t equals = piece.find(L'=');
    // Skips the leading "attachment", which has no "=".
    if (equals == std::wstring::npos) continue;
    std::wstring key = Trim(piece.substr(0, equals), L" \t\r\n");
    if (key.empty()) continue;
    for (wchar_t& c : key) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    parameters[key] = Trim(piece.substr(equals + 1), L" \t\r\n\"");
    // Counts stored pieces, repeated keys included, so the map may end up smaller than the limit.
    ++seen;
  }
  return parameters;
}

std::string HeadersForLog(const std::vector<std::uint8_t>& headers) {
  std::string text;
  for (const std::string& line : SplitLines(headers)) {
    std::string key;
    std::string value;
    if (!text.empty()) text += ' ';
    text += SplitHeader(line, key, value) && IsSecretHeader(key) ? key + ": <hidden>" : line;
  }
  return Trim(text, " \t");
}

std::wstring OneLineForLog(const std::wstring& text) {
  std::wstring line = Trim(text, L" \t\r\n");
  // Searching resumes behind the inserted blank: "A: 1\r\nB: 2" becomes "A: 1 B: 2".
  for (std::size_t at = line.find(L"\r\n"); at != std::wstring::npos; at = line.find(L"\r\n", at + 1))
    line.replace(at, 2, L" ");
  return line;
}

}  // namespace QORHttp
