#pragma once

#include "httpclient/SystemHttpClient.h"

namespace QORHttpClientLib {

// The WinHTTP back end's rules over libcurl: POST, PUT and GET, up to three attempts,
// 401/407 answered on the next attempt with the first offered scheme (Negotiate, NTLM,
// Digest, Basic), the host's certificate callback and pinned keys checked on HTTPS.
class WinHttpClient : public SystemHttpClient {
 public:
  WinHttpClient();
  ~WinHttpClient() override;

  void Reset() override;
  std::vector<std::uint8_t> Put(const wchar_t* url, const std::uint8_t* data, std::int32_t size) override;
  using HttpClient::Put;
  bool SupportsPinning() const override { return true; }
  bool SupportsCertificateCallback() const override { return true; }

  // Without UseProxy: take the proxy from the environment instead of going direct.
  bool UseDefaultProxy = false;

  // match: the server's key equals the key of one of PinnedCertificates. False when a
  // certificate could not be read.
  bool VerifyCertPubKeyPinningWhitelist(const std::vector<std::uint8_t>& certificate, bool& match) const;
  std::wstring GetStatusText() const;

 private:
  std::vector<std::uint8_t> Request(HttpMethod method, const wchar_t* url, const std::uint8_t* data,
                                    std::int32_t size) override;
  bool AcceptServerCertificate(const std::vector<std::uint8_t>& certificate);
};

}  // namespace QORHttpClientLib
