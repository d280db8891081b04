#pragma once

// Buffers for secrets (passwords, PINs, keys): their memory is wiped before it is released.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/cutil/qor_charset.h"

namespace qorstd {

inline void WipeBytes(void* data, std::size_t size) { QOR_Charset_Wipe(data, size); }

// Sees every block a wiping allocator gives back, after the wipe and before the heap has it
// again. Only tests set it.
using ReleasedBlockObserver = void (*)(const void* block, std::size_t size);
inline std::atomic<ReleasedBlockObserver> releasedBlockObserver{nullptr};

template <typename T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    WipeBytes(p, n * sizeof(T));
    if (const ReleasedBlockObserver observer = releasedBlockObserver.load(std::memory_order_relaxed))
      observer(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <typename U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

// Key bytes: every block is wiped when it is given up, at growth too.
using WipedBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// Text that holds a secret. All of it lives in one block of the wiping allocator (there is
// no buffer for text inside the object), and the block is zero past the text, so every block
// is wiped whenever it is given up: at growth, at assignment, at destruction. A move hands
// the block over and swap exchanges blocks, which leaves no copy behind. Shortening wipes the
// characters it drops at once. Null text counts as "".
template <typename Char>
class WipedString {
  using Allocator = WipingAllocator<Char>;

 public:
  using value_type = Char;
  using traits_type = std::char_traits<Char>;
  using size_type = std::size_t;
  using iterator = Char*;
  using const_iterator = const Char*;
  using view_type = std::basic_string_view<Char>;
  static constexpr size_type npos = view_type::npos;

  WipedString() noexcept = default;
  WipedString(const Char* text) { append(text); }  // NOLINT: like std::basic_string
  WipedString(const Char* text, size_type size) { append(text, size); }
  explicit WipedString(view_type text) { append(text); }
  WipedString(size_type count, Char c) { resize(count, c); }
  WipedString(const WipedString& other) { append(other.data_, other.size_); }
  WipedString(WipedString&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  ~WipedString() { Release(); }

  WipedString& operator=(const WipedString& other) {
    if (this != &other) assign(other.data_, other.size_);
    return *this;
  }
  WipedString& operator=(WipedString&& other) noexcept {
    if (this != &other) {
      Release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  WipedString& operator=(const Char* text) { return assign(text); }
  WipedString& operator=(view_type text) { return assign(text.data(), text.size()); }

  WipedString& assign(const Char* text) {
    return assign(text, text != nullptr ? traits_type::length(text) : 0);
  }
  WipedString& assign(view_type text) { return assign(text.data(), text.size()); }
  WipedString& assign(const Char* text, size_type count) {
    if (count > capacity_) {
      Block block = Allocate(count);
      traits_type::copy(block.data, text, count);
      Adopt(block, count);
    } else {
      if (count != 0) traits_type::move(data_, text, count);
      Shorten(count);
      size_ = count;
    }
    return *this;
  }

  WipedString& append(const Char* text) {
    return append(text, text != nullptr ? traits_type::length(text) : 0);
  }
  WipedString& append(view_type text) { return append(text.data(), text.size()); }
  WipedString& append(const Char* text, size_type count) {
    if (count == 0) return *this;
    if (count > max_size() - size_) throw std::length_error("qorstd::WipedString");
    const size_type size = size_ + count;
    if (size > capacity_) {
      // The new block takes the text before the old one goes: `text` may lie in it.
      Block block = Allocate(GrownCapacity(size));
      traits_type::copy(block.data, data_, size_);
      traits_type::copy(block.data + size_, text, count);
      Adopt(block, size);
    } else {
      traits_type::move(data_ + size_, text, count);
      size_ = size;
    }
    return *this;
  }
  WipedString& append(size_type count, Char c) {
    if (count > max_size() - size_) throw std::length_error("qorstd::WipedString");
    resize(size_ + count, c);
    return *this;
  }
  WipedString& operator+=(const Char* text) { return append(text); }
  WipedString& operator+=(view_type text) { return append(text); }
  WipedString& operator+=(Char c) { return append(&c, 1); }
  void push_back(Char c) { append(&c, 1); }

  void reserve(size_type capacity) {
    if (capacity <= capacity_) return;
    Block block = Allocate(capacity);
    traits_type::copy(block.data, data_, size_);
    Adopt(block, size_);
  }
  void resize(size_type size, Char c = Char()) {
    if (size <= size_) {
      Shorten(size);
      size_ = size;
      return;
    }
    if (size > max_size()) throw std::length_error("qorstd::WipedString");
    if (size > capacity_) reserve(GrownCapacity(size));
    traits_type::assign(data_ + size_, size - size_, c);
    size_ = size;
  }
  // Wipes the text; the block stays for the next one.
  void clear() noexcept {
    Shorten(0);
    size_ = 0;
  }
  void swap(WipedString& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }
  friend void swap(WipedString& a, WipedString& b) noexcept { a.swap(b); }

  size_type size() const noexcept { return size_; }
  size_type length() const noexcept { return size_; }
  size_type capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  static size_type max_size() noexcept {
    return std::allocator_traits<Allocator>::max_size(Allocator{}) - 1;  // the terminator
  }

  // Never null; terminated. Without a block, the object's own terminator.
  const Char* data() const noexcept { return data_ != nullptr ? data_ : empty_; }
  Char* data() noexcept { return data_ != nullptr ? data_ : empty_; }
  const Char* c_str() const noexcept { return data(); }
  iterator begin() noexcept { return data(); }
  iterator end() noexcept { return data() + size_; }
  const_iterator begin() const noexcept { return data(); }
  const_iterator end() const noexcept { return data() + size_; }
  Char& operator[](size_type index) noexcept { return data()[index]; }
  const Char& operator[](size_type index) const noexcept { return data()[index]; }

  operator view_type() const noexcept { return view_type(data(), size_); }  // NOLINT: like std::basic_string
  size_type find(Char c, size_type from = 0) const noexcept { return view_type(*this).find(c, from); }

  friend bool operator==(const WipedString& a, const WipedString& b) noexcept {
    return view_type(a) == view_type(b);
  }
  friend bool operator==(const WipedString& a, view_type b) noexcept { return view_type(a) == b; }
  friend bool operator==(const WipedString& a, const Char* b) noexcept {
    return view_type(a) == (b != nullptr ? view_type(b) : view_type());
  }

 private:
  struct Block {
    Char* data;
    size_type capacity;
  };

  // A block for capacity characters and a terminator, all zero.
  static Block Allocate(size_type capacity) {
    if (capacity > max_size()) throw std::length_error("qorstd::WipedString");
    Char* data = Allocator{}.allocate(capacity + 1);
    traits_type::assign(data, capacity + 1, Char());
    return Block{data, capacity};
  }
  // Gives the current block back (wiped by the allocator) and takes `block` holding size
  // characters.
  void Adopt(Block block, size_type size) noexcept {
    Release();
    data_ = block.data;
    capacity_ = block.capacity;
    size_ = size;
  }
  void Release() noexcept {
    if (data_ != nullptr) Allocator{}.deallocate(data_, capacity_ + 1);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    empty_[0] = Char();
  }
  // Zeroes the characters from size on, keeping the block zero past the text.
  void Shorten(size_type size) noexcept {
    if (size < size_) WipeBytes(data_ + size, (size_ - size) * sizeof(Char));
  }
  size_type GrownCapacity(size_type required) const noexcept {
    if (capacity_ > max_size() / 2) return max_size();
    return std::max(required, capacity_ * 2);
  }

  Char* data_ = nullptr;
  size_type size_ = 0;
  size_type capacity_ = 0;
  // The terminator data() answers without a block. Each object has its own, as a
  // std::string has: a stray write through data() of an empty text (where only a terminator
  // may be written) stays in that object instead of showing in every empty text of the
  // process, and a text that gives its block back is terminated again.
  Char empty_[1] = {Char()};
};

using WipedText = WipedString<char>;
using WipedWideText = WipedString<wchar_t>;

}  // namespace qorstd
