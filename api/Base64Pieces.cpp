#include "api/Base64Pieces.h"

#include <array>
#include <climits>
#include <cstring>
#include <vector>

#include "QORCrypt2/src/internal/CryptException.h"
#include "foundation/cutil/qor_base64.h"

namespace MrvApi {
namespace {

constexpr int kBase64DecodingError = 111;
constexpr signed char kEnd = -2;   // "=" ends the text
constexpr signed char kSkip = -1;  // any other byte outside the alphabet

constexpr std::array<signed char, 256> MakeTable() {
  std::array<signed char, 256> table{};
  for (signed char& value : table) value = kSkip;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  table['='] = kEnd;
  return table;
}

constexpr std::array<signed char, 256> kTable = MakeTable();

}  // namespace

std::size_t Base64Decoder::Decode(const char* text, std::size_t size, unsigned char* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const auto* end = p + size;
  std::size_t count = 0;
  while (p < end && !ended_) {
    if (characters_ == 0) {
      // Whole groups of four alphabet characters, the common case, by the block codec.
      const std::size_t taken = QOR_Base64_DecodeGroups(out + count, reinterpret_cast<const char*>(p),
                                                        static_cast<std::size_t>(end - p));
      count += taken / 4 * 3;
      p += taken;
      if (p >= end) break;
    }
    const int value = kTable[*p++];
    if (value == kEnd) {
      ended_ = true;
      break;
    }
    if (value < 0) continue;
    bits_ = (bits_ << 6) | static_cast<unsigned int>(value);
    // Each character after the first of a group completes one more byte.
    if (characters_ == 1) out[count++] = static_cast<unsigned char>(bits_ >> 4);
    if (characters_ == 2) out[count++] = static_cast<unsigned char>(bits_ >> 2);
    if (characters_ == 3) out[count++] = static_cast<unsigned char>(bits_);
    characters_ = (characters_ + 1) % 4;
  }
  return count;
}

std::size_t CheckedBase64Length(const char* text) {
  if (text == nullptr) QORCrypt2Lib::ThrowCryptException(102, L"in = NULL");
  const std::size_t length = std::strlen(text);
  if (length / 4 * 3 + 3 > static_cast<std::size_t>(INT_MAX))
    QORCrypt2Lib::ThrowCryptException(kBase64DecodingError, L"");
  return length;
}

std::uint64_t DecodeBase64Pieces(const char* text,
                                 const std::function<void(const unsigned char*, std::size_t)>& use) {
  const std::size_t length = CheckedBase64Length(text);
  if (length == 0) return 0;
  std::vector<unsigned char> piece(kBase64PieceBytes);
  Base64Decoder decoder;
  std::uint64_t total = 0;
  for (std::size_t at = 0; at < length && !decoder.Ended(); at += kBase64PieceText) {
    const std::size_t size = length - at < kBase64PieceText ? length - at : kBase64PieceText;
    const std::size_t decoded = decoder.Decode(text + at, size, piece.data());
    if (decoded > 0) use(piece.data(), decoded);
    total += decoded;
  }
  if (!decoder.Complete()) QORCrypt2Lib::ThrowCryptException(kBase64DecodingError, L"");
  return total;
}

}  // namespace MrvApi
