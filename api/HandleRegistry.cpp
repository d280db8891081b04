/*
 * Maps handle values to shared records under a reader-writer lock: lookups share it, registering
 * and removing hold it alone. It is held only for the map access. The record's own mutex is taken
 * afterwards, so a long call on one handle does not hold up lookups of others.
 */
#include "api/HandleRegistry.h"

namespace MrvApi {

HandleRecord::~HandleRecord() = default;

HandleRegistry& HandleRegistry::Instance() {
  // Never destroyed: records hold OpenSSL objects, and OpenSSL's own exit clean-up may
  // run before this library's static destructors.
  static HandleRegistry* registry = new HandleRegistry();
  return *registry;
}

std::uintptr_t HandleRegistry::Register(std::shared_ptr<HandleRecord> record) {
  std::unique_lock lock(mutex_);
  // The first value is 0x4D5256000000 and the next 0x4D5256000010. Drawing it under the insert's
  // lock keeps two threads from getting the same one.
  const std::uintptr_t value = next_;
  next_ += kStep;
  records_.emplace(value, std::move(record));
  return value;
}

std::shared_ptr<HandleRecord> HandleRegistry::Find(const void* handle, HandleKind kind) const {
  if (handle == nullptr) return nullptr;
  std::shared_lock lock(mutex_);
  auto found = records_.find(reinterpret_cast<std::uintptr_t>(handle));
  // A live handle of another kind counts as not found, which is what makes the static cast in
  // FindHandle valid.
  if (found == records_.end() || found->second->Kind() != kind) return nullptr;
  return found->second;
}

std::shared_ptr<HandleRecord> HandleRegistry::Remove(const void* handle, HandleKind kind) {
  if (handle == nullptr) return nullptr;
  std::unique_lock lock(mutex_);
  auto found = records_.find(reinterpret_cast<std::uintptr_t>(handle));
  if (found == records_.end() || found->second->Kind() != kind) return nullptr;
  // Moved out before the erase, so a last reference is not dropped under the table lock.
  std::shared_ptr<HandleRecord> record = std::move(found->second);
  records_.erase(found);
  return record;
}

std::size_t HandleRegistry::Count() const {
  std::shared_lock lock(mutex_);
  return records_.size();
}

}  // namespace MrvApi
