#pragma once

// A PDF document as the PAdES exports receive and return it: Base64 text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pades/SignedPades.h"

namespace MrvApi {

// The decoded bytes. Text that is no Base64 gives CryptException 111; a document past
// 2^31 - 1 bytes (the PDF core's offsets are 32-bit) StdLibException 100 (an invalid
// parameter).
std::vector<unsigned char> DecodeDocument(const char* text);
// The bytes opened as a signed PDF (taken over, not copied), its cross-reference table
// checked and repaired.
std::unique_ptr<QORPades2Lib::SignedPades> OpenDocument(std::vector<unsigned char> bytes);
// The document's bytes with its pending changes as one line of Base64, encoded from where
// they lie straight into a new result buffer; a text past 2^31 - 2 characters (a result
// buffer's length is 32-bit) gives NTE_INVALID_PARAMETER.
std::int32_t ReturnBase64(QORPades2Lib::SignedPades& document, char** out);

// One line of Base64 of bytes that arrive in pieces, written into room for
// 4 * ceil(total / 3) characters and a NUL.
class Base64Pieces {
 public:
  explicit Base64Pieces(char* out) : out_(out) {}
  void Add(const unsigned char* data, std::size_t size);
  // Writes the last group and the NUL; answers the characters written.
  std::size_t Finish();

 private:
  char* out_;
  std::size_t written_ = 0;
  unsigned char carry_[3] = {};
  std::size_t carried_ = 0;
};

}  // namespace MrvApi
