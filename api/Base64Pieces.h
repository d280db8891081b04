#pragma once

// The one Base64 decoder of the family. It can stop after any character and go on with the
// next piece of text, so a large text is decoded straight into a result buffer or handed to
// a stream (a digest) a bounded piece at a time, with the same bytes and codes either way.
// Rules: characters outside the alphabet are skipped, "=" ends the text, a text that ends
// inside a group is refused with 111, null text with 102, a text whose bytes an int cannot
// count with 111.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace MrvApi {

// Text characters decoded into one piece.
inline constexpr std::size_t kBase64PieceText = 64 * 1024;
inline constexpr std::size_t kBase64PieceBytes = kBase64PieceText / 4 * 3 + 3;

// The decoder's place in a text: the characters of the open group, their bits, and whether
// "=" has ended the text.
class Base64Decoder {
 public:
  // Decodes size characters at text into out (room for size / 4 * 3 + 3 bytes) and returns
  // the bytes written; stops at the "=" that ends the text.
  std::size_t Decode(const char* text, std::size_t size, unsigned char* out);
  bool Ended() const { return ended_; }
  // Whether the text decoded so far may end here.
  bool Complete() const { return ended_ || characters_ == 0; }

 private:
  int characters_ = 0;
  unsigned int bits_ = 0;
  bool ended_ = false;
};

// The length of text; 102 for null text, 111 for a text whose bytes an int cannot count.
std::size_t CheckedBase64Length(const char* text);

// Decodes text a piece of at most kBase64PieceBytes at a time into one reused buffer,
// handing each piece to use. Pieces before a refusal have been handed over; the caller drops
// what it made of them. Returns the number of bytes.
std::uint64_t DecodeBase64Pieces(const char* text,
                                 const std::function<void(const unsigned char*, std::size_t)>& use);

}  // namespace MrvApi
