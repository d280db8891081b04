// Verification of CMS signers: signatures made by openssl cms -sign, judged beside
// openssl cms -verify; certificates, content types, signature time stamps of the test TSA.
#include <gtest/gtest.h>
#include <openssl/cms.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>

#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/cms/VerificationData.h"
#include "QORCrypt2/src/x509/X509Chain.h"
#include "QORCrypt2/src/x509/X509ChainPolicy.h"
#include "tests/QORCrypt2/chain_support.h"
#include "tests/QORCrypt2/cms_verify_support.h"
#include "tests/support/Tools.h"

using namespace QORCrypt2Lib;
using cmstest::Bytes;
using cmsverifytest::Decoded;
using cmsverifytest::OpensslSign;
using cmsverifytest::TestChainPolicy;

namespace {

// Signs kContent, mostly with openssl cms -sign, decodes the result and runs SignedCms::Verify on
// it, then checks the error code, the verify flags and the verification data of the first signer.
// VerifyFirstSigner gathers code and flags, and WholeChain supplies a verifier bound to a
// TestChainPolicy. In the flags the cases show 1 for the signature, 2 for the certificate, 4 for
// the content-type attribute and 8 for a signature time stamp, so 7 is a full pass without time
// stamps and 15 one with them. Flags and chain are read after failures as well, because a failed
// check does not stop the others.
const Bytes kContent = cmstest::ToBytes("Content verified by the CMS code.\n");

struct Verified {
  int code = 0;
  std::int32_t flags = 0;
};

// Catches the error as a number and only then reads the flags, so a failed verification still
// shows which checks had passed: a revoked signer gives code 149 with flags 5. The container needs
// at least one signer, since signer 0 is read unconditionally.
Verified VerifyFirstSigner(SignedCms& cms, const VerifierCms& verifier, std::int32_t level = 0) {
  Verified result;
  result.code = chaintest::ErrorCode([&] { cms.Verify(verifier, level); });
  result.flags = cms.GetSigner(0)->GetVerifyFlags();
  return result;
}

// The policy points to stores that the caller's object owns, so that object has to stay alive
// until Verify has run; the non-const reference keeps a temporary from being passed.
VerifierCms WholeChain(TestChainPolicy& policy) {
  VerifierCms verifier;
  verifier.SetVerifyOption(VerifierCms::cptVerifyWholeChain);
  verifier.SetChainPolicy(&policy.policy);
  return verifier;
}

// der with one byte of the first occurrence of part changed.
Bytes Changed(Bytes der, const Bytes& part) {
  const auto at = std::search(der.begin(), der.end(), part.begin(), part.end());
  EXPECT_NE(at, der.end());
  // Flips the lowest bit of the middle byte, index 128 of a 256-byte value. The length is
  // unchanged, so the DER still decodes and only the value is wrong.
  if (at != der.end()) *(at + static_cast<long>(part.size() / 2)) ^= 0x01;
  return der;
}

Bytes SignatureValue(const Bytes& der) {
  auto cms = Decoded(der, &kContent);
  return Bytes(cms->GetSigner(0)->GetSignature().begin(), cms->GetSigner(0)->GetSignature().end());
}

// The enveloping signature with its eContentType set to id-ct-TSTInfo (unsigned, so
// the signature still verifies; the content-type attribute still says id-data).
Bytes WithTstInfoContentType(const Bytes& der) {
  const unsigned char* p = der.data();
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
  ASN1_OBJECT* type = OBJ_txt2obj("1.2.840.113549.1.9.16.1.4", 1);
  // set1 copies the object, which is why type is freed right after.
  EXPECT_EQ(CMS_set1_eContentType(cms, type), 1);
  ASN1_OBJECT_free(type);
  unsigned char* out = nullptr;
  // With a null out pointer i2d allocates the buffer itself; the bytes are copied into result
  // before OPENSSL_free releases it.
  const int n = i2d_CMS_ContentInfo(cms, &out);
  Bytes result(out, out + n);
  OPENSSL_free(out);
  CMS_ContentInfo_free(cms);
  return result;
}

struct SignCase {
  const char* name;
  const char* signer;
  const char* options;
  std::int32_t flags;
};

// By name: the default printer would read the padding bytes of the struct.
void PrintTo(const SignCase& c, std::ostream* os) { *os << c.name; }

class CmsVerifyOpensslSigned : public ::testing::TestWithParam<SignCase> {};

TEST_P(CmsVerifyOpensslSigned, VerifiesWithTheFlagsOfItsChecks) {
  const SignCase& c = GetParam();
  for (const bool detached : {true, false}) {
    const Bytes der =
        OpensslSign(kContent, c.signer, std::string(c.options) + (detached ? "" : " -nodetach"));
    // openssl has to accept the signature first, so a failure below is the library's judgement and
    // not a bad input.
    ASSERT_EQ(cmsverifytest::OpensslVerifyStatus(der, detached ? &kContent : nullptr), 0);
    auto cms = Decoded(der, detached ? &kContent : nullptr);
    TestChainPolicy policy;
    const Verified result = VerifyFirstSigner(*cms, WholeChain(policy));
    EXPECT_EQ(result.code, 0) << c.name << (detached ? " detached" : " enveloping");
    EXPECT_EQ(result.flags, c.flags) << c.name;
    const VerificationData* data = cms->GetSigner(0)->GetVerificationData();
    ASSERT_NE(data, nullptr);
    ASSERT_NE(data->GetChain(), nullptr);
    // The signer, the intermediate from the extra store and the trusted root.
    EXPECT_EQ(data->GetChain()->GetElements().size(), 3u);
    ASSERT_NE(data->GetVerificationTime(), nullptr);
  }
}

// Signatures made with -noattr expect 3 and not 7: there is no content-type attribute to check, so
// the 4 is not set.
INSTANTIATE_TEST_SUITE_P(
    Signers, CmsVerifyOpensslSigned,
    ::testing::Values(SignCase{"rsa", "ee-rsa", "", 7}, SignCase{"ec", "ee-ec", "", 7},
                      SignCase{"rsa_pss", "ee-rsa", "-keyopt rsa_padding_mode:pss", 7},
                      SignCase{"rsa_noattr", "ee-rsa", "-noattr", 3},
                      SignCase{"pss_noattr", "ee-rsa", "-noattr -keyopt rsa_padding_mode:pss", 3},
                      SignCase{"ec_noattr", "ee-ec", "-noattr", 3}),
    [](const ::testing::TestParamInfo<SignCase>& info) { return std::string(info.param.name); });

// openssl cms -sign with an RSASSA-PSS key names rsaEncryption as the signature
// algorithm (openssl cms -verify refuses its own output), so such keys sign here.
TEST(CmsVerify, SignaturesOfTheLibraryWithRsassaPss) {
  for (const char* name : {"ee-pss", "ee-rsa"}) {
    for (const bool detached : {true, false}) {
      SignedCms signing(kContent);
      SignerCms signer = cmstest::OrdinarySigner(name);
      signer.SetUseRsaPss(true);
      signing.Sign(signer, 1, detached);
      const qorstd::QORByteArray der = signing.Encode();
      auto cms = Decoded(Bytes(der.begin(), der.end()), detached ? &kContent : nullptr);
      TestChainPolicy policy;
      const Verified result = VerifyFirstSigner(*cms, WholeChain(policy));
      EXPECT_EQ(result.code, 0) << name;
      EXPECT_EQ(result.flags, 7) << name;
      EXPECT_EQ(cms->GetSigner(0)->GetSignatureAlgorithm(), NID_rsassaPss) << name;
    }
  }
}

// A change is reported by the check that meets it. With signed attributes, changed content fails
// the message digest (136), while a changed signature byte leaves the digest right and fails the
// signature over the attributes (140). Without them a single check covers both, so both give 122.
TEST(CmsVerify, FailuresBesideOpenssl) {
  // Same length as kContent, with '!' for '.', so a check of the size alone would miss it.
  const Bytes changedContent = cmstest::ToBytes("Content verified by the CMS code!\n");
  const Bytes signed1 = OpensslSign(kContent, "ee-rsa");
  const Bytes noAttributes = OpensslSign(kContent, "ee-rsa", "-noattr");
  const Bytes enveloping = OpensslSign(kContent, "ee-rsa", "-nodetach");
  struct Case {
    const char* name;
    Bytes der;
    const Bytes* content;
    int code;
    bool opensslPasses;
  };
  const Case cases[] = {
      {"changed content", signed1, &changedContent, 136, false},
      {"changed content, no signed attributes", noAttributes, &changedContent, 122, false},
      {"changed signature byte", Changed(signed1, SignatureValue(signed1)), &kContent, 140, false},
      {"changed signature byte, no signed attributes", Changed(noAttributes, SignatureValue(noAttributes)),
       &kContent, 122, false},
      // openssl does not compare the content-type attribute with the eContentType.
      {"content type differs from eContentType", WithTstInfoContentType(enveloping), nullptr, 143, true},
      {"expired signer", OpensslSign(kContent, "ee-expired"), &kContent, 118, false},
      {"signer certificate not embedded", OpensslSign(kContent, "ee-rsa", "-nocerts"), &kContent, 139, false},
  };
  for (const Case& c : cases) {
    auto cms = Decoded(c.der, c.content);
    TestChainPolicy policy;
    EXPECT_EQ(VerifyFirstSigner(*cms, WholeChain(policy)).code, c.code) << c.name;
    const int openssl = cmsverifytest::OpensslVerifyStatus(c.der, c.content);
    EXPECT_EQ(openssl == 0, c.opensslPasses) << c.name;
  }
}

TEST(CmsVerify, CertificateChecks) {
  // Revoked by the intermediate's CRL.
  {
    auto cms = Decoded(OpensslSign(kContent, "ee-revoked"), &kContent);
    TestChainPolicy policy;
    // The revocation case needs both settings: the option asks for the check of the end
    // certificate, and the CRL in the extra store is what answers it.
    policy.policy.RevocationOption = revOptionEndCertificate;
    policy.extra->AddCrl(chaintest::LoadFixtureCrl("int-crl.pem"));
    const Verified result = VerifyFirstSigner(*cms, WholeChain(policy));
    EXPECT_EQ(result.code, 149);
    EXPECT_EQ(result.flags, 5);  // signature and content type passed
    EXPECT_NE(
        cmsverifytest::OpensslVerifyStatus(OpensslSign(kContent, "ee-revoked"), &kContent,
                                           "-crl_check -CRLfile " + mrvtest::FixturePath("int-crl.pem")),
        0);
  }
  // Unknown issuer: no intermediate anywhere.
  {
    auto cms = Decoded(OpensslSign(kContent, "ee-rsa"), &kContent);
    TestChainPolicy policy;
    // The signature carries just the signer certificate, so without the extra store nothing
    // supplies the intermediate and the result is 146.
    policy.policy.ExtraStore = nullptr;
    EXPECT_EQ(VerifyFirstSigner(*cms, WholeChain(policy)).code, 146);
  }
  // A signature error wins over a certificate error, and the path is still built.
  {
    const Bytes der = OpensslSign(kContent, "ee-expired");
    // Two faults at once: the certificate alone would give 118 and the signature byte 140.
    auto cms = Decoded(Changed(der, SignatureValue(der)), &kContent);
    TestChainPolicy policy;
    EXPECT_EQ(VerifyFirstSigner(*cms, WholeChain(policy)).code, 140);
    ASSERT_NE(cms->GetSigner(0)->GetVerificationData()->GetChain(), nullptr);
  }
  // Option 1: the issuer comes from the SignedData's certificates, else the policy's stores.
  {
    auto cms =
        Decoded(OpensslSign(kContent, "ee-rsa", "-certfile " + mrvtest::FixturePath("int.pem")), &kContent);
    VerifierCms verifier;
    verifier.SetVerifyOption(VerifierCms::cptVerifyIssuer);
    EXPECT_EQ(VerifyFirstSigner(*cms, verifier).flags, 7);
    auto alone = Decoded(OpensslSign(kContent, "ee-rsa"), &kContent);
    // No policy is set yet and the signature carries no issuer, so there is nowhere to find it:
    // 102. The same verifier passes once the policy brings the intermediate.
    EXPECT_EQ(VerifyFirstSigner(*alone, verifier).code, 102);
    TestChainPolicy policy;
    verifier.SetChainPolicy(&policy.policy);
    EXPECT_EQ(VerifyFirstSigner(*alone, verifier).flags, 7);
  }
  // Option 0 checks no certificate and builds no chain.
  {
    auto cms = Decoded(OpensslSign(kContent, "ee-expired"), &kContent);
    VerifierCms verifier;
    verifier.SetVerifyOption(VerifierCms::cptVerifyNone);
    const Verified result = VerifyFirstSigner(*cms, verifier);
    EXPECT_EQ(result.code, 0);
    // The expired certificate would give 118 with the whole chain. Here just the 2 for the
    // certificate is absent: 1 + 4 = 5.
    EXPECT_EQ(result.flags, 5);
    EXPECT_EQ(cms->GetSigner(0)->GetVerificationData()->GetChain(), nullptr);
  }
}

TEST(CmsVerify, SignerCertificateOfferedByTheCaller) {
  auto cms = Decoded(OpensslSign(kContent, "ee-rsa", "-nocerts"), &kContent);
  TestChainPolicy policy;
  VerifierCms verifier = WholeChain(policy);
  EXPECT_EQ(VerifyFirstSigner(*cms, verifier).code, 139);
  // An offered certificate counts only if it is the one the signer names; the EC certificate is
  // not, so 139 remains. It stays among the offered ones and does not hinder the right one added
  // next.
  verifier.AddSignerCertificate(cmstest::LoadCertificate("ee-ec"));
  EXPECT_EQ(VerifyFirstSigner(*cms, verifier).code, 139);
  verifier.AddSignerCertificate(cmstest::LoadCertificate("ee-rsa"));
  const Verified result = VerifyFirstSigner(*cms, verifier);
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.flags, 7);
  EXPECT_TRUE(cms->GetSigner(0)->GetCertificate() == cmstest::LoadCertificate("ee-rsa"));
  // VerifySignerCertificate checks the path alone and leaves the flags.
  EXPECT_NO_THROW(cms->VerifySignerCertificate(verifier));
  EXPECT_EQ(cms->GetSigner(0)->GetVerifyFlags(), 7);
}

