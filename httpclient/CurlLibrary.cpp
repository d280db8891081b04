#include "httpclient/CurlLibrary.h"

#include <dlfcn.h>

#include <atomic>

namespace QORHttpClientLib {
namespace {

std::atomic<const char*> processSoname{kCurlSoname};
std::atomic<bool> processLoadStarted{false};

std::string LoadFailure(const char* soname) {
  const bool named = soname != nullptr && *soname != '\0';
  const char* reason = named ? dlerror() : "no library name";
  return std::string(named ? soname : "libcurl") +
         " cannot be loaded: " + (reason != nullptr ? reason : "unknown reason");
}

// Looks `name` up into `slot`; false (and dlerror's text waiting) when it is missing.
template <typename Function>
bool Find(void* handle, const char* name, Function& slot) {
  dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) return false;
  slot = reinterpret_cast<Function>(symbol);
  return true;
}

}  // namespace

CurlLibrary::CurlLibrary(const char* soname) {
  void* handle = soname != nullptr && *soname != '\0' ? dlopen(soname, RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (handle == nullptr) {
    error_ = LoadFailure(soname);
    return;
  }
  CurlFunctions functions;
  const bool complete = Find(handle, "curl_global_init", functions.globalInit) &&
                        Find(handle, "curl_easy_init", functions.easyInit) &&
                        Find(handle, "curl_easy_cleanup", functions.easyCleanup) &&
                        Find(handle, "curl_easy_setopt", functions.easySetopt) &&
                        Find(handle, "curl_easy_perform", functions.easyPerform) &&
                        Find(handle, "curl_easy_getinfo", functions.easyGetinfo) &&
                        Find(handle, "curl_easy_strerror", functions.easyStrerror) &&
                        Find(handle, "curl_slist_append", functions.slistAppend) &&
                        Find(handle, "curl_slist_free_all", functions.slistFreeAll);
  if (!complete) {
    error_ = LoadFailure(soname);
    dlclose(handle);
    return;
  }
  handle_ = handle;
  functions_ = functions;
}

CurlLibrary::~CurlLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

const CurlLibrary& ProcessCurl() {
  // Never freed: transfers of other threads may still run while the process exits.
  static const CurlLibrary* const library = [] {
    processLoadStarted = true;
    auto* loaded = new CurlLibrary(processSoname.load());
    if (loaded->IsLoaded()) loaded->Functions().globalInit(CURL_GLOBAL_DEFAULT);
    return loaded;
  }();
  return *library;
}

bool SetProcessCurlSoname(const char* soname) {
  if (soname == nullptr || processLoadStarted) return false;
  processSoname = soname;
  return true;
}

}  // namespace QORHttpClientLib
