// Path validation verdicts against "openssl verify -crl_check_all" over the same PKI.
#include <gtest/gtest.h>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/x509/ValidationDataStore.h"
#include "QORCrypt2/src/x509/X509Chain.h"
#include "chain_support.h"
#include "tests/support/Fixtures.h"

using namespace QORCrypt2Lib;
using chaintest::LoadCert;
using chaintest::LoadCrl;
using chaintest::PkiFile;

namespace {

// One row states both expectations separately, because the two tools report differently: openssl
// prints a sentence, which is searched for as a substring, and the library throws a number. A new
// row needs both, or one side goes unchecked.
struct Case {
  const char* name;
  const char* certificate;
  const char* intCrl;
  const char* atTime;       // GeneralizedTime of the check
  const char* opensslText;  // expected in openssl's output ("OK" for success)
  int code;                 // the library's code, 0 for success
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failing parameter would be dumped as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The crl_expired row expects 147, the number MapVerifyError also gives for
// X509_V_ERR_UNABLE_TO_GET_CRL, and not the 504 it gives for X509_V_ERR_CRL_HAS_EXPIRED. It is
// checked in June 2025, unlike the other failing rows.
const Case kCases[] = {
    {"good", "ee-good.pem", "int-crl.pem", "20260101000000Z", ": OK", 0},
    {"good_earlier", "ee-good.pem", "int-crl.pem", "20250601000000Z", ": OK", 0},
    {"revoked", "ee-revoked.pem", "int-crl.pem", "20260101000000Z", "certificate revoked", 149},
    {"expired", "ee-expired.pem", "int-crl.pem", "20260101000000Z", "certificate has expired", 118},
    {"unknown_issuer", "ee-orphan.pem", "int-crl.pem", "20260101000000Z",
     "unable to get local issuer certificate", 146},
    {"crl_expired", "ee-good.pem", "int-crl-expired.pem", "20250601000000Z", "CRL has expired", 147},
};

// Under -crl_check_all a CRL is looked up for each certificate of the path, so the intermediate's
// and the root's are both passed. The trailing 2>&1 matters: openssl writes its errors to stderr,
// and the caller searches one combined text.
std::string RunOpenssl(const Case& c) {
  const std::int64_t at = chaintest::Utc(c.atTime);
  const std::string command = "openssl verify -CAfile '" + PkiFile("root.pem") + "' -untrusted '" +
                              PkiFile("int.pem") + "' -crl_check_all -CRLfile '" + PkiFile(c.intCrl) +
                              "' -CRLfile '" + PkiFile("root-crl.pem") + "' -purpose smimesign -attime " +
                              std::to_string(at) + " '" + PkiFile(c.certificate) + "' 2>&1";
  return mrvtest::RunCommand(command);
}

// Gives the number of the exception thrown by Build, or 0. The element count is written only on
// success, so the caller has to initialise it.
int RunLibrary(const Case& c, std::size_t* elements) {
  // The policy receives raw pointers from these two owners, so they are declared before the chain
  // and outlive it.
  auto trust = chaintest::StoreOf({"root.pem"});
  auto extra = chaintest::StoreOf({"int.pem"});
  extra->AddCrl(LoadCrl(c.intCrl));
  extra->AddCrl(LoadCrl("root-crl.pem"));
  X509ChainPolicy policy;
  // Replaces the default of 5 that a fresh policy carries.
  policy.ChainBuildMode = 4;
  policy.TrustStore = trust.get();
  policy.ExtraStore = extra.get();
  X509Chain chain(&policy);
  try {
    chain.Build(LoadCert(c.certificate), chaintest::Utc(c.atTime));
  } catch (const CryptException& e) {
    return e.GetErrorNumber();
  }
  *elements = chain.GetElements().size();
  return 0;
}

class OpensslCompare : public testing::TestWithParam<Case> {};

TEST_P(OpensslCompare, SameVerdictAsOpensslVerify) {
  const Case& c = GetParam();
  const std::string openssl = RunOpenssl(c);
  // A non-fatal check, so the library's verdict is still compared when openssl words its message
  // differently. The whole output is printed to show what it said.
  EXPECT_NE(openssl.find(c.opensslText), std::string::npos) << openssl;
  std::size_t elements = 0;
  EXPECT_EQ(RunLibrary(c, &elements), c.code);
  if (c.code == 0) {
    // End certificate, intermediate and root: the trust anchor counts as an element too.
    EXPECT_EQ(elements, 3u);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, OpensslCompare, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           // GoogleTest accepts only letters, digits and underscores here and
                           // needs each name to be unique, which limits what a row may be called.
                           return std::string(info.param.name);
                         });

// An intermediate CA revoked by its root at 2025-01-10 (shared test PKI): before that
// the root's earlier CRL answers, after it the CRL that lists the CA. Plain validation
// reports the revoked CA; with proofs of existence the end certificate, proven to exist
// only after the revocation, is refused with 164.
struct RevokedCaCase {
  const char* atTime;
  const char* opensslText;
  int plainCode;
  int poeCode;
};

// The middle row sits on the very instant of the revocation and still expects success both ways.
// Two days later the two ways of building part: 149 plain, 164 with proofs.
const RevokedCaCase kRevokedCaCases[] = {
    {"20250105000000Z", ": OK", 0, 0},
    {"20250110000000Z", ": OK", 0, 0},
    {"20250112000000Z", "certificate revoked", 149, 164},
};

// Both root CRLs are handed over at every check time, so the choice between them is left to the
// validator and is part of what is compared.
const char* const kRevokedCaCrls[] = {"root-rvk-crl-before.pem", "root-rvk-crl.pem", "int-rvk-crl.pem"};

TEST(OpensslCompareRevokedCa, SameVerdictAsOpensslVerify) {
  for (const RevokedCaCase& c : kRevokedCaCases) {
    SCOPED_TRACE(c.atTime);
    const std::int64_t at = chaintest::Utc(c.atTime);
    std::string command = "openssl verify -CAfile '" + mrvtest::FixturePath("root.pem") + "' -untrusted '" +
                          mrvtest::FixturePath("int-rvk.pem") + "' -crl_check_all -purpose smimesign";
    for (const char* crl : kRevokedCaCrls) command += " -CRLfile '" + mrvtest::FixturePath(crl) + "'";
    command += " -attime " + std::to_string(at) + " '" + mrvtest::FixturePath("ee-rvk.pem") + "' 2>&1";
    const std::string openssl = mrvtest::RunCommand(command);
    EXPECT_NE(openssl.find(c.opensslText), std::string::npos) << openssl;

    auto trust = chaintest::FixtureStoreOf({"root.pem"});
    auto extra = chaintest::FixtureStoreOf({"int-rvk.pem"});
    ValidationDataStore store;
    // Each CRL is known from half a day after it was issued.
    for (const char* name : kRevokedCaCrls) {
      const X509Crl crl = chaintest::LoadFixtureCrl(name);
      extra->AddCrl(crl);
      // The proof time is derived from the CRL itself: a list issued at midnight counts as proven
      // from noon, 43200 seconds later.
      store.AddCrlPOE(crl, crl.GetThisUpdate() + 12 * 3600);
    }
    X509ChainPolicy policy;
    policy.ChainBuildMode = 4;
    policy.TrustStore = trust.get();
    policy.ExtraStore = extra.get();
    const X509Certificate end = chaintest::LoadFixtureCert("ee-rvk.pem");
    // Both builds share policy, stores and time, so a difference in the code can come only from
    // the proofs. Each gets a new chain, which keeps results of the first out of the second.
    for (const bool withProofs : {false, true}) {
      X509Chain chain(&policy);
      const int code = chaintest::ErrorCode([&] {
        if (withProofs) {
          chain.BuildWithPOE(end, at, &store);
        } else {
          chain.Build(end, at);
        }
      });
      EXPECT_EQ(code, withProofs ? c.poeCode : c.plainCode) << (withProofs ? "with proofs" : "plain");
      if (code == 0) {
        EXPECT_EQ(chain.GetElements().size(), 3u);
      }
    }
  }
}

}  // namespace
