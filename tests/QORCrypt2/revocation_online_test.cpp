// Revocation data from online sources during path validation: which question each
// setting asks, which answer is used, and what the chain does when a source fails.
#include <gtest/gtest.h>

#include <stdexcept>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/x509/X509Chain.h"
#include "QOROcsp2/src/OcspException.h"
#include "QORTsp2/src/TspException.h"
#include "chain_support.h"
#include "httpclient/HttpClientException.h"
#include "httpclient/QORHttpClientException.h"
#include "revocation_clients.h"

using namespace QORCrypt2Lib;
using chaintest::Utc;

namespace {

enum class Used { None, Crl, Ocsp };

struct OnlineCase {
  const char* name;
  std::int32_t mode;
  bool preferCrl;
  bool checkThisUpdate;
  bool forceAfterTime;
  bool noCheckTime;
  const char* verifyTime;
  const char* now;         // the validation clock, null: the real one
  const char* crlCurrent;  // GetCrl's answer
  const char* crlAfter;    // GetCrlAfterTime's and GetLatestCrl's answer
  const char* ocsp;        // the OCSP client's answer
  const char* crlCalls;    // questions the CRL client gets
  const char* ocspCalls;   // questions the OCSP client gets
  Used used;               // the end certificate's revocation data
  int code;                // 0: the path is accepted
};

void PrintTo(const OnlineCase& c, std::ostream* os) { *os << c.name; }

// A response, when there is one, is what the element is judged by (the element may hold
// the CRL that OpenSSL's run used beside it).
void ExpectUsed(const X509ChainElement& element, Used used) {
  EXPECT_EQ(element.GetOcspResponse() != nullptr, used == Used::Ocsp);
  if (used == Used::Crl) {
    EXPECT_NE(element.GetCrl().GetX509Crl(), nullptr);
  }
}

// The chain test PKI: ee-good under int; int-crl is current from 2025-01-01 to 2049,
// int-crl-expired from 2025-01-01 to 2025-02-01; ocsp-good was produced when the PKI
// was made (after every verify time below).
const OnlineCase kCases[] = {
    // Both sources, PreferCrl: a CRL still current at the check time spares the OCSP question.
    {"prefer_crl_fresh", revOcspOrCrl, true, false, false, false, "20250301000000Z", nullptr, "int-crl.pem",
     nullptr, "ocsp-good.der", "GetCrl", "", Used::Crl, 0},
    // A stale one asks for confirmation, and the confirmed response is used.
    {"prefer_crl_stale", revOcspOrCrl, true, false, false, false, "20250301000000Z", nullptr,
     "int-crl-expired.pem", nullptr, "ocsp-good.der", "GetCrl", "GetOcspResponse", Used::Ocsp, 0},
    {"prefer_crl_none", revOcspOrCrl, true, false, false, false, "20250301000000Z", nullptr, nullptr, nullptr,
     "ocsp-good.der", "GetCrl", "GetOcspResponse", Used::Ocsp, 0},
    // Without PreferCrl a CRL from GetCrl always asks for confirmation.
    {"current_crl_confirmed", revOcspOrCrl, false, false, false, false, "20250301000000Z", nullptr,
     "int-crl.pem", nullptr, "ocsp-good.der", "GetCrl", "GetOcspResponse", Used::Ocsp, 0},
    {"both_failing", revOcspOrCrl, false, false, false, false, "20250301000000Z", nullptr, nullptr, nullptr,
     nullptr, "GetCrl", "GetOcspResponse", Used::None, 147},
    // Data issued after the check time: asked for with CheckRevocationThisUpdate, with
    // ForceGetCrlAfterTimeUsage, and for a certificate expired by now.
    {"check_this_update", revCrl, false, true, false, false, "20241201000000Z", nullptr, nullptr,
     "int-crl.pem", nullptr, "GetCrlAfterTime", "", Used::Crl, 0},
    {"force_after_time", revCrl, false, false, true, false, "20250301000000Z", nullptr, nullptr,
     "int-crl.pem", nullptr, "GetCrlAfterTime", "", Used::Crl, 0},
    {"force_latest_without_time_checks", revCrl, false, false, true, true, "20250301000000Z", nullptr,
     nullptr, "int-crl.pem", nullptr, "GetLatestCrl", "", Used::Crl, 0},
    {"expired_by_now", revCrl, false, false, false, false, "20250301000000Z", "20500601000000Z", nullptr,
     "int-crl.pem", nullptr, "GetCrlAfterTime", "", Used::Crl, 0},
    {"after_time_none", revCrl, false, false, true, false, "20250301000000Z", nullptr, "int-crl.pem", nullptr,
     nullptr, "GetCrlAfterTime", "", Used::None, 147},
    // Both sources after time: no confirmation, and the response is newer than the CRL,
    // so the CRL is used; when only GetCrl answers, that counts as a confirmation request.
    {"after_time_both", revOcspOrCrl, false, false, true, false, "20250301000000Z", nullptr, nullptr,
     "int-crl.pem", "ocsp-good.der", "GetCrlAfterTime", "GetOcspResponseAfterTime", Used::Crl, 0},
    {"after_time_falls_back_to_current", revOcspOrCrl, false, false, true, false, "20250301000000Z", nullptr,
     "int-crl.pem", nullptr, "ocsp-good.der", "GetCrlAfterTime GetCrl", "GetOcspResponseAfterTime",
     Used::Ocsp, 0},
    // OCSP only.
    {"ocsp_current", revOcsp, false, false, false, false, "20250301000000Z", nullptr, nullptr, nullptr,
     "ocsp-good.der", "", "GetOcspResponse", Used::Ocsp, 0},
    {"ocsp_after_time", revOcsp, false, true, false, false, "20250301000000Z", nullptr, nullptr, nullptr,
     "ocsp-good.der", "", "GetOcspResponseAfterTime", Used::Ocsp, 0},
    {"ocsp_latest", revOcsp, false, false, true, true, "20250301000000Z", nullptr, nullptr, nullptr,
     "ocsp-good.der", "", "GetLatestOcspResponse", Used::Ocsp, 0},
    {"ocsp_none", revOcsp, false, false, false, false, "20250301000000Z", nullptr, nullptr, nullptr, nullptr,
     "", "GetOcspResponse", Used::None, 147},
};

// The end certificate's revocation data from both online sources; the stores supply the
// intermediate and no revocation data.
struct Online {
  Online(std::unique_ptr<X509MemoryStore> trusted, std::unique_ptr<X509MemoryStore> untrusted)
      : trust(std::move(trusted)), extra(std::move(untrusted)) {
    policy.ChainBuildMode = X509ChainPolicy::cptChainBuildOnline | 4;
    policy.RevocationOption = revOptionEndCertificate;
    policy.TrustStore = trust.get();
    policy.ExtraStore = extra.get();
    policy.CrlClient = &crlClient;
    policy.OcspClient = &ocspClient;
  }
  Online() : Online(chaintest::StoreOf({"root.pem"}), chaintest::StoreOf({"int.pem"})) {}
  Online(const Online&) = delete;
  Online& operator=(const Online&) = delete;

