/*
 * Runs one HTTP GET or POST over libcurl and turns the reply into an HttpResponse or an
 * HttpException. The public overloads lead into Request, which checks the configured fields,
 * builds the header list, sets the options on a fresh easy handle, performs the transfer and
 * judges status and content type before ReadResponse fills the result. During the transfer libcurl
 * calls back into WriteCallback for header and body bytes and into InitSSLContext for
 * certificates, so the sinks, the header list and the client must stay alive and in place until it
 * ends.
 */
#include "extapi/CurlHttpClient.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "extapi/HttpException.h"
#include "extapi/HttpHeaders.h"
#include "extapi/HttpLogging.h"
#include "foundation/qorstd/Convert.h"
#include "httpclient/CurlTransfer.h"
#include "httpclient/HttpOwners.h"
#include "httpclient/Utils.h"

namespace QORHttp {
namespace {

using QORHttpClientLib::CurlPtr;
using QORHttpClientLib::UrlForLog;

std::string Narrow(const std::wstring& text) { return qorstd::WideToUtf8(text); }
std::wstring Wide(const std::string& text) { return qorstd::ConvertStringToWide(text, "char"); }

// The bytes libcurl hands over, collected up to a bound.
struct Sink {
  // Not owned. Its size must never pass limit, because WriteCallback subtracts one from the other.
  std::vector<std::uint8_t>* bytes;
  std::size_t limit;
  // Tells a chunk refused for its size from other write failures, which libcurl reports with the
  // same result code.
  bool overflow = false;
};

// Collects both bodies and headers. Returning a count other than the one offered makes libcurl
// abort the transfer, which is how the bound is enforced; a chunk is taken whole or not at all.
std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  if (sink == nullptr || sink->bytes == nullptr) return 0;
  const std::size_t bytes = size * count;
  // Comparing with the room left avoids the overflow that adding the chunk to the size could
  // cause. With a limit of 100 and 90 bytes held, a chunk of 10 fits and one of 11 is refused.
  if (bytes > sink->limit - sink->bytes->size()) {
    sink->overflow = true;
    return 0;
  }
  sink->bytes->insert(sink->bytes->end(), data, data + bytes);
  return bytes;
}

// Carries libcurl's C callback over to the client given as CURLOPT_SSL_CTX_DATA. A result other
// than CURLE_OK stops the TLS connection before the handshake, so a certificate that can't be
// installed fails the request.
CURLcode SslContextCallback(CURL*, void* context, void* user) {
  auto* client = static_cast<CurlHttpClient*>(user);
  if (client == nullptr) return CURLE_FAILED_INIT;
  return static_cast<CURLcode>(client->InitSSLContext(static_cast<SSL_CTX*>(context)));
}

// Wipes the lines of a header list (cookie and credentials) before it is freed.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() {
    // curl_slist_append made its own copy of each line, so the copies in the list need wiping as
    // well as the strings they came from. An empty list passes through both steps unharmed.
    for (curl_slist* item = list; item != nullptr; item = item->next)
      if (item->data != nullptr) OPENSSL_cleanse(item->data, std::strlen(item->data));
    curl_slist_free_all(list);
  }
};

// Host part of a URL, without user info, port or IPv6 brackets.
std::string HostOf(const std::string& url) {
  const std::size_t scheme = url.find("://");
  const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  std::string authority = url.substr(start, end - start);
  const std::size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  // Brackets come before the port split, because an IPv6 address has colons of its own and would
  // be cut at the first one.
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    return authority.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  return authority.substr(0, authority.find(':'));
}

// libcurl's no_proxy rule for names: "*", an exact host, or a domain suffix.
bool NoProxyCovers(const char* list, const std::string& host) {
  if (list == nullptr) return false;
  const std::string entries = list;
  std::size_t start = 0;
  while (start < entries.size()) {
    // Commas and spaces both separate, so "a, b" yields an empty entry between the two, which is
    // skipped.
    std::size_t end = entries.find_first_of(", ", start);
    if (end == std::string::npos) end = entries.size();
    std::string entry = entries.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    // With the leading dot gone, ".example.com" and "example.com" cover the same hosts, the bare
    // domain included.
    if (entry.front() == '.') entry.erase(0, 1);
    if (strcasecmp(entry.c_str(), host.c_str()) == 0) return true;
    // The dot before the suffix is required: "example.com" covers "api.example.com" but not
    // "myexample.com". The size test comes first so that the index can't wrap below zero.
    if (host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
        strcasecmp(host.c_str() + host.size() - entry.size(), entry.c_str()) == 0)
      return true;
  }
  return false;
}

