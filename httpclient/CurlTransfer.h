#pragma once

// One libcurl easy transfer: the core every back end runs its requests on.

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/qorstd/Wiped.h"

namespace QORHttpClientLib {

enum class HttpMethod { kGet, kPost, kPut };

// Every exchange ends within this many seconds, connecting included, when its caller gives
// no bound of its own.
inline constexpr long kDefaultTotalTimeout = 300;

// The bounds every easy handle of the library carries, whichever client makes it.
struct TransferBounds {
  long connectTimeout = 0;          // seconds; 0 = libcurl's default
  long totalTimeout = 0;            // seconds for the whole exchange; 0 = kDefaultTotalTimeout
  long stallTimeout = 0;            // seconds under one byte a second; 0 = none
  std::size_t maxResponseSize = 0;  // reply body bytes; 0 = no cap
};

// Sets the bounds on an easy handle. The cap goes to libcurl as well, so a reply whose
// Content-Length is above it ends when its headers arrive (CURLE_FILESIZE_EXCEEDED); a
// body without one is held to the cap by the client's write callback. False when libcurl
// refuses an option, which `refused` then names.
bool ApplyTransferBounds(CURL* curl, const TransferBounds& bounds, CURLoption& refused);
// The whole-exchange bound in force for a requested one (0 or less: the default).
inline long TotalTimeoutFor(long requested) { return requested > 0 ? requested : kDefaultTotalTimeout; }

// Prepares the OpenSSL context of each TLS connection of a transfer.
class TlsContextHook {
 public:
  virtual ~TlsContextHook() = default;
  // False abandons the transfer (CURLE_FAILED_INIT).
  virtual bool InitSslContext(SSL_CTX* context) = 0;
};

// Where the proxy of a transfer comes from.
enum class ProxyMode {
  kLibraryDefault,  // libcurl's own rule: the usual environment variables
  kDirect,          // no proxy, whatever the environment says
  kNamed,           // the address given
};

// What one transfer sends; everything is borrowed for the transfer's length.
struct TransferRequest {
  HttpMethod method = HttpMethod::kGet;
  std::string url;
  const std::uint8_t* body = nullptr;
  std::size_t bodySize = 0;
  std::vector<std::string> headers;
  const qorstd::WipedText* secretHeader = nullptr;  // e.g. a Basic Authorization line
  const char* userAgent = nullptr;
  bool http10 = false;
  TransferBounds bounds;
  long maxRedirects = 0;
  ProxyMode proxyMode = ProxyMode::kLibraryDefault;
  std::string proxy;
  const qorstd::WipedText* proxyUser = nullptr;
  const qorstd::WipedText* proxyPassword = nullptr;
  unsigned long proxyAuth = 0;  // CURLAUTH_* mask; 0 = libcurl's default
  const qorstd::WipedText* user = nullptr;
  const qorstd::WipedText* password = nullptr;
  unsigned long httpAuth = 0;
  std::string pinnedPublicKeys;
  bool defaultCaLocations = true;  // false: only the anchors the TLS hook adds
  TlsContextHook* tls = nullptr;
};

struct TransferResult {
  enum class Stage { kInitFailed, kOptionFailed, kPerformed };
  Stage stage = Stage::kInitFailed;
  CURLoption failedOption = CURLOPT_URL;
  CURLcode code = CURLE_OK;
  long status = 0;         // of the last reply
  long connectStatus = 0;  // of a proxy's answer to CONNECT
  bool hasContentType = false;
  std::string contentType;
  std::string errorText;  // libcurl's error buffer
  unsigned long httpAuthAvailable = 0;
  unsigned long proxyAuthAvailable = 0;
  bool bodyTooLarge = false;  // the body, or the length its headers announced, was over the cap
};

// Runs the transfer; the reply body goes into `body` (emptied first). Only http and
// https are spoken, and a transfer that starts on https never follows a redirect to
// plain http.
TransferResult PerformTransfer(const TransferRequest& request, std::vector<std::uint8_t>& body);

// curl_global_init, once for the process (every libcurl user of the library calls it).
void EnsureCurlGlobalInit();

// The URL without user name and password, for logs.
std::string UrlForLog(const std::string& url);

// The index under which a TLS context carries its hook.
int TlsHookIndex();
TlsContextHook* TlsHookOf(SSL_CTX* context);

}  // namespace QORHttpClientLib
