#include "api/Base64Pieces.h"

#include <openssl/evp.h>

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

// Decodes size characters (a multiple of four) by OpenSSL's block decoder when they are
// nothing but the alphabet: then it gives exactly the bytes ours gives (any other byte makes
// it refuse them or give fewer bytes). Answers whether it did; on false, out holds nothing of
// use.
bool DecodeClean(const char* text, std::size_t size, unsigned char* out) {
  return size > 0 && EVP_DecodeBlock(out, reinterpret_cast<const unsigned char*>(text),
                                     static_cast<int>(size)) == static_cast<int>(size / 4 * 3);
}

}  // namespace

// The characters at the start of a piece that OpenSSL's block decoder, which is faster than
// ours, may take: whole groups of four before any "=" (it takes "=" anywhere for a zero
// symbol, where ours ends the text there).
std::size_t Base64Decoder::CleanPrefix(const char* text, std::size_t size) const {
  std::size_t before = size;
  if (firstEnd_ != nullptr) {
    if (firstEnd_ < text + size) before = firstEnd_ > text ? static_cast<std::size_t>(firstEnd_ - text) : 0;
  } else if (const void* end = std::memchr(text, '=', size); end != nullptr) {
    before = static_cast<std::size_t>(static_cast<const char*>(end) - text);
  }
  return before / 4 * 4;
}

std::size_t Base64Decoder::Decode(const char* text, std::size_t size, unsigned char* out) {
  std::size_t written = 0;
  // A piece at a time, so that the search for "=" and the decoding read the text from cache.
  for (std::size_t at = 0; at < size && !ended_;) {
    const std::size_t piece = size - at < kBase64PieceText ? size - at : kBase64PieceText;
    const std::size_t clean = characters_ == 0 ? CleanPrefix(text + at, piece) : 0;
    if (DecodeClean(text + at, clean, out + written)) {
      written += clean / 4 * 3;
      at += clean;
      continue;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(text + at);
    written += DecodeSlowly(p, p + piece, out + written);
    at += piece;
  }
  return written;
}

std::size_t Base64Decoder::DecodeSlowly(const unsigned char* p, const unsigned char* end,
                                        unsigned char* out) {
  std::size_t count = 0;
  while (p < end) {
    if (characters_ == 0) {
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
      ended_ = true;
      return count;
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

std::size_t CheckedBase64Length(const char* text, const char** firstEnd) {
  if (text == nullptr) QORCrypt2Lib::ThrowCryptException(102, L"in = NULL");
  const char* end = strchrnul(text, '=');
  const std::size_t length = static_cast<std::size_t>(end - text) + (*end == '=' ? std::strlen(end) : 0);
  if (firstEnd != nullptr) *firstEnd = end;
  if (length / 4 * 3 + 3 > static_cast<std::size_t>(INT_MAX))
    QORCrypt2Lib::ThrowCryptException(kBase64DecodingError, L"");
  return length;
}

std::uint64_t DecodeBase64Pieces(const char* text,
                                 const std::function<void(const unsigned char*, std::size_t)>& use) {
  const char* firstEnd = nullptr;
  const std::size_t length = CheckedBase64Length(text, &firstEnd);
  if (length == 0) return 0;
  std::vector<unsigned char> piece(kBase64PieceBytes);
  Base64Decoder decoder(firstEnd);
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
