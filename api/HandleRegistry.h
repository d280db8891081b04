#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace MrvApi {

// Handle kinds of the first export family.
enum class HandleKind : int {
  kStore = 0,
  kCertificate = 1,
  kTimeStamp = 2,
  kCms = 3,
  kCades = 4,
  kPades = 5,
  kCipher = 6,
  kXades = 7,
};

// What a handle stands for. Each export holds the record's mutex while it works, so a
// handle shared across threads is used by one call at a time.
class HandleRecord {
 public:
  explicit HandleRecord(HandleKind kind) : kind_(kind) {}
  HandleRecord(const HandleRecord&) = delete;
  HandleRecord& operator=(const HandleRecord&) = delete;
  virtual ~HandleRecord();

  HandleKind Kind() const { return kind_; }
  std::mutex& Mutex() { return mutex_; }

 private:
  HandleKind kind_;
  std::mutex mutex_;
};

// The live handles. A handle value is a number from a 64-bit counter, never reused, so a
// closed, foreign or wild value is simply not found; nothing is read through it. Closing
// unregisters the record; it dies when the last call still using it ends.
class HandleRegistry {
 public:
  static HandleRegistry& Instance();

  std::uintptr_t Register(std::shared_ptr<HandleRecord> record);
  std::shared_ptr<HandleRecord> Find(const void* handle, HandleKind kind) const;
  std::shared_ptr<HandleRecord> Remove(const void* handle, HandleKind kind);
  std::size_t Count() const;

 private:
  HandleRegistry() = default;

  mutable std::shared_mutex mutex_;
  std::unordered_map<std::uintptr_t, std::shared_ptr<HandleRecord>> records_;
  std::uintptr_t next_ = kFirstValue;
  // Away from small integers and aligned like a pointer; each value is used once.
  static constexpr std::uintptr_t kFirstValue = 0x4D5256000000ull;
  static constexpr std::uintptr_t kStep = 16;
};

// A record found by (handle, kind) and locked for the caller's call. Empty when the
// handle is not a live one of that kind.
template <typename Record>
class LockedHandle {
 public:
  LockedHandle() = default;
  explicit LockedHandle(std::shared_ptr<Record> record) : record_(std::move(record)) {
    if (record_) lock_ = std::unique_lock<std::mutex>(record_->Mutex());
  }
  explicit operator bool() const { return record_ != nullptr; }
  Record* operator->() const { return record_.get(); }
  Record& operator*() const { return *record_; }
  const std::shared_ptr<Record>& Shared() const { return record_; }

 private:
  std::shared_ptr<Record> record_;
  std::unique_lock<std::mutex> lock_;
};

template <typename Record>
std::shared_ptr<Record> FindHandle(const void* handle) {
  return std::static_pointer_cast<Record>(HandleRegistry::Instance().Find(handle, Record::kKind));
}

template <typename Record>
LockedHandle<Record> LockHandle(const void* handle) {
  return LockedHandle<Record>(FindHandle<Record>(handle));
}

// Two handles of one call, locked together without deadlock; one lock when they are the
// same record.
template <typename Record>
class LockedPair {
 public:
  LockedPair(const void* a, const void* b) : a_(FindHandle<Record>(a)), b_(FindHandle<Record>(b)) {
    if (!a_ || !b_) return;
    if (a_ == b_)
      one_ = std::unique_lock<std::mutex>(a_->Mutex());
    else
      both_ = std::make_unique<std::scoped_lock<std::mutex, std::mutex>>(a_->Mutex(), b_->Mutex());
  }
  explicit operator bool() const { return a_ && b_; }
  Record& First() const { return *a_; }
  Record& Second() const { return *b_; }

 private:
  std::shared_ptr<Record> a_;
  std::shared_ptr<Record> b_;
  std::unique_lock<std::mutex> one_;
  std::unique_ptr<std::scoped_lock<std::mutex, std::mutex>> both_;
};

// Registers a new record and returns its handle value as the public handle type.
template <typename PublicHandle>
PublicHandle* RegisterHandle(std::shared_ptr<HandleRecord> record) {
  return reinterpret_cast<PublicHandle*>(HandleRegistry::Instance().Register(std::move(record)));
}

}  // namespace MrvApi
