#pragma once

// The extended API's HTTP client over libcurl: one easy transfer per request, TLS always
// verified, no redirects, proxies from the environment, replies held in memory up to a
// bound.

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "extapi/HttpClient.h"
#include "foundation/logging/CallbackLogger.h"

namespace QORHttp {

class CurlHttpClient : public HttpClient {
 public:
  static constexpr std::size_t kDefaultMaxResponseSize = std::size_t{256} << 20;
  static constexpr std::size_t kMaxHeaderBytes = std::size_t{256} << 10;
  // A transfer that moves less than one byte a second for this long counts as timed out.
  static constexpr long kStallSeconds = 60;

  CurlHttpClient();
  ~CurlHttpClient() override;

  void Reset() override;
  HttpResponse Get(const wchar_t* url) override;
  HttpResponse Get(const std::wstring& url) override;
  HttpResponse Post(const wchar_t* url, const std::uint8_t* data, std::size_t size) override;
  HttpResponse Post(const std::wstring& url, const std::vector<std::uint8_t>& data) override;

  // Installs the configured CA and client certificates: 0, or 2 (CURLE_FAILED_INIT).
  int InitSSLContext(SSL_CTX* context);

  const std::vector<HttpCertificate>* caCertificates = nullptr;  // not owned
  std::int32_t connectTimeout = 5;                               // seconds
  std::int32_t timeout = 0;  // seconds for the whole request; 0 = the library's bound (300)
  std::size_t maxResponseSize = kDefaultMaxResponseSize;  // body bytes; over it 103

 private:
  enum Method { kGet = 0, kPost = 1 };

  HttpResponse Request(int method, const wchar_t* url, const std::uint8_t* data, std::size_t size);
  bool ReadResponse(HttpResponse& response, std::vector<std::uint8_t>& headers,
                    std::vector<std::uint8_t>& body, CURL* curl);
  void AddHeader(curl_slist*& list, const char* prefix, std::wstring_view value);
  bool ChooseProxy(CURL* curl, const std::string& url);

  CallbackLogger logger_;
};

// The proxy libcurl takes from the environment for a URL: the variable's name and value,
// or empty names when no variable applies (none set, or no_proxy names the host).
struct EnvironmentProxy {
  std::string variable;
  std::string value;
};
EnvironmentProxy FindEnvironmentProxy(const std::string& url);

// True when a URL holds no control character and no blank.
bool IsCleanUrl(const std::string& url);

}  // namespace QORHttp
