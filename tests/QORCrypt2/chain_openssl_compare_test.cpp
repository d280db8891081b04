// Path validation verdicts against "openssl verify -crl_check_all" over the same PKI.
#include <gtest/gtest.h>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/x509/X509Chain.h"
#include "chain_support.h"
#include "tests/support/Fixtures.h"

using namespace QORCrypt2Lib;
using chaintest::LoadCert;
using chaintest::LoadCrl;
using chaintest::PkiFile;

namespace {

struct Case {
  const char* name;
  const char* certificate;
  const char* intCrl;
  const char* atTime;       // GeneralizedTime of the check
  const char* opensslText;  // expected in openssl's output ("OK" for success)
  int code;                 // the library's code, 0 for success
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"good", "ee-good.pem", "int-crl.pem", "20260101000000Z", ": OK", 0},
    {"good_earlier", "ee-good.pem", "int-crl.pem", "20250601000000Z", ": OK", 0},
    {"revoked", "ee-revoked.pem", "int-crl.pem", "20260101000000Z", "certificate revoked", 149},
    {"expired", "ee-expired.pem", "int-crl.pem", "20260101000000Z", "certificate has expired", 118},
    {"unknown_issuer", "ee-orphan.pem", "int-crl.pem", "20260101000000Z",
     "unable to get local issuer certificate", 146},
    {"crl_expired", "ee-good.pem", "int-crl-expired.pem", "20250601000000Z", "CRL has expired", 147},
};

std::string RunOpenssl(const Case& c) {
  const std::int64_t at = chaintest::Utc(c.atTime);
  const std::string command = "openssl verify -CAfile '" + PkiFile("root.pem") + "' -untrusted '" +
                              PkiFile("int.pem") + "' -crl_check_all -CRLfile '" + PkiFile(c.intCrl) +
                              "' -CRLfile '" + PkiFile("root-crl.pem") + "' -purpose smimesign -attime " +
                              std::to_string(at) + " '" + PkiFile(c.certificate) + "' 2>&1";
  return mrvtest::RunCommand(command);
}

int RunLibrary(const Case& c, std::size_t* elements) {
  auto trust = chaintest::StoreOf({"root.pem"});
  auto extra = chaintest::StoreOf({"int.pem"});
  extra->AddCrl(LoadCrl(c.intCrl));
  extra->AddCrl(LoadCrl("root-crl.pem"));
  X509ChainPolicy policy;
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
  EXPECT_NE(openssl.find(c.opensslText), std::string::npos) << openssl;
  std::size_t elements = 0;
  EXPECT_EQ(RunLibrary(c, &elements), c.code);
  if (c.code == 0) EXPECT_EQ(elements, 3u);
}

INSTANTIATE_TEST_SUITE_P(Table, OpensslCompare, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
