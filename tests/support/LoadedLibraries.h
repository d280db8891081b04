#pragma once

// Whether this process has a shared library loaded, for the tests of libraries the code
// loads when it first needs them.

#include <dlfcn.h>

namespace mrvtest {

inline bool IsLoadedInProcess(const char* soname) {
  void* handle = dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

}  // namespace mrvtest
