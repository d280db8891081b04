// Certificate verification: time, issuer signature and whole path.
#include <gtest/gtest.h>

#include <functional>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/x509/ValidationDataStore.h"
#include "QORCrypt2/src/x509/X509CertificateVerify.h"
#include "QORCrypt2/src/x509/X509Chain.h"
#include "chain_support.h"

using namespace QORCrypt2Lib;
using chaintest::Utc;

namespace {

// Two overloads are used here. The six-argument form takes issuer, policy and chain after the
// time; the seven-argument form takes the policy fourth and the data store fifth. A bare nullptr
// in the wrong place still compiles, so count the arguments when editing.
TEST(VerifyCertificate, TimeValidityOnly) {
  const X509Certificate expired = chaintest::LoadCert("ee-expired.pem");
  // 118 is the error number for a certificate outside its validity period.
  EXPECT_CRYPT_CODE(VerifyCertificate(expired, cptVerifyTime, 0, nullptr, nullptr, nullptr), 118);
  X509ChainPolicy policy;
  policy.NoCheckTimeValidity = true;
  // NoCheckTimeValidity turns the time failure off in both overloads, although the policy stands
  // at a different position in each.
  EXPECT_NO_THROW(VerifyCertificate(expired, cptVerifyTime, 0, nullptr, &policy, nullptr));
  EXPECT_NO_THROW(VerifyCertificate(expired, cptVerifyTime, 0, &policy, nullptr, nullptr, nullptr));
  // The form with a store takes 0 as 1970, before notBefore.
  EXPECT_CRYPT_CODE(VerifyCertificate(chaintest::LoadCert("ee-good.pem"), cptVerifyTime, 0, nullptr, nullptr,
                                      nullptr, nullptr),
                    118);
  // An empty certificate returns without an exception before the missing policy is looked at; a
  // loaded certificate with the same arguments gives 102.
  EXPECT_NO_THROW(VerifyCertificate(X509Certificate(), cptVerifyWholeChain, 0, nullptr, nullptr, nullptr));
}

// Issuer mode needs the issuer certificate itself. A certificate that did not sign gives 119,
// while a missing one gives 102, so callers can tell a bad signature from a bad call.
TEST(VerifyCertificate, IssuerSignature) {
  const X509Certificate good = chaintest::LoadCert("ee-good.pem");
  const X509Certificate intermediate = chaintest::LoadCert("int.pem");
  const X509Certificate other = chaintest::LoadCert("other.pem");
  EXPECT_NO_THROW(VerifyCertificate(good, cptVerifyIssuer, 0, &intermediate, nullptr, nullptr));
  EXPECT_CRYPT_CODE(VerifyCertificate(good, cptVerifyIssuer, 0, &other, nullptr, nullptr), 119);
  EXPECT_CRYPT_CODE(VerifyCertificate(good, cptVerifyIssuer, 0, nullptr, nullptr, nullptr), 102);
}

// The chain is handed to the caller before the time failure is thrown, so the path can still be
// inspected after error 118. Moving the assignment behind the time check would leave the pointer
// empty.
TEST(VerifyCertificate, WholeChainHandsOutTheChainBeforeTheTimeFailure) {
  auto trust = chaintest::StoreOf({"root.pem"});
  auto extra = chaintest::StoreOf({"int.pem"});
  X509ChainPolicy policy;
  policy.ChainBuildMode = 4;
  policy.RevocationOption = revOptionNone;
  // Set explicitly because the expected 118 depends on the time check being active.
  policy.NoCheckTimeValidity = false;
  policy.TrustStore = trust.get();
  policy.ExtraStore = extra.get();
  std::unique_ptr<X509Chain> chain;
  EXPECT_CRYPT_CODE(VerifyCertificate(chaintest::LoadCert("ee-expired.pem"), cptVerifyWholeChain, 0, nullptr,
                                      &policy, &chain),
                    118);
  ASSERT_TRUE(chain);

  std::unique_ptr<X509Chain> good;
  VerifyCertificate(chaintest::LoadCert("ee-good.pem"), cptVerifyWholeChain, 0, nullptr, &policy, &good);
  ASSERT_TRUE(good);
  // The three elements are the end certificate, the intermediate from the extra store and the root
  // from the trust store.
  EXPECT_EQ(good->GetElements().size(), 3u);
  EXPECT_CRYPT_CODE(VerifyCertificate(chaintest::LoadCert("ee-good.pem"), cptVerifyWholeChain, 0, nullptr,
                                      nullptr, nullptr),
                    102);
}

// Here the path is built from data the caller supplies. The policy names no extra store, so the
// intermediate can come just from the validation data store.
TEST(VerifyCertificate, SuppliedValidationData) {
  auto trust = chaintest::StoreOf({"root.pem"});
  X509ChainPolicy policy;
  policy.ChainBuildMode = 4;
  policy.RevocationOption = revOptionEndCertificate;
  policy.TrustStore = trust.get();
  const X509Certificate good = chaintest::LoadCert("ee-good.pem");
  // The policy is present and the certificate is valid at this time, so 102 is due to the missing
  // data store.
  EXPECT_CRYPT_CODE(VerifyCertificate(good, cptVerifyWholeChain, Utc("20250601000000Z"), &policy, nullptr,
                                      nullptr, nullptr),
                    102);
  ValidationDataStore store;
  store.AddCertificatePOE(chaintest::LoadCert("int.pem"), Utc("20250101000000Z"));
  // The CRL of the intermediate covers the end certificate, which is what the end-certificate
  // revocation option asks for.
  store.AddCrlPOE(chaintest::LoadCrl("int-crl.pem"), Utc("20250102000000Z"));
  std::unique_ptr<X509Chain> chain;
  VerifyCertificate(good, cptVerifyWholeChain, Utc("20250601000000Z"), &policy, &store, nullptr, &chain);
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->GetElements().size(), 3u);
  // One CRL is enough, because revocation is checked for the end certificate and not for the
  // intermediate.
  EXPECT_EQ(chain->GetElementCrls().size(), 1u);
  std::int64_t poe = 0;
  // The test never added this certificate. Verification records it in the caller's store with the
  // verification time as its proof of existence, so the store is an output as well as an input.
  EXPECT_TRUE(store.FindCertificatePOE(good, poe));
  EXPECT_EQ(poe, Utc("20250601000000Z"));
  EXPECT_EQ(policy.ExtraStore, nullptr);  // the caller's policy is not changed
}

