/*
 * Wraps the foundation's C Base64 coder: checks the input, turns failures into CryptExceptions and
 * appends results, so earlier content of out stays.
 */
#include "QORCrypt2/src/internal/Base64.h"

#include <climits>
#include <cstdlib>
#include <memory>

#include "QORCrypt2/src/internal/CryptException.h"
#include "foundation/cutil/qor_base64.h"

namespace QORCrypt2Lib {
namespace {

// The coder's buffers are released with free, not delete, also when appending throws.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// For example, 100 bytes give 136 characters, split into lines of 76 and 60.
constexpr int kLineLength = 76;

}  // namespace

int Base64Decode(const char* text, qorstd::QORArray<unsigned char>& out) {
  if (text == nullptr) ThrowCryptException(102, L"in = NULL");
  // Answered before decoding, so empty text cannot end in 111.
  if (text[0] == '\0') return 0;
  int length = 0;
  std::unique_ptr<unsigned char, FreeDeleter> bytes(QOR_Base64_Decode(text, &length));
  if (!bytes || length < 0) ThrowCryptException(111, L"");
  out.insert(out.end(), bytes.get(), bytes.get() + length);
  return length;
}

int Base64Encode(const unsigned char* data, int length, std::string& out, unsigned int lineBreaks) {
  if (data == nullptr) ThrowCryptException(102, L"in = NULL");
  if (length == 0) ThrowCryptException(102, L"len = 0");
  const char* separator = lineBreaks == 1 ? "\r\n" : "\n";
  std::unique_ptr<char, FreeDeleter> text(lineBreaks == 0
                                              ? QOR_Base64_Encode(data, length, 0, nullptr)
                                              : QOR_Base64_Encode(data, length, kLineLength, separator));
  if (!text) ThrowCryptException(110, L"");
  std::string encoded(text.get());
  out += encoded;
  // Counts only the characters added by this call, line separators included, not the whole of out.
  return static_cast<int>(encoded.size());
}

int Base64EncodeBytes(const qorstd::QORArray<unsigned char>& bytes, std::string& out,
                      unsigned int lineBreaks) {
  // Checked before the cast, which could otherwise turn a large size into a wrong length. An empty
  // array ends in 102.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) ThrowCryptException(110, L"");
  return Base64Encode(bytes.GetData(), static_cast<int>(bytes.size()), out, lineBreaks);
}

}  // namespace QORCrypt2Lib
