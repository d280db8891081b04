#include "api/Base64Data.h"

#include <climits>
#include <cstring>

#include "QORCrypt2/src/internal/Base64.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "foundation/cutil/qor_base64.h"

namespace MrvApi {
namespace {

constexpr int kBase64DecodingError = 111;

// Decodes straight into the caller's container: no second copy of the bytes.
template <typename Bytes>
Bytes Decode(const char* text) {
  if (text == nullptr) QORCrypt2Lib::ThrowCryptException(102, L"in = NULL");
  const std::size_t length = std::strlen(text);
  if (length == 0) return {};
  const std::size_t bound = length / 4 * 3 + 3;
  if (bound > static_cast<std::size_t>(INT_MAX)) QORCrypt2Lib::ThrowCryptException(kBase64DecodingError, L"");
  Bytes bytes(bound);
  const long long decoded = QOR_Base64_DecodeTo(text, length, bytes.data());
  if (decoded < 0) QORCrypt2Lib::ThrowCryptException(kBase64DecodingError, L"");
  bytes.resize(static_cast<std::size_t>(decoded));
  return bytes;
}

}  // namespace

std::vector<unsigned char> DecodeBase64(const char* text) { return Decode<std::vector<unsigned char>>(text); }

platform::SecretBytes DecodeBase64Secret(const char* text) { return Decode<platform::SecretBytes>(text); }

std::string EncodeBase64(const qorstd::QORByteArray& bytes) {
  std::string text;
  if (!bytes.empty()) QORCrypt2Lib::Base64EncodeBytes(bytes, text, 0);
  return text;
}

}  // namespace MrvApi
