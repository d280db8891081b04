#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <vector>

#include "httpclient/CurlTransfer.h"
#include "httpclient/HttpClient.h"

namespace QORHttpClientLib {

// POST and GET over libcurl with Basic authorization of its own, a proxy, pinned public
// keys and a TLS context prepared by the client (CA list, client certificate, callback).
class CurlHttpClient : public HttpClient, private TlsContextHook {
 public:
  CurlHttpClient();
  ~CurlHttpClient() override;

  void Reset() override;
  std::vector<std::uint8_t> Post(const wchar_t* url, const std::uint8_t* data, std::int32_t size) override;
  using HttpClient::Post;
  std::vector<std::uint8_t> Put(const wchar_t* url, const std::uint8_t* data, std::int32_t size) override;
  std::vector<std::uint8_t> Put(const std::wstring& url, const std::vector<std::uint8_t>& content) override;
  std::vector<std::uint8_t> Get(const wchar_t* url) override;
  bool SupportsPinning() const override { return true; }
  bool SupportsCertificateCallback() const override { return true; }

  // "sha256//" + Base64 of the SHA-256 of each pinned key's SubjectPublicKeyInfo, ";"-joined.
  std::string GetPinnedPublicKeys() const;
  static std::string GetPinnedPublicKeyHash(const std::vector<std::uint8_t>& publicKeyInfo);
  static std::vector<std::uint8_t> ComputeSha256(const std::vector<std::uint8_t>& data);

  // A transfer that moves under one byte a second for this long ends with 123, as the
  // system back ends bound every phase of theirs.
  static constexpr int kDefaultStallTimeout = 180;

  const std::vector<X509Certificate>* CaCertificates = nullptr;  // borrowed
  int ConnectTimeout = 5;
  int StallTimeout = kDefaultStallTimeout;  // seconds; 0 = no low-speed limit

 protected:
  const CallbackLogger& Log() const override { return *logger_; }

 private:
  enum Method { kMethodGet = 0, kMethodPost = 1 };
  std::vector<std::uint8_t> PerformRequest(int method, const wchar_t* url, const std::uint8_t* data,
                                           std::int32_t size);
  bool InitSslContext(SSL_CTX* context) override;
  static int SslVerifyCallback(int preverify, X509_STORE_CTX* store);

  std::unique_ptr<CallbackLogger> logger_;
};

}  // namespace QORHttpClientLib
