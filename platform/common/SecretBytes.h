#pragma once

// Byte buffers for key material: the memory is wiped before it is released.

#include <openssl/crypto.h>
#include <string.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Wipes size bytes so that no later read sees them. glibc's explicit_bzero runs at memset's
// speed; OPENSSL_cleanse stores a word at a time, several times slower over the megabyte
// pieces a cipher handle wipes on every call.
inline void WipeBytes(void* data, std::size_t size) {
  if (size == 0) return;  // data may then be null, which explicit_bzero does not take
#if defined(__GLIBC__)
  explicit_bzero(data, size);
#else
  OPENSSL_cleanse(data, size);
#endif
}

template <typename T>
struct CleansingAllocator {
  using value_type = T;
  CleansingAllocator() noexcept = default;
  template <typename U>
  CleansingAllocator(const CleansingAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    WipeBytes(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <typename U>
  bool operator==(const CleansingAllocator<U>&) const noexcept {
    return true;
  }
};

using SecretBytes = std::vector<std::uint8_t, CleansingAllocator<std::uint8_t>>;
using SecretString = std::basic_string<char, std::char_traits<char>, CleansingAllocator<char>>;

}  // namespace platform
