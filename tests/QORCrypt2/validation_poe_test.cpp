// Path validation at a past time with proofs of existence.
#include <gtest/gtest.h>

#include <functional>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/x509/ValidationDataStore.h"
#include "QORCrypt2/src/x509/X509Chain.h"
#include "chain_support.h"
#include "httpclient/HttpClientException.h"
#include "httpclient/QORHttpClientException.h"
#include "revocation_clients.h"

using namespace QORCrypt2Lib;
using chaintest::Utc;

namespace {

// Common ground for tests under one trusted root: the intermediate comes from the extra store, and
// its CRL is the only revocation data. Each test gets a fresh fixture, so POEs recorded by one
// build do not reach another test.
class ValidationPoe : public testing::Test {
 protected:
  void SetUp() override {
    trust = chaintest::StoreOf({"root.pem"});
    extra = chaintest::StoreOf({"int.pem"});
    policy.ChainBuildMode = 4;
    // Only the end certificate needs revocation data, so the intermediate's CRL is enough and no
    // root CRL is loaded.
    policy.RevocationOption = revOptionEndCertificate;
    policy.TrustStore = trust.get();
    policy.ExtraStore = extra.get();
    store.AddCrlPOE(chaintest::LoadCrl("int-crl.pem"), Utc("20250102000000Z"));
  }

