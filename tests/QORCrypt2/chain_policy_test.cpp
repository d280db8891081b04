// Validation policy defaults, purpose, caution periods and copies; error mapping.
#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/pkcs/X509MemoryStore.h"
#include "QORCrypt2/src/x509/X509Certificate.h"
#include "QORCrypt2/src/x509/X509Chain.h"
#include "QORCrypt2/src/x509/X509ChainPolicy.h"

using namespace QORCrypt2Lib;

namespace {

// Dirties a few fields, resets, then holds the result to the same checks as an untouched policy,
// so Reset and the constructor can't drift apart. The store is on the stack: Reset may drop the
// pointer but must not free it.
TEST(ChainPolicy, DefaultsAndReset) {
  X509ChainPolicy policy;
  X509MemoryStore store;
  policy.TrustStore = &store;
  policy.PolicyOids.push_back("1.2.3");
  policy.Purpose = 7;
  policy.Reset();
  const X509ChainPolicy fresh;
  const X509ChainPolicy* const policies[] = {&policy, &fresh};
  for (const X509ChainPolicy* p : policies) {
    EXPECT_EQ(p->RevocationOption, 2);
    EXPECT_EQ(p->RevocationMode, 0);
    EXPECT_EQ(p->ChainBuildMode, 5u);
    EXPECT_EQ(p->Purpose, 4);
    EXPECT_EQ(p->MaxDepth, -1);
    EXPECT_EQ(p->OcspMaxAge, -1);
    EXPECT_EQ(p->TrustStore, nullptr);
    EXPECT_TRUE(p->PolicyOids.empty());
    EXPECT_FALSE(p->DefaultCautionPeriod.IsSet());
    EXPECT_FALSE(p->NoCheckTimeValidity || p->PreferCrl || p->CheckPolicy || p->InhibitAnyPolicy);
  }
}

TEST(ChainPolicy, SetPurposeIgnoresValuesAboveNine) {
  X509ChainPolicy policy;
  // An out-of-range value is dropped without an exception, and the earlier purpose of 4 stays in
  // place.
  policy.SetPurpose(10);
  EXPECT_EQ(policy.Purpose, 4);
  // The cast turns -1 into 4294967295, so a negative number from a caller is caught by the same
  // upper limit.
  policy.SetPurpose(static_cast<std::uint32_t>(-1));
  EXPECT_EQ(policy.Purpose, 4);
  // Zero is a legal purpose, not a request for the default. It also proves that the setter does
  // write when the value is in range.
  policy.SetPurpose(0);
  EXPECT_EQ(policy.Purpose, 0);
}

TEST(ChainPolicy, CautionPeriodLookupAndLength) {
  X509ChainPolicy policy;
  policy.DefaultCautionPeriod.Hours = 5;
  CautionPeriod first;
  first.Days = 1;
  first.Hours = 2;
  first.Minutes = 3;
  first.Seconds = 4;
  CautionPeriod second;
  second.Minutes = 9;
  policy.CautionPeriodIssuers.emplace_back("ab01", first);
  policy.CautionPeriodIssuers.emplace_back("ab01", second);
  // With a duplicate key the first entry wins: the second one has only Minutes set and would give
  // 0 days here.
  EXPECT_EQ(policy.GetCautionPeriod("ab01").Days, 1);
  EXPECT_EQ(policy.GetCautionPeriod("AB01").Hours, 5);  // keys compare byte for byte
  // 1 day, 2 hours, 3 minutes and 4 seconds are 86400 + 7200 + 180 + 4 = 93784 seconds.
  EXPECT_EQ(first.GetLength(), 93784u);
  EXPECT_EQ(policy.CautionPeriodIssuers[0].GetIssuer(), "ab01");
}

// A copied policy points at the same store, which therefore has to outlive both. The lists are
// separate: clearing the copy's leaves the one entry of the original.
TEST(ChainPolicy, CopySharesStoresButOwnsLists) {
  X509ChainPolicy policy;
  X509MemoryStore store;
  policy.SetTrustStore(&store);
  policy.PolicyOids.push_back("1.2.3");
  X509ChainPolicy copy(policy);
  EXPECT_EQ(copy.GetTrustStore(), &store);
  copy.PolicyOids.clear();
  EXPECT_EQ(policy.PolicyOids.size(), 1u);
}

// Several OpenSSL codes fold into one library code, so the mapping can't be reversed. An unlisted
// number such as 9999 must end in 117 and never in 0, or a new kind of failure would pass as
// success.
TEST(ChainErrorMapping, TableIncludingCodesNewInOpenSsl3) {
  const struct {
    int openssl;
    int code;
  } table[] = {
      {X509_V_OK, 0},
      {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, 146},
      {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, 146},
      {X509_V_ERR_UNABLE_TO_GET_CRL, 147},
      {X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER, 147},
      {X509_V_ERR_KEYUSAGE_NO_CRL_SIGN, 147},
      {X509_V_ERR_DIFFERENT_CRL_SCOPE, 147},
      {X509_V_ERR_CERT_SIGNATURE_FAILURE, 119},
      {X509_V_ERR_CRL_SIGNATURE_FAILURE, 505},
      {X509_V_ERR_CERT_NOT_YET_VALID, 118},
      {X509_V_ERR_CERT_HAS_EXPIRED, 118},
      {X509_V_ERR_CRL_NOT_YET_VALID, 504},
      {X509_V_ERR_CRL_HAS_EXPIRED, 504},
      {X509_V_ERR_OUT_OF_MEM, 104},
      {X509_V_ERR_CERT_REVOKED, 149},
      {X509_V_ERR_INVALID_PURPOSE, 145},
      {X509_V_ERR_KEYUSAGE_NO_CERTSIGN, 145},
      {X509_V_ERR_KEYUSAGE_NO_DIGITAL_SIGNATURE, 145},
      {X509_V_ERR_CERT_UNTRUSTED, 148},
      {X509_V_ERR_CERT_REJECTED, 150},
      {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, 117},
      {X509_V_ERR_NO_EXPLICIT_POLICY, 117},
      // Codes that OpenSSL 3.0 added read as any unknown code.
      {79, 117},  // X509_V_ERR_EC_KEY_EXPLICIT_PARAMS
      {85, 117},  // X509_V_ERR_PATHLEN_INVALID_FOR_NON_CA
      {86, 117},  // X509_V_ERR_PATHLEN_WITHOUT_KU_KEY_CERT_SIGN
      {94, 117},  // X509_V_ERR_CA_CERT_MISSING_KEY_USAGE
      {9999, 117},
  };
  for (const auto& row : table) {
    std::wstring text;
    // The rows carry no names, so the OpenSSL number is printed to identify a failing one.
    EXPECT_EQ(X509Chain::MapVerifyError(row.openssl, text), row.code) << row.openssl;
  }
  std::wstring text;
  // 117 is shared with unknown codes, so the text written through the second argument is what
  // tells this failure apart.
  X509Chain::MapVerifyError(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, text);
  EXPECT_EQ(text, L"self-signed certificate");
}

}  // namespace

namespace {

// The certificate is empty and the proof store null as well, yet the answer is 102 from each entry
// point.
TEST(ChainWithoutPolicy, EveryBuildFailsWith102) {
  X509Chain chain(nullptr);
  X509Certificate empty;
  // Both returns have to deduce the same type, so this compiles only while GetErrorNumber gives an
  // int. The 0 means that the build did not throw.
  auto code = [](auto&& build) {
    try {
      build();
    } catch (const CryptException& e) {
      return e.GetErrorNumber();
    }
    return 0;
  };
  EXPECT_EQ(code([&] { chain.Build(empty, 0); }), 102);
  EXPECT_EQ(code([&] { chain.BuildWithPOE(empty, 0, nullptr); }), 102);
  EXPECT_EQ(code([&] { chain.BuildPathOnly(empty, 0); }), 102);
}

}  // namespace
