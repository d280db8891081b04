// Path validation at a past time with proofs of existence.
#include <gtest/gtest.h>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/x509/ValidationDataStore.h"
#include "QORCrypt2/src/x509/X509Chain.h"
#include "chain_support.h"

using namespace QORCrypt2Lib;
using chaintest::Utc;

namespace {

class ValidationPoe : public testing::Test {
 protected:
  void SetUp() override {
    trust = chaintest::StoreOf({"root.pem"});
    extra = chaintest::StoreOf({"int.pem"});
    policy.ChainBuildMode = 4;
    policy.RevocationOption = revOptionEndCertificate;
    policy.TrustStore = trust.get();
    policy.ExtraStore = extra.get();
    store.AddCrlPOE(chaintest::LoadCrl("int-crl.pem"), Utc("20250102000000Z"));
  }

  std::unique_ptr<X509MemoryStore> trust;
  std::unique_ptr<X509MemoryStore> extra;
  X509ChainPolicy policy;
  ValidationDataStore store;
};

TEST_F(ValidationPoe, RevokedLaterIsValidAtAnEarlierTime) {
  const X509Certificate revoked = chaintest::LoadCert("ee-revoked.pem");
  X509Chain chain(&policy);
  chain.BuildWithPOE(revoked, Utc("20240501000000Z"), &store);
  ASSERT_EQ(chain.GetElements().size(), 3u);
  EXPECT_NE(chain.GetElements()[0].GetCrl().GetX509Crl(), nullptr);
  EXPECT_EQ(chain.GetElements()[1].GetCrl().GetX509Crl(), nullptr);
  // A certificate without POE is recorded with the verify time.
  std::int64_t poe = 0;
  ASSERT_TRUE(store.FindCertificatePOE(revoked, poe));
  EXPECT_EQ(poe, Utc("20240501000000Z"));

  X509Chain later(&policy);
  EXPECT_CRYPT_CODE(later.BuildWithPOE(revoked, Utc("20260101000000Z"), &store), 149);
  EXPECT_TRUE(later.GetBuildError().IsSet());
}

TEST_F(ValidationPoe, ExpiredEndCertificateFails) {
  X509Chain chain(&policy);
  EXPECT_CRYPT_CODE(chain.BuildWithPOE(chaintest::LoadCert("ee-expired.pem"), Utc("20260101000000Z"), &store),
                    118);
}

TEST_F(ValidationPoe, CrlWithProofOutsideIssuerValidityIsNotUsed) {
  ValidationDataStore early;
  early.AddCrlPOE(chaintest::LoadCrl("int-crl.pem"), Utc("20190101000000Z"));  // before int's notBefore
  X509Chain chain(&policy);
  EXPECT_CRYPT_CODE(chain.BuildWithPOE(chaintest::LoadCert("ee-good.pem"), Utc("20250601000000Z"), &early),
                    147);
}

TEST_F(ValidationPoe, OcspFromTheStore) {
  ValidationDataStore withOcsp;
  const QOROcsp2Lib::OcspResponse good = chaintest::LoadOcsp("ocsp-good.der");
  const std::int64_t produced = good.GetProducedAt();
  withOcsp.AddOcspResponsePOE(good, produced);
  policy.RevocationMode = revOcsp;
  X509Chain chain(&policy);
  chain.BuildWithPOE(chaintest::LoadCert("ee-good.pem"), produced, &withOcsp);
  ASSERT_EQ(chain.GetElementOcspResponses().size(), 1u);
  EXPECT_TRUE(chain.GetElementOcspResponses()[0] == good);
}

}  // namespace
