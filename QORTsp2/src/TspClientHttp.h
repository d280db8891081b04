#pragma once

#include <memory>
#include <string>
#include <vector>

#include "QORTsp2/src/TspClient.h"
#include "httpclient/HttpClient.h"

namespace QORTsp2Lib {

// The time-stamp client over the HTTP client library.
class TspClientHttp : public TspClient {
 public:
  TspClientHttp();
  ~TspClientHttp() override;

  // The base reset, then no HTTP client and no URL.
  void Reset() override;
  // Posts the request as "application/timestamp-query" and expects
  // "application/timestamp-reply"; the HTTP client's failures pass through unchanged.
  std::vector<unsigned char> GetResponse(const std::vector<unsigned char>& request) override;

  QORHttpClientLib::HttpClient* m_pClient = nullptr;  // borrowed
  std::wstring m_wszTsaAddress;

 private:
  std::unique_ptr<CallbackLogger> logger_;
};

}  // namespace QORTsp2Lib
