#pragma once

// Exact-size heap copies of a fuzz input, for the code under test to read. A std::string
// keeps its NUL and often spare room behind its bytes (a short one lives inside the string
// object itself), so a read one byte past the end of the input stays unseen; in a heap
// block of exactly the input's size AddressSanitizer reports it at once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace fuzzing {

// The bytes in a block of their own size; with a NUL, the bytes and one NUL (for readers of
// C text, which then stop at the input's first NUL).
class ExactInput {
 public:
  ExactInput(const void* data, std::size_t size, bool withNul = false)
      : size_(size), block_(new char[size + (withNul ? 1 : 0)]) {
    if (size > 0) std::memcpy(block_.get(), data, size);
    if (withNul) block_[size] = '\0';
  }

  const char* Chars() const { return block_.get(); }
  const unsigned char* Bytes() const { return reinterpret_cast<const unsigned char*>(block_.get()); }
  std::size_t Size() const { return size_; }
  std::string_view View() const { return {block_.get(), size_}; }

 private:
  std::size_t size_;
  std::unique_ptr<char[]> block_;
};

// The NUL-terminated copy that C text readers take.
inline ExactInput ExactText(const void* data, std::size_t size) { return ExactInput(data, size, true); }

// A vector whose storage is exactly its bytes (the PDF core's buffers and streams take one
// over; a vector with spare capacity would hide a read past its end).
inline std::vector<unsigned char> ExactVector(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::vector<unsigned char> vector(bytes, bytes + size);
  if (vector.capacity() != size) std::abort();
  return vector;
}

}  // namespace fuzzing
