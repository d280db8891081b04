/*
 * Maps container names to key file names and back, byte by byte. The decoder accepts only the
 * spelling the encoder writes, so two different file names never decode to the same container, and
 * a folder listing can be turned back into container names with foreign files left out.
 */
#include "platform/common/KeyFileNames.h"

namespace platform {
namespace {

bool IsPlain(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Lowercase hex digits give -1: the encoder writes uppercase ones, and a second spelling must not
// decode.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> KeyFileNameForContainer(std::string_view container) {
  if (container.empty() || container.size() > kMaxContainerNameLength) return std::nullopt;
  std::string name;
  for (unsigned char c : container) {
    if (IsPlain(c)) {
      name += static_cast<char>(c);
    } else {
      // A '/' (0x2F) becomes %2F; c is unsigned, so bytes from 0x80 up still index the digits
      // correctly.
      name += '%';
      name += "0123456789ABCDEF"[c >> 4];
      name += "0123456789ABCDEF"[c & 15];
    }
  }
  name += kKeyFileSuffix;
  return name;
}

std::optional<std::string> ContainerForKeyFileName(std::string_view fileName) {
  if (fileName.size() <= kKeyFileSuffix.size() || !fileName.ends_with(kKeyFileSuffix)) return std::nullopt;
  std::string_view encoded = fileName.substr(0, fileName.size() - kKeyFileSuffix.size());
  std::string container;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(encoded[i]);
    if (IsPlain(c)) {
      container += static_cast<char>(c);
      continue;
    }
    if (c != '%' || i + 2 >= encoded.size()) return std::nullopt;
    int hi = HexValue(encoded[i + 1]);
    int lo = HexValue(encoded[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    unsigned char decoded = static_cast<unsigned char>(hi * 16 + lo);
    // For example %41 decodes to 'A', which the encoder writes as itself.
    if (IsPlain(decoded)) return std::nullopt;  // not the canonical form
    container += static_cast<char>(decoded);
    i += 2;
  }
  if (container.empty() || container.size() > kMaxContainerNameLength) return std::nullopt;
  return container;
}

}  // namespace platform