TEST(CmsVerify, DetachedWithoutContentStillChecksTheCertificate) {
  auto cms = Decoded(OpensslSign(kContent, "ee-expired"));
  TestChainPolicy policy;
  const Verified result = VerifyFirstSigner(*cms, WholeChain(policy));
  // The missing content is reported ahead of the expired certificate's 118, and no check counts as
  // passed.
  EXPECT_EQ(result.code, 121);
  EXPECT_EQ(result.flags, 0);
  ASSERT_NE(cms->GetSigner(0)->GetVerificationData()->GetChain(), nullptr);  // the path ran
  // Nothing was decoded, so there is no signer to verify: 115.
  SignedCms empty;
  EXPECT_EQ(chaintest::ErrorCode([&] { empty.Verify(WholeChain(policy), 0); }), 115);
}

TEST(CmsVerify, DigestFormComparesTheMessageDigest) {
  for (const char* options : {"", "-noattr", "-noattr -keyopt rsa_padding_mode:pss"}) {
    const Bytes der = OpensslSign(kContent, "ee-rsa", options);
    auto cms = Decoded(der, &kContent);
    SignedCms::SignerInfo* signer = cms->GetSigner(0);
    // The key comes with the certificate a verification attaches.
    CMS_SignerInfo_set1_signer_cert(signer->GetCmsSignerInfo(), signer->GetCertificate().GetX509());
    Bytes digest = cmsverifytest::Sha256(kContent);
    EXPECT_NO_THROW(signer->VerifySignature(signer->GetCmsSignerInfo(), digest.data(), digest.size()))
        << options;
    digest[0] ^= 1;
    // Only the empty option leaves the signed attributes in. There the digest is compared with the
    // message-digest attribute (136); with -noattr it goes into the signature check (122).
    EXPECT_EQ(chaintest::ErrorCode(
                  [&] { signer->VerifySignature(signer->GetCmsSignerInfo(), digest.data(), digest.size()); }),
              std::string(options).empty() ? 136 : 122)
        << options;
  }
}

