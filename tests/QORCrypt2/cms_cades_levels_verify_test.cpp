// CAdES signatures of every level, made by the library with a local authority two days
// back and raised by the upgrade, verify with the flags of every check.
#include <gtest/gtest.h>

#include <memory>

#include "QORCrypt2/src/cms/SignedCades.h"
#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/pkcs/X509MemoryStore.h"
#include "QORCrypt2/src/x509/X509ChainPolicy.h"
#include "tests/QORCrypt2/chain_support.h"
#include "tests/QORCrypt2/cms_tsa_support.h"
#include "tests/QORCrypt2/cms_verify_support.h"
#include "tests/support/Tools.h"

using namespace QORCrypt2Lib;
using cmstest::Bytes;

namespace {

const Bytes kContent = cmstest::ToBytes("Content raised through the CAdES levels.\n");

TEST(CadesLevelsVerify, EveryLevelVerifiesWithItsTimeStamp) {
  // The local authority needs its clock set back, which depends on this tool being installed.
  MRV_REQUIRE_TOOL("faketime");
  cmstest::LocalTsa tsa("-2d");
  cmsverifytest::TestChainPolicy chain;
  // Revocation is checked for each certificate that isn't self-signed, and only through CRLs, so
  // the lists loaded below have to cover the whole path.
  chain.policy.RevocationOption = revOptionNotSelfSigned;
  chain.policy.RevocationMode = revCrl;
  for (const char* crl : {"int-crl.pem", "root-crl.pem"}) chain.extra->AddCrl(chaintest::LoadFixtureCrl(crl));

  SignerCades signer(cmstest::LoadSigner("ee-rsa"));
  signer.SetIncludeCertificates(1);
  signer.SetSignedAttributes(1);
  signer.SetHashAlgorithm(CryptHash::cptHashSha256);
  signer.SetTspClient(&tsa.Client());
  SignedCades cades(kContent);
  cades.Sign(signer, SignedCades::cptCadesT, true);

  VerifierCades verifier;
  verifier.SetVerifyOption(VerifierCms::cptVerifyWholeChain);
  verifier.SetChainPolicy(&chain.policy);
  // The levels must rise, because each round upgrades the same object from where the last one left
  // it. The first round skips the upgrade, as Sign already produced level T.
  for (const std::int32_t level :
       {SignedCades::cptCadesT, SignedCades::cptCadesC, SignedCades::cptCadesXL, SignedCades::cptCadesA}) {
    if (level > SignedCades::cptCadesT) cades.Upgrade(level, &tsa.Client(), &chain.policy);
    // Checks a decoded copy each round, so the result rests on the encoded signature and not on
    // state left over from signing.
    SignedCades decoded(kContent);
    decoded.Decode(cades.Encode());
    ASSERT_EQ(decoded.GetSigner(0)->GetCadesLevel(), level);
    EXPECT_EQ(chaintest::ErrorCode([&] { decoded.Verify(verifier, 0); }), 0) << level;
    // The sum is 31: the 23 of an unstamped signature plus 8 for the time stamp.
    EXPECT_EQ(decoded.GetSigner(0)->GetVerifyFlags(), 1 | 2 | 4 | 8 | 16) << level;
    const TimeStampVerificationData* stamp = decoded.GetSigner(0)->GetTimeStampVerificationData();
    ASSERT_NE(stamp, nullptr);
    ASSERT_NE(stamp->GetChain(), nullptr) << level;  // the TSA's path
  }
}

}  // namespace
