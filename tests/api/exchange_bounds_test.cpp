// The HTTP bounds the public headers name, held from outside: a host's exchange with a peer
// that trickles ends at the whole-exchange bound of 300 seconds on every transport kind of the
// first family and in the extended family's download and upload; one with a peer that answers
// nothing ends after 180 seconds under one byte a second (60 for a download or an upload). A
// reply whose Content-Length is the body cap itself is taken (it trickles on to the bound); one
// byte more is refused when the headers arrive. The host runs under faketime with its clock
// sped up, so that 300 of its seconds pass in a few real ones.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "tests/api/ApiTestSupport.h"
#include "tests/peers/PeerProcess.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"
#include "tests/support/Sanitizer.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Tools.h"

namespace {

// The figures of MorvaneExt.h and Mrvx.h.
constexpr double kWholeExchangeSeconds = 300;
constexpr double kTimeStampStallSeconds = 180;  // under one byte a second
constexpr double kTransferStallSeconds = 60;
constexpr std::uint64_t kTimeStampCap = 16777216;
constexpr std::uint64_t kTransferCap = 268435456;
constexpr std::uint32_t kCurlTimedOut = 0x8787007B;  // libcurl kinds
constexpr std::uint32_t kHttpFailed = 0x87870069;    // the other kinds, and a reply over its cap
constexpr std::uint32_t kMrvxHttp = 0x87820012;

// A row's host runs its clock so much faster that its bound passes in 3 real seconds (15
// under the sanitizers), and a real second (5) is its slack: a third of the bound. A refusal
// must come within the shortest bound.
int SpeedFor(double bound) {
  const double span = bound > 0 ? bound : kTransferStallSeconds;
  return std::max(1, static_cast<int>(span / 3) / mrvtest::TimeScale());
}

// The peer sends five bytes a second of the host's clock, in 20 pieces a real second: never a
// stall, never the whole body.
std::string Trickle(int speed) {
  return "size=30000&trickle=0.05&piece=" + std::to_string((5 * speed + 19) / 20);
}

struct Row {
  std::string name;
  double bound;                        // where the exchange ends; 0: refused when the headers arrive
  std::vector<std::string> arguments;  // the host's
  std::uint32_t code;
  int speed = SpeedFor(bound);
};

// Starts the row's host under faketime.
mrvtest::PipedProgram StartSpedUp(const Row& row) {
  // faketime's library is loaded before the sanitizer's runtime.
  std::string asan = "verify_asan_link_order=0";
  if (const char* options = std::getenv("ASAN_OPTIONS")) asan = std::string(options) + ":" + asan;
  std::vector<std::string> argv = {"env",
                                   "ASAN_OPTIONS=" + asan,
                                   "faketime",
                                   "-f",
                                   "+0 x" + std::to_string(row.speed),
                                   EXCHANGE_BOUND_HOST};
  argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
  return mrvtest::StartPiped(argv);
}

TEST(ExchangeBounds, ExchangesEndAtTheDocumentedBoundsAndCaps) {
  MRV_REQUIRE_TOOL("faketime");
  MRV_REQUIRE_TOOL("tinyproxy");
  mrvtest::HttpPeer peer;
  const mrvtest::TinyProxy proxy("proxyuser", "proxypass");
  const mrvtest::ScratchDir work("mrv-bounds");
  {
    std::FILE* file = std::fopen(work.Path("signer.p12.b64").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const std::string text = apitest::Base64OfFile("ee-rsa.p12");
    std::fputs(text.c_str(), file);
    std::fclose(file);
  }
  // What a peer answers: a Content-Length, then a trickle at the row's speed; or nothing.
  const auto announcing = [](std::uint64_t length, double bound) {
    return "length=" + std::to_string(length) + "&" + Trickle(SpeedFor(bound));
  };
  const std::string silent = "stall=100000";

  std::vector<Row> rows;
  for (int kind = 1; kind <= 8; ++kind) {
    const auto signing = [&](const std::string& query) {
      return std::vector<std::string>{"tsa",           std::to_string(kind), peer.Url("/tsa?" + query),
                                      proxy.Address(), work.Path(),          "test1234"};
    };
    const std::string name = "kind " + std::to_string(kind);
    const std::uint32_t timedOut = kind <= 2 ? kCurlTimedOut : kHttpFailed;
    rows.push_back({name + ", the cap announced", kWholeExchangeSeconds,
                    signing(announcing(kTimeStampCap, kWholeExchangeSeconds)), timedOut});
    rows.push_back({name + ", one byte over", 0, signing(announcing(kTimeStampCap + 1, 0)), kHttpFailed});
    rows.push_back({name + ", no answer", kTimeStampStallSeconds, signing(silent), timedOut});
  }
  const std::string small = peer.Url("/x?size=10");
  for (const auto& [name, bound, query] : {std::tuple{"the cap announced", kWholeExchangeSeconds,
                                                      announcing(kTransferCap, kWholeExchangeSeconds)},
                                           std::tuple{"one byte over", 0.0, announcing(kTransferCap + 1, 0)},
                                           std::tuple{"no answer", kTransferStallSeconds, silent}}) {
    const std::string url = peer.Url("/x?" + query);
    rows.push_back({std::string("download, ") + name, bound, {"download", url}, kMrvxHttp});
    rows.push_back({std::string("upload, ") + name, bound, {"upload", small, url}, kMrvxHttp});
  }

  // Together, each row taking seconds of real time; the exchanges start once every host has
  // done its start-up work, which would otherwise slow the others' clocks.
  std::vector<mrvtest::PipedProgram> hosts;
  for (const Row& row : rows) hosts.push_back(StartSpedUp(row));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ASSERT_GT(hosts[i].pid, 0) << rows[i].name;
    EXPECT_EQ(mrvtest::ReadLine(hosts[i].output), "ready") << rows[i].name;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(mrvtest::WriteInput(hosts[i], "go\n"), "") << rows[i].name;
    ::close(hosts[i].input);
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    const std::string line = mrvtest::ReadLine(hosts[i].output);
    ::close(hosts[i].output);
    EXPECT_EQ(mrvtest::WaitForExit(hosts[i].pid), 0);
    unsigned long code = 0;
    double seconds = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "code=0x%lx seconds=%lf", &code, &seconds), 2) << line;
    EXPECT_EQ(code, row.code) << std::hex << code;
    if (row.bound > 0) {
      EXPECT_GE(seconds, row.bound - 0.5);
      EXPECT_LT(seconds, row.bound + row.speed * mrvtest::Scaled(1));
    } else {
      EXPECT_LT(seconds, kTransferStallSeconds) << "refused when the headers arrive";
    }
  }
}

}  // namespace
