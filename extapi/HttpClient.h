#pragma once

// The extended API's HTTP client: request settings, the response record and the TLS
// certificate holder. One client serves one export call.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/qorstd/Wiped.h"
#include "platform/common/OsslPtr.h"

namespace QORHttp {

// A certificate for TLS; as a client certificate it also carries its private key.
class HttpCertificate {
 public:
  // Takes a reference of its own on both objects (the key may be null).
  explicit HttpCertificate(X509* certificate, EVP_PKEY* privateKey = nullptr);
  HttpCertificate(const HttpCertificate& other);
  HttpCertificate& operator=(const HttpCertificate& other);
  HttpCertificate(HttpCertificate&&) noexcept = default;
  HttpCertificate& operator=(HttpCertificate&&) noexcept = default;

  X509* Certificate() const { return certificate_.get(); }
  EVP_PKEY* PrivateKey() const { return privateKey_.get(); }

 private:
  platform::X509Ptr certificate_;
  platform::EvpPkeyPtr privateKey_;
};

struct HttpResponse {
  std::int32_t status = 0;
  std::wstring transferEncoding;
  std::wstring contentType;
  // Content-Disposition parameters, keys upper-cased.
  std::map<std::wstring, std::wstring> dispositionParameters;
  std::vector<std::uint8_t> headers;  // every header block as received
  std::vector<std::uint8_t> body;

  std::wstring GetName() const { return Parameter(L"NAME"); }
  std::wstring GetFileName() const { return Parameter(L"FILENAME"); }
  std::wstring GetFileNameExt() const { return Parameter(L"FILENAME*"); }
  bool IsBase64TransferEncoding() const;

 private:
  std::wstring Parameter(const wchar_t* key) const;
};

class HttpClient {
 public:
  HttpClient();
  virtual ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Empties every setting (secrets wiped) and sets lastStatus to 0.
  virtual void Reset();
  virtual HttpResponse Get(const wchar_t* url) = 0;
  virtual HttpResponse Get(const std::wstring& url) = 0;
  virtual HttpResponse Post(const wchar_t* url, const std::uint8_t* data, std::size_t size) = 0;
  virtual HttpResponse Post(const std::wstring& url, const std::vector<std::uint8_t>& data) = 0;

  std::int32_t lastStatus = 0;
  std::wstring contentType;          // sent with a POST; a POST without it is refused
  std::wstring expectedContentType;  // when set, the reply's Content-Type must equal it
  qorstd::WipedWideText cookie;
  const HttpCertificate* clientCertificate = nullptr;  // not owned
  qorstd::WipedWideText user;
  qorstd::WipedWideText password;
  std::wstring proxyAddress;
  bool useProxy = false;
};

}  // namespace QORHttp
