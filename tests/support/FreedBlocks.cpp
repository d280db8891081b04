#include "tests/support/FreedBlocks.h"

#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace mrvtest {
namespace {

class Scan {
 public:
  explicit Scan(const std::vector<SecretForm>& forms) : forms_(forms) {}

  void Look(const void* block, std::size_t size) {
    seen_.fetch_add(1, std::memory_order_relaxed);
    if (!Holds(block, size)) return;
    const int index = found_.fetch_add(1, std::memory_order_relaxed);
    if (index < kSizes) sizes_[index] = size;
  }
  int Seen() const { return seen_.load(); }
  int Found() const { return found_.load(); }
  std::string FoundSizes() const {
    std::string text;
    for (int i = 0; i < std::min(Found(), kSizes); ++i)
      text += (i == 0 ? "" : ", ") + std::to_string(sizes_[i]);
    return text;
  }

 private:
  static constexpr int kSizes = 8;

  bool Holds(const void* block, std::size_t size) const {
    for (const SecretForm& form : forms_)
      for (std::size_t at = 0; at + form.piece <= form.bytes.size(); ++at)
        if (memmem(block, size, form.bytes.data() + at, form.piece) != nullptr) return true;
    return false;
  }

  const std::vector<SecretForm> forms_;
  std::atomic<int> seen_{0};
  std::atomic<int> found_{0};
  std::size_t sizes_[kSizes] = {};
};

std::atomic<Scan*> active{nullptr};
// Threads inside Look: the scan ends only when none is.
std::atomic<int> looking{0};
// Set while a replaced operator delete hands a block on: the C++ library's own delete then
// frees it through free(), which must not count it twice.
thread_local bool handingOn = false;

void Look(void* block) {
  if (block == nullptr || handingOn || active.load(std::memory_order_relaxed) == nullptr) return;
  looking.fetch_add(1);
  if (Scan* scan = active.load()) scan->Look(block, malloc_usable_size(block));
  looking.fetch_sub(1);
}

// The definition a replaced function stands in front of, looked up once.
template <typename Function>
Function Next(std::atomic<Function>& cache, const char* name) {
  Function next = cache.load(std::memory_order_acquire);
  if (next == nullptr) {
    next = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
    cache.store(next, std::memory_order_release);
  }
  return next;
}

template <typename... Args>
void HandOn(std::atomic<void (*)(void*, Args...)>& cache, const char* name, void* block, Args... args) {
  Look(block);
  const bool outer = handingOn;
  handingOn = true;
  Next(cache, name)(block, args...);
  handingOn = outer;
}

// The wide characters of UTF-8 text, as bytes.
std::string WideBytes(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() * sizeof(wchar_t));  // no character has fewer bytes than one
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (int i = 1; i < length && at + i < text.size(); ++i)
      value = value << 6 | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    const auto wide = static_cast<wchar_t>(value);
    bytes.append(reinterpret_cast<const char*>(&wide), sizeof wide);
    at += static_cast<std::size_t>(length);
  }
  return bytes;
}

}  // namespace

// The forms are made straight into the storage they keep: a copy given back on the way
// would still be in a block the heap hands out again, and a scan would find it there.
std::vector<SecretForm> TextForms(std::string_view utf8, std::size_t piece) {
  std::vector<SecretForm> forms;
  forms.reserve(2);
  forms.push_back({std::string(utf8), piece});
  forms.push_back({WideBytes(utf8), piece * sizeof(wchar_t)});
  return forms;
}

std::vector<SecretForm> KeyForms(const std::vector<std::span<const unsigned char>>& keys) {
  std::vector<SecretForm> forms;
  forms.reserve(keys.size());
  for (const auto key : keys) forms.push_back({std::string(key.begin(), key.end()), key.size()});
  return forms;
}

FreedBlockScan::FreedBlockScan(const std::vector<SecretForm>& forms) {
  Scan* scan = new Scan(forms);
  Scan* none = nullptr;
  if (!active.compare_exchange_strong(none, scan)) {
    delete scan;
    throw std::logic_error("mrvtest::FreedBlockScan: another scan is running");
  }
}

FreedBlockScan::~FreedBlockScan() {
  Scan* scan = active.exchange(nullptr);
  while (looking.load() != 0) {
  }
  delete scan;
}

int FreedBlockScan::Seen() const { return active.load()->Seen(); }
int FreedBlockScan::Found() const { return active.load()->Found(); }
std::string FreedBlockScan::FoundSizes() const { return active.load()->FoundSizes(); }

}  // namespace mrvtest

// The replacements, visible to the shared libraries of the program too.
#pragma GCC visibility push(default)

extern "C" void free(void* block) noexcept {
  static std::atomic<void (*)(void*)> next{nullptr};
  // dlsym may free a message of its own while it looks the function up: that one stays.
  static thread_local bool lookingUp = false;
  if (lookingUp) return;
  mrvtest::Look(block);
  lookingUp = true;
  void (*const function)(void*) = mrvtest::Next(next, "free");
  lookingUp = false;
  function(block);
}

void operator delete(void* block) noexcept {
  static std::atomic<void (*)(void*)> next{nullptr};
  mrvtest::HandOn(next, "_ZdlPv", block);
}
void operator delete[](void* block) noexcept {
  static std::atomic<void (*)(void*)> next{nullptr};
  mrvtest::HandOn(next, "_ZdaPv", block);
}
void operator delete(void* block, std::size_t size) noexcept {
  static std::atomic<void (*)(void*, std::size_t)> next{nullptr};
  mrvtest::HandOn(next, "_ZdlPvm", block, size);
}
void operator delete[](void* block, std::size_t size) noexcept {
  static std::atomic<void (*)(void*, std::size_t)> next{nullptr};
  mrvtest::HandOn(next, "_ZdaPvm", block, size);
}
void operator delete(void* block, std::align_val_t alignment) noexcept {
  static std::atomic<void (*)(void*, std::align_val_t)> next{nullptr};
  mrvtest::HandOn(next, "_ZdlPvSt11align_val_t", block, alignment);
}
void operator delete[](void* block, std::align_val_t alignment) noexcept {
  static std::atomic<void (*)(void*, std::align_val_t)> next{nullptr};
  mrvtest::HandOn(next, "_ZdaPvSt11align_val_t", block, alignment);
}
void operator delete(void* block, std::size_t size, std::align_val_t alignment) noexcept {
  static std::atomic<void (*)(void*, std::size_t, std::align_val_t)> next{nullptr};
  mrvtest::HandOn(next, "_ZdlPvmSt11align_val_t", block, size, alignment);
}
void operator delete[](void* block, std::size_t size, std::align_val_t alignment) noexcept {
  static std::atomic<void (*)(void*, std::size_t, std::align_val_t)> next{nullptr};
  mrvtest::HandOn(next, "_ZdaPvmSt11align_val_t", block, size, alignment);
}

#pragma GCC visibility pop
