// CAdES-T signing against a time-stamp authority that answers at 2 bytes a second, over
// every transport kind: the call returns the HTTP family's code, at once for a reply that
// announces 10 GiB, at the whole-exchange bound (lowered here) for a chunked one.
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
