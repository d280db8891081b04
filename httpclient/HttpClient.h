#pragma once

#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/logging/CallbackLogger.h"
#include "foundation/qorstd/Wiped.h"
#include "httpclient/X509Certificate.h"

namespace QORHttpClientLib {

// Host decision on a server certificate (DER): returns true when it decided, and sets
// accept to let the connection go on.
using CertificateCallback = bool (*)(const std::vector<std::uint8_t>& certificate, bool& accept, void* data);

// An HTTP(S) client: request settings as public fields and one connection per request.
// Every request operation throws HttpClientException on failure.
class HttpClient {
 public:
  // Largest reply body a request accepts; a longer one fails with 105.
  static constexpr std::size_t kDefaultMaxResponseSize = 16u * 1024 * 1024;

  HttpClient();
  virtual ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Clears every field (passwords wiped); AuthCertificate is forgotten, not deleted.
  virtual void Reset();
  virtual std::vector<std::uint8_t> Post(const wchar_t* url, const std::uint8_t* data, std::int32_t size) = 0;
  virtual std::vector<std::uint8_t> Post(const std::wstring& url, const std::vector<std::uint8_t>& content);
  virtual std::vector<std::uint8_t> Put(const wchar_t* url, const std::uint8_t* data, std::int32_t size) = 0;
  virtual std::vector<std::uint8_t> Put(const std::wstring& url, const std::vector<std::uint8_t>& content);
  virtual std::vector<std::uint8_t> Get(const wchar_t* url) = 0;
  virtual void SetPinnedCertificates(const std::vector<X509Certificate>& certificates);
  virtual bool SupportsPinning() const = 0;
  virtual void SetCertificateCallback(CertificateCallback callback, void* data);
  virtual bool HasCertificateCallback() const { return CertificateCallback != nullptr; }
  virtual bool SupportsCertificateCallback() const = 0;
  // Without a callback: accept false and true.
  virtual bool CallCertificateCallback(const std::vector<std::uint8_t>& certificate, bool& accept);

  // DER of the certificate's SubjectPublicKeyInfo: null 102; no key or a bad length 139.
  static std::vector<std::uint8_t> GetPublicKeyInfoDer(X509* certificate);

  std::int32_t StatusCode = 0;
  std::vector<std::uint8_t> ResponseData;
  std::wstring QueryContentType;
  std::wstring ReplyContentType;
  X509Certificate* AuthCertificate = nullptr;  // borrowed
  std::wstring UserName;
  qorstd::WipedWideText Password;
  std::wstring ProxyAddress;
  std::wstring ProxyUserName;
  qorstd::WipedWideText ProxyPassword;
  bool UseProxy = false;
  std::vector<X509Certificate> PinnedCertificates;
  QORHttpClientLib::CertificateCallback CertificateCallback = nullptr;
  void* CertificateCallbackData = nullptr;
  std::size_t MaxResponseSize = kDefaultMaxResponseSize;
  // Seconds a whole request may take, connecting included; 0 = the library's bound of
  // 300 seconds.
  int Timeout = 0;

 protected:
  enum class RequestKind { kGet, kWithBody };

  virtual const CallbackLogger& Log() const = 0;
  // The checks every request makes before any network activity (102 with an error
  // record): URL, body and Content-Type for requests with a body, the proxy address.
  void CheckRequest(RequestKind kind, const wchar_t* url, const std::uint8_t* data, std::int32_t size) const;
  // The checks of the vector forms (URL, content, a size over INT_MAX: 102); the size.
  std::int32_t CheckContent(const std::wstring& url, const std::vector<std::uint8_t>& content) const;
};

}  // namespace QORHttpClientLib