// Looks for '@' only between the scheme and the first slash, so one in a path doesn't count as
// credentials.
bool HasUserInfo(const std::string& proxy) {
  const std::size_t scheme = proxy.find("://");
  const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const std::size_t end = proxy.find('/', start);
  return proxy.substr(start, end == std::string::npos ? std::string::npos : end - start).find('@') !=
         std::string::npos;
}

}  // namespace

// An exclusion in no_proxy wins over every proxy variable. Otherwise the first non-empty variable
// in order is returned, with its name so that the log can say where the proxy came from.
EnvironmentProxy FindEnvironmentProxy(const std::string& url) {
  const std::string host = HostOf(url);
  const char* noProxy = std::getenv("no_proxy");
  // The upper-case name is read only when the lower-case one is unset; a no_proxy that is set but
  // empty still hides it.
  if (noProxy == nullptr) noProxy = std::getenv("NO_PROXY");
  if (NoProxyCovers(noProxy, host)) return {};
  const bool https = strncasecmp(url.c_str(), "https:", 6) == 0;
  // As libcurl: only the lower-case http_proxy counts (HTTP_PROXY may come from a CGI request).
  const char* names[] = {https ? "https_proxy" : "http_proxy", https ? "HTTPS_PROXY" : nullptr, "all_proxy",
                         "ALL_PROXY"};
  // For https the order is https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY. For other URLs the
  // second slot is null and is passed over.
  for (const char* name : names) {
    if (name == nullptr) continue;
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return {name, value};
  }
  return {};
}

bool IsCleanUrl(const std::string& url) {
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be negative
  // and count as a control character.
  for (const char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  return true;
}

// The qualified name makes plain that this class's Reset runs, as virtual dispatch in a
// constructor doesn't reach a derived override.
CurlHttpClient::CurlHttpClient() : logger_(HttpLogging(), L"CurlHttpClient") { CurlHttpClient::Reset(); }

CurlHttpClient::~CurlHttpClient() = default;

void CurlHttpClient::Reset() {
  HttpClient::Reset();
  caCertificates = nullptr;
  connectTimeout = 5;
  timeout = 0;
  maxResponseSize = kDefaultMaxResponseSize;
}

HttpResponse CurlHttpClient::Get(const wchar_t* url) { return Request(kGet, url, nullptr, 0); }

HttpResponse CurlHttpClient::Get(const std::wstring& url) {
  if (url.empty()) {
    if (logger_.IsErrorEnabled()) logger_.LogError(L"Server address not set");
    ThrowHttpException(HttpException::kBadParameter);
  }
  return Get(url.c_str());
}

HttpResponse CurlHttpClient::Post(const wchar_t* url, const std::uint8_t* data, std::size_t size) {
  return Request(kPost, url, data, size);
}

HttpResponse CurlHttpClient::Post(const std::wstring& url, const std::vector<std::uint8_t>& data) {
  if (url.empty()) {
    if (logger_.IsErrorEnabled()) logger_.LogError(L"Server address not set");
    ThrowHttpException(HttpException::kBadParameter);
  }
  if (data.empty()) {
    if (logger_.IsErrorEnabled()) logger_.LogError(L"HTTP Content not set");
    ThrowHttpException(HttpException::kBadParameter);
  }
  return Post(url.c_str(), data.data(), data.size());
}

// Every copy of the line is wiped: cookies and credentials pass here.
void CurlHttpClient::AddHeader(curl_slist*& list, const char* prefix, std::wstring_view value) {
  const qorstd::WipedText narrow = qorstd::WideToUtf8Wiped(value);
  // A line break in the value would end this header and begin another one, and a NUL would cut the
  // line short at c_str(). The explicit length of 3 keeps the NUL in the searched set.
  if (std::string_view(narrow).find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    if (logger_.IsErrorEnabled()) logger_.LogErrorF(L"Header '%s' holds a line break", prefix);
    ThrowHttpException(HttpException::kBadParameter, L"Header value holds a line break");
  }
  qorstd::WipedText line(prefix);
  line += narrow;
  // On failure curl_slist_append returns null and leaves the old list as it was, so the result is
  // held apart; the caller's list stays valid and is still wiped and freed by its owner.
  curl_slist* extended = curl_slist_append(list, line.c_str());
  if (extended == nullptr) ThrowHttpException(HttpException::kInternal, L"curl_slist_append failed");
  list = extended;
  if (!logger_.IsDebugEnabled()) return;
  // Cookie and credential values stay out of the debug log. Other values are printed with an
  // explicit length, since a string_view need not end in a NUL.
  const bool secret = strncasecmp(prefix, "Cookie", 6) == 0 || strncasecmp(prefix, "Authorization", 13) == 0;
  if (secret)
    logger_.LogDebugF(L"Adding header: '%s<hidden>'", prefix);
  else
    logger_.LogDebugF(L"Adding header: '%s%.*ls'", prefix, static_cast<int>(value.size()), value.data());
}

// Doesn't set the proxy itself: libcurl reads the same variables during the transfer. The lookup
// here serves the log and decides whether proxy authentication has to be set up. False means that
// libcurl refused an option.
bool CurlHttpClient::ChooseProxy(CURL* curl, const std::string& url) {
  if (logger_.IsDebugEnabled()) logger_.LogDebug(L"Detecting proxy from the environment");
  const EnvironmentProxy proxy = FindEnvironmentProxy(url);
  if (proxy.variable.empty()) {
    if (logger_.IsDebugEnabled()) logger_.LogDebug(L"There is no proxy in the environment");
    return true;
  }
  if (logger_.IsDebugEnabled())
    logger_.LogDebugF(L"Setting proxy to %s (from %s)", UrlForLog(proxy.value).c_str(),
                      proxy.variable.c_str());
  if (HasUserInfo(proxy.value)) return true;
  // No credentials in the proxy URL: the user's Kerberos ticket (or NTLM) stands in for the
  // Windows logon.
  return curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, ":") == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_NEGOTIATE | CURLAUTH_NTLM) == CURLE_OK;
}

