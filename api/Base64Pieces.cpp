#include "api/Base64Pieces.h"

#include <array>
#include <climits>
#include <cstring>
#include <vector>

#include "QORCrypt2/src/internal/CryptException.h"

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

// The decoder's place between pieces: characters of the open group and their bits.
struct GroupState {
  int characters = 0;
  unsigned int bits = 0;
  bool ended = false;
};

// Decodes [p, end) into out from state; returns the bytes written (at most
// (end - p) / 4 * 3 + 3).
std::size_t DecodePiece(const unsigned char* p, const unsigned char* end, unsigned char* out,
                        GroupState& state) {
  std::size_t count = 0;
  while (p < end) {
    if (state.characters == 0) {
      // Whole groups of four alphabet characters, the common case.
      while (end - p >= 4) {
        const int a = kTable[p[0]], b = kTable[p[1]], c = kTable[p[2]], d = kTable[p[3]];
        if ((a | b | c | d) < 0) break;
        const unsigned int group = (static_cast<unsigned int>(a) << 18) |
                                   (static_cast<unsigned int>(b) << 12) |
                                   (static_cast<unsigned int>(c) << 6) | static_cast<unsigned int>(d);
        out[count] = static_cast<unsigned char>(group >> 16);
        out[count + 1] = static_cast<unsigned char>(group >> 8);
        out[count + 2] = static_cast<unsigned char>(group);
        count += 3;
        p += 4;
      }
      if (p >= end) break;
    }
    const int value = kTable[*p++];
    if (value == kEnd) {
      state.ended = true;
      return count;
    }
    if (value < 0) continue;
    state.bits = (state.bits << 6) | static_cast<unsigned int>(value);
    // Each character after the first of a group completes one more byte.
    if (state.characters == 1) out[count++] = static_cast<unsigned char>(state.bits >> 4);
    if (state.characters == 2) out[count++] = static_cast<unsigned char>(state.bits >> 2);
    if (state.characters == 3) out[count++] = static_cast<unsigned char>(state.bits);
    state.characters = (state.characters + 1) % 4;
  }
  return count;
}

}  // namespace

std::uint64_t DecodeBase64Pieces(const char* text,
                                 const std::function<void(const unsigned char*, std::size_t)>& use) {
  if (text == nullptr) QORCrypt2Lib::ThrowCryptException(102, L"in = NULL");
  const std::size_t length = std::strlen(text);
  if (length / 4 * 3 + 3 > static_cast<std::size_t>(INT_MAX))
    QORCrypt2Lib::ThrowCryptException(kBase64DecodingError, L"");
  if (length == 0) return 0;
  std::vector<unsigned char> piece(kBase64PieceBytes);
  const auto* at = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* const end = at + length;
  GroupState state;
  std::uint64_t total = 0;
  while (at < end && !state.ended) {
    const std::size_t size = static_cast<std::size_t>(end - at) < kBase64PieceText
                                 ? static_cast<std::size_t>(end - at)
                                 : kBase64PieceText;
    const std::size_t decoded = DecodePiece(at, at + size, piece.data(), state);
    at += size;
    if (decoded > 0) use(piece.data(), decoded);
    total += decoded;
  }
  if (!state.ended && state.characters != 0) QORCrypt2Lib::ThrowCryptException(kBase64DecodingError, L"");
  return total;
}

}  // namespace MrvApi
