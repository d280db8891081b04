#pragma once

// A PDF document as the PAdES exports receive and return it: Base64 text.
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
// The bytes opened as a signed PDF, its cross-reference table checked and repaired.
std::unique_ptr<QORPades2Lib::SignedPades> OpenDocument(const std::vector<unsigned char>& bytes);
// The document's bytes with its pending changes.
std::vector<unsigned char> WrittenDocument(QORPades2Lib::SignedPades& document);
// The bytes as one line of Base64, encoded straight into a new result buffer; a text past
// 2^31 - 2 characters (a result buffer's length is 32-bit) gives NTE_INVALID_PARAMETER.
std::int32_t ReturnBase64(const std::vector<unsigned char>& bytes, char** out);

}  // namespace MrvApi
