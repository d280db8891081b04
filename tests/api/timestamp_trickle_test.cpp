// CAdES-T signing against a time-stamp authority that answers at 2 bytes a second, over
// every transport kind: the call returns the HTTP family's code, at once for a reply that
// announces 10 GiB, at the whole-exchange bound (lowered here) for a chunked one. A reply
// over the 16 MiB cap gives 0x87870069 on every kind; one of the cap itself is taken.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "api/LibraryContext.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/peers/PeerProcess.h"
#include "tests/support/Sanitizer.h"

namespace {

using namespace apitest;

constexpr std::int32_t kReplyRefused = MRV_FAMILY_HTTP | 105;
constexpr std::int32_t kTimedOut = MRV_FAMILY_HTTP | 123;

class TimeStampTrickleTest : public TsaPeerTest {
 protected:
  // Signs CAdES-T through the transport kind with the authority's knobs; the seconds it took.
  double Sign(std::int32_t transportKind, const std::string& query, std::int32_t* code) {
    url_ = Wide(tsa_->Url("/tsa?" + query));
    options_.url = url_.c_str();
    options_.transportKind = transportKind;
    EXPECT_EQ(MrvSetTimeStampOptions(&options_), MRV_OK);
    MrvApi::MrvLibraryContext::Instance().GetTimeStampBundle()->http->Timeout = kBound;
    char* out = nullptr;
    const auto start = std::chrono::steady_clock::now();
    *code = MrvSignCadesDetached(MRV_PROFILE_CADES_T, rsa_.get(), rsaPem_.c_str(), content64_.c_str(), &out);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(out, nullptr);
    MrvFreeBuffer(out);
    return seconds;
  }

  const int kBound = mrvtest::Scaled(3);
  Store rsa_ = OpenPkcs12("ee-rsa.p12");
  std::string rsaPem_ = FixtureText("ee-rsa.pem");
  std::string content64_ = Base64Of(std::vector<std::uint8_t>(2000, 0x41));
};

struct Transport {
  std::int32_t kind;
  std::int32_t timeoutCode;
};
const Transport kTransports[] = {
    {MRV_TRANSPORT_CURL, kTimedOut},
    {MRV_TRANSPORT_WININET_DIRECT, kReplyRefused},
    {MRV_TRANSPORT_WINHTTP_NO_PROXY, kReplyRefused},
};

TEST_F(TimeStampTrickleTest, TenGiBReplyIsRefusedAtOnce) {
  for (const Transport& transport : kTransports) {
    SCOPED_TRACE(transport.kind);
    std::int32_t code = 0;
    const double seconds = Sign(transport.kind, "length=10737418240&size=600&trickle=0.5", &code);
    EXPECT_EQ(code, kReplyRefused);
    EXPECT_LT(seconds, kBound / 2.0);
  }
}

TEST_F(TimeStampTrickleTest, RepliesOverTheCapGiveTheHttpCode) {
  constexpr std::size_t kCap = std::size_t{16} << 20;
  const std::string over = std::to_string(kCap + 1);
  for (const Transport& transport : kTransports) {
    SCOPED_TRACE(transport.kind);
    for (const std::string& query :
         {"length=" + over + "&size=600&trickle=0.5", "size=" + over, "chunked=1&size=" + over}) {
      std::int32_t code = 0;
      Sign(transport.kind, query, &code);
      EXPECT_EQ(code, kReplyRefused) << query;
    }
    // The cap itself reaches the time-stamp reader, which finds no response in it.
    std::int32_t code = 0;
    Sign(transport.kind, "size=" + std::to_string(kCap), &code);
    EXPECT_NE(code, MRV_OK);
    EXPECT_NE(code & MRV_FAMILY_MASK, MRV_FAMILY_HTTP) << std::hex << code;
  }
}

TEST_F(TimeStampTrickleTest, ChunkedTrickleEndsAtTheWholeBound) {
  for (const Transport& transport : kTransports) {
    SCOPED_TRACE(transport.kind);
    std::int32_t code = 0;
    const double seconds = Sign(transport.kind, "chunked=1&size=600&trickle=0.5", &code);
    EXPECT_EQ(code, transport.timeoutCode);
    EXPECT_GE(seconds, kBound - 0.5);
    EXPECT_LT(seconds, kBound + mrvtest::Scaled(3));
  }
}

}  // namespace