TEST(CmsVerify, SignatureTimeStampsFromTheLatestThatVerifies) {
  MRV_REQUIRE_TOOL("faketime");
  const Bytes der = OpensslSign(kContent, "ee-rsa");
  // Two time stamps: an older one (TSA two days back), and a newer one over other data.
  Bytes stamped = cmsverifytest::WithSignatureTimeStamp(der, "-2d");
  {
    auto cms = Decoded(stamped, &kContent);
    SignedCms::SignerInfo* signer = cms->GetSigner(0);
    ASSERT_EQ(signer->GetLevel(), SignedCms::SignerInfo::cptLevelTimeStamped);
    QORTsp2Lib::TspTimeStamp other;
    // Its imprint covers the content and not the signature value, and it is made at the present
    // time, so it is the later of the two and cannot verify.
    other.Decode(cmsverifytest::TsaToken(&kContent));
    signer->AddUnsignedAttribute(
        *TimeStampAttribute::CreateFromTimeStamp(TimeStampAttribute::cptSignatureTimeStamp, other));
    // Encoding and decoding again makes the verification start from what the DER holds, not from
    // the objects built here.
    const qorstd::QORByteArray encoded = cms->Encode();
    stamped.assign(encoded.begin(), encoded.end());
  }
  auto cms = Decoded(stamped, &kContent);
  SignedCms::SignerInfo* signer = cms->GetSigner(0);
  ASSERT_EQ(signer->GetTimeStamps().size(), 2u);
  TestChainPolicy policy;
  const Verified result = VerifyFirstSigner(*cms, WholeChain(policy));
  EXPECT_EQ(result.code, 0);
  // The newer time stamp fails on its imprint, the older one is tried next and passes, so 8 joins
  // the 7 and the code stays 0.
  EXPECT_EQ(result.flags, 15);
  const TimeStampVerificationData* data = signer->GetTimeStampVerificationData();
  ASSERT_NE(data, nullptr);
  ASSERT_NE(data->GetTimeStamp(), nullptr);
  // The older one verified; the list is in time order afterwards.
  EXPECT_EQ(data->GetTimeStamp()->GetTime(), signer->GetTimeStamps()[0].GetTimeStamp().GetTime());
  EXPECT_LT(signer->GetTimeStamps()[0].GetTimeStamp().GetTime(),
            signer->GetTimeStamps()[1].GetTimeStamp().GetTime());
  ASSERT_NE(data->GetChain(), nullptr);  // the TSA's path

  // Level 1 leaves them out.
  EXPECT_EQ(VerifyFirstSigner(*cms, WholeChain(policy), 1).flags, 7);

  // Only the one over other data: its imprint failure is reported as a time-stamp failure.
  auto broken = Decoded(der, &kContent);
  QORTsp2Lib::TspTimeStamp other;
  other.Decode(cmsverifytest::TsaToken(&kContent));
  broken->GetSigner(0)->AddUnsignedAttribute(
      *TimeStampAttribute::CreateFromTimeStamp(TimeStampAttribute::cptSignatureTimeStamp, other));
  const qorstd::QORByteArray encoded = broken->Encode();
  auto reread = Decoded(Bytes(encoded.begin(), encoded.end()), &kContent);
  // Caught by type and not through ErrorCode, because 136 is also the number for changed content;
  // the exception class is what tells the two apart.
  try {
    reread->Verify(WholeChain(policy), 0);
    ADD_FAILURE() << "no failure";
  } catch (const TimeStampException& e) {
    EXPECT_EQ(e.GetErrorNumber(), 136);
  }
  EXPECT_EQ(reread->GetSigner(0)->GetVerifyFlags(), 7);  // the certificate still checked
}

}  // namespace
