/*
 * Hands results to the host as separately allocated blocks and keeps a process-wide record of the
 * live ones. The Return functions copy a result into a block from AllocateResultBuffer, which
 * allocates, registers and only then stores the pointer. Release runs the other way: the record is
 * taken out first, and only a pointer that had one is wiped if secret and freed. The registry's
 * mutex guards the map alone, so copying, wiping and freeing happen outside it.
 */
#include "api/ResultBuffers.h"

#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "api/ResultCodes.h"
#include "platform/common/HugePages.h"
#include "platform/common/SecretBytes.h"

namespace MrvApi {
namespace {

struct BufferInfo {
  std::size_t size;
  bool secret;
};

class BufferRegistry {
 public:
  static BufferRegistry& Instance() {
    static BufferRegistry* registry = new BufferRegistry();  // outlives every static
    return *registry;
  }

  bool Add(unsigned char* buffer, std::size_t size, bool secret) {
    try {
      std::lock_guard lock(mutex_);
      buffers_.emplace(buffer, BufferInfo{size, secret});
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  // The record of a live buffer, removed; false for anything else.
  bool Take(const void* buffer, BufferInfo& info) {
    // Lookup and erase share one lock, so when two threads release the same pointer only one gets
    // the record and frees the block.
    std::lock_guard lock(mutex_);
    auto found = buffers_.find(buffer);
    if (found == buffers_.end()) return false;
    info = found->second;
    buffers_.erase(found);
    return true;
  }

  std::size_t Count() {
    std::lock_guard lock(mutex_);
    return buffers_.size();
  }

 private:
  std::mutex mutex_;
  std::unordered_map<const void*, BufferInfo> buffers_;
};

}  // namespace

std::int32_t AllocateResultBuffer(void** out, std::size_t size, bool secret) {
  // A zero-size request still gets a distinct live block.
  auto* buffer = new (std::nothrow) unsigned char[size == 0 ? 1 : size];
  if (buffer == nullptr) return kNoMemory;
  // A large answer (a signed document, decoded content) is written once, straight after.
  platform::AdviseHugePages(buffer, size);
  // A block without a record could not be released later, so it is freed here and *out stays
  // unwritten.
  if (!BufferRegistry::Instance().Add(buffer, size, secret)) {
    delete[] buffer;
    return kNoMemory;
  }
  *out = buffer;
  return kOk;
}

void ReleaseResultBuffer(const void* buffer) {
  if (buffer == nullptr) return;
  BufferInfo info{};
  // The record must go before the block does: once freed, the address may be handed out again, and
  // emplace would keep a stale record instead of the new one.
  if (!BufferRegistry::Instance().Take(buffer, info)) return;
  auto* bytes = static_cast<unsigned char*>(const_cast<void*>(buffer));
  if (info.secret) platform::WipeBytes(bytes, info.size);
  delete[] bytes;
}

std::size_t LiveResultBufferCount() { return BufferRegistry::Instance().Count(); }

std::int32_t ReturnText(std::string_view text, char** out, bool secret) {
  // Without a NUL, find gives npos and the whole text stays; "ab\0cd" becomes "ab" and takes 3
  // bytes.
  text = text.substr(0, text.find('\0'));
  if (text.empty()) {
    *out = nullptr;
    return kOk;
  }
  void* buffer = nullptr;
  if (const std::int32_t result = AllocateResultBuffer(&buffer, text.size() + 1, secret); result != kOk)
    return result;
  std::memcpy(buffer, text.data(), text.size());
  static_cast<char*>(buffer)[text.size()] = '\0';
  *out = static_cast<char*>(buffer);
  return kOk;
}

std::int32_t ReturnWideText(std::wstring_view text, wchar_t** out) {
  text = text.substr(0, text.find(L'\0'));
  if (text.empty()) {
    *out = nullptr;
    return kOk;
  }
  void* buffer = nullptr;
  // Three characters need (3 + 1) * sizeof(wchar_t): 8 bytes where wchar_t has 2, 16 where it has
  // 4.
  if (const std::int32_t result = AllocateResultBuffer(&buffer, (text.size() + 1) * sizeof(wchar_t));
      result != kOk)
    return result;
  std::memcpy(buffer, text.data(), text.size() * sizeof(wchar_t));
  static_cast<wchar_t*>(buffer)[text.size()] = L'\0';
  *out = static_cast<wchar_t*>(buffer);
  return kOk;
}

std::int32_t ReturnBytes(const void* data, std::size_t size, char** out, std::int32_t* length, bool secret) {
  // Tested before data is touched, so data may be null when size is 0.
  if (size == 0) {
    *out = nullptr;
    *length = 0;
    return kOk;
  }
  // Refused before allocating; this also keeps the later cast to a 32-bit length exact.
  if (size > static_cast<std::size_t>(INT_MAX)) return kNoMemory;
  void* buffer = nullptr;
  if (const std::int32_t result = AllocateResultBuffer(&buffer, size, secret); result != kOk) return result;
  std::memcpy(buffer, data, size);
  *out = static_cast<char*>(buffer);
  *length = static_cast<std::int32_t>(size);
  return kOk;
}

std::int32_t ReturnIndex(std::int32_t value, std::int32_t** out) {
  void* buffer = nullptr;
  if (const std::int32_t result = AllocateResultBuffer(&buffer, sizeof(std::int32_t)); result != kOk)
    return result;
  std::memcpy(buffer, &value, sizeof value);
  *out = static_cast<std::int32_t*>(buffer);
  return kOk;
}

}  // namespace MrvApi
