#pragma once

// Base64 texts with the verdicts of the two decoding rules: the lenient one (bytes outside
// the alphabet skipped, data ended by the first "=") and the strict one (white space and PEM
// armour lines only). A verdict is the decoded bytes, or nullopt for a refused text. The
// rows centre on what may follow the padding.
#include <openssl/evp.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace mrvtest {

struct Base64Case {
  const char* name;
  std::string text;
  std::optional<std::string> lenient;
  std::optional<std::string> strict;
};

// size bytes that differ from place to place, a different run for each seed.
inline std::string Base64CaseBytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 8) + seed);
  return bytes;
}

inline std::string Base64CaseText(const std::string& bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  text.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                                       static_cast<int>(bytes.size()))));
  return text;
}

inline std::vector<Base64Case> Base64PaddingCases() {
  const std::nullopt_t refused = std::nullopt;
  // Texts longer than the 64 KiB pieces that large texts are decoded in: a first part whose
  // padding lies in the second piece, and one whose padding is the last character of the
  // first piece (49151 bytes make 65536 characters), each followed by a second part.
  const std::string part1 = Base64CaseBytes(70000, 1), part2 = Base64CaseBytes(50000, 2);
  const std::string atPieceEnd = Base64CaseBytes(49151, 3);
  const std::string clean = Base64CaseBytes(150001, 4);
  std::string lines;
  const std::string flat = Base64CaseText(clean);
  for (std::size_t at = 0; at < flat.size(); at += 76) lines += flat.substr(at, 76) + "\r\n";
  return {
      {"whole groups", "YWJj", "abc", "abc"},
      {"one pad", "YWI=", "ab", "ab"},
      {"two pads", "YQ==", "a", "a"},
      {"line breaks inside", "YW\r\nJj\n", "abc", "abc"},
      {"line break after the padding", "YQ==\r\n", "a", "a"},
      {"white space after the padding", "YWI= \t\n\n", "ab", "ab"},
      {"padding split by a line break", "YQ=\n=", "a", "a"},
      {"empty", "", "", ""},
      {"a group after the padding", "YQ==YWJj", refused, refused},
      {"a group after one pad", "YWI=YWJj", refused, refused},
      {"a group on the next line", "YQ==\r\nYWJj\r\n", refused, refused},
      {"\"=\" between two texts", "YWJj=YWJj", refused, refused},
      {"one character after the padding", "YQ==Y", refused, refused},
      {"\"=\" inside a group", "YW=Jj", refused, refused},
      {"\"=\" before the data", "=YWJj", refused, refused},
      {"a group left open", "YWJjYQ", refused, refused},
      {"more \"=\" after the padding", "YQ===", "a", refused},
      {"only \"=\"", "====", "", refused},
      {"other bytes after the padding", "YQ==*!", "a", refused},
      {"an armour line after the padding", "YQ==\n-----END X-----\n", refused, "a"},
      {"padding cut short", "YQ=", "a", refused},
      {"padding after one character", "Q=", "", refused},
      {"a second part in the next piece", Base64CaseText(part1) + Base64CaseText(part2), refused, refused},
      {"a second part from the start of a piece", Base64CaseText(atPieceEnd) + Base64CaseText(part2), refused,
       refused},
      {"long lines of a clean text", lines, clean, clean},
  };
}

}  // namespace mrvtest