int CurlHttpClient::InitSSLContext(SSL_CTX* context) {
  const bool hasCa = caCertificates != nullptr && !caCertificates->empty();
  // With nothing configured the context stays as libcurl prepared it, and a null context isn't an
  // error.
  if (!hasCa && clientCertificate == nullptr) return 0;
  const auto fail = [this](const wchar_t* text) {
    if (logger_.IsErrorEnabled()) logger_.LogError(text);
    return 2;
  };
  if (context == nullptr) return fail(L"InitSSLContext: ssl_ctx == NULL");
  if (hasCa) {
    // The store belongs to the context and must not be freed here. The configured CA certificates
    // are added to what it already holds.
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    if (store == nullptr) return fail(L"InitSSLContext: SSL_CTX_get_cert_store returns NULL");
    for (const HttpCertificate& certificate : *caCertificates) {
      if (certificate.Certificate() == nullptr) return fail(L"InitSSLContext: CA certificate is NULL.");
      // A certificate already in the store is no failure.
      if (X509_STORE_add_cert(store, certificate.Certificate()) != 1) ERR_clear_error();
    }
  }
  if (clientCertificate != nullptr) {
    if (clientCertificate->PrivateKey() == nullptr)
      return fail(L"InitSSLContext: Auth certificate private key is NULL.");
    // The certificate goes in before the key, because OpenSSL checks a private key against the
    // certificate already set; a mismatched pair then fails at the second call.
    if (SSL_CTX_use_certificate(context, clientCertificate->Certificate()) != 1)
      return fail(L"InitSSLContext: SSL_CTX_use_certificate failed.");
    if (SSL_CTX_use_PrivateKey(context, clientCertificate->PrivateKey()) != 1)
      return fail(L"InitSSLContext: SSL_CTX_use_PrivateKey failed.");
  }
  return 0;
}

