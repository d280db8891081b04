#pragma once

// Base64 text decoded a bounded piece at a time, for consumers of a stream (a digest):
// a large text is never decoded whole.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace MrvApi {

// Decodes text with the rules and codes of DecodeBase64 (characters outside the alphabet
// skipped, "=" ends the text, an unfinished group at the end refused with 111, null text
// 102, a text too long for an int count 111) into one reused buffer of at most
// kBase64PieceBytes, handing each decoded piece to use. Pieces before a refusal have been
// handed over; the caller drops what it made of them. Returns the number of bytes.
std::uint64_t DecodeBase64Pieces(const char* text,
                                 const std::function<void(const unsigned char*, std::size_t)>& use);

// Text characters decoded into one piece.
inline constexpr std::size_t kBase64PieceText = 64 * 1024;
inline constexpr std::size_t kBase64PieceBytes = kBase64PieceText / 4 * 3 + 3;

}  // namespace MrvApi
