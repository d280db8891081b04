#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace QORPDFCoreLib {

// Byte classes of the PDF syntax: white space, delimiters, and the regular bytes that make
// up names, numbers and keywords.
enum ByteClass : unsigned char { kRegular, kWhite, kDelimiter };

inline constexpr auto kByteClasses = [] {
  std::array<ByteClass, 256> classes{};
  for (unsigned char c : {0, 9, 10, 12, 13, 32}) classes[c] = kWhite;
  for (unsigned char c : {'%', '(', ')', '/', '<', '>', '[', ']', '{', '}'}) classes[c] = kDelimiter;
  return classes;
}();

inline ByteClass ClassOf(char c) { return kByteClasses[static_cast<unsigned char>(c)]; }

// Where the run of regular (or of white) bytes that starts at from ends.
inline std::size_t RunEnd(std::string_view bytes, std::size_t from, bool regular) {
  const ByteClass wanted = regular ? kRegular : kWhite;
  while (from < bytes.size() && ClassOf(bytes[from]) == wanted) ++from;
  return from;
}

// The length of the run of regular (or of white) bytes at the start of bytes.
inline std::size_t RunLength(std::string_view bytes, bool regular) {
  const ByteClass wanted = regular ? kRegular : kWhite;
  std::size_t n = 0;
  while (n < bytes.size() && ClassOf(bytes[n]) == wanted) ++n;
  return n;
}

// What the reference test needs of the token at the start of bytes, told from the bytes
// alone: known is false when reading the token could fail or its end lies past the bytes.
struct TokenAhead {
  bool known = false;
  bool stray = false;  // a ")", which ends the look-ahead
  bool integer = false;
  bool keywordR = false;
  std::int32_t value = 0;
  std::size_t length = 0;
};

TokenAhead LookAhead(std::string_view bytes);

// ParseIntegerText, with the common case (up to nine digits, no sign) worked out in place.
bool ParseIntegerRun(std::string_view run, std::int32_t& value);

// Each byte becomes one character; the text keeps its buffer when the bytes fit.
inline void AssignBytes(std::wstring& text, std::string_view bytes) {
  text.resize(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) text[i] = static_cast<unsigned char>(bytes[i]);
}

}  // namespace QORPDFCoreLib
