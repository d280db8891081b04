// The extended family's transfers against a peer that trickles: a Content-Length above the
// cap is refused when the headers arrive, anything else moving slowly ends at the
// whole-exchange bound. Over the exports: MRVX_E_HTTP for downloads and uploads over their
// 256 MiB cap, the first family's code for a time-stamp reply over its 16 MiB cap.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "Mrvx.h"
#include "extapi/CurlHttpClient.h"
#include "extapi/HttpException.h"
#include "tests/extapi/ExtapiTestSupport.h"
#include "tests/extapi_transfer/TransferTestSupport.h"
#include "tests/peers/PeerProcess.h"
#include "tests/peers/ScriptedPeer.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Sanitizer.h"

namespace {

using QORHttp::CurlHttpClient;
using QORHttp::HttpException;
using transfertest::Wide;

constexpr std::int32_t kHttpFailed = static_cast<std::int32_t>(0x87820012u);
// The reply body cap of downloads and uploads that Mrvx.h names: 256 MiB.
constexpr std::size_t kCap = 268435456;
constexpr const char* kTrickle = "size=600&trickle=0.5";  // 2 bytes a second, 300 s at most

mrvtest::HttpPeer& Peer() {
  static mrvtest::HttpPeer peer;
  return peer;
}

std::string Url(const std::string& path) { return Peer().Url(path); }

struct Outcome {
  int code = 0;
  std::wstring message;
  double seconds = 0;
};

template <typename Call>
Outcome Timed(Call call) {
  Outcome outcome;
  const auto start = std::chrono::steady_clock::now();
  try {
    call();
  } catch (const HttpException& e) {
    outcome.code = e.GetCode();
    outcome.message = e.GetMessage();
  }
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return outcome;
}

const int kBound = mrvtest::Scaled(3);

TEST(TransferBounds, ContentLengthAboveTheCapIsRefusedAsAnOversizeBody) {
  CurlHttpClient client;
  client.timeout = kBound;
  const std::string justOverTheCap = std::to_string(kCap + 1);
  for (const std::string& length : {std::string("10737418240"), justOverTheCap}) {
    SCOPED_TRACE(length);
    const Outcome over = Timed([&] { client.Get(Wide(Url("/x?length=" + length + "&" + kTrickle))); });
    EXPECT_EQ(over.code, HttpException::kOutOfBounds);
    EXPECT_EQ(over.message, L"Reply body too large");
    EXPECT_LT(over.seconds, kBound / 2.0) << "refused when the headers arrive";
  }

  // One byte over a lowered cap: announced, or only found in the body.
  client.maxResponseSize = 1000;
  const Outcome announced = Timed([&] { client.Get(Wide(Url(std::string("/x?length=1001&") + kTrickle))); });
  const Outcome body = Timed([&] { client.Get(Wide(Url("/x?chunked=1&size=1001"))); });
  EXPECT_EQ(announced.code, HttpException::kOutOfBounds);
  EXPECT_LT(announced.seconds, kBound / 2.0);
  EXPECT_EQ(announced.code, body.code);
  EXPECT_EQ(announced.message, body.message);
  EXPECT_EQ(client.Get(Wide(Url("/x?length=1000&size=1000"))).body.size(), 1000u) << "the cap itself is fine";
}

TEST(TransferBounds, MovingTricklesEndAtTheWholeBound) {
  // A Content-Length of the cap itself is taken: the reply trickles on to the bound.
  const std::string atTheCap = "/x?length=" + std::to_string(kCap) + "&" + kTrickle;
  for (const std::string& path : {std::string("/x?chunked=1&") + kTrickle, atTheCap}) {
    SCOPED_TRACE(path);
    // The download and upload start from a reset client, whose bound is the library's 300
    // seconds: the client under them is given a short one here.
    CurlHttpClient client;
    client.timeout = kBound;
    const Outcome outcome = Timed([&] { client.Get(Wide(Url(path))); });
    EXPECT_EQ(outcome.code, HttpException::kTimeout);
    EXPECT_GE(outcome.seconds, kBound - 0.5);
    EXPECT_LT(outcome.seconds, kBound + mrvtest::Scaled(3));
  }
}

TEST(TransferBounds, TransferExportsRefuseRepliesOverTheCap) {
  // A stored content to upload.
  char* id = nullptr;
  std::int32_t status = -1;
  char* response = nullptr;
  ASSERT_EQ(MrvxContentDownload(Url("/x?size=10").c_str(), &id, &status, &response), 0);
  const std::string stored = extapitest::Take(id);
  MrvxFreeBuffer(response);

  const std::string justOverTheCap = std::to_string(kCap + 1);
  for (const std::string& length : {std::string("10737418240"), justOverTheCap}) {
    SCOPED_TRACE(length);
    const std::string url = Url("/x?length=" + length + "&" + kTrickle);
    id = nullptr;
    response = nullptr;
    const Outcome download =
        Timed([&] { EXPECT_EQ(MrvxContentDownload(url.c_str(), &id, &status, &response), kHttpFailed); });
    EXPECT_LT(download.seconds, kBound / 2.0) << "refused when the headers arrive";
    EXPECT_EQ(id, nullptr) << "nothing stored";
    const Outcome upload = Timed(
        [&] { EXPECT_EQ(MrvxContentUpload(stored.c_str(), url.c_str(), &status, &response), kHttpFailed); });
    EXPECT_LT(upload.seconds, kBound / 2.0) << "refused when the headers arrive";
    EXPECT_EQ(response, nullptr);
    MrvxFreeBuffer(id);
    MrvxFreeBuffer(response);
  }
}

// Reply headers of `total` bytes, as Mrvx.h counts them: each line with its CRLF, the empty
// line that ends them, and an interim reply's lines before them. Filler lines stay under
// libcurl's limit of 100 KiB for one line.
std::string HeadersOf(std::size_t total, const std::string& interim) {
  std::string headers = interim + "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n";
  const std::size_t fill = total - headers.size() - 2;
  const std::size_t lines = (fill + 64 * 1024 - 1) / (64 * 1024);
  for (std::size_t i = 0; i < lines; ++i) {
    const std::string name = "X-Fill-" + std::to_string(i) + ": ";
    const std::size_t size = fill / lines + (i < fill % lines ? 1 : 0);
    headers += name + std::string(size - name.size() - 2, 'h') + "\r\n";
  }
  return headers + "\r\n";
}

// The headers of a download's or an upload's reply come to 256 KiB at most: the cap itself is
// taken and handed back whole, one byte more is refused.
TEST(TransferBounds, ReplyHeadersAreCappedAt256KiB) {
  constexpr std::size_t kCap = 262144;  // Mrvx.h
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  struct Case {
    const char* path;
    std::size_t total;
    std::string interim;
  };
  const Case cases[] = {
      {"/at-the-cap", kCap, ""},
      {"/one-over", kCap + 1, ""},
      {"/at-the-cap-with-interim", kCap, interim},
      {"/one-over-with-interim", kCap + 1, interim},
  };
  nlohmann::json script = {{"/small", {{"body", "stored"}}}};
  for (const Case& c : cases) {
    const std::string headers = HeadersOf(c.total, c.interim);
    ASSERT_EQ(headers.size(), c.total);
    script[c.path] = {{"raw_b64", mrvtest::ToBase64(headers + "ok")}};
  }
  const mrvtest::ScriptedPeer peer(script);
  char* id = nullptr;
  char* response = nullptr;
  std::int32_t status = -1;
  ASSERT_EQ(MrvxContentDownload(peer.Url("/small").c_str(), &id, &status, &response), 0);
  const std::string stored = extapitest::Take(id);
  MrvxFreeBuffer(response);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const bool taken = c.total <= kCap;
    const std::string headers = HeadersOf(c.total, c.interim);
    id = nullptr;
    response = nullptr;
    status = -1;
    EXPECT_EQ(MrvxContentDownload(peer.Url(c.path).c_str(), &id, &status, &response),
              taken ? 0 : kHttpFailed);
    EXPECT_EQ(id != nullptr, taken) << "stored";
    EXPECT_EQ(extapitest::Take(response), taken ? headers : "");
    MrvxFreeBuffer(id);

    response = nullptr;
    EXPECT_EQ(MrvxContentUpload(stored.c_str(), peer.Url(c.path).c_str(), &status, &response),
              taken ? 0 : kHttpFailed);
    EXPECT_EQ(extapitest::Take(response), taken ? headers + "ok" : "");
  }
}

