#include "api/Base64Data.h"

#include <openssl/evp.h>

#include <climits>
#include <cstring>

#include "QORCrypt2/src/internal/CryptException.h"
#include "api/ResultBuffers.h"
#include "api/ResultCodes.h"
#include "foundation/cutil/qor_base64.h"

namespace MrvApi {
namespace {

constexpr int kBase64DecodingError = 111;
constexpr int kBase64EncodingError = 110;
// Text characters decoded at a time by DecodeBase64InPieces.
constexpr std::size_t kDecodePiece = 64 * 1024;

// The Base64 alphabet, whatever the host's locale.
bool IsAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Decodes straight into the caller's container: no second copy of the bytes.
template <typename Bytes>
void DecodeInto(const char* text, Bytes& bytes) {
  if (text == nullptr) QORCrypt2Lib::ThrowCryptException(102, L"in = NULL");
  const std::size_t length = std::strlen(text);
  if (length == 0) {
    bytes.clear();
    return;
  }
  const std::size_t bound = length / 4 * 3 + 3;
  if (bound > static_cast<std::size_t>(INT_MAX)) QORCrypt2Lib::ThrowCryptException(kBase64DecodingError, L"");
  bytes.resize(bound);
  const long long decoded = QOR_Base64_DecodeTo(text, length, bytes.data());
  if (decoded < 0) QORCrypt2Lib::ThrowCryptException(kBase64DecodingError, L"");
  bytes.resize(static_cast<std::size_t>(decoded));
}

template <typename Bytes>
Bytes Decode(const char* text) {
  Bytes bytes;
  DecodeInto(text, bytes);
  return bytes;
}

// Room for the Base64 text of size bytes and its NUL.
std::size_t EncodedSize(std::size_t size) {
  if (size > static_cast<std::size_t>(INT_MAX) / 4 * 3)
    QORCrypt2Lib::ThrowCryptException(kBase64EncodingError, L"");
  return 4 * ((size + 2) / 3) + 1;
}

}  // namespace

std::vector<unsigned char> DecodeBase64(const char* text) { return Decode<std::vector<unsigned char>>(text); }

platform::SecretBytes DecodeBase64Secret(const char* text) { return Decode<platform::SecretBytes>(text); }

void DecodeBase64SecretInto(const char* text, platform::SecretBytes& bytes) { DecodeInto(text, bytes); }

void DecodeBase64InPieces(const char* text,
                          const std::function<void(const unsigned char*, std::size_t)>& use) {
  if (text == nullptr) QORCrypt2Lib::ThrowCryptException(102, L"in = NULL");
  const std::size_t length = std::strlen(text);
  if (length / 4 * 3 + 3 > static_cast<std::size_t>(INT_MAX))
    QORCrypt2Lib::ThrowCryptException(kBase64DecodingError, L"");
  std::vector<unsigned char> piece;
  std::size_t at = 0;
  while (at < length) {
    // A piece ends after a whole number of groups of four (the decoder is between groups
    // there), or at the "=" that ends the text, or at the end.
    std::size_t end = at, characters = 0;
    bool last = false;
    while (end < length && (characters % 4 != 0 || end - at < kDecodePiece)) {
      const char c = text[end++];
      if (c == '=') {
        last = true;
        break;
      }
      if (IsAlphabet(c)) ++characters;
    }
    piece.resize((end - at) / 4 * 3 + 3);
    const long long decoded = QOR_Base64_DecodeTo(text + at, end - at, piece.data());
    if (decoded < 0) QORCrypt2Lib::ThrowCryptException(kBase64DecodingError, L"");
    if (decoded > 0) use(piece.data(), static_cast<std::size_t>(decoded));
    if (last) break;
    at = end;
  }
}

std::string EncodeBase64(const qorstd::QORByteArray& bytes) {
  if (bytes.empty()) return {};
  // Encoded in place: no intermediate copy of the text (which may be secret).
  std::string text(EncodedSize(bytes.size()), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.GetData(),
                                      static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

std::int32_t ReturnBase64(const unsigned char* data, std::size_t size, char** out, bool secret) {
  if (size == 0) {
    *out = nullptr;
    return kOk;
  }
  void* buffer = nullptr;
  if (const std::int32_t result = AllocateResultBuffer(&buffer, EncodedSize(size), secret); result != kOk)
    return result;
  EVP_EncodeBlock(static_cast<unsigned char*>(buffer), data, static_cast<int>(size));
  *out = static_cast<char*>(buffer);
  return kOk;
}

}  // namespace MrvApi