// This pins the order of the checks: a time failure is found first and wins over a missing
// argument. The same three calls therefore give 102 for the valid certificate and 118 for the
// expired one.
TEST(VerifyCertificate, HeldTimeFailureComesBeforeAMissingPolicyOrStore) {
  const X509Certificate expired = chaintest::LoadCert("ee-expired.pem");
  const X509Certificate good = chaintest::LoadCert("ee-good.pem");
  // The store forms need a real time. With 0 they would check against 1970, and the valid
  // certificate would fail with 118 instead of reaching the missing argument.
  const std::int64_t at = Utc("20250601000000Z");
  // Captured by reference in the last form, so it has to outlive the table.
  X509ChainPolicy supplied;
  supplied.ChainBuildMode = 4;
  const struct {
    const char* name;
    std::function<void(const X509Certificate&)> verify;
  } forms[] = {
      {"no policy",
       [](const X509Certificate& c) {
         VerifyCertificate(c, cptVerifyWholeChain, 0, nullptr, nullptr, nullptr);
       }},
      {"no policy, store form",
       [at](const X509Certificate& c) {
         VerifyCertificate(c, cptVerifyWholeChain, at, nullptr, nullptr, nullptr, nullptr);
       }},
      {"supplied data without store",
       [at, &supplied](const X509Certificate& c) {
         VerifyCertificate(c, cptVerifyWholeChain, at, &supplied, nullptr, nullptr, nullptr);
       }},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    EXPECT_CRYPT_CODE(form.verify(good), 102);
    EXPECT_CRYPT_CODE(form.verify(expired), 118);
  }
}

// Each member form should give the same result as the free function with the certificate as first
// argument, so both argument orders are run through time, issuer and whole-chain mode.
TEST(VerifyCertificate, MemberFormsForwardToTheChecks) {
  const X509Certificate expired = chaintest::LoadCert("ee-expired.pem");
  const X509Certificate good = chaintest::LoadCert("ee-good.pem");
  const X509Certificate other = chaintest::LoadCert("other.pem");
  EXPECT_CRYPT_CODE(expired.Verify(cptVerifyTime, 0, nullptr, nullptr, nullptr), 118);
  EXPECT_CRYPT_CODE(good.Verify(cptVerifyIssuer, 0, &other, nullptr, nullptr), 119);
  EXPECT_CRYPT_CODE(good.Verify(cptVerifyTime, 0, nullptr, nullptr, nullptr, nullptr), 118);  // 1970

  auto trust = chaintest::StoreOf({"root.pem"});
  X509ChainPolicy policy;
  policy.ChainBuildMode = 4;
  policy.RevocationOption = revOptionEndCertificate;
  policy.TrustStore = trust.get();
  ValidationDataStore store;
  store.AddCertificatePOE(chaintest::LoadCert("int.pem"), Utc("20250101000000Z"));
  store.AddCrlPOE(chaintest::LoadCrl("int-crl.pem"), Utc("20250102000000Z"));
  std::unique_ptr<X509Chain> chain;
  // The intermediate and its CRL come from the data store alone; three elements in the result show
  // that the store argument was passed on.
  good.Verify(cptVerifyWholeChain, Utc("20250601000000Z"), &policy, &store, nullptr, &chain);
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->GetElements().size(), 3u);

  auto extra = chaintest::StoreOf({"int.pem"});
  X509ChainPolicy online;
  online.ChainBuildMode = 4;
  online.RevocationOption = revOptionNone;
  online.TrustStore = trust.get();
  online.ExtraStore = extra.get();
  std::unique_ptr<X509Chain> path;
  // The chain is passed out through the member form too, even though the call ends in 118.
  EXPECT_CRYPT_CODE(expired.Verify(cptVerifyWholeChain, 0, nullptr, &online, &path), 118);
  EXPECT_TRUE(path);
}

}  // namespace
