/*
 * Loads a library at construction and keeps the handle until destruction or the first missing
 * symbol, after which every lookup gives null.
 */
#include "platform/common/SharedLibrary.h"

#include <dlfcn.h>

namespace platform {

SharedLibrary::SharedLibrary(const char* soname) : soname_(soname != nullptr ? soname : "") {
  if (soname_.empty()) {
    error_ = "(no name) cannot be loaded: no library name";
    return;
  }
  handle_ = dlopen(soname_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) Fail(dlerror());
}

SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

void* SharedLibrary::Symbol(const char* name) {
  if (handle_ == nullptr || name == nullptr) return nullptr;
  // Clears any older error, so the text read after a failed lookup belongs to this one.
  dlerror();
  void* symbol = dlsym(handle_, name);
  if (symbol == nullptr) {
    // The reason is copied before dlclose, which may replace dlerror's text.
    Fail(dlerror());
    dlclose(handle_);
    handle_ = nullptr;
  }
  return symbol;
}

void SharedLibrary::Fail(const char* reason) { error_ = LoadFailure(soname_, reason); }

std::string LoadFailure(const std::string& soname, const char* reason) {
  return soname + " cannot be loaded: " + (reason != nullptr ? reason : "unknown reason");
}

}  // namespace platform
