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

// A string whose every buffer is wiped: the allocator wipes the blocks it gives back, the
// destructor the string's own inline buffer, which holds a short text (most passwords and
// PINs) without any block.
template <typename Char>
class WipedString : public std::basic_string<Char, std::char_traits<Char>, WipingAllocator<Char>> {
  using Base = std::basic_string<Char, std::char_traits<Char>, WipingAllocator<Char>>;

 public:
  using Base::Base;
  WipedString() = default;
  WipedString(const WipedString&) = default;
  WipedString(WipedString&&) noexcept = default;
  WipedString& operator=(const WipedString&) = default;
  WipedString& operator=(WipedString&&) noexcept = default;
  ~WipedString() { WipeBytes(this->data(), this->capacity() * sizeof(Char)); }
};

using WipedText = WipedString<char>;
using WipedWideText = WipedString<wchar_t>;

}  // namespace qorstd