HttpResponse CurlHttpClient::Request(int method, const wchar_t* url, const std::uint8_t* data,
                                     std::size_t size) {
  lastStatus = 0;
  // The steps after each check rely on refuse throwing rather than returning. The log record and
  // the exception text are separate, and the latter may be empty.
  const auto refuse = [this](const wchar_t* record, std::int32_t code, const wchar_t* message = L"") {
    if (logger_.IsErrorEnabled()) logger_.LogError(record);
    ThrowHttpException(code, message);
  };
  if (method != kGet && method != kPost)
    refuse(L"Invalid HTTP mehod", HttpException::kBadParameter, L"Invalid HTTP method");
  if (url == nullptr || *url == L'\0') refuse(L"Server address not set", HttpException::kBadParameter);
  if (method == kPost && (data == nullptr || size == 0))
    refuse(L"HTTP Content not set", HttpException::kBadParameter);
  if (method == kPost && contentType.empty())
    refuse(L"Query content-type not set", HttpException::kBadParameter);
  // An explicit proxy is never used: with an address the call ends as not implemented, without one
  // as a bad parameter. Only environment proxies take effect, through ChooseProxy.
  if (useProxy) {
    if (!proxyAddress.empty()) ThrowHttpException(HttpException::kNotImplemented);
    refuse(L"UseProxy set true, but proxy server address not set", HttpException::kBadParameter);
  }
  // Runs after the null check above, since a wide string can't be built from a null pointer.
  const std::string narrowUrl = Narrow(url);
  const std::string urlForLog = UrlForLog(narrowUrl);
  if (narrowUrl.empty() || !IsCleanUrl(narrowUrl))
    refuse(L"Server address holds blanks or control characters", HttpException::kBadParameter);

  // The list outlives the handle that points at it.
  HeaderList headers;
  // The global setup has to be done before the first handle is made.
  QORHttpClientLib::EnsureCurlGlobalInit();
  CurlPtr curl(curl_easy_init());
  if (!curl) refuse(L"CURL init failed", HttpException::kInternal);
  CURL* handle = curl.get();
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  if (logger_.IsDebugEnabled()) logger_.LogDebugF(L"URL: %s", urlForLog.c_str());

  if (!contentType.empty()) AddHeader(headers.list, "Content-Type: ", contentType);
  if (!cookie.empty()) AddHeader(headers.list, "Cookie: ", cookie);
  // Basic authentication encodes "user:password", so user "a" with password "b" gives "YTpi". An
  // empty password still sends the header; an empty user sends none.
  if (!user.empty()) {
    qorstd::WipedText credentials = qorstd::WideToUtf8Wiped(user);
    credentials += ':';
    credentials += qorstd::WideToUtf8Wiped(password);
    qorstd::WipedText encoded;
    QORHttpClientLib::Utils::Base64EncodeSecret(credentials, encoded);
    qorstd::WipedWideText value(L"Basic ");
    // Widening character by character is enough, because Base64 text is plain ASCII.
    for (const char c : encoded) value += static_cast<wchar_t>(c);
    AddHeader(headers.list, "Authorization: ", value);
  }

  std::vector<std::uint8_t> headerBytes;
  std::vector<std::uint8_t> body;
  Sink bodySink{&body, maxResponseSize};
  Sink headerSink{&headerBytes, kMaxHeaderBytes};
  const QORHttpClientLib::TransferBounds bounds{connectTimeout, timeout, kStallSeconds, maxResponseSize};
  CURLoption refusedOption = CURLOPT_URL;
  // The chain stops at the first refused option, and nothing is sent unless all are accepted.
  // Redirects are off, so a 3xx reply reaches the status check below and fails there. A CA cache
  // timeout of 0 keeps libcurl from reusing a cached store, so certificates added by
  // InitSSLContext stay out of one shared with other connections.
  bool set = curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer) == CURLE_OK &&
             curl_easy_setopt(handle, CURLOPT_URL, narrowUrl.c_str()) == CURLE_OK &&
             curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
             curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
             curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
             QORHttpClientLib::ApplyTransferBounds(handle, bounds, refusedOption) &&
             curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list) == CURLE_OK &&
             curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
             curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
             curl_easy_setopt(handle, CURLOPT_CA_CACHE_TIMEOUT, 0L) == CURLE_OK &&
             curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, SslContextCallback) == CURLE_OK &&
             curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, this) == CURLE_OK &&
             curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteCallback) == CURLE_OK &&
             curl_easy_setopt(handle, CURLOPT_WRITEDATA, &bodySink) == CURLE_OK &&
             curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, WriteCallback) == CURLE_OK &&
             curl_easy_setopt(handle, CURLOPT_HEADERDATA, &headerSink) == CURLE_OK;
  // The size is given explicitly because the data may contain zero bytes. libcurl doesn't copy
  // CURLOPT_POSTFIELDS, so the caller's buffer must stay unchanged until the transfer ends.
  if (set && method == kPost)
    set = curl_easy_setopt(handle, CURLOPT_POST, 1L) == CURLE_OK &&
          curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size)) == CURLE_OK &&
          curl_easy_setopt(handle, CURLOPT_POSTFIELDS, data) == CURLE_OK;
  if (set) set = ChooseProxy(handle, narrowUrl);
  if (!set) refuse(L"CURL option refused", HttpException::kInternal, L"curl_easy_setopt failed");

  const CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK) {
    if (logger_.IsErrorEnabled())
      logger_.LogErrorF(L"HTTP request failed. Result code=%d. Message=%s", static_cast<int>(code),
                        errorBuffer);
    // A transfer can fail after the status line has arrived, for example on a timeout halfway
    // through a 200 body. lastStatus then holds 200; it is 0 if no status came.
    long status = 0;
    if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK)
      lastStatus = static_cast<std::int32_t>(status);
    // The overflow flags are tested before the result code, as a refused chunk would otherwise be
    // reported as a communication error. For the body, libcurl's own size limit counts the same as
    // the sink's.
    if (headerSink.overflow) ThrowHttpException(HttpException::kOutOfBounds, L"Reply headers too large");
    if (bodySink.overflow || code == CURLE_FILESIZE_EXCEEDED)
      ThrowHttpException(HttpException::kOutOfBounds, L"Reply body too large");
    ThrowHttpException(
        code == CURLE_OPERATION_TIMEDOUT ? HttpException::kTimeout : HttpException::kCommunication,
        Wide(errorBuffer));
  }
  if (logger_.IsDebugEnabled()) logger_.LogDebug(L"HTTP request succesful.");

  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  lastStatus = static_cast<std::int32_t>(status);
  // CURLE_OK only means that the exchange completed; a 404 or 500 arrives here too. Status 0 lies
  // outside the range as well and gets its own error.
  if (status < 200 || status > 299) {
    if (status == 0) {
      if (logger_.IsErrorEnabled())
        logger_.LogErrorF(L"Can't get HTTP status code from reply (URL=%s)", urlForLog.c_str());
      ThrowHttpException(HttpException::kCommunication, L"Can't get HTTP status code from reply");
    }
    if (logger_.IsErrorEnabled()) {
      logger_.LogErrorF(L"Server HTTP reply contains HTTP status code %ld (URL=%s)", status,
                        urlForLog.c_str());
      // Only the size of the body is logged, not its content.
      if (status != 401) logger_.LogErrorF(L"HTTP body: %zu bytes", body.size());
    }
    ThrowHttpException(status == 503   ? HttpException::kServiceUnavailable
                       : status == 401 ? HttpException::kUnauthorized
                                       : HttpException::kUnexpectedStatus);
  }
  if (!expectedContentType.empty()) {
    const char* replyType = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &replyType) != CURLE_OK || replyType == nullptr) {
      if (logger_.IsErrorEnabled())
        logger_.LogErrorF(L"Cant't get header Content-Type from reply (URL=%s)", urlForLog.c_str());
      ThrowHttpException(HttpException::kUnexpectedResponse);
    }
    // The comparison is exact, parameters and case included: expecting "application/json" rejects
    // "application/json; charset=utf-8". The pointer belongs to the curl handle and must not be
    // freed.
    if (Narrow(expectedContentType) != replyType) {
      if (logger_.IsErrorEnabled())
        logger_.LogErrorF(L"HTTP reply header contains bad Content-Type '%s' (URL=%s)", replyType,
                          urlForLog.c_str());
      ThrowHttpException(HttpException::kUnexpectedResponse);
    }
  }
  HttpResponse response;
  // Comes last because it moves both buffers away.
  if (!ReadResponse(response, headerBytes, body, handle)) {
    if (logger_.IsErrorEnabled()) logger_.LogErrorF(L"Can't read response data (URL=%s)", urlForLog.c_str());
    ThrowHttpException(HttpException::kCommunication);
  }
  return response;
}