  std::unique_ptr<X509MemoryStore> trust;
  std::unique_ptr<X509MemoryStore> extra;
  chaintest::TestCrlClient crlClient;
  chaintest::TestOcspClient ocspClient;
  X509ChainPolicy policy;
};

class OnlineSources : public testing::TestWithParam<OnlineCase>, protected Online {};

TEST_P(OnlineSources, AsksAndUses) {
  const OnlineCase& c = GetParam();
  policy.RevocationMode = c.mode;
  policy.PreferCrl = c.preferCrl;
  policy.CheckRevocationThisUpdate = c.checkThisUpdate;
  policy.ForceGetCrlAfterTimeUsage = c.forceAfterTime;
  policy.NoCheckTimeValidity = c.noCheckTime;
  if (c.crlCurrent != nullptr) crlClient.current = chaintest::LoadCrl(c.crlCurrent);
  if (c.crlAfter != nullptr) crlClient.after = crlClient.latest = chaintest::LoadCrl(c.crlAfter);
  if (c.ocsp != nullptr) ocspClient.response = chaintest::LoadOcsp(c.ocsp);
  std::optional<chaintest::FixedClock> clock;
  if (c.now != nullptr) clock.emplace(Utc(c.now));

  X509Chain chain(&policy);
  EXPECT_EQ(chaintest::ErrorCode([&] { chain.Build(chaintest::LoadCert("ee-good.pem"), Utc(c.verifyTime)); }),
            c.code);
  EXPECT_EQ(crlClient.calls, c.crlCalls);
  EXPECT_EQ(ocspClient.calls, c.ocspCalls);
  if (c.code != 0) return;
  ASSERT_EQ(chain.GetElements().size(), 3u);
  ExpectUsed(chain.GetElements()[0], c.used);
  // Option 1: nothing for the intermediate.
  EXPECT_EQ(chain.GetElements()[1].GetCrl().GetX509Crl(), nullptr);
  EXPECT_EQ(chain.GetElements()[1].GetOcspResponse(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, OnlineSources, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<OnlineCase>& info) {
                           return std::string(info.param.name);
                         });

class OnlineSourceTimes : public testing::Test, protected Online {};

TEST_F(OnlineSourceTimes, CrlIsAskedForWithTheCautionPeriodAndOcspWithout) {
  policy.RevocationMode = revOcspOrCrl;
  policy.ForceGetCrlAfterTimeUsage = true;
  policy.DefaultCautionPeriod.Hours = 2;
  ocspClient.response = chaintest::LoadOcsp("ocsp-good.der");
  X509Chain chain(&policy);
  chain.Build(chaintest::LoadCert("ee-good.pem"), Utc("20250301000000Z"));
  EXPECT_EQ(crlClient.calls, "GetCrlAfterTime GetCrl");
  EXPECT_EQ(crlClient.askedTime, Utc("20250301020000Z"));
  EXPECT_EQ(ocspClient.askedTime, Utc("20250301000000Z"));
}

// A failing OCSP client counts as "no response" for the three kinds a client may raise;
// any other exception is no answer of the client's and passes on.
struct FailureCase {
  const char* name;
  std::function<void()> raise;
  const wchar_t* record;  // the Error record; null: the exception passes on
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

const FailureCase kFailures[] = {
    {"ocsp", [] { QOROcsp2Lib::ThrowOcspException(118, L""); },
     L"FindRevocationElements: Error while obtaining OCSP response (OcspException caught: ErrorNumber = 118, "
     L"Description = Response verification error., Message = <no message>)."},
    {"http", [] { QORHttpClientLib::ThrowHttpClientException(123, L"no answer"); },
     L"FindRevocationElements: Error while obtaining OCSP response (HttpException caught: ErrorNumber = 123, "
     L"Description = Communication timeout expired., Message = no answer)."},
    {"crypt", [] { ThrowCryptException(501, L"down"); },
     L"FindRevocationElements: Error while obtaining OCSP response (CryptException caught: ErrorNumber = "
     L"501, "
     L"Description = CRL service unavailable., Message = down)."},
    // The HTTP library's Base64 exception is a different class, whatever its name says.
    {"http_base64", [] { QORHttpClientLib::ThrowQORHttpClientException(106, L""); }, nullptr},
    {"tsp", [] { QORTsp2Lib::ThrowTspException(105, L""); }, nullptr},
    {"standard", [] { throw std::runtime_error("socket"); }, nullptr},
};

class OcspClientFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(OcspClientFailure, LoggedAsNoResponseOrPassedOn) {
  const FailureCase& c = GetParam();
  Online online;
  online.policy.RevocationMode = revOcsp;
  chaintest::TestOcspClient& client = online.ocspClient;
  client.fail = c.raise;
  chaintest::RecordedLog log;
  X509Chain chain(&online.policy);
  const X509Certificate good = chaintest::LoadCert("ee-good.pem");
  if (c.record != nullptr) {
    try {
      chain.Build(good, Utc("20250301000000Z"));
      FAIL() << "accepted without a response";
    } catch (const CryptException& e) {
      EXPECT_EQ(e.GetErrorNumber(), 147);
      EXPECT_EQ(e.GetMessage(), L"RevocationMode == revOcsp && pCurrOcsp == NULL");
    }
    EXPECT_TRUE(log.Contains(c.record)) << log.All();
  } else {
    bool passed = false;
    try {
      chain.Build(good, Utc("20250301000000Z"));
    } catch (const CryptException&) {
    } catch (...) {
      passed = true;
    }
    EXPECT_TRUE(passed) << "swallowed or turned into a CryptException";
  }
  // The stores were lent for the question and taken back, also after the failure.
  EXPECT_EQ(client.trustWhenAsked, online.trust.get());
  EXPECT_EQ(client.extraWhenAsked, online.extra.get());
  EXPECT_EQ(client.GetTrustStore(), nullptr);
  EXPECT_EQ(client.GetExtraStore(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Kinds, OcspClientFailure, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(OnlineSourceTimes, OcspFailureFallsBackToTheCrlAndCrlFailurePassesOn) {
  crlClient.current = chaintest::LoadCrl("int-crl.pem");
  ocspClient.fail = [] { QORHttpClientLib::ThrowHttpClientException(120, L""); };
  policy.RevocationMode = revOcspOrCrl;
  X509Chain chain(&policy);
  chain.Build(chaintest::LoadCert("ee-good.pem"), Utc("20250301000000Z"));
  EXPECT_NE(chain.GetElements()[0].GetCrl().GetX509Crl(), nullptr);
  EXPECT_EQ(chain.GetElements()[0].GetOcspResponse(), nullptr);

  // The chain does not catch what the CRL source throws.
  crlClient.fail = [] { ThrowCryptException(503, L""); };
  X509Chain failing(&policy);
  EXPECT_CRYPT_CODE(failing.Build(chaintest::LoadCert("ee-good.pem"), Utc("20250301000000Z")), 503);
}

// Both found, and the response says "unknown" for the end certificate: the CRL is used
// even though a response would otherwise win (shared test PKI, the revoked CA's end
// certificate before that CA's revocation).
TEST(OnlineSourceChoice, UnknownStatusLeavesTheCrl) {
  const struct {
    const char* response;
    Used used;
  } cases[] = {{"ocsp-ee-rvk-unknown.der", Used::Crl}, {"ocsp-ee-rvk.der", Used::Ocsp}};
  for (const auto& c : cases) {
    Online online(chaintest::FixtureStoreOf({"root.pem"}), chaintest::FixtureStoreOf({"int-rvk.pem"}));
    online.crlClient.current = chaintest::LoadFixtureCrl("int-rvk-crl.pem");
    online.ocspClient.response = chaintest::LoadFixtureOcsp(c.response);
    online.policy.RevocationMode = revOcspOrCrl;
    X509Chain chain(&online.policy);
    chain.Build(chaintest::LoadFixtureCert("ee-rvk.pem"), Utc("20250105000000Z"));
    SCOPED_TRACE(c.response);
    ExpectUsed(chain.GetElements()[0], c.used);
  }
}

}  // namespace
