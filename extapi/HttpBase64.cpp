#include "extapi/HttpBase64.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "extapi/HttpException.h"
#include "foundation/cutil/qor_base64.h"

namespace QORHttp {
namespace {

bool IsAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool DecodeStrictBase64(const char* text, std::size_t length, std::vector<std::uint8_t>& bytes) {
  std::string compact;
  compact.reserve(length);
  std::size_t padding = 0;
  std::size_t at = 0;
  while (at < length) {
    const std::size_t lineEnd = [&] {
      const void* end = std::memchr(text + at, '\n', length - at);
      return end == nullptr ? length : static_cast<std::size_t>(static_cast<const char*>(end) - text);
    }();
    std::size_t first = at;
    while (first < lineEnd && IsBlank(text[first])) ++first;
    const bool armour = lineEnd - first >= 5 && std::strncmp(text + first, "-----", 5) == 0;
    for (std::size_t i = first; !armour && i < lineEnd; ++i) {
      const char c = text[i];
      if (IsBlank(c)) continue;
      if (c == '=') {
        ++padding;
      } else if (!IsAlphabet(c) || padding > 0) {
        return false;  // a foreign character, or data after the padding
      }
      compact.push_back(c);
    }
    at = lineEnd + 1;
  }
  if (compact.size() % 4 != 0 || padding > 2) return false;
  const std::size_t old = bytes.size();
  bytes.resize(old + compact.size() / 4 * 3 + 3);
  const long long written = QOR_Base64_DecodeTo(compact.data(), compact.size(), bytes.data() + old);
  if (written < 0) {
    bytes.resize(old);
    return false;
  }
  bytes.resize(old + static_cast<std::size_t>(written));
  return true;
}

std::size_t DecodeBase64Text(const char* text, std::vector<std::uint8_t>& bytes) {
  if (text == nullptr) ThrowHttpException(HttpException::kBadParameter, L"in = NULL");
  const std::size_t before = bytes.size();
  if (!DecodeStrictBase64(text, std::strlen(text), bytes)) ThrowHttpException(HttpException::kBase64Decoding);
  return bytes.size() - before;
}

std::size_t EncodeBase64Bytes(const std::uint8_t* data, std::size_t count, std::string& text, int lineMode) {
  if (data == nullptr) ThrowHttpException(HttpException::kBadParameter, L"in = NULL");
  if (count == 0) ThrowHttpException(HttpException::kBadParameter, L"len = 0");
  if (count > static_cast<std::size_t>(INT_MAX / 4 * 3)) ThrowHttpException(HttpException::kBase64Encoding);
  const char* separator = lineMode == 1 ? "\r\n" : lineMode == 2 ? "\n" : nullptr;
  std::unique_ptr<char, decltype(&std::free)> encoded(
      QOR_Base64_Encode(data, static_cast<int>(count), separator == nullptr ? 0 : 76, separator), &std::free);
  if (!encoded) ThrowHttpException(HttpException::kBase64Encoding);
  const std::size_t length = std::strlen(encoded.get());
  text.append(encoded.get(), length);
  return length;
}

}  // namespace QORHttp
