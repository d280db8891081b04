/*
 * Carries a PDF between Base64 text and an opened signed document. On the way in, DecodeDocument
 * gives bytes that OpenDocument takes over by move. On the way out, ReturnBase64 first learns the
 * total size from the document, allocates one result buffer for it, and then feeds each piece to a
 * Base64Pieces encoder that writes straight into that buffer.
 */
#include "api/PadesDocument.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "api/Base64Data.h"
#include "api/ResultBuffers.h"
#include "api/ResultCodes.h"
#include "foundation/cutil/qor_base64.h"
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
  if (QOR_Base64_DecodedSizeBound(std::strlen(text)) > kMaxDocumentBytes) {
    // The bound above knows just the text's length, so line breaks and '=' inflate it. The
    // decision rests on the counted symbols: 4 of them give 3 bytes.
    std::uint64_t symbols = 0;
    for (const char* c = text; *c != '\0'; ++c)
      if ((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '+' ||
          *c == '/')
        ++symbols;
    if (symbols * 3 / 4 > kMaxDocumentBytes) RefuseSize();
  }
  return DecodeBase64(text);
}

void Base64Pieces::Add(const unsigned char* data, std::size_t size) {
  auto encode = [&](const unsigned char* group, std::size_t length) {
    written_ += QOR_Base64_EncodeBlock(out_ + written_, group, length);
  };
  // Completes the group the previous piece left open, so no padding lands inside the line. Pieces
  // of 4 and 5 bytes: the first encodes 3 and carries 1; the second adds 2 to the carry, encodes
  // it, then encodes its last 3.
  while (carried_ > 0 && carried_ < 3 && size > 0) {
    carry_[carried_++] = *data++;
    --size;
  }
  if (carried_ == 3) {
    encode(carry_, 3);
    carried_ = 0;
  }
  // Whole groups where they lie.
  const std::size_t whole = size / 3 * 3;
  encode(data, whole);
  data += whole;
  size -= whole;
  // At most two bytes are left and the carry is empty if there are any, so carry_ cannot overflow.
  for (; size > 0; --size) carry_[carried_++] = *data++;
}

std::size_t Base64Pieces::Finish() {
  if (carried_ > 0) {
    written_ += QOR_Base64_EncodeBlock(out_ + written_, carry_, carried_);
    carried_ = 0;
  }
  out_[written_] = '\0';
  return written_;
}

std::int32_t ReturnBase64(SignedPades& document, char** out) {
  std::int32_t result = kOk;
  void* buffer = nullptr;
  std::unique_ptr<Base64Pieces> encoder;
  try {
    document.WriteInPieces(
        [&](std::int64_t size) {
          if (size <= 0) {
            result = ReturnText({}, out);
            return false;
          }
          // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
          const std::uint64_t length = (static_cast<std::uint64_t>(size) + 2) / 3 * 4;
          // Equality is refused too, because the NUL needs one more byte within the 32-bit length.
          if (length >= kMaxDocumentBytes) {
            result = kInvalidParameter;
            return false;
          }
          result = AllocateResultBuffer(&buffer, static_cast<std::size_t>(length) + 1);
          if (result != kOk) return false;
          encoder = std::make_unique<Base64Pieces>(static_cast<char*>(buffer));
          return true;
        },
        [&](const unsigned char* data, std::size_t size) { encoder->Add(data, size); });
  } catch (...) {
    // The buffer belongs to this function until *out is set, so a throw while writing must release
    // it here.
    ReleaseResultBuffer(buffer);
    throw;
  }
  // Without an encoder the size callback stopped the writing, and result holds its answer, for an
  // empty document that of ReturnText.
  if (encoder == nullptr) return result;
  encoder->Finish();
  *out = static_cast<char*>(buffer);
  return kOk;
}

std::unique_ptr<SignedPades> OpenDocument(std::vector<unsigned char> bytes) {
  auto document = std::make_unique<SignedPades>();
  document->Repair = true;
  document->Open(std::move(bytes));
  return document;
}

}  // namespace MrvApi
