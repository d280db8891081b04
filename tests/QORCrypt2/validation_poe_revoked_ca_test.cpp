// Path validation at a past time under an intermediate CA that its root revoked at
// 2025-01-10 00:00 (shared test PKI): when the CA is checked, what the end certificate's
// proof of existence allows, and which revocation data may stand beside the revocation.
#include <gtest/gtest.h>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/x509/ValidationDataStore.h"
#include "QORCrypt2/src/x509/X509Chain.h"
#include "chain_support.h"

using namespace QORCrypt2Lib;
using chaintest::LoadFixtureCert;
using chaintest::LoadFixtureCrl;
using chaintest::LoadFixtureOcsp;
using chaintest::Utc;

namespace {

// Each entry: a file of the shared PKI and the proof-of-existence time it gets.
struct Proof {
  const char* file;
  const char* poe;
};

struct RevokedCaCase {
  const char* name;
  std::int32_t mode;
  const char* verifyTime;
  const char* endPoe;          // null: the build records the verify time
  std::vector<Proof> endData;  // revocation data of the end certificate, in store order
  int code;                    // 0: accepted
  const char* endDataUsed;     // the file the end element ends up with
};

void PrintTo(const RevokedCaCase& c, std::ostream* os) { *os << c.name; }

const RevokedCaCase kCases[] = {
    // The CA is checked at the latest of the end certificate's POE, the verify time and the
    // POE of its revocation data: 2025-01-09 lies before the revocation.
    {"checked_before_revocation",
     revCrl,
     "20250105000000Z",
     "20250105000000Z",
     {{"int-rvk-crl.pem", "20250109000000Z"}},
     0,
     "int-rvk-crl.pem"},
    // The end certificate is proven to exist only after its CA was revoked.
    {"poe_after_issuer_revocation",
     revCrl,
     "20250112000000Z",
     "20250112000000Z",
     {{"int-rvk-crl.pem", "20250109000000Z"}},
     164,
     nullptr},
    {"poe_after_issuer_revocation_early_verify_time",
     revCrl,
     "20250105000000Z",
     "20250112000000Z",
     {{"int-rvk-crl.pem", "20250109000000Z"}},
     164,
     nullptr},
    // Revocation data known only after the revocation moves the CA's check past it; the
    // end certificate itself existed before, so other data is sought.
    {"data_after_revocation_only",
     revCrl,
     "20250105000000Z",
     "20250105000000Z",
     {{"int-rvk-crl.pem", "20250111000000Z"}},
     147,
     nullptr},
    {"data_after_revocation_replaced",
     revCrl,
     "20250105000000Z",
     "20250105000000Z",
     {{"int-rvk-crl.pem", "20250111000000Z"}, {"int-rvk-crl-2.pem", "20250109000000Z"}},
     0,
     "int-rvk-crl-2.pem"},
    // The same with OCSP responses: the root's on the CA, the CA's on its end certificate.
    {"ocsp_checked_before_revocation",
     revOcsp,
     "20250105000000Z",
     "20250105000000Z",
     {{"ocsp-ee-rvk.der", "20250109000000Z"}},
     0,
     "ocsp-ee-rvk.der"},
    {"ocsp_poe_after_issuer_revocation",
     revOcsp,
     "20250112000000Z",
     "20250112000000Z",
     {{"ocsp-ee-rvk.der", "20250109000000Z"}},
     164,
     nullptr},
    {"ocsp_data_after_revocation_only",
     revOcsp,
     "20250105000000Z",
     "20250105000000Z",
     {{"ocsp-ee-rvk.der", "20250111000000Z"}},
     147,
     nullptr},
    {"ocsp_data_after_revocation_replaced",
     revOcsp,
     "20250105000000Z",
     "20250105000000Z",
     {{"ocsp-ee-rvk.der", "20250111000000Z"}, {"ocsp-ee-rvk-2.der", "20250109000000Z"}},
     0,
     "ocsp-ee-rvk-2.der"},
    // A response whose POE lies before its issuer's notBefore (2020-01-01) is not used.
    {"ocsp_poe_before_issuer_validity",
     revOcsp,
     "20250105000000Z",
     "20250105000000Z",
     {{"ocsp-ee-rvk.der", "20190601000000Z"}},
     147,
     nullptr},
};

bool IsOcsp(const char* file) { return std::string(file).find(".der") != std::string::npos; }

class RevokedCa : public testing::TestWithParam<RevokedCaCase> {
 protected:
  void SetUp() override {
    trust = chaintest::FixtureStoreOf({"root.pem"});
    extra = chaintest::FixtureStoreOf({"int-rvk.pem"});
    policy.ChainBuildMode = 4;
    policy.TrustStore = trust.get();
    policy.ExtraStore = extra.get();
    // The root's data on the CA: its CRL lists the revocation; so does its OCSP response.
    store.AddCrlPOE(LoadFixtureCrl("root-rvk-crl.pem"), Utc("20250111120000Z"));
    store.AddOcspResponsePOE(LoadFixtureOcsp("ocsp-int-rvk.der"), Utc("20250111120000Z"));
  }

