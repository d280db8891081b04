/*
 * Runs one HTTP transfer on a libcurl handle made for it and gathers the outcome in a
 * TransferResult. PerformTransfer builds the header list, sets the options one by one and stops at
 * the first one refused, so that nothing is sent with part of the settings missing. During the
 * transfer libcurl calls back into WriteBody, which fills the caller's body up to a limit, and
 * OnSslContext, which stores the request's TLS hook in the SSL_CTX and lets it prepare the
 * context. TlsHookOf reads that hook back for code that OpenSSL calls later.
 */
#include "httpclient/CurlTransfer.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

#include "httpclient/HttpOwners.h"

namespace QORHttpClientLib {
namespace {

struct BodySink {
  std::vector<std::uint8_t>* body;
  std::size_t limit;
  bool tooLarge = false;
};

std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  if (sink == nullptr || sink->body == nullptr) return 0;
  const std::size_t bytes = size * count;
  // The subtraction cannot wrap, as the body starts empty and grows only past this check. With a
  // limit of 100 and 90 bytes held, 10 more fit and 16 are refused whole; the 90 stay in body.
  if (bytes > sink->limit - sink->body->size()) {
    sink->tooLarge = true;
    return 0;  // libcurl ends the transfer with CURLE_WRITE_ERROR
  }
  sink->body->insert(sink->body->end(), data, data + bytes);
  return bytes;
}

CURLcode OnSslContext(CURL*, void* context, void* user) {
  auto* hook = static_cast<TlsContextHook*>(user);
  if (hook == nullptr || context == nullptr) return CURLE_FAILED_INIT;
  auto* sslContext = static_cast<SSL_CTX*>(context);
  // Stored before InitSslContext runs, so that a verify callback installed there can find the hook
  // during the handshake.
  if (SSL_CTX_set_ex_data(sslContext, TlsHookIndex(), hook) != 1) return CURLE_FAILED_INIT;
  return hook->InitSslContext(sslContext) ? CURLE_OK : CURLE_FAILED_INIT;
}

bool StartsWithHttps(const std::string& url) {
  return url.size() >= 8 && strncasecmp(url.c_str(), "https://", 8) == 0;
}

class Options {
 public:
  Options(CURL* curl, TransferResult& result) : curl_(curl), result_(result) {}
  // curl_easy_setopt is variadic and converts nothing to the option's type, so T must be what
  // libcurl reads: long for flags (1L, not 1), curl_off_t for the _LARGE options, a pointer for
  // texts. Hence the casts in the calls.
  template <typename T>
  bool Set(CURLoption option, T value) {
    if (curl_easy_setopt(curl_, option, value) == CURLE_OK) return true;
    result_.stage = TransferResult::Stage::kOptionFailed;
    result_.failedOption = option;
    return false;
  }

 private:
  CURL* curl_;
  TransferResult& result_;
};

}  // namespace

bool ApplyTransferBounds(CURL* curl, const TransferBounds& bounds, CURLoption& refused) {
  const auto set = [&](CURLoption option, auto value) {
    if (curl_easy_setopt(curl, option, value) == CURLE_OK) return true;
    refused = option;
    return false;
  };
  // A negative connect timeout becomes 0, which libcurl takes as its own default and not as no
  // limit.
  if (!set(CURLOPT_CONNECTTIMEOUT, std::max(bounds.connectTimeout, 0L)) ||
      !set(CURLOPT_TIMEOUT, TotalTimeoutFor(bounds.totalTimeout)))
    return false;
  // With a stallTimeout of 180 the transfer ends after 180 seconds below 1 byte a second. Zero or
  // less sets neither option.
  if (bounds.stallTimeout > 0 &&
      (!set(CURLOPT_LOW_SPEED_LIMIT, 1L) || !set(CURLOPT_LOW_SPEED_TIME, bounds.stallTimeout)))
    return false;
  // This stops a reply whose announced length is over the limit; WriteBody catches the ones that
  // announce none. The limit is clamped because a size above curl_off_t's maximum would turn
  // negative in the cast.
  if (bounds.maxResponseSize > 0 &&
      !set(CURLOPT_MAXFILESIZE_LARGE,
           static_cast<curl_off_t>(std::min<std::uintmax_t>(
               bounds.maxResponseSize, static_cast<std::uintmax_t>(std::numeric_limits<curl_off_t>::max())))))
    return false;
  return true;
}

// The index is taken once for the process, so the writer in OnSslContext and the reader in
// TlsHookOf use the same slot.
int TlsHookIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

