#pragma once

// What the two back ends that stand in for WinHTTP and WinINet share on Linux: the URL
// split, the internal status and its text, the transfer settings of a system library
// (agent, time-outs, redirects) and the substring rule for the reply's Content-Type.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "httpclient/CurlTransfer.h"
#include "httpclient/HttpClient.h"

namespace QORHttpClientLib {

class SystemHttpClient : public HttpClient {
 public:
  // The user's system store, as a Windows client would open it (current user, existing).
  static constexpr std::uint32_t kDefaultStoreFlags = 0x14000;
  // Time-outs of the system libraries: to connect, and without any progress.
  static constexpr long kConnectTimeoutSeconds = 180;
  static constexpr long kStallTimeoutSeconds = 180;
  static constexpr long kMaxRedirects = 10;
  static constexpr int kMaxAttempts = 3;
  // The reply's Content-Type is read into a buffer of this many bytes.
  static constexpr std::size_t kContentTypeBufferSize = 4096;

  struct StatusName {
    int status;
    const wchar_t* name;
  };

  std::uint32_t StoreFlags = kDefaultStoreFlags;

  void Reset() override;
  std::vector<std::uint8_t> Post(const wchar_t* url, const std::uint8_t* data, std::int32_t size) override;
  using HttpClient::Post;
  std::vector<std::uint8_t> Get(const wchar_t* url) override;

 protected:
  // One request by the back end's rules.
  virtual std::vector<std::uint8_t> Request(HttpMethod method, const wchar_t* url, const std::uint8_t* data,
                                            std::int32_t size) = 0;
  explicit SystemHttpClient(const wchar_t* loggerName);
  ~SystemHttpClient() override;

  const CallbackLogger& Log() const override { return *logger_; }

  // Splits the URL: -10 empty, -11 not http/https or (requirePath) without a path.
  int Connect(const wchar_t* url, bool requirePath);
  // "Status: n", the status's name and the transfer's error, for error records.
  std::wstring GetStatusText(const StatusName* names, std::size_t count) const;
  // The transfer settings every request of these back ends shares; starts the request's
  // whole-exchange bound, which its attempts share.
  TransferRequest BaseRequest();
  // Gives the next attempt what is left of the bound; false when nothing is (the request
  // then ends as timed out).
  bool BoundNextAttempt(TransferRequest& request);
  // With a ReplyContentType, the reply's Content-Type must hold it as a case-sensitive
  // substring: false when not (status -8) or when the header is missing or longer than
  // its buffer (status unchanged).
  bool CheckReplyContentType(const TransferResult& result);
  void NoteTransfer(const TransferResult& result);
  // The status a transfer was answered with, 0 when it failed without an answer. A proxy
  // refusing a tunnel answers 407; a challenge counts even when the peer closed the
  // connection before taking the rest of the request (a proxy speaking HTTP/1.0 may).
  static long AnsweredStatus(const TransferResult& result);

  int status_ = 0;
  bool secure_ = false;
  std::string url_;
  std::string path_;
  std::wstring lastError_;

 private:
  std::chrono::steady_clock::time_point deadline_;
  std::unique_ptr<CallbackLogger> logger_;
};

}  // namespace QORHttpClientLib
