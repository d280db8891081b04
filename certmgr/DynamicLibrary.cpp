#include "certmgr/DynamicLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>

#include "certmgr/Exceptions.h"
#include "certmgr/TextConversion.h"
#include "foundation/qorstd/Convert.h"

namespace QORCertMgrc {

DynamicLibrary::DynamicLibrary(std::wstring path) : path_(std::move(path)) {
  std::string narrow;
  try {
    narrow = WideToUtf8(path_);
  } catch (const qorstd::TextConversionError&) {
    // No file has a name that is not text: the path names nothing.
  }
  if (!narrow.empty()) handle_ = dlopen(narrow.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    // dlopen reports only text; give the caller a code: why the file is not usable,
    // or ENOEXEC when it exists but is no loadable library.
    std::int32_t code = ENOEXEC;
    if (narrow.empty()) {
      code = ENOENT;
    } else if (access(narrow.c_str(), R_OK) != 0) {
      code = errno;
    }
    throw Exceptions::FileOpenFailed(code, path_);
  }
}

DynamicLibrary::~DynamicLibrary() { Release(); }

void DynamicLibrary::Release() {
  if (handle_ != nullptr) {
    dlclose(handle_);
    handle_ = nullptr;
  }
  path_.clear();
}

void* DynamicLibrary::FindFunction(const char* name) {
  lastLookupError_ = 0;
  void* function = (handle_ != nullptr && name != nullptr) ? dlsym(handle_, name) : nullptr;
  lastLookupError_ = function != nullptr ? 0 : ENOENT;
  return function;
}

void* DynamicLibrary::GetFunction(const char* name) {
  void* function = FindFunction(name);
  if (function == nullptr) throw Exceptions::FuncLoadFailed(lastLookupError_, name != nullptr ? name : "");
  return function;
}

}  // namespace QORCertMgrc
