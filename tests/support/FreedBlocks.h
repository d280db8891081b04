#pragma once

// Watches the blocks a test process gives back to the heap and counts those that still hold a
// piece of a secret. Linking it replaces free() and the global operator delete of the whole
// test program (each looks at the block, then hands it on to the next definition: the C
// library's, the C++ library's or the sanitizer runtime's), so only the programs whose tests
// use it link it (the mrv_freed_blocks library). A block that realloc() moves is not seen.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mrvtest {

// What to look for: any `piece` consecutive bytes of `bytes`.
struct SecretForm {
  std::string bytes;
  std::size_t piece;
};

// A text's UTF-8 bytes in pieces of `piece` bytes, and its wide characters in pieces of
// `piece` characters: the forms a password takes on its way through the library. Shorter
// pieces would turn up by chance (four letters of a Base64 text in a certificate's).
std::vector<SecretForm> TextForms(std::string_view utf8, std::size_t piece = 6);
// Key bytes: only the whole key counts (a short key's pieces would turn up anywhere).
std::vector<SecretForm> KeyForms(const std::vector<std::span<const unsigned char>>& keys);

// Counts, while it lives, the blocks freed with a piece of the secret in them. One at a time.
// A block counts by all its bytes, those its new owner has not written yet too: a test keeps
// its own copies of the secret in wiped storage (qorstd::WipingAllocator) or alive, as a copy
// it gave back before the scan would show in a block the heap hands out again.
class FreedBlockScan {
 public:
  explicit FreedBlockScan(const std::vector<SecretForm>& forms);
  ~FreedBlockScan();
  FreedBlockScan(const FreedBlockScan&) = delete;
  FreedBlockScan& operator=(const FreedBlockScan&) = delete;

  // Blocks freed so far, and those of them that held the secret.
  int Seen() const;
  int Found() const;
  // The sizes of the first blocks that held it, for a failure's message.
  std::string FoundSizes() const;
};

}  // namespace mrvtest
