#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "httpclient/CurlHttpClient.h"
#include "httpclient/CurlTransfer.h"
#include "httpclient/WinHttpClient.h"
#include "httpclient/WinINetHttpClient.h"
#include "tests/httpclient/HttpTestSupport.h"
#include "tests/support/Sanitizer.h"

namespace {

using httptest::Wide;
using QORHttpClientLib::HttpClient;
using QORHttpClientLib::HttpClientException;

const std::vector<std::uint8_t> kBody = {'q', 'u', 'e', 'r', 'y'};

// The authority's reply body cap that MorvaneExt.h names: 16 MiB.
constexpr std::size_t kCap = 16777216;

// Replies that announce 10 GiB, one byte over the cap and exactly the cap, each then sent at
// 2 bytes a second: above the stall limit, far below any useful rate. The peer stops after
// 600 bytes (300 s) whatever the client does.
constexpr const char* kTrickle = "size=600&trickle=0.5";
const std::string kTenGiB = std::string("/x?length=10737418240&") + kTrickle;
const std::string kJustOverTheCap = "/x?length=" + std::to_string(kCap + 1) + "&" + kTrickle;
const std::string kAtTheCap = "/x?length=" + std::to_string(kCap) + "&" + kTrickle;
const std::string kChunked = std::string("/x?chunked=1&") + kTrickle;
// Over the cap with no Content-Length: the body itself runs into the cap.
const std::string kChunkedOverTheCap = "/x?chunked=1&size=" + std::to_string(kCap + 1);

struct Outcome {
  int code = 0;
  std::wstring message;
  double seconds = 0;
};

Outcome Timed(HttpClient& client, const std::string& path) {
  Outcome outcome;
  const auto start = std::chrono::steady_clock::now();
  try {
    client.Post(Wide(httptest::PlainPeer().Url(path)), kBody);
  } catch (const HttpClientException& e) {
    outcome.code = e.GetErrorNumber();
    outcome.message = e.GetMessage();
  }
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return outcome;
}

// Every back end, each given a whole-exchange bound of a few seconds.
struct BackEnd {
  const char* name;
  std::function<std::unique_ptr<HttpClient>()> make;
  int timeoutCode;  // what the back end makes of a transfer that ran out of time
  // The back end's own account of the last failure, where it keeps one.
  std::function<std::wstring(const HttpClient&)> statusText;
};

const std::vector<BackEnd>& BackEnds() {
  static const std::vector<BackEnd> backEnds = {
      {"curl", [] { return std::make_unique<QORHttpClientLib::CurlHttpClient>(); }, 123,
       [](const HttpClient&) { return std::wstring(); }},
      {"WinHTTP", [] { return std::make_unique<QORHttpClientLib::WinHttpClient>(); }, 105,
       [](const HttpClient& c) {
         return static_cast<const QORHttpClientLib::WinHttpClient&>(c).GetStatusText();
       }},
      {"WinINet", [] { return std::make_unique<QORHttpClientLib::WinINetHttpClient>(); }, 105,
       [](const HttpClient& c) {
         return static_cast<const QORHttpClientLib::WinINetHttpClient&>(c).GetStatusText();
       }},
  };
  return backEnds;
}

class TransferBoundsTest : public ::testing::Test {
 protected:
  static std::unique_ptr<HttpClient> Make(const BackEnd& backEnd) {
    auto client = backEnd.make();
    client->QueryContentType = L"application/timestamp-query";
    client->Timeout = kBound;
    return client;
  }

  static inline const int kBound = mrvtest::Scaled(3);
};

TEST_F(TransferBoundsTest, ContentLengthAboveTheCapIsRefusedWhenTheHeadersArrive) {
  for (const BackEnd& backEnd : BackEnds()) {
    for (const std::string& path : {kTenGiB, kJustOverTheCap}) {
      SCOPED_TRACE(std::string(backEnd.name) + " " + path);
      auto client = Make(backEnd);
      const Outcome announced = Timed(*client, path);
      const std::wstring announcedStatus = backEnd.statusText(*client);
      EXPECT_EQ(announced.code, 105);
      EXPECT_LT(announced.seconds, kBound / 2.0) << "refused at once, not at the bound";
      // The same code and message as a body that runs into the cap.
      const Outcome body = Timed(*client, kChunkedOverTheCap);
      EXPECT_EQ(announced.code, body.code);
      EXPECT_EQ(announced.message, body.message);
      const std::wstring bodyStatus = backEnd.statusText(*client);
      const std::wstring capText = L"reply larger than " + std::to_wstring(kCap);
      EXPECT_EQ(announcedStatus.find(capText) != std::wstring::npos,
                bodyStatus.find(capText) != std::wstring::npos);
    }
  }
}

TEST_F(TransferBoundsTest, MovingTricklesEndAtTheWholeExchangeBound) {
  for (const BackEnd& backEnd : BackEnds()) {
    // A Content-Length of the cap itself is taken: the reply trickles on to the bound.
    for (const std::string& path : {kChunked, kAtTheCap}) {
      SCOPED_TRACE(std::string(backEnd.name) + " " + path);
      auto client = Make(backEnd);
      const Outcome outcome = Timed(*client, path);
      EXPECT_EQ(outcome.code, backEnd.timeoutCode);
      EXPECT_GE(outcome.seconds, kBound - 0.5);
      EXPECT_LT(outcome.seconds, kBound + mrvtest::Scaled(3));
    }
  }
}

TEST_F(TransferBoundsTest, ABoundCountsFromTheConnection) {
  // The peer waits before it answers at all: connecting and waiting fall under the bound.
  for (const BackEnd& backEnd : BackEnds()) {
    SCOPED_TRACE(backEnd.name);
    auto client = Make(backEnd);
    const Outcome outcome = Timed(*client, "/x?stall=" + std::to_string(kBound - 1) + "&" + kTrickle);
    EXPECT_EQ(outcome.code, backEnd.timeoutCode);
    EXPECT_LT(outcome.seconds, kBound + mrvtest::Scaled(3));
  }
}

TEST_F(TransferBoundsTest, EveryBackEndStartsWithTheLibrarysBound) {
  for (const BackEnd& backEnd : BackEnds()) {
    auto client = backEnd.make();
    EXPECT_EQ(client->Timeout, 0) << backEnd.name << ": 0 stands for the library's bound";
    client->Timeout = 9;
    client->Reset();
    EXPECT_EQ(client->Timeout, 0) << backEnd.name;
  }
  // 0 and below stand for the library's bound, the 300 seconds the headers and the README
  // name (tests/api/exchange_bounds_test.cpp shows every back end ending there); a caller's
  // own bound holds, longer ones too.
  EXPECT_EQ(QORHttpClientLib::TotalTimeoutFor(0), 300);
  EXPECT_EQ(QORHttpClientLib::TotalTimeoutFor(-1), 300);
  EXPECT_EQ(QORHttpClientLib::TotalTimeoutFor(900), 900);
  EXPECT_EQ(QORHttpClientLib::TotalTimeoutFor(7), 7);
}

}  // namespace