  std::unique_ptr<X509MemoryStore> trust;
  std::unique_ptr<X509MemoryStore> extra;
  X509ChainPolicy policy;
  ValidationDataStore store;
};

TEST_P(RevokedCa, Verdict) {
  const RevokedCaCase& c = GetParam();
  policy.RevocationMode = c.mode;
  const X509Certificate end = LoadFixtureCert("ee-rvk.pem");
  if (c.endPoe != nullptr) store.AddCertificatePOE(end, Utc(c.endPoe));
  for (const Proof& proof : c.endData) {
    if (IsOcsp(proof.file)) {
      store.AddOcspResponsePOE(LoadFixtureOcsp(proof.file), Utc(proof.poe));
    } else {
      store.AddCrlPOE(LoadFixtureCrl(proof.file), Utc(proof.poe));
    }
  }
  X509Chain chain(&policy);
  ASSERT_EQ(chaintest::ErrorCode([&] { chain.BuildWithPOE(end, Utc(c.verifyTime), &store); }), c.code);
  if (c.code != 0) {
    ASSERT_TRUE(chain.GetBuildError().IsSet());
    return;
  }
  ASSERT_EQ(chain.GetElements().size(), 3u);
  const X509ChainElement& endElement = chain.GetElements()[0];
  const X509ChainElement& caElement = chain.GetElements()[1];
  if (IsOcsp(c.endDataUsed)) {
    ASSERT_NE(endElement.GetOcspResponse(), nullptr);
    EXPECT_TRUE(*endElement.GetOcspResponse() == LoadFixtureOcsp(c.endDataUsed));
    EXPECT_NE(caElement.GetOcspResponse(), nullptr);
  } else {
    EXPECT_TRUE(endElement.GetCrl() == LoadFixtureCrl(c.endDataUsed));
    EXPECT_TRUE(caElement.GetCrl() == LoadFixtureCrl("root-rvk-crl.pem"));
  }
  // The self-signed root needs nothing under option 2.
  EXPECT_EQ(chain.GetElements()[2].GetCrl().GetX509Crl(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, RevokedCa, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RevokedCaCase>& info) {
                           return std::string(info.param.name);
                         });

// The end certificate outside its validity at its POE cannot be replaced by another path:
// the build ends with 118 instead of searching for ever. The same for an end certificate
// expired at the verify time that OpenSSL let through (NoCheckTimeValidity).
TEST(RevokedCaMore, EndCertificateOutsideItsValidityEndsWith118) {
  auto trust = chaintest::FixtureStoreOf({"root.pem"});
  auto extra = chaintest::FixtureStoreOf({"int-rvk.pem", "int.pem"});
  X509ChainPolicy policy;
  policy.ChainBuildMode = 4;
  policy.RevocationOption = revOptionNone;
  policy.TrustStore = trust.get();
  policy.ExtraStore = extra.get();
  {
    ValidationDataStore store;
    const X509Certificate end = LoadFixtureCert("ee-rvk.pem");  // from 2024-01-01
    store.AddCertificatePOE(end, Utc("20230601000000Z"));
    X509Chain chain(&policy);
    EXPECT_CRYPT_CODE(chain.BuildWithPOE(end, Utc("20250105000000Z"), &store), 118);
  }
  {
    policy.NoCheckTimeValidity = true;
    ValidationDataStore store;
    X509Chain chain(&policy);
    EXPECT_CRYPT_CODE(chain.BuildWithPOE(LoadFixtureCert("ee-expired.pem"), Utc("20250105000000Z"), &store),
                      118);
  }
}

// Both sources with PreferCrl: a response from the validation data still answers when no
// CRL is there (instead of failing for the missing CRL).
TEST(RevokedCaMore, PreferCrlFallsBackToTheResponse) {
  auto trust = chaintest::FixtureStoreOf({"root.pem"});
  auto extra = chaintest::FixtureStoreOf({"int-rvk.pem"});
  X509ChainPolicy policy;
  policy.ChainBuildMode = 4;
  policy.RevocationMode = revOcspOrCrl;
  policy.RevocationOption = revOptionEndCertificate;
  policy.PreferCrl = true;
  policy.TrustStore = trust.get();
  policy.ExtraStore = extra.get();
  const QOROcsp2Lib::OcspResponse response = LoadFixtureOcsp("ocsp-ee-rvk.der");
  ValidationDataStore store;
  store.AddOcspResponsePOE(response, Utc("20250105000000Z"));
  X509Chain chain(&policy);
  chain.BuildWithPOE(LoadFixtureCert("ee-rvk.pem"), Utc("20250105000000Z"), &store);
  ASSERT_NE(chain.GetElements()[0].GetOcspResponse(), nullptr);
  EXPECT_TRUE(*chain.GetElements()[0].GetOcspResponse() == response);

  // With a CRL as well, PreferCrl takes the CRL.
  store.AddCrlPOE(LoadFixtureCrl("int-rvk-crl.pem"), Utc("20250105000000Z"));
  X509Chain withCrl(&policy);
  withCrl.BuildWithPOE(LoadFixtureCert("ee-rvk.pem"), Utc("20250105000000Z"), &store);
  EXPECT_EQ(withCrl.GetElements()[0].GetOcspResponse(), nullptr);
  EXPECT_TRUE(withCrl.GetElements()[0].GetCrl() == LoadFixtureCrl("int-rvk-crl.pem"));
}

// One CA name and key in an expired and a current certificate. OpenSSL offers the first
// candidate when time checks are off; the build removes the one not valid at the verify
// time and builds the path again through the other.
TEST(RevokedCaMore, PathIsRebuiltRoundAnExpiredIntermediate) {
  auto trust = chaintest::FixtureStoreOf({"root.pem"});
  const X509Certificate end = LoadFixtureCert("ee-cross.pem");
  const X509Certificate expired = LoadFixtureCert("int-cross-old.pem");  // to 2023-01-01
  const X509Certificate current = LoadFixtureCert("int-cross-new.pem");  // from 2024-06-01
  const std::int64_t verifyTime = Utc("20250301000000Z");
  const struct {
    bool noCheckTime;
    bool withCurrent;
    int code;
  } cases[] = {{true, true, 0}, {false, true, 0}, {true, false, 146}, {false, false, 118}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "noCheckTime " << c.noCheckTime << " withCurrent " << c.withCurrent);
    auto extra = std::make_unique<X509MemoryStore>();
    extra->AddCertificate(expired);
    if (c.withCurrent) extra->AddCertificate(current);
    X509ChainPolicy policy;
    policy.ChainBuildMode = 4;
    policy.RevocationOption = revOptionNone;
    policy.NoCheckTimeValidity = c.noCheckTime;
    policy.TrustStore = trust.get();
    policy.ExtraStore = extra.get();
    ValidationDataStore store;
    X509Chain chain(&policy);
    const int code = chaintest::ErrorCode([&] { chain.BuildWithPOE(end, verifyTime, &store); });
    EXPECT_EQ(code, c.code);
    if (code != 0) continue;
    ASSERT_EQ(chain.GetElements().size(), 3u);
    EXPECT_TRUE(chain.GetElements()[1].GetCertificate() == current);
    // Certificates of the accepted path are recorded with the verify time; the
    // expired one never got that far.
    std::int64_t poe = 0;
    EXPECT_TRUE(store.FindCertificatePOE(current, poe));
    EXPECT_EQ(poe, verifyTime);
    EXPECT_FALSE(store.FindCertificatePOE(expired, poe));
  }
}

}  // namespace
