#include "api/Base64Data.h"

#include <climits>
#include <cstring>

#include "QORCrypt2/src/internal/CryptException.h"
#include "api/Base64Pieces.h"
#include "api/ResultBuffers.h"
#include "api/ResultCodes.h"
#include "foundation/cutil/qor_base64.h"
#include "foundation/qorstd/AddressSanitizer.h"
#include "platform/common/HugePages.h"

namespace MrvApi {
namespace {

constexpr int kBase64DecodingError = 111;
constexpr int kBase64EncodingError = 110;

// The bytes text decodes to at most; refuses a text whose bytes an int cannot count.
std::size_t DecodedBound(const char* text, std::size_t& length) {
  length = CheckedBase64Length(text);
  return QOR_Base64_DecodedSizeBound(length);
}

// Decoding reserves room for the most bytes a text may hold, so a few spare bytes stay behind
// the bytes (a document goes down to the PDF core, the XML and the CMS in its block). Under
// AddressSanitizer the bytes get a block of their own size, so that a read past them is
// reported.
template <typename Bytes>
void FitUnderSanitizer(Bytes& bytes) {
  if constexpr (qorstd::kAddressSanitizer) {
    if (bytes.capacity() != bytes.size()) bytes.shrink_to_fit();
  }
}

// Secrets are decoded where they will stay: their storage is usually reused, so resizing it
// fills little or nothing.
void DecodeInto(const char* text, platform::SecretBytes& bytes) {
  std::size_t length = 0;
  const std::size_t bound = DecodedBound(text, length);
  if (length == 0) {
    bytes.clear();
    return;
  }
  bytes.resize(bound);
  const long long decoded = QOR_Base64_DecodeTo(text, length, bytes.data());
  if (decoded < 0) QORCrypt2Lib::ThrowCryptException(kBase64DecodingError, L"");
  bytes.resize(static_cast<std::size_t>(decoded));
  FitUnderSanitizer(bytes);
}

// Other bytes are appended a piece at a time to storage reserved once: the output is
// written once, never zero-filled first.
void DecodeInto(const char* text, std::vector<unsigned char>& bytes) {
  std::size_t length = 0;
  const std::size_t bound = DecodedBound(text, length);
  bytes.clear();
  if (length == 0) return;
  bytes.reserve(bound);
  platform::AdviseHugePages(bytes.data(), bound);
  DecodeBase64InPieces(text, [&bytes](const unsigned char* piece, std::size_t size) {
    bytes.insert(bytes.end(), piece, piece + size);
  });
  FitUnderSanitizer(bytes);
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
  DecodeBase64Pieces(text, use);
}

std::string EncodeBase64(const qorstd::QORByteArray& bytes) {
  if (bytes.empty()) return {};
  // Encoded in place: no intermediate copy of the text (which may be secret).
  std::string text(EncodedSize(bytes.size()) - 1, '\0');
  QOR_Base64_EncodeBlock(text.data(), bytes.GetData(), bytes.size());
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
  char* text = static_cast<char*>(buffer);
  text[QOR_Base64_EncodeBlock(text, data, size)] = '\0';
  *out = text;
  return kOk;
}

std::int32_t ReturnBase64(const std::vector<unsigned char>& bytes, char** out) {
  return ReturnBase64(bytes.data(), bytes.size(), out, false);
}

std::int32_t ReturnDecodedBase64(const char* text, char** out, std::int32_t* length) {
  std::size_t textLength = 0;
  const std::size_t bound = DecodedBound(text, textLength);
  *out = nullptr;
  *length = 0;
  if (textLength == 0) return kOk;
  void* buffer = nullptr;
  if (const std::int32_t result = AllocateResultBuffer(&buffer, bound); result != kOk) return result;
  const long long decoded = QOR_Base64_DecodeTo(text, textLength, static_cast<unsigned char*>(buffer));
  if (decoded <= 0) {
    ReleaseResultBuffer(buffer);
    if (decoded < 0) QORCrypt2Lib::ThrowCryptException(kBase64DecodingError, L"");
    return kOk;
  }
  *out = static_cast<char*>(buffer);
  *length = static_cast<std::int32_t>(decoded);
  return kOk;
}

}  // namespace MrvApi
