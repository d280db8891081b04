/*
 * Converts text between wide and narrow sets, encodes and decodes hexadecimal and Base64, reads
 * files and trims strings, all without shared state. Functions with an out parameter append to it,
 * so callers can collect several pieces in one buffer. Base64 failures are thrown, while the file
 * readers report theirs by returning false.
 */
#include "httpclient/Utils.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <iterator>

#include "foundation/cutil/qor_base64.h"
#include "foundation/qorstd/Convert.h"
#include "httpclient/HttpOwners.h"
#include "httpclient/QORHttpClientException.h"

namespace QORHttpClientLib {
std::string Utils::FromWide(const wchar_t* text, const char* charset) {
  if (text == nullptr) return std::string();
  return qorstd::FromWide(text, charset);
}

std::string Utils::ToNarrow(const wchar_t* text, bool ascii) {
  return FromWide(text, ascii ? "ASCII" : "char");
}

qorstd::WipedText Utils::ToNarrowSecret(std::wstring_view text, bool ascii) {
  return qorstd::FromWideWiped(text, ascii ? "ASCII" : "char");
}

std::wstring Utils::ToWide(const std::string& text, const char* charset) {
  if (text.empty()) return {};
  return qorstd::ConvertStringToWide(text, charset);
}

// Bytes 0a ff 10 with group 2 and ":" give "0aff:10": the separator is written only before index
// 2. A null separator or a group of 0 gives plain digits, and the group test also keeps the modulo
// from dividing by zero.
std::string Utils::ToHex(const std::uint8_t* bytes, std::size_t count, std::size_t group,
                         const char* separator) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  if (bytes == nullptr) return out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    if (separator != nullptr && group != 0 && i != 0 && i % group == 0) out += separator;
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

std::size_t Utils::FromHex(const std::string& hex, std::vector<std::uint8_t>& out) {
  if (hex.empty()) return 0;
  // substr stops at the end of the text, so "1f2" is read as "1f" and "2" and appends 31 and 2.
  for (std::size_t i = 0; i < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(HexToInt(hex.substr(i, 2))));
  return out.size();
}

// Works from the last digit to the first and stops at an x, which skips a "0x" prefix: "0x1F" adds
// 15 * 1 and 1 * 16 to give 31. Empty text gives 0.
unsigned long Utils::HexToInt(const std::string& text) {
  unsigned long value = 0;
  unsigned long scale = 1;
  for (auto it = text.rbegin(); it != text.rend(); ++it) {
    const char c = *it;
    if (c == 'x' || c == 'X') break;
    long digit;
    if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      digit = c - '0';
    value += static_cast<unsigned long>(digit) * scale;
    scale *= 16;
  }
  return value;
}

std::size_t Utils::Base64Encode(const std::uint8_t* bytes, std::size_t count, std::string& out,
                                int lineMode) {
  if (bytes == nullptr) ThrowQORHttpClientException(102, L"in = NULL");
  if (count == 0) ThrowQORHttpClientException(102, L"len = 0");
  // The encoder takes an int, and Base64 turns 3 bytes into 4 characters plus any line breaks;
  // half of INT_MAX leaves room for that growth.
  if (count > INT_MAX / 2) ThrowQORHttpClientException(103, L"len > INT_MAX");
  const int lineLength = lineMode == 0 ? 0 : 76;
  const char* separator = lineMode == 0 ? nullptr : (lineMode == 1 ? "\r\n" : "\n");
  CBuffer<char> text(QOR_Base64_Encode(bytes, static_cast<int>(count), lineLength, separator));
  if (!text) ThrowQORHttpClientException(105, L"");
  const std::size_t length = std::strlen(text.get());
  out.append(text.get(), length);
  return length;
}

void Utils::Base64EncodeSecret(std::string_view bytes, qorstd::WipedText& out) {
  const std::size_t start = out.size();
  // Every started group of 3 bytes takes 4 characters: 5 bytes give (5 + 2) / 3 * 4 = 8. The
  // encoder then writes straight into the new tail of out, without an intermediate string.
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  QOR_Base64_EncodeBlock(out.data() + start, bytes.data(), bytes.size());
}

std::size_t Utils::Base64Decode(const char* text, std::vector<std::uint8_t>& out) {
  if (text == nullptr) ThrowQORHttpClientException(102, L"in = NULL");
  if (text[0] == '\0') return 0;
  int length = 0;
  CBuffer<unsigned char> bytes(QOR_Base64_Decode(text, &length));
  // Checked before out is touched, so a failed decode leaves the caller's bytes as they were.
  if (!bytes || length < 0) ThrowQORHttpClientException(106, L"");
  out.insert(out.end(), bytes.get(), bytes.get() + length);
  return static_cast<std::size_t>(length);
}

bool Utils::ReadFile(const std::wstring& path, std::vector<std::uint8_t>& out) {
  // Opening at the end makes tellg return the file's size; seekg then goes back to the start for
  // the read.
  std::ifstream file(ToNarrow(path, false), std::ios::binary | std::ios::ate);
  if (!file) return false;
  const std::streamoff size = file.tellg();
  if (size < 0) return false;
  file.seekg(0);
  const std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(size));
  if (size > 0 && !file.read(reinterpret_cast<char*>(out.data() + start), size)) {
    // After a short read the buffer shrinks to its old length, so the caller never sees a partly
    // filled tail. An empty file skips the read and succeeds.
    out.resize(start);
    return false;
  }
  return true;
}

bool Utils::ReadTextFile(const std::wstring& path, std::string& out) {
  std::ifstream file(ToNarrow(path, false));
  if (!file) return false;
  out.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return true;
}

std::string Utils::ToUpper(const std::string& text) {
  std::string out(text);
  // toupper is undefined for negative values other than EOF, which a plain char above 127 can
  // become, hence the cast to unsigned char.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Cuts through the first marker, the marker included: "a=b=c" with "=" leaves "b=c". Text without
// the marker stays unchanged.
void Utils::RemoveUpTo(std::string& text, const char* marker) {
  if (marker == nullptr) return;
  const std::size_t at = text.find(marker);
  if (at != std::string::npos) text.erase(0, at + std::strlen(marker));
}

// Searches from the end, so "a=b=c" with "=" leaves "a=b"; the last marker goes as well.
void Utils::RemoveFrom(std::string& text, const char* marker) {
  if (marker == nullptr) return;
  const std::size_t at = text.rfind(marker);
  if (at != std::string::npos) text.erase(at);
}

}  // namespace QORHttpClientLib
