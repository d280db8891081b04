#pragma once

// Base64 text decoded a bounded piece at a time by the foundation's resumable decoder, so a
// large text is handed to a stream (a digest) without a buffer of its whole bytes, with the
// same bytes and verdict as the whole text at once.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "foundation/cutil/qor_base64.h"

namespace MrvApi {

// Text characters decoded into one piece.
inline constexpr std::size_t kBase64PieceText = 64 * 1024;
inline const std::size_t kBase64PieceBytes = QOR_Base64_DecodedSizeBound(kBase64PieceText);

using Base64PieceUse = std::function<void(const unsigned char*, std::size_t)>;

// Decodes text by the rules a piece of at most kBase64PieceBytes at a time into one reused
// buffer, handing each piece to use; false when the rules refuse the text, after the pieces
// before the refusal have been handed over (the caller drops what it made of them).
bool DecodeBase64TextInPieces(std::string_view text, QOR_Base64_Rules rules, const Base64PieceUse& use);

// The length of text; 102 for null text, 111 for a text whose bytes an int cannot count.
std::size_t CheckedBase64Length(const char* text);

// The family's rules (the lenient ones) with its codes: null text 102, a refused text or
// one whose bytes an int cannot count 111. Returns the number of bytes.
std::uint64_t DecodeBase64Pieces(const char* text, const Base64PieceUse& use);

}  // namespace MrvApi
