// The OpenSSL hooks of path validation, called on a store context as OpenSSL calls them.
#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/x509/QORVerifyData.h"
#include "QORCrypt2/src/x509/X509Chain.h"
#include "chain_support.h"

using namespace QORCrypt2Lib;
using chaintest::Utc;

namespace {

struct StoreDeleter {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct ContextDeleter {
  void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};
struct CrlStackDeleter {
  void operator()(STACK_OF(X509_CRL) * crls) const { sk_X509_CRL_pop_free(crls, X509_CRL_free); }
};
using CrlStack = std::unique_ptr<STACK_OF(X509_CRL), CrlStackDeleter>;

// A store context over one certificate, with the chain's record in slot 0.
class ChainHooks : public testing::Test {
 protected:
  void Init(const X509Certificate& certificate) {
    ASSERT_EQ(X509_STORE_CTX_init(context.get(), store.get(), certificate.GetX509(), nullptr), 1);
    X509_STORE_CTX_set_current_cert(context.get(), certificate.GetX509());
    X509_STORE_CTX_set_ex_data(context.get(), kVerifyDataSlot, &record);
    X509_STORE_CTX_set_verify_cb(context.get(), &X509Chain::VerifyCallback);
  }

  std::unique_ptr<X509_STORE, StoreDeleter> store{X509_STORE_new()};
  std::unique_ptr<X509_STORE_CTX, ContextDeleter> context{X509_STORE_CTX_new()};
  QORVerifyData record;
};

TEST_F(ChainHooks, LookupOffersOnlyCrlsOfTheIssuerIssuedWhileTheCertificateWasValid) {
  const X509Certificate good = chaintest::LoadCert("ee-good.pem");  // notBefore 2024-01-01
  const X509Crl crls[] = {
      chaintest::LoadCrl("int-crl-at-notbefore.pem"),  // thisUpdate = notBefore: not after it
      chaintest::LoadCrl("int-crl-early.pem"),         // one day before notBefore
      chaintest::LoadCrl("root-crl.pem"),              // another issuer
      chaintest::LoadCrl("int-crl.pem"),               // the one that fits
  };
  CrlStack collected(sk_X509_CRL_new_null());
  for (const X509Crl& crl : crls) sk_X509_CRL_push(collected.get(), crl.GetX509CrlRef());
  record.crls = collected.get();
  Init(good);
  const X509_NAME* issuer = X509_get_issuer_name(good.GetX509());
  CrlStack offered(X509Chain::LookupCrls(context.get(), issuer));
  ASSERT_TRUE(offered);
  ASSERT_EQ(sk_X509_CRL_num(offered.get()), 1);
  EXPECT_EQ(X509_CRL_cmp(sk_X509_CRL_value(offered.get(), 0), crls[3].GetX509Crl()), 0);

  X509_STORE_CTX_set_ex_data(context.get(), kVerifyDataSlot, nullptr);
  EXPECT_EQ(X509Chain::LookupCrls(context.get(), issuer), nullptr);
}

TEST_F(ChainHooks, RevocationCountsOnlyFromTheCheckTimeAndIsLeftToTheChain) {
  const X509Certificate revoked = chaintest::LoadCert("ee-revoked.pem");  // revoked 2024-06-01 00:00
  const X509Crl crl = chaintest::LoadCrl("int-crl.pem");
  const struct {
    const char* checkTime;
  } rows[] = {{"20240531235959Z"}, {"20240601000000Z"}, {"20250101000000Z"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.checkTime);
    record.crlsUsed.clear();
    Init(revoked);
    X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(context.get()), Utc(row.checkTime));
    EXPECT_EQ(X509Chain::CheckCertAgainstCrl(context.get(), crl.GetX509Crl(), revoked.GetX509()), 1);
    // A revocation at or before the check time was reported and reset by the callback.
    EXPECT_EQ(X509_STORE_CTX_get_error(context.get()), X509_V_OK);
    ASSERT_EQ(record.crlsUsed[0].size(), 1u);
    EXPECT_EQ(record.crlsUsed[0][0], crl.GetX509Crl());
    X509_STORE_CTX_cleanup(context.get());
  }
  // Without the chain's record the check is an application failure.
  ASSERT_EQ(X509_STORE_CTX_init(context.get(), store.get(), revoked.GetX509(), nullptr), 1);
  EXPECT_EQ(X509Chain::CheckCertAgainstCrl(context.get(), crl.GetX509Crl(), revoked.GetX509()), 0);
  EXPECT_EQ(X509_STORE_CTX_get_error(context.get()), X509_V_ERR_APPLICATION_VERIFICATION);
}

TEST_F(ChainHooks, CallbackLetsMissingAndRevokedCrlResultsPass) {
  const X509Certificate good = chaintest::LoadCert("ee-good.pem");
  Init(good);
  X509_STORE_CTX_set_error(context.get(), X509_V_ERR_UNABLE_TO_GET_CRL);
  EXPECT_EQ(X509Chain::VerifyCallback(0, context.get()), 1);
  EXPECT_EQ(X509_STORE_CTX_get_error(context.get()), X509_V_OK);
  X509_STORE_CTX_set_error(context.get(), X509_V_ERR_CRL_HAS_EXPIRED);
  EXPECT_EQ(X509Chain::VerifyCallback(0, context.get()), 1);
  EXPECT_EQ(X509_STORE_CTX_get_error(context.get()), X509_V_ERR_CRL_HAS_EXPIRED);
  // Outside a CRL check (no current CRL) an error keeps OpenSSL's verdict.
  X509_STORE_CTX_set_error(context.get(), X509_V_ERR_CRL_SIGNATURE_FAILURE);
  EXPECT_EQ(X509Chain::VerifyCallback(0, context.get()), 0);
  EXPECT_TRUE(record.crlErrors.empty());
}

TEST(ChainPurpose, ExtendedKeyUsagesDecideWhetherThePurposeApplies) {
  X509ChainPolicy policy;
  X509Chain chain(&policy);
  const struct {
    const char* certificate;
    int purpose;
    bool applied;
  } rows[] = {
      // The certificate's list runs from the extension's last purpose to its first.
      {"ee-eku-any-email.pem", 4, true},   // listed: e-mail protection, then any
      {"ee-eku-email-any.pem", 4, false},  // listed: any, then e-mail protection
      {"ee-eku-any-email.pem", 9, false},
      {"ee-docsign-ds.pem", 4, false},  // document signing with digitalSignature
      {"ee-docsign-ke.pem", 4, true},   // document signing without a signing key usage
      {"ee-docsign-ke.pem", 9, true},   // the note is only taken for S/MIME signing
      {"ee-good.pem", 4, true},         // no extended key usage
  };
  for (const auto& row : rows) {
    policy.Purpose = row.purpose;
    const X509Certificate certificate = chaintest::LoadCert(row.certificate);
    EXPECT_EQ(chain.UsePurpose(&certificate), row.applied) << row.certificate << " " << row.purpose;
  }
  EXPECT_FALSE(chain.UsePurpose(nullptr));
}

TEST(ChainPurpose, SigningPurposeFailsADocumentSigningCertificateWithoutSigningKeyUsage) {
  auto trust = chaintest::StoreOf({"root.pem"});
  auto extra = chaintest::StoreOf({"int.pem"});
  X509ChainPolicy policy;
  policy.ChainBuildMode = 4;
  policy.RevocationOption = revOptionNone;
  policy.TrustStore = trust.get();
  policy.ExtraStore = extra.get();
  X509Chain chain(&policy);
  chain.Build(chaintest::LoadCert("ee-docsign-ds.pem"), Utc("20250601000000Z"));
  EXPECT_EQ(chain.GetElements().size(), 3u);
  EXPECT_CRYPT_CODE(chain.Build(chaintest::LoadCert("ee-docsign-ke.pem"), Utc("20250601000000Z")), 145);
}

}  // namespace
