#pragma once

// libcurl, loaded when the first transfer needs it. Linked at build time it would bring
// some twenty shared objects (TLS, Kerberos, LDAP, SSH, IDN, ...) into every host process,
// whose loading and relocation cost each start although only time stamps, OCSP/CRL
// fetches and the HTTP clients use them.

#include <curl/curl.h>

#include <string>

#include "platform/common/SharedLibrary.h"

namespace QORHttpClientLib {

// libcurl's ABI 4, the one whose headers the library is built with.
inline constexpr char kCurlSoname[] = "libcurl.so.4";

// The libcurl functions the library calls.
struct CurlFunctions {
  CURLcode (*globalInit)(long flags) = nullptr;
  CURL* (*easyInit)() = nullptr;
  void (*easyCleanup)(CURL* handle) = nullptr;
  CURLcode (*easySetopt)(CURL* handle, CURLoption option, ...) = nullptr;
  CURLcode (*easyPerform)(CURL* handle) = nullptr;
  CURLcode (*easyGetinfo)(CURL* handle, CURLINFO info, ...) = nullptr;
  const char* (*easyStrerror)(CURLcode code) = nullptr;
  curl_slist* (*slistAppend)(curl_slist* list, const char* text) = nullptr;
  void (*slistFreeAll)(curl_slist* list) = nullptr;
};

// One loaded copy of libcurl with every function the library calls, or the reason it is
// not usable ("libcurl.so.4 cannot be loaded: " and dlerror's text).
class CurlLibrary : public platform::LibraryFunctions<CurlFunctions> {
 public:
  // dlopen with RTLD_NOW | RTLD_LOCAL, then every function looked up; never throws.
  explicit CurlLibrary(const char* soname);
};

// The process's libcurl: loaded, and curl_global_init run (it is not thread-safe on older
// libcurl), once, by the first caller; later callers wait for it. It stays loaded for the
// life of the process.
const CurlLibrary& ProcessCurl();

// The functions of the process's libcurl; only for objects it made (it is loaded then).
inline const CurlFunctions& LoadedCurl() { return ProcessCurl().Functions(); }

// For tests: the name the process's libcurl is loaded from in place of kCurlSoname (the
// text must outlive the process's use of it). It takes effect only before the first call
// of ProcessCurl(); false when that has happened.
bool SetProcessCurlSoname(const char* soname);

}  // namespace QORHttpClientLib
