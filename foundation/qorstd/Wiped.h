#pragma once

// Buffers for secrets (passwords, PINs): their memory is wiped before it is released.

#include <cstddef>
#include <memory>
#include <string>

#include "foundation/cutil/qor_charset.h"

namespace qorstd {

inline void WipeBytes(void* data, std::size_t size) { QOR_Charset_Wipe(data, size); }

template <typename T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    WipeBytes(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <typename U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

using WipedText = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
using WipedWideText = std::basic_string<wchar_t, std::char_traits<wchar_t>, WipingAllocator<wchar_t>>;

}  // namespace qorstd
