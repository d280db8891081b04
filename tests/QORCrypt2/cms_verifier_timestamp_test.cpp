// The time-stamp token verifier over tokens of the test TSA (openssl ts -reply), judged
// beside openssl ts -verify.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/cms/VerifierTimeStamp.h"
#include "QORCrypt2/src/x509/X509Chain.h"
#include "QORCrypt2/src/x509/X509ChainPolicy.h"
#include "tests/QORCrypt2/chain_support.h"
#include "tests/QORCrypt2/cms_verify_support.h"

using namespace QORCrypt2Lib;
using cmstest::Bytes;
using cmsverifytest::TestChainPolicy;

namespace {

const Bytes kData = cmstest::ToBytes("Data stamped by the test TSA.\n");
// The current-time variant without the token's time (the other variant takes a store).
std::int64_t* const kNoTime = nullptr;

// openssl ts -verify over the data, or (digest given) over its SHA-256 in hex.
int OpensslTsVerify(const Bytes& token, const Bytes& data, std::string* output = nullptr,
                    bool digest = false) {
  // Numbered file names keep the token and data of one call apart from those of the next.
  static int counter = 0;
  const std::string base = cmstest::TempPath("tsverify" + std::to_string(++counter));
  cmstest::WriteBytes(base + ".tok", token);
  cmstest::WriteBytes(base + ".data", data);
  int status = -1;
  // In digest mode openssl sees just the hash, so the data file plays no part. The hash is fixed
  // to SHA-256 and fits only tokens whose imprint uses that algorithm.
  const std::string what =
      digest ? "-digest " + cmsverifytest::Hex(cmsverifytest::Sha256(data)) : "-data " + base + ".data";
  const std::string text = mrvtest::RunCommand("openssl ts -verify -token_in -in " + base + ".tok " + what +
                                                   " -CAfile " + mrvtest::FixturePath("chain.pem") + " 2>&1",
                                               &status);
  // The text is handed out on failure as well, so a caller can check why openssl refused the token
  // and not only that it did.
  if (output != nullptr) *output = text;
  return status;
}

// Builds the settings shared by the tests: the whole chain is checked under the given policy. The
// policy comes by non-const reference, which keeps temporaries out; each test holds it as a local
// that lives through its verify calls.
VerifierCades ChainVerifier(TestChainPolicy& policy) {
  VerifierCades verifier;
  verifier.SetVerifyOption(VerifierCms::cptVerifyWholeChain);
  verifier.SetChainPolicy(&policy.policy);
  return verifier;
}

QORTsp2Lib::TspTimeStamp Token(const Bytes& der) {
  QORTsp2Lib::TspTimeStamp token;
  token.Decode(der);
  return token;
}

TEST(VerifierTimeStamp, AgreesWithOpensslOnDataAndDigest) {
  const Bytes der = cmsverifytest::TsaToken(&kData);
  const QORTsp2Lib::TspTimeStamp token = Token(der);
  TestChainPolicy policy;
  // The verifier is given the address of the token, so the token is declared first and outlives
  // it.
  VerifierTimeStamp verifier(&token);
  std::int64_t time = 0;
  std::unique_ptr<X509Chain> chain;
  EXPECT_NO_THROW(verifier.Verify(kData, ChainVerifier(policy), &time, &chain));
  EXPECT_EQ(time, token.GetTime());
  ASSERT_TRUE(chain);
  // The path has three elements: the TSA certificate and two certificates above it.
  EXPECT_EQ(chain->GetElements().size(), 3u);
  EXPECT_EQ(OpensslTsVerify(der, kData), 0);
  EXPECT_EQ(OpensslTsVerify(der, kData, nullptr, true), 0);
  // The digest variant gets the hash ready-made and must accept what Verify accepts for the data
  // itself. Null for the time and the chain shows that both outputs are optional.
  EXPECT_NO_THROW(
      verifier.VerifyDigest(cmsverifytest::Sha256(kData), ChainVerifier(policy), kNoTime, nullptr));

  // Other data: 136, and the TSA path is still handed out.
  const Bytes other = cmstest::ToBytes("Other data.\n");
  // Cleared so that a chain found after the failing call must come from that call and not from the
  // successful one before it.
  chain.reset();
  EXPECT_EQ(chaintest::ErrorCode([&] { verifier.Verify(other, ChainVerifier(policy), kNoTime, &chain); }),
            136);
  EXPECT_TRUE(chain);
  EXPECT_NE(OpensslTsVerify(der, other), 0);
  EXPECT_NE(OpensslTsVerify(der, other, nullptr, true), 0);
  EXPECT_EQ(chaintest::ErrorCode([&] {
              verifier.VerifyDigest(cmsverifytest::Sha256(other), ChainVerifier(policy), kNoTime, nullptr);
            }),
            136);
  // Empty data: 102 although the later checks fail too.
  EXPECT_EQ(chaintest::ErrorCode([&] { verifier.Verify({}, ChainVerifier(policy), kNoTime, nullptr); }), 102);
  // After Reset the verifier has no token, so even the right data gives 101. This differs from
  // 102, where a token is present but the data is empty.
  verifier.Reset();
  EXPECT_EQ(chaintest::ErrorCode([&] { verifier.Verify(kData, ChainVerifier(policy), kNoTime, nullptr); }),
            101);
}

TEST(VerifierTimeStamp, TokenTimeAgainstTheVerifyTime) {
  const QORTsp2Lib::TspTimeStamp token = Token(cmsverifytest::TsaToken(&kData));
  TestChainPolicy policy;
  VerifierTimeStamp verifier(&token);
  struct Case {
    std::int64_t offset;
    bool check;
    int code;
  };
  // The offset is added to the token's time to give the verify time. With -1 the token is one
  // second later than the verify time and fails with 158; with 0 they are equal and it passes, so
  // the limit is inclusive. With the check off, even a token 100000 seconds (more than a day)
  // later is accepted.
  const Case cases[] = {{-1, true, 158}, {0, true, 0}, {1, true, 0}, {-1, false, 0}, {-100000, false, 0}};
  for (const Case& c : cases) {
    // A new set of options for each case keeps the time and the check flag of one case out of the
    // next.
    VerifierCades cades = ChainVerifier(policy);
    cades.SetVerifyTime(token.GetTime() + c.offset);
    cades.SetCheckTimeStampTime(c.check);
    EXPECT_EQ(chaintest::ErrorCode([&] { verifier.Verify(kData, cades, kNoTime, nullptr); }), c.code)
        << c.offset << (c.check ? " checked" : " unchecked");
  }
}

TEST(VerifierTimeStamp, TokenSignedWithoutTimeStampingUsage) {
  // The token's TSTInfo signed again by an ordinary signing certificate.
  const Bytes der = cmsverifytest::TsaToken(&kData);
  const std::string base = cmstest::TempPath("resign");
  cmstest::WriteBytes(base + ".tok", der);
  int status = -1;
  // The first command takes the TSTInfo out of the token, with -noverify leaving out the check of
  // the signer's certificate. The second signs the same bytes under the same content type,
  // embedded by -nodetach and kept unchanged by -binary. Only the signer differs, so the imprint
  // still fits kData. The && makes the status cover both steps.
  std::string output =
      mrvtest::RunCommand("openssl cms -verify -noverify -inform DER -in " + base + ".tok -out " + base +
                              ".tst 2>&1 && openssl cms -sign -nodetach -binary -outform DER "
                              "-econtent_type 1.2.840.113549.1.9.16.1.4 -in " +
                              base + ".tst -signer " + mrvtest::FixturePath("ee-rsa.pem") + " -inkey " +
                              mrvtest::FixturePath("ee-rsa.key") + " -out " + base + ".resigned 2>&1",
                          &status);
  ASSERT_EQ(status, 0) << output;
  const Bytes resigned = cmsverifytest::ReadBytes(base + ".resigned");
  EXPECT_NE(OpensslTsVerify(resigned, kData, &output), 0);
  // A non-zero status alone could also come from an unreadable file or an untrusted chain; the
  // text ties the refusal to the purpose of the certificate.
  EXPECT_NE(output.find("unsuitable certificate purpose"), std::string::npos) << output;

  const QORTsp2Lib::TspTimeStamp token = Token(resigned);
  TestChainPolicy policy;
  VerifierTimeStamp verifier(&token);
  std::unique_ptr<X509Chain> chain;
  // The data matches the imprint here, so the check gets as far as the usage of the signing
  // certificate and ends with 145.
  EXPECT_EQ(chaintest::ErrorCode([&] { verifier.Verify(kData, ChainVerifier(policy), kNoTime, &chain); }),
            145);
  // Other data as well: the imprint failure comes first.
  EXPECT_EQ(chaintest::ErrorCode(
                [&] { verifier.Verify(cmstest::ToBytes("x"), ChainVerifier(policy), kNoTime, nullptr); }),
            136);
}

}  // namespace
