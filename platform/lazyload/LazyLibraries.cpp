#include "platform/lazyload/LazyLibraries.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/common/SharedLibrary.h"
#include "platform/lazyload/LazyGroup.h"

namespace platform::lazyload {
namespace {

// Loads and lookups are rare (once per library and per function) and short: one lock for all.
std::mutex& LoadMutex() {
  static std::mutex mutex;
  return mutex;
}

// A list of NUL-ended texts that an empty one ends.
std::vector<const char*> Split(const char* list) {
  std::vector<const char*> items;
  for (const char* item = list; *item != '\0'; item += std::strlen(item) + 1) items.push_back(item);
  return items;
}

// The library's handle, loading it if need be; null with the reason in `error`. A library
// once loaded stays so: its handle is never closed.
void* Open(const char* soname, std::string& error) {
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) error = LoadFailure(soname, dlerror());
  return handle;
}

// The group's libraries, loaded at its first call; null with the reason in `error`.
const std::vector<void*>* Handles(MrvLazyGroup& group, std::string& error) {
  if (group.handles == nullptr) {
    auto handles = std::make_unique<std::vector<void*>>();
    for (const char* soname : Split(group.libraries)) {
      void* handle = Open(soname, error);
      if (handle == nullptr) return nullptr;
      handles->push_back(handle);
    }
    group.handles = handles.release();  // kept with the libraries, for the life of the process
  }
  return static_cast<const std::vector<void*>*>(group.handles);
}

// Finds the index-th function and stores it in its slot; null with the reason in `error`.
void* Resolve(MrvLazyGroup& group, unsigned long index, std::string& error) {
  std::lock_guard<std::mutex> lock(LoadMutex());
  const std::vector<void*>* handles = Handles(group, error);
  if (handles == nullptr) return nullptr;
  const char* name = group.names;
  for (unsigned long i = 0; i < index; ++i) name += std::strlen(name) + 1;
  void* function = nullptr;
  for (void* handle : *handles) {
    if ((function = dlsym(handle, name)) != nullptr) break;
  }
  if (function == nullptr) {
    error = std::string(name) + " is in none of the libraries loaded for it:";
    for (const char* soname : Split(group.libraries)) error += std::string(" ") + soname;
    return nullptr;
  }
  std::atomic_ref<void*>(group.slots[index]).store(function, std::memory_order_release);
  return function;
}

}  // namespace

bool Require(std::span<const char* const> sonames, std::string& error) {
  // The names already loaded through here: each is opened once, not once per check.
  static std::vector<std::string>* required = new std::vector<std::string>;
  std::lock_guard<std::mutex> lock(LoadMutex());
  for (const char* soname : sonames) {
    if (std::find(required->begin(), required->end(), soname) != required->end()) continue;
    if (Open(soname, error) == nullptr) return false;
    required->emplace_back(soname);
  }
  return true;
}

}  // namespace platform::lazyload

extern "C" void* mrv_lazy_resolve(MrvLazyGroup* group, unsigned long index) {
  std::string error;
  void* function = platform::lazyload::Resolve(*group, index, error);
  if (function == nullptr) {
    std::fprintf(stderr, "MorvaneExt: %s\n", error.c_str());
    std::abort();
  }
  return function;
}