TlsContextHook* TlsHookOf(SSL_CTX* context) {
  if (context == nullptr) return nullptr;
  return static_cast<TlsContextHook*>(SSL_CTX_get_ex_data(context, TlsHookIndex()));
}

void EnsureCurlGlobalInit() {
  static std::once_flag globalInit;
  // call_once makes parallel first transfers wait until the initialisation is done.
  std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string UrlForLog(const std::string& url) {
  const std::size_t scheme = url.find("://");
  const std::size_t authorityStart = scheme == std::string::npos ? 0 : scheme + 3;
  const std::size_t authorityEnd = url.find_first_of("/?#", authorityStart);
  // Searching backwards takes the last "@" of the authority, so "u:p@x@host" loses the whole
  // "u:p@x@".
  const std::size_t at = url.rfind('@', authorityEnd == std::string::npos ? url.size() : authorityEnd);
  if (at == std::string::npos || at < authorityStart) return url;
  return url.substr(0, authorityStart) + url.substr(at + 1);
}

TransferResult PerformTransfer(const TransferRequest& request, std::vector<std::uint8_t>& body) {
  TransferResult result;
  // Emptied before anything can fail, so an early return does not leave the previous reply in
  // body.
  body.clear();
  EnsureCurlGlobalInit();
  CurlPtr curl(curl_easy_init());
  if (!curl) return result;
  CURL* handle = curl.get();

  char errorBuffer[CURL_ERROR_SIZE] = {0};
  CurlListPtr headers;
  for (const std::string& line : request.headers) {
    // For a list that exists, curl_slist_append returns the same head. release() must come before
    // reset(), which would otherwise free the list it is about to own. On null the old list is
    // still owned and goes on return.
    curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
    if (extended == nullptr) return result;
    headers.release();
    headers.reset(extended);
  }
  if (request.secretHeader != nullptr && !request.secretHeader->empty()) {
    curl_slist* extended = curl_slist_append(headers.get(), request.secretHeader->c_str());
    if (extended == nullptr) return result;
    headers.release();
    headers.reset(extended);
  }
  // The list holds a copy of the secret line: wipe it before the list goes.
  struct WipeList {
    // The head as it is after the last append. The object is declared after headers and so
    // destroyed before it, while the items are still there to wipe.
    curl_slist* list;
    ~WipeList() {
      for (curl_slist* item = list; item != nullptr; item = item->next)
        if (item->data != nullptr) OPENSSL_cleanse(item->data, std::strlen(item->data));
    }
  } wipeList{headers.get()};

  const std::size_t cap = request.bounds.maxResponseSize;
  BodySink sink{&body, cap == 0 ? SIZE_MAX : cap};
  Options options(handle, result);
  const bool https = StartsWithHttps(request.url);
  // NOSIGNAL keeps libcurl from using SIGALRM for timeouts, which does not suit a process with
  // several threads.
  if (!options.Set(CURLOPT_ERRORBUFFER, errorBuffer) || !options.Set(CURLOPT_NOSIGNAL, 1L) ||
      !options.Set(CURLOPT_URL, request.url.c_str()) || !options.Set(CURLOPT_PROTOCOLS_STR, "http,https") ||
      !options.Set(CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https"))
    return result;
  if (!ApplyTransferBounds(handle, request.bounds, result.failedOption)) {
    result.stage = TransferResult::Stage::kOptionFailed;
    return result;
  }
  if (headers && !options.Set(CURLOPT_HTTPHEADER, headers.get())) return result;
  if (request.userAgent != nullptr && !options.Set(CURLOPT_USERAGENT, request.userAgent)) return result;
  if (request.http10 && !options.Set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0)))
    return result;
  // The server's chain must verify and, with 2, its certificate must name the host. A cache time
  // of 0 keeps libcurl from reusing a CA store, so certificates a hook adds stay with that
  // connection.
  if (!options.Set(CURLOPT_SSL_VERIFYPEER, 1L) || !options.Set(CURLOPT_SSL_VERIFYHOST, 2L) ||
      !options.Set(CURLOPT_CA_CACHE_TIMEOUT, 0L))
    return result;
  // Null for both takes away the CA locations built into libcurl, leaving trust to what the TLS
  // hook adds.
  if (!request.defaultCaLocations && (!options.Set(CURLOPT_CAINFO, static_cast<const char*>(nullptr)) ||
                                      !options.Set(CURLOPT_CAPATH, static_cast<const char*>(nullptr))))
    return result;
  // An empty proxy text switches proxies off, even those from environment variables such as
  // https_proxy; kLibraryDefault leaves these in force.
  switch (request.proxyMode) {
    case ProxyMode::kLibraryDefault:
      break;
    case ProxyMode::kDirect:
      if (!options.Set(CURLOPT_PROXY, "")) return result;
      break;
    case ProxyMode::kNamed:
      if (!options.Set(CURLOPT_PROXY, request.proxy.c_str())) return result;
      break;
  }
  // Name and password are set apart so that a ":" in the name is not taken for their separator. An
  // auth mask of 0 leaves libcurl's default, Basic.
  if (request.proxyUser != nullptr && !request.proxyUser->empty()) {
    if (!options.Set(CURLOPT_PROXYUSERNAME, request.proxyUser->c_str()) ||
        !options.Set(CURLOPT_PROXYPASSWORD,
                     request.proxyPassword != nullptr ? request.proxyPassword->c_str() : ""))
      return result;
    if (request.proxyAuth != 0 && !options.Set(CURLOPT_PROXYAUTH, request.proxyAuth)) return result;
  }
  if (request.user != nullptr && !request.user->empty()) {
    if (!options.Set(CURLOPT_USERNAME, request.user->c_str()) ||
        !options.Set(CURLOPT_PASSWORD, request.password != nullptr ? request.password->c_str() : ""))
      return result;
    if (request.httpAuth != 0 && !options.Set(CURLOPT_HTTPAUTH, request.httpAuth)) return result;
  }
  if (!request.pinnedPublicKeys.empty() &&
      !options.Set(CURLOPT_PINNEDPUBLICKEY, request.pinnedPublicKeys.c_str()))
    return result;
  if (!options.Set(CURLOPT_FOLLOWLOCATION, request.maxRedirects > 0 ? 1L : 0L) ||
      !options.Set(CURLOPT_MAXREDIRS, request.maxRedirects))
    return result;
  if (request.tls != nullptr && (!options.Set(CURLOPT_SSL_CTX_FUNCTION, OnSslContext) ||
                                 !options.Set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(request.tls))))
    return result;
  switch (request.method) {
    case HttpMethod::kGet:
      break;
    case HttpMethod::kPut:
      // PUT is sent as a POST under another method name, so it goes on into the POST options.
      if (!options.Set(CURLOPT_CUSTOMREQUEST, "PUT")) return result;
      [[fallthrough]];
    case HttpMethod::kPost:
      // The size is given because the body may hold zero bytes. libcurl reads the body in place:
      // request.body must last until curl_easy_perform returns.
      if (!options.Set(CURLOPT_POST, 1L) ||
          !options.Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.bodySize)) ||
          !options.Set(CURLOPT_POSTFIELDS, static_cast<const void*>(request.body)))
        return result;
      // 301 to 303 keep the method and body instead of turning into a GET.
      if (!options.Set(CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL))) return result;
      break;
  }
  if (!options.Set(CURLOPT_WRITEFUNCTION, WriteBody) ||
      !options.Set(CURLOPT_WRITEDATA, static_cast<void*>(&sink)))
    return result;

  // From here on a failure is told by code, not by stage.
  result.stage = TransferResult::Stage::kPerformed;
  result.code = curl_easy_perform(handle);
  // Covers both ways a reply can be too large: refused by WriteBody or by libcurl's own limit.
  result.bodyTooLarge = sink.tooLarge || result.code == CURLE_FILESIZE_EXCEEDED;
  // The buffer is local, so its text is copied; it is empty if libcurl wrote none.
  result.errorText = errorBuffer;
  // After redirects this is the status of the last reply.
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.status);
  curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &result.connectStatus);
  long available = 0;
  if (curl_easy_getinfo(handle, CURLINFO_HTTPAUTH_AVAIL, &available) == CURLE_OK)
    result.httpAuthAvailable = static_cast<unsigned long>(available);
  if (curl_easy_getinfo(handle, CURLINFO_PROXYAUTH_AVAIL, &available) == CURLE_OK)
    result.proxyAuthAvailable = static_cast<unsigned long>(available);
  const char* contentType = nullptr;
  // The text belongs to the handle and goes with it on return, so contentType takes a copy.
  if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType != nullptr) {
    result.hasContentType = true;
    result.contentType = contentType;
  }
  return result;
}

}  // namespace QORHttpClientLib