  // The policy holds plain pointers to these two stores, so they have to live as long as a chain
  // uses the policy.
  std::unique_ptr<X509MemoryStore> trust;
  std::unique_ptr<X509MemoryStore> extra;
  X509ChainPolicy policy;
  ValidationDataStore store;
};

TEST_F(ValidationPoe, RevokedLaterIsValidAtAnEarlierTime) {
  const X509Certificate revoked = chaintest::LoadCert("ee-revoked.pem");
  X509Chain chain(&policy);
  // The CRL is proven for 2025-01-02, after the verify time of 2024-05-01, and still serves: what
  // it lists had not yet taken effect at the verify time.
  chain.BuildWithPOE(revoked, Utc("20240501000000Z"), &store);
  ASSERT_EQ(chain.GetElements().size(), 3u);
  EXPECT_NE(chain.GetElements()[0].GetCrl().GetX509Crl(), nullptr);
  // The intermediate carries no CRL because the option asks for data on the end certificate only.
  EXPECT_EQ(chain.GetElements()[1].GetCrl().GetX509Crl(), nullptr);
  // A certificate without POE is recorded with the verify time.
  std::int64_t poe = 0;
  ASSERT_TRUE(store.FindCertificatePOE(revoked, poe));
  EXPECT_EQ(poe, Utc("20240501000000Z"));

  X509Chain later(&policy);
  // The store still holds the POE of 2024-05-01 from the first build. That does not help at a
  // verify time of 2026-01-01: the revocation now counts and the build ends with 149.
  EXPECT_CRYPT_CODE(later.BuildWithPOE(revoked, Utc("20260101000000Z"), &store), 149);
  EXPECT_TRUE(later.GetBuildError().IsSet());
}

TEST_F(ValidationPoe, ExpiredEndCertificateFails) {
  X509Chain chain(&policy);
  EXPECT_CRYPT_CODE(chain.BuildWithPOE(chaintest::LoadCert("ee-expired.pem"), Utc("20260101000000Z"), &store),
                    118);
}

TEST_F(ValidationPoe, CrlWithProofOutsideIssuerValidityIsNotUsed) {
  // A store of its own is needed, since the fixture's store holds the same CRL with a usable time.
  ValidationDataStore early;
  early.AddCrlPOE(chaintest::LoadCrl("int-crl.pem"), Utc("20190101000000Z"));  // before int's notBefore
  X509Chain chain(&policy);
  // The proof of 2019-01-01 rules the CRL out although the verify time, 2025-06-01, is fine. With
  // no other data the build ends with 147.
  EXPECT_CRYPT_CODE(chain.BuildWithPOE(chaintest::LoadCert("ee-good.pem"), Utc("20250601000000Z"), &early),
                    147);
}

TEST_F(ValidationPoe, OcspFromTheStore) {
  ValidationDataStore withOcsp;
  const QOROcsp2Lib::OcspResponse good = chaintest::LoadOcsp("ocsp-good.der");
  // The response's own production time serves as both POE and verify time, so the test does not
  // depend on when the fixture was made.
  const std::int64_t produced = good.GetProducedAt();
  withOcsp.AddOcspResponsePOE(good, produced);
  policy.RevocationMode = revOcsp;
  X509Chain chain(&policy);
  chain.BuildWithPOE(chaintest::LoadCert("ee-good.pem"), produced, &withOcsp);
  // One response for three certificates: only the end certificate needed one.
  ASSERT_EQ(chain.GetElementOcspResponses().size(), 1u);
  EXPECT_TRUE(chain.GetElementOcspResponses()[0] == good);
}

// Options 3 (every certificate) and 4 (every certificate the trust store does not hold)
// give the same verdicts with and without proofs of existence: the self-signed root is
// its own issuer, and a trusted intermediate needs no data under option 4.
struct OptionCase {
  const char* name;
  std::int32_t option;
  std::uint32_t buildMode;
  std::vector<const char*> trusted;
  std::vector<const char*> crls;
  // The codes expected from BuildWithPOE and from plain Build; 0 means accepted.
  int poeCode;
  int plainCode;
  std::vector<bool> withCrl;  // per element, when accepted
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

// With both CRLs, option 3 gives data to all three elements: the root's CRL answers for the
// intermediate and for the root itself. Option 4 drops what the trust store holds, so the root,
// and in "trusted_intermediate" also the intermediate, needs none. Option 2 ignores trust, so
// there the intermediate fails for want of the root's CRL, 147. In the last row both builds fail,
// but with different numbers.
const OptionCase kOptionCases[] = {
    {"all", revOptionAll, 4, {"root.pem"}, {"int-crl.pem", "root-crl.pem"}, 0, 0, {true, true, true}},
    {"all_without_root_crl", revOptionAll, 4, {"root.pem"}, {"int-crl.pem"}, 147, 147, {}},
    {"not_in_trust_store",
     revOptionNotInTrustStore,
     4,
     {"root.pem"},
     {"int-crl.pem", "root-crl.pem"},
     0,
     0,
     {true, true, false}},
    {"not_in_trust_store_without_root_crl",
     revOptionNotInTrustStore,
     4,
     {"root.pem"},
     {"int-crl.pem"},
     147,
     147,
     {}},
    {"trusted_intermediate",
     revOptionNotInTrustStore,
     4,
     {"root.pem", "int.pem"},
     {"int-crl.pem"},
     0,
     0,
     {true, false, false}},
    {"trusted_intermediate_option_2",
     revOptionNotSelfSigned,
     4,
     {"root.pem", "int.pem"},
     {"int-crl.pem"},
     147,
     147,
     {}},
    // A partial path ends at an intermediate, which has no issuer to ask.
    {"all_partial_path", revOptionAll, 12, {"int.pem"}, {"int-crl.pem"}, 102, 101, {}},
};

class RevocationOptions : public testing::TestWithParam<OptionCase> {};

TEST_P(RevocationOptions, SameVerdictWithAndWithoutProofs) {
  const OptionCase& c = GetParam();
  auto trust = std::make_unique<X509MemoryStore>();
  for (const char* name : c.trusted) trust->AddCertificate(chaintest::LoadCert(name));
  auto extra = chaintest::StoreOf({"int.pem"});
  ValidationDataStore store;
  // Each CRL is added twice: Build is given no validation store and needs the copy in extra, while
  // the copy in store carries the POE for BuildWithPOE.
  for (const char* name : c.crls) {
    extra->AddCrl(chaintest::LoadCrl(name));
    store.AddCrlPOE(chaintest::LoadCrl(name), Utc("20250102000000Z"));
  }
  X509ChainPolicy policy;
  policy.ChainBuildMode = c.buildMode;
  policy.RevocationOption = c.option;
  policy.TrustStore = trust.get();
  policy.ExtraStore = extra.get();
  const X509Certificate good = chaintest::LoadCert("ee-good.pem");
  const std::int64_t verifyTime = Utc("20250601000000Z");

  X509Chain plain(&policy);
  EXPECT_EQ(chaintest::ErrorCode([&] { plain.Build(good, verifyTime); }), c.plainCode);
  X509Chain chain(&policy);
  ASSERT_EQ(chaintest::ErrorCode([&] { chain.BuildWithPOE(good, verifyTime, &store); }), c.poeCode);
  // A refused path has no elements to compare, which is why those rows leave withCrl empty.
  if (c.poeCode != 0) return;
  ASSERT_EQ(chain.GetElements().size(), c.withCrl.size());
  for (std::size_t i = 0; i < c.withCrl.size(); ++i) {
    // Checked in both directions: a CRL on an element that needs none is an error as much as a
    // missing one.
    EXPECT_EQ(chain.GetElements()[i].GetCrl().GetX509Crl() != nullptr, c.withCrl[i]) << "element " << i;
    EXPECT_EQ(plain.GetElements()[i].GetCrl().GetX509Crl() != nullptr, c.withCrl[i]) << "plain element " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RevocationOptions, testing::ValuesIn(kOptionCases),
                         [](const testing::TestParamInfo<OptionCase>& info) {
                           // The row's name becomes part of the test name, so it must be unique
                           // and use only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// Online sources when the validation data has nothing: what is asked, and that fetched
// data counts from the current time (it is recorded in the store with it).
struct PoeOnlineCase {
  const char* name;
  std::int32_t mode;
  bool forceAfterTime;
  // Empty when the client is to answer normally.
  std::function<void()> raise;  // thrown by the OCSP client
  // The exact record of calls: one name means one request, and empty text means that the client
  // was not asked.
  const char* crlCalls;
  const char* ocspCalls;
  // 0 is acceptance, and -1 stands for an exception that is not a CryptException.
  int code;
  const wchar_t* record;  // an Error record expected, or null
};

void PrintTo(const PoeOnlineCase& c, std::ostream* os) { *os << c.name; }

// The two failing rows differ in who handles the exception. An HTTP failure is logged and the
// build goes on to end with 147 for missing data; the other client exception leaves the build as
// it is, hence -1 and no record.
const PoeOnlineCase kPoeOnlineCases[] = {
    {"crl_current", revCrl, false, nullptr, "GetCrl", "", 0, nullptr},
    {"crl_after_time", revCrl, true, nullptr, "GetCrlAfterTime", "", 0, nullptr},
    {"ocsp_current", revOcsp, false, nullptr, "", "GetOcspResponse", 0, nullptr},
    {"ocsp_after_time", revOcsp, true, nullptr, "", "GetOcspResponseAfterTime", 0, nullptr},
    {"ocsp_http_failure", revOcsp, false, [] { QORHttpClientLib::ThrowHttpClientException(123, L""); }, "",
     "GetOcspResponse", 147,
     L"CheckRevocationWithPOE: Error while obtaining OCSP response (HttpException caught: ErrorNumber = 123, "
     L"Description = Communication timeout expired., Message = <no message>)."},
    {"ocsp_base64_failure_passes_on", revOcsp, false,
     [] { QORHttpClientLib::ThrowQORHttpClientException(106, L""); }, "", "GetOcspResponse", -1, nullptr},
};

class PoeOnline : public testing::TestWithParam<PoeOnlineCase> {};

TEST_P(PoeOnline, AsksAndRecordsWithTheCurrentTime) {
  const PoeOnlineCase& c = GetParam();
  auto trust = chaintest::StoreOf({"root.pem"});
  auto extra = chaintest::StoreOf({"int.pem"});
  chaintest::TestCrlClient crlClient;
  chaintest::TestOcspClient ocspClient;
  // Both requests return the same CRL, so only the recorded call tells which one the build made.
  crlClient.current = crlClient.after = chaintest::LoadCrl("int-crl.pem");
  ocspClient.response = chaintest::LoadOcsp("ocsp-good.der");
  ocspClient.fail = c.raise;
  X509ChainPolicy policy;
  policy.ChainBuildMode = X509ChainPolicy::cptChainBuildOnline | 4;
  policy.RevocationMode = c.mode;
  policy.RevocationOption = revOptionEndCertificate;
  policy.ForceGetCrlAfterTimeUsage = c.forceAfterTime;
  policy.TrustStore = trust.get();
  policy.ExtraStore = extra.get();
  policy.CrlClient = &crlClient;
  policy.OcspClient = &ocspClient;
  // Set a year and a half after the verify time, so that the POE found at the end shows which of
  // the two was recorded.
  const std::int64_t now = Utc("20261201000000Z");
  const std::int64_t verifyTime = Utc("20250601000000Z");
  // The clock has to be fixed before the build, which stamps fetched data with the current time.
  chaintest::FixedClock clock(now);
  chaintest::RecordedLog log;
  // Left empty, so the build has to turn to the online clients.
  ValidationDataStore store;
  X509Chain chain(&policy);
  int code = 0;
  try {
    chain.BuildWithPOE(chaintest::LoadCert("ee-good.pem"), verifyTime, &store);
  } catch (const CryptException& e) {
    // The number is kept so that one comparison below covers accepted and refused builds alike.
    code = e.GetErrorNumber();
  } catch (...) {
    code = -1;
  }
  EXPECT_EQ(code, c.code);
  EXPECT_EQ(crlClient.calls, c.crlCalls);
  EXPECT_EQ(ocspClient.calls, c.ocspCalls);
  if (c.record != nullptr) {
    EXPECT_TRUE(log.Contains(c.record)) << log.All();
  }
  if (c.forceAfterTime) {
    // The request for data after a time must carry the verify time, not the current time.
    EXPECT_EQ(c.mode == revCrl ? crlClient.askedTime : ocspClient.askedTime, verifyTime);
  }
  if (code != 0) return;
  std::int64_t poe = 0;
  if (c.mode == revCrl) {
    // Looked up through a newly loaded copy of the CRL, so the store matches it by content and not
    // by object.
    EXPECT_TRUE(store.FindCrlPOE(chaintest::LoadCrl("int-crl.pem").GetX509Crl(), poe));
    EXPECT_NE(chain.GetElements()[0].GetCrl().GetX509Crl(), nullptr);
  } else {
    EXPECT_TRUE(store.FindOcspResponsePOE(chaintest::LoadOcsp("ocsp-good.der"), poe));
    EXPECT_NE(chain.GetElements()[0].GetOcspResponse(), nullptr);
  }
  // Fetched data is proven only from the moment it was obtained, 2026-12-01, even though the path
  // was checked for 2025-06-01.
  EXPECT_EQ(poe, now);
}

INSTANTIATE_TEST_SUITE_P(Table, PoeOnline, testing::ValuesIn(kPoeOnlineCases),
                         [](const testing::TestParamInfo<PoeOnlineCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
