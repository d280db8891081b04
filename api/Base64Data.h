#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/qorstd/QORArray.h"
#include "platform/common/SecretBytes.h"

namespace MrvApi {

// Binary data crosses the family as Base64 text (standard alphabet, no line breaks), decoded
// by the lenient rules of QOR_Base64_Decoder. "" decodes to nothing; null text gives CryptException 102;
// undecodable text (also text whose bytes would exceed what an int can count) gives 111.
std::vector<unsigned char> DecodeBase64(const char* text);
// The same for secrets: every copy of the bytes is wiped when released.
platform::SecretBytes DecodeBase64Secret(const char* text);
// The same into bytes, whose storage is reused (a caller that decodes again and again
// touches no fresh memory); the caller wipes them.
void DecodeBase64SecretInto(const char* text, platform::SecretBytes& bytes);
// The same rules, decoded a piece at a time for a consumer of a stream (a hash) by
// DecodeBase64Pieces: no buffer of the whole data. Pieces before a refusal have been handed over.
void DecodeBase64InPieces(const char* text,
                          const std::function<void(const unsigned char*, std::size_t)>& use);
// One line of Base64; empty data gives "".
std::string EncodeBase64(const qorstd::QORByteArray& bytes);
// The same text written straight into a new result buffer (null for no bytes), as
// ReturnText hands it over.
std::int32_t ReturnBase64(const unsigned char* data, std::size_t size, char** out, bool secret);
// The Base64 result of bytes a call made (a signature, a container), encoded once, straight
// into the result buffer (a QORByteArray is one of these vectors).
std::int32_t ReturnBase64(const std::vector<unsigned char>& bytes, char** out);
// Text decoded by DecodeBase64's rules straight into a new result buffer of
// QOR_Base64_DecodedSizeBound(strlen(text)) bytes; *out is null (and *length 0) when the text holds no bytes.
// Nothing stays allocated when decoding fails.
std::int32_t ReturnDecodedBase64(const char* text, char** out, std::int32_t* length);

}  // namespace MrvApi
