#include "api/PadesDocument.h"

#include <openssl/evp.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "api/Base64Data.h"
#include "api/ResultBuffers.h"
#include "api/ResultCodes.h"
#include "foundation/qorstd/QORException.h"

namespace MrvApi {
namespace {

using QORPades2Lib::SignedPades;

constexpr std::uint64_t kMaxDocumentBytes = INT32_MAX;

[[noreturn]] void RefuseSize() {
  qorstd::ThrowStdLibException(qorstd::StdLibException::kOutOfBounds, L"The document is larger than 2 GiB.");
}

}  // namespace

std::vector<unsigned char> DecodeDocument(const char* text) {
  // Only a text long enough to matter is counted symbol by symbol.
  if (std::strlen(text) / 4 * 3 > kMaxDocumentBytes) {
    std::uint64_t symbols = 0;
    for (const char* c = text; *c != '\0'; ++c)
      if ((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '+' ||
          *c == '/')
        ++symbols;
    if (symbols * 3 / 4 > kMaxDocumentBytes) RefuseSize();
  }
  return DecodeBase64(text);
}

std::vector<unsigned char> WrittenDocument(SignedPades& document) {
  std::vector<unsigned char> bytes;
  document.WriteBuffer(bytes);
  return bytes;
}

std::int32_t ReturnBase64(const std::vector<unsigned char>& bytes, char** out) {
  if (bytes.empty()) return ReturnText({}, out);
  const std::uint64_t length = (static_cast<std::uint64_t>(bytes.size()) + 2) / 3 * 4;
  if (length >= kMaxDocumentBytes) return kInvalidParameter;
  void* buffer = nullptr;
  const std::int32_t result = AllocateResultBuffer(&buffer, static_cast<std::size_t>(length) + 1);
  if (result != kOk) return result;
  EVP_EncodeBlock(static_cast<unsigned char*>(buffer), bytes.data(), static_cast<int>(bytes.size()));
  *out = static_cast<char*>(buffer);
  return kOk;
}

std::unique_ptr<SignedPades> OpenDocument(const std::vector<unsigned char>& bytes) {
  auto document = std::make_unique<SignedPades>();
  document->Repair = true;
  document->Open(bytes);
  return document;
}

}  // namespace MrvApi
