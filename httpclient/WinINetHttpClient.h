#pragma once

#include "httpclient/SystemHttpClient.h"

namespace QORHttpClientLib {

// The WinINet back end's rules over libcurl: POST and GET as HTTP/1.0, credentials
// given at once, up to three counted attempts on connection errors, and the system's
// error dialogs, which here always answer "cancelled". No PUT, pinning or callback.
class WinINetHttpClient : public SystemHttpClient {
 public:
  WinINetHttpClient();
  ~WinINetHttpClient() override;

  void Reset() override;
  std::vector<std::uint8_t> Put(const wchar_t* url, const std::uint8_t* data, std::int32_t size) override;
  std::vector<std::uint8_t> Put(const std::wstring& url, const std::vector<std::uint8_t>& content) override;
  void SetPinnedCertificates(const std::vector<X509Certificate>& certificates) override;
  bool SupportsPinning() const override { return false; }
  void SetCertificateCallback(QORHttpClientLib::CertificateCallback callback, void* data) override;
  bool SupportsCertificateCallback() const override { return false; }

  // Without UseProxy: take the proxy from the environment instead of going direct.
  bool UseSystemProxySettings = false;

  std::wstring GetStatusText() const;

 private:
  std::vector<std::uint8_t> Request(HttpMethod method, const wchar_t* url, const std::uint8_t* data,
                                    std::int32_t size) override;
  int HandleSendError(const TransferResult& result, const class SystemTls& tls) const;
};

}  // namespace QORHttpClientLib
