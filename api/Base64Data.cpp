#include "api/Base64Data.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <memory>

#include "QORCrypt2/src/internal/Base64.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "foundation/cutil/qor_base64.h"

namespace MrvApi {
namespace {

constexpr int kBase64DecodingError = 111;

template <typename Bytes>
Bytes Decode(const char* text, bool wipe) {
  if (text == nullptr) QORCrypt2Lib::ThrowCryptException(102, L"in = NULL");
  if (*text == '\0') return {};
  int length = 0;
  unsigned char* decoded = QOR_Base64_Decode(text, &length);
  if (decoded == nullptr || length < 0) {
    std::free(decoded);
    QORCrypt2Lib::ThrowCryptException(kBase64DecodingError, L"");
  }
  auto release = [wipe, length](unsigned char* bytes) {
    if (wipe) OPENSSL_cleanse(bytes, static_cast<std::size_t>(length));
    std::free(bytes);
  };
  std::unique_ptr<unsigned char, decltype(release)> owner(decoded, release);
  return Bytes(decoded, decoded + length);
}

}  // namespace

std::vector<unsigned char> DecodeBase64(const char* text) {
  return Decode<std::vector<unsigned char>>(text, false);
}

platform::SecretBytes DecodeBase64Secret(const char* text) {
  return Decode<platform::SecretBytes>(text, true);
}

std::string EncodeBase64(const qorstd::QORByteArray& bytes) {
  std::string text;
  if (!bytes.empty()) QORCrypt2Lib::Base64EncodeBytes(bytes, text, 0);
  return text;
}

}  // namespace MrvApi