// Time stamps travel by the first family's client: its cap and its code, passed through.
TEST(TransferBounds, ATimeStampReplyOverItsCapGivesTheFirstFamilysCode) {
  extapitest::ExtWorld world;
  struct Finalize {
    ~Finalize() { MrvxFinalizeLibrary(); }
  } finalize;
  world.Initialize();
  world.InstallInMy("ee-rsa");
  std::int32_t count = 0;
  ASSERT_EQ(MrvxCertificateLoadUserKeyStore(0, &count, 0), 0);
  ASSERT_EQ(count, 1);
  mrvtest::HttpPeer tsa({"--tsa-config", mrvtest::FixturePath("tsa.cnf")});
  const std::string content = extapitest::Base64Of("content to sign");
  for (const std::string& query : {"length=" + std::to_string((std::size_t{16} << 20) + 1) + "&" + kTrickle,
                                   "size=" + std::to_string((std::size_t{16} << 20) + 1)}) {
    SCOPED_TRACE(query);
    ASSERT_EQ(MrvxTimeStampOptionsSetUrl(tsa.Url("/tsa?" + query).c_str()), 0);
    char* out = nullptr;
    EXPECT_EQ(MrvxCadesSign(content.c_str(), 1, &out), static_cast<std::int32_t>(0x87870069u));
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(MrvxTimeStampOptionsReset(), 0);
}

}  // namespace
