// Judging one CRL or OCSP response: check time, caution periods, freshness (the
// validation clock is fixed where the result depends on "now").
#include <gtest/gtest.h>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/x509/X509Chain.h"
#include "QOROcsp2/src/OcspException.h"
#include "chain_support.h"

using namespace QORCrypt2Lib;
using chaintest::Utc;

namespace {

// The chain keeps a pointer to policy, so policy is declared first and destroyed last. Changes a
// test makes to policy later apply to the next check without building a new chain.
class RevocationCheck : public testing::Test {
 protected:
  X509ChainPolicy policy;
  X509Chain chain{&policy};
};

TEST_F(RevocationCheck, CrlRevocationCountsFromItsTime) {
  const X509Certificate revoked = chaintest::LoadCert("ee-revoked.pem");
  const X509Crl crl = chaintest::LoadCrl("int-crl.pem");
  // One second before the revocation time the certificate still passes; at exactly 2024-06-01
  // 00:00:00 it counts as revoked, so the limit is inclusive.
  EXPECT_NO_THROW(chain.VerifyCertCrl(revoked, crl, Utc("20240531235959Z"), nullptr));
  EXPECT_CRYPT_CODE(chain.VerifyCertCrl(revoked, crl, Utc("20240601000000Z"), nullptr), 149);
}

TEST_F(RevocationCheck, CrlIssuedAtOrBeforeNotBefore) {
  const X509Certificate good = chaintest::LoadCert("ee-good.pem");
  // The two CRLs are refused with different codes, 147 and 504, so callers can tell the cases
  // apart.
  EXPECT_CRYPT_CODE(chain.VerifyCertCrl(good, chaintest::LoadCrl("int-crl-at-notbefore.pem"),
                                        Utc("20250101000000Z"), nullptr),
                    147);
  EXPECT_CRYPT_CODE(
      chain.VerifyCertCrl(good, chaintest::LoadCrl("int-crl-early.pem"), Utc("20250101000000Z"), nullptr),
      504);
}

TEST_F(RevocationCheck, CautionPeriodAndNextUpdate) {
  const X509Certificate good = chaintest::LoadCert("ee-good.pem");
  const X509Crl crl = chaintest::LoadCrl("int-crl-expired.pem");  // nextUpdate 2025-02-01 00:00
  CautionPeriod twoHours;
  twoHours.Hours = 2;
  {
    chaintest::FixedClock clock(Utc("20250115000000Z"));  // nextUpdate still ahead
    EXPECT_NO_THROW(chain.VerifyCertCrl(good, crl, Utc("20250131230000Z"), nullptr));
    // The caution period is added to the check time: 23:00 on 31 January plus two hours is 01:00
    // on 1 February, an hour past nextUpdate. While the clock is still before nextUpdate this
    // gives 151.
    EXPECT_CRYPT_CODE(chain.VerifyCertCrl(good, crl, Utc("20250131230000Z"), &twoHours), 151);
  }
  {
    chaintest::FixedClock clock(Utc("20260101000000Z"));  // nextUpdate passed
    // Here the check time itself lies an hour past nextUpdate, and the clock has passed it as
    // well, so the result is 147 without any caution period.
    EXPECT_CRYPT_CODE(chain.VerifyCertCrl(good, crl, Utc("20250201010000Z"), nullptr), 147);
  }
  // The same certificate, CRL and time that just gave 147 now pass, so this switch takes the
  // freshness check away.
  policy.NoCheckTimeValidity = true;
  EXPECT_NO_THROW(chain.VerifyCertCrl(good, crl, Utc("20250201010000Z"), nullptr));
}

TEST_F(RevocationCheck, OcspMaxAgeAndStatus) {
  const X509Certificate good = chaintest::LoadCert("ee-good.pem");
  const QOROcsp2Lib::OcspResponse response = chaintest::LoadOcsp("ocsp-good.der");
  // Times are counted from the response's own thisUpdate, so the test does not depend on when the
  // fixture was made.
  const std::int64_t thisUpdate = response.GetSingleResponses()[0].GetThisUpdate();
  policy.OcspMaxAge = 3600;
  // With a limit of 3600 seconds, a check 7200 seconds after thisUpdate is too late and one after
  // 1800 is in time.
  EXPECT_CRYPT_CODE(chain.VerifyCertOcspResponse(good, response, thisUpdate + 7200, nullptr), 147);
  EXPECT_NO_THROW(chain.VerifyCertOcspResponse(good, response, thisUpdate + 1800, nullptr));
  // A value of -1 turns the age limit off, so even a full day (86400 seconds) passes.
  policy.OcspMaxAge = -1;
  EXPECT_NO_THROW(chain.VerifyCertOcspResponse(good, response, thisUpdate + 86400, nullptr));

  const QOROcsp2Lib::OcspResponse revoked = chaintest::LoadOcsp("ocsp-revoked.der");
  const X509Certificate revokedCert = chaintest::LoadCert("ee-revoked.pem");
  EXPECT_CRYPT_CODE(chain.VerifyCertOcspResponse(revokedCert, revoked, thisUpdate, nullptr), 149);
}

TEST_F(RevocationCheck, OcspProducedBeforeTheCertificateIsAnOcspFailure) {
  const X509Certificate future = chaintest::LoadCert("ee-future.pem");
  // The failure arrives as an OcspException and not as a CryptException, so code that catches one
  // type has to consider the other too.
  try {
    chain.VerifyCertOcspResponse(future, chaintest::LoadOcsp("ocsp-good.der"), Utc("20480201000000Z"),
                                 nullptr);
    FAIL() << "no exception";
  } catch (const QOROcsp2Lib::OcspException& e) {
    EXPECT_EQ(e.GetErrorNumber(), 138);
  }
}

TEST_F(RevocationCheck, ChainUsesCautionPeriodOfTheCertificate) {
  auto trust = chaintest::StoreOf({"root.pem"});
  auto extra = chaintest::StoreOf({"int.pem"});
  extra->AddCrl(chaintest::LoadCrl("int-crl-expired.pem"));
  policy.ChainBuildMode = 4;
  policy.RevocationOption = revOptionEndCertificate;
  // The policy receives plain pointers, so trust and extra must stay alive until the last Build
  // has finished.
  policy.TrustStore = trust.get();
  policy.ExtraStore = extra.get();
  const X509Certificate good = chaintest::LoadCert("ee-good.pem");
  chaintest::FixedClock clock(Utc("20250115000000Z"));
  chain.Build(good, Utc("20250131230000Z"));
  // The elements run from the end certificate at index 0 through the intermediate to the root.
  ASSERT_EQ(chain.GetElements().size(), 3u);
  EXPECT_NE(chain.GetElements()[0].GetCrl().GetX509Crl(), nullptr);
  EXPECT_EQ(chain.GetElements()[1].GetCrl().GetX509Crl(), nullptr);  // option 1: end certificate only

  // Two hours of caution push the check past nextUpdate: the CRL is no longer found.
  CautionPeriod twoHours;
  twoHours.Hours = 2;
  // The options are filled in again so that the second chain does not depend on what the first
  // Build left in the policy.
  policy.ChainBuildMode = 4;
  policy.RevocationOption = revOptionEndCertificate;
  policy.TrustStore = trust.get();
  policy.ExtraStore = extra.get();
  // The entry is keyed by the thumbprint of the end certificate itself, not by that of its issuer.
  policy.CautionPeriodIssuers.emplace_back(good.GetThumbprintString(), twoHours);
  X509Chain cautious(&policy);
  // The same two hours gave 151 when the CRL was judged directly; Build reports 147 because it
  // ends up without a usable CRL.
  EXPECT_CRYPT_CODE(cautious.Build(good, Utc("20250131230000Z")), 147);
}

}  // namespace
