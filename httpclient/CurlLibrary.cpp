/*
 * Looks up libcurl's functions by name at run time and keeps one loaded copy for the whole
 * process. ProcessCurl builds it on its first call from the name held in ProcessSoname, which
 * SetProcessCurlSoname can replace until then.
 */
#include "httpclient/CurlLibrary.h"

namespace QORHttpClientLib {
namespace {

platform::ProcessLibraryName& ProcessSoname() {
  static platform::ProcessLibraryName name(kCurlSoname);
  return name;
}

}  // namespace

CurlLibrary::CurlLibrary(const char* soname) : LibraryFunctions(soname) {
  // The && chain stops at the first name not found and hands Bind false.
  Bind([](platform::SharedLibrary& library, CurlFunctions& table) {
    return library.Find("curl_global_init", table.globalInit) &&
           library.Find("curl_easy_init", table.easyInit) &&
           library.Find("curl_easy_cleanup", table.easyCleanup) &&
           library.Find("curl_easy_setopt", table.easySetopt) &&
           library.Find("curl_easy_perform", table.easyPerform) &&
           library.Find("curl_easy_getinfo", table.easyGetinfo) &&
           library.Find("curl_easy_strerror", table.easyStrerror) &&
           library.Find("curl_slist_append", table.slistAppend) &&
           library.Find("curl_slist_free_all", table.slistFreeAll);
  });
}

const CurlLibrary& ProcessCurl() {
  // Never freed: transfers of other threads may still run while the process exits.
  static const CurlLibrary* const library = [] {
    auto* loaded = new CurlLibrary(ProcessSoname().Take());
    // After a failed load there is no function to call; the object is still kept and returned.
    if (loaded->IsLoaded()) loaded->Functions().globalInit(CURL_GLOBAL_DEFAULT);
    return loaded;
  }();
  return *library;
}

bool SetProcessCurlSoname(const char* soname) { return ProcessSoname().Replace(soname); }

}  // namespace QORHttpClientLib