// Fills the response from the collected bytes. Absent headers only cause warnings and leave their
// fields unset; false is returned only when the status can't be read.
bool CurlHttpClient::ReadResponse(HttpResponse& response, std::vector<std::uint8_t>& headers,
                                  std::vector<std::uint8_t>& body, CURL* curl) {
  // Moved before the lookups, so everything below must search response.headers, not the parameter.
  response.headers = std::move(headers);
  response.body = std::move(body);
  long status = 0;
  if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
    if (logger_.IsErrorEnabled()) logger_.LogError(L"Can't get HTTP status code from reply");
    return false;
  }
  response.status = static_cast<std::int32_t>(status);
  const auto warn = [this](const wchar_t* text) {
    if (logger_.IsWarnEnabled()) logger_.LogWarn(text);
  };
  // The standard name wins; the X- variant is looked up only when it is absent.
  std::optional<std::string> encoding = FindHeaderValue("Content-Transfer-Encoding", response.headers);
  if (!encoding) {
    warn(L"Cant't get header Content-Transfer-Encoding from reply");
    encoding = FindHeaderValue("X-Content-Transfer-Encoding", response.headers);
    if (!encoding) warn(L"Cant't get header X-Content-Transfer-Encoding from reply");
  }
  if (encoding) response.transferEncoding = Wide(*encoding);
  if (const auto type = FindHeaderValue("Content-Type", response.headers))
    response.contentType = Wide(*type);
  else
    warn(L"Cant't get header Content-Type from reply");
  if (const auto disposition = FindHeaderValue("Content-Disposition", response.headers))
    response.dispositionParameters = ParseContentDisposition(Wide(*disposition));
  else
    warn(L"Cant't get header Content-Disposition from reply");
  return true;
}

}  // namespace QORHttp
