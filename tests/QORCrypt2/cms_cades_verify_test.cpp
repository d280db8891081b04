// Verification of CAdES signers: the ESS signing-certificate attribute, time-stamp
// tokens verified for time-stamp signing, and signature policies loaded for a signer.
#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/pem.h>

#include <memory>
#include <string>

#include "QORCrypt2/src/cms/ContentAttributes.h"
#include "QORCrypt2/src/cms/SignaturePolicy.h"
#include "QORCrypt2/src/cms/SignaturePolicyVerifier.h"
#include "QORCrypt2/src/cms/SignedCades.h"
#include "QORCrypt2/src/cms/SignedCades2.h"
#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/x509/X509Chain.h"
#include "QORCrypt2/src/x509/X509ChainPolicy.h"
#include "tests/QORCrypt2/chain_support.h"
#include "tests/QORCrypt2/cms_verify_support.h"

using namespace QORCrypt2Lib;
using cmstest::Bytes;
using cmsverifytest::OpensslSign;
using cmsverifytest::TestChainPolicy;

namespace {

// Takes signatures made by openssl, by SignerCades or read from a fixture, decodes them into a
// CAdES container, verifies them, and compares the error code together with the flag bits left on
// signer 0. DecodedCades, ChainVerifier and VerifyCades form the common path: decode, verify, then
// read the flags, which stay readable after a failure. SignedWithEssNaming and PolicyFor build
// inputs that match by construction, so a test can change one detail and tie the resulting code to
// it. Policies are handed over by address and a signer keeps pointing at the last one until its
// next verification, so their lifetime matters.
const Bytes kContent = cmstest::ToBytes("Content of a CAdES signature.\n");
constexpr const char* kPolicyOid = "1.3.6.1.4.1.80417.99.8";
// Adds up to 23, the flags of a signer that passed. The failing tests show what two of the bits go
// with: 2 is missing when the certificate path fails (23 - 2 = 21), and 16 is missing when the
// signing-certificate attribute names another certificate (23 - 16 = 7).
constexpr std::int32_t kBesFlags = 1 | 2 | 4 | 16;

// A null content selects the default constructor, so the content has to come from inside the
// structure. For a detached signature the pointer is required, since nothing else supplies the
// signed bytes.
std::unique_ptr<SignedCades> DecodedCades(const Bytes& der, const Bytes* content) {
  auto cades = content != nullptr ? std::make_unique<SignedCades>(*content) : std::make_unique<SignedCades>();
  cades->Decode(der);
  return cades;
}

// Makes the certificate path part of the outcome. The policy stays the caller's, and the tests
// keep it in scope for as long as they verify with the returned object.
VerifierCades ChainVerifier(X509ChainPolicy* policy) {
  VerifierCades verifier;
  verifier.SetVerifyOption(VerifierCms::cptVerifyWholeChain);
  verifier.SetChainPolicy(policy);
  return verifier;
}

// The code names a single error, while the flags show which checks had passed by then, so the two
// are compared together.
struct Outcome {
  int code = 0;
  std::int32_t flags = 0;
};

// The error is caught before the flags are read, so a failed verification still reports how far it
// came. Signer 0 is dereferenced unchecked: the container must have decoded at least one signer.
Outcome VerifyCades(SignedCades& cades, const VerifierCades& verifier) {
  Outcome outcome;
  outcome.code = chaintest::ErrorCode([&] { cades.Verify(verifier, 0); });
  outcome.flags = cades.GetSigner(0)->GetVerifyFlags();
  return outcome;
}

// A detached signature by ee-rsa whose signingCertificateV2 names the certificate other.
Bytes SignedWithEssNaming(const std::string& other) {
  const X509Certificate signer = cmstest::LoadSigner("ee-rsa");
  const X509Certificate named = cmstest::LoadCertificate(other);
  unsigned char hash[32];
  unsigned int length = 0;
  X509_digest(named.GetX509(), EVP_sha256(), hash, &length);
  // The inner length is 34 (0x22), the 32 hash bytes plus their 2-byte OCTET STRING header. No
  // hash algorithm is written, which in this attribute means SHA-256, so the digest above cannot
  // be switched on its own.
  Bytes id = {0x30, 0x22, 0x04, 0x20};
  id.insert(id.end(), hash, hash + 32);
  // Two wrappers follow from that: id is 34 + 2 = 36 bytes (0x24), and with its own header 38
  // (0x26). The lengths are constants and hold for a 32-byte hash only.
  Bytes value = {0x30, 0x26, 0x30, 0x24};
  value.insert(value.end(), id.begin(), id.end());

  BIO* bio = BIO_new_file(mrvtest::FixturePath("ee-rsa.key").c_str(), "r");
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // CMS_PARTIAL puts off the signing, which leaves room to add a signed attribute before the
  // signature is computed.
  CMS_ContentInfo* cms =
      CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_BINARY | CMS_DETACHED);
  // Without the CMS_CADES flag openssl adds no signing-certificate attribute itself, so the one
  // built here is the only one in the signer.
  CMS_SignerInfo* si = CMS_add1_signer(cms, signer.GetX509(), key, EVP_sha256(), CMS_BINARY);
  // A string of type SEQUENCE carries the whole encoding, header included, so value goes in as it
  // stands. The length -1 in the call below says that the pointer is such an object, to be copied,
  // which is why both objects can be freed right afterwards.
  ASN1_STRING* sequence = ASN1_STRING_type_new(V_ASN1_SEQUENCE);
  ASN1_STRING_set(sequence, value.data(), static_cast<int>(value.size()));
  ASN1_OBJECT* type = OBJ_txt2obj("1.2.840.113549.1.9.16.2.47", 1);
  EXPECT_EQ(CMS_signed_add1_attr_by_OBJ(si, type, V_ASN1_SEQUENCE, sequence, -1), 1);
  ASN1_OBJECT_free(type);
  ASN1_STRING_free(sequence);
  BIO* data = BIO_new_mem_buf(kContent.data(), static_cast<int>(kContent.size()));
  // This is where the attributes are signed, so it has to come after they are added. The content
  // comes from the BIO because the detached structure does not hold it.
  EXPECT_EQ(CMS_final(cms, data, nullptr, CMS_BINARY | CMS_DETACHED), 1);
  BIO_free(data);
  unsigned char* der = nullptr;
  // With a null pointer i2d allocates the buffer, so it goes back through OPENSSL_free once
  // copied.
  const int n = i2d_CMS_ContentInfo(cms, &der);
  Bytes result(der, der + n);
  OPENSSL_free(der);
  CMS_ContentInfo_free(cms);
  EVP_PKEY_free(key);
  return result;
}

// Two key types with the content outside and inside give four signatures. The enveloping ones are
// decoded with null content, so they pass only if the content is taken from the structure.
TEST(CadesVerify, OpensslCadesSignaturesVerifyWithTheSigningCertificate) {
  for (const char* signer : {"ee-rsa", "ee-ec"}) {
    for (const bool detached : {true, false}) {
      const Bytes der = OpensslSign(kContent, signer, detached ? "-cades" : "-cades -nodetach");
      auto cades = DecodedCades(der, detached ? &kContent : nullptr);
      TestChainPolicy policy;
      const Outcome outcome = VerifyCades(*cades, ChainVerifier(&policy.policy));
      EXPECT_EQ(outcome.code, 0) << signer;
      EXPECT_EQ(outcome.flags, kBesFlags) << signer;
    }
  }
}

// The first half is the control: the hand-built attribute passes when it names the signer, so its
// encoding is not what fails later. The second differs only in the certificate named, and since
// openssl accepts those bytes, 144 comes from the attribute check.
TEST(CadesVerify, SigningCertificateAttributeNamingAnotherCertificate) {
  TestChainPolicy policy;
  auto own = DecodedCades(SignedWithEssNaming("ee-rsa"), &kContent);
  EXPECT_EQ(VerifyCades(*own, ChainVerifier(&policy.policy)).flags, kBesFlags);
  const Bytes der = SignedWithEssNaming("int");
  EXPECT_EQ(cmsverifytest::OpensslVerifyStatus(der, &kContent), 0);  // openssl reads no ESS attribute
  auto other = DecodedCades(der, &kContent);
  const Outcome outcome = VerifyCades(*other, ChainVerifier(&policy.policy));
  EXPECT_EQ(outcome.code, 144);
  EXPECT_EQ(outcome.flags, 1 | 2 | 4);  // the path was still checked
}

TEST(CadesVerify, SignatureErrorWinsOverAnExpiredCertificate) {
  const Bytes der = OpensslSign(kContent, "ee-expired", "-cades");
  TestChainPolicy policy;
  auto expired = DecodedCades(der, &kContent);
  const Outcome outcome = VerifyCades(*expired, ChainVerifier(&policy.policy));
  // Signature and attribute are in order and only the path fails, so bit 2 alone is missing.
  EXPECT_EQ(outcome.code, 118);
  EXPECT_EQ(outcome.flags, 1 | 4 | 16);
  const Bytes other = cmstest::ToBytes("other content");
  // Both faults are present now, the expired certificate and content that does not match. The
  // answer must be 136 and not 118, so a caller never takes altered content for a mere expiry.
  auto changed = DecodedCades(der, &other);
  EXPECT_EQ(VerifyCades(*changed, ChainVerifier(&policy.policy)).code, 136);
  // Option 0 never looks at the path.
  VerifierCades timeOnly;
  // This verifies the object that gave 118 above, so the earlier failure must not stick to it. No
  // chain policy is set, as none is needed.
  timeOnly.SetVerifyOption(VerifierCms::cptVerifyNone);
  EXPECT_EQ(VerifyCades(*expired, timeOnly).code, 0);
}

TEST(CadesVerify, TimeStampTokenIsJudgedForTimeStampSigning) {
  const Bytes token = cmsverifytest::ReadBytes(mrvtest::FixturePath("tsa-token.der"));
  TestChainPolicy policy;
  auto cades = DecodedCades(token, nullptr);
  const Outcome outcome = VerifyCades(*cades, ChainVerifier(&policy.policy));
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.flags, kBesFlags);
  // An ordinary signer's path fails the time-stamp signing purpose.
  const Bytes tst = OpensslSign(cmstest::ToBytes("not a TSTInfo"), "ee-rsa",
                                "-cades -nodetach -econtent_type 1.2.840.113549.1.9.16.1.4");
  // The same key passes with ordinary content in the first test. Here the content is no TSTInfo
  // but carries its content type, so that type alone is enough to bring in the stricter purpose.
  auto ordinary = DecodedCades(tst, nullptr);
  EXPECT_EQ(VerifyCades(*ordinary, ChainVerifier(&policy.policy)).code, 145);
}

// A policy document matching the signer's policy attribute, with a signing period
// around now and rules the test signature meets; withTrust adds a signing-certificate
// trust condition (the root as trust point, no revocation check, explicit policy).
SignaturePolicy PolicyFor(const SignaturePolicyInfo& info, bool withTrust) {
  SignaturePolicy policy;
  // These three values are copied from the attribute, so the comparison with the signer's policy
  // holds until a test alters one of them.
  policy.Oid = info.PolicyOid;
  policy.HashAlgorithmNid = info.HashAlgorithm;
  policy.HashValue = info.HashValue;
  policy.DateOfIssue = chaintest::Utc("20240101000000Z");
  policy.IssuerName = cmstest::LoadCertificate("root").GetSubjectName();
  policy.Uri = "https://policy.example/p8";
  policy.FieldOfApplication = L"tests";
  // The period is wide enough for the current time to fall inside; the case about a period that is
  // over moves only its end.
  policy.ValidationPolicy.NotBefore = chaintest::Utc("20240101000000Z");
  policy.ValidationPolicy.NotAfter = chaintest::Utc("20490101000000Z");
  CommonRules& rules = policy.ValidationPolicy.CommonRules;
  // Both rule sets are present with their defaults. A later case writes through the Signer member,
  // which therefore has to be filled here.
  rules.Signer = SignerRules();
  rules.Verifier = VerifierRules();
  if (withTrust) {
    SigningCertTrustCondition trust;
    CertificateTrustPoint point;
    point.TrustPoint = cmstest::LoadCertificate("root");
    point.AcceptablePolicySet.push_back("2.5.29.32.0");
    // Zero does not switch the requirement off: it applies from the start of the path. The test
    // that expects 117 depends on it.
    point.RequireExplicitPolicy = 0;
    trust.TrustTrees.push_back(point);
    // No check for either kind of certificate, which differs from the option the caller sets in
    // the chain policy test. Writing it back into the caller's object would therefore be noticed.
    RevocationRequirements noCheck;
    noCheck.EndCertRevReq = revReqNoCheck;
    noCheck.CaCertsRevReq = revReqNoCheck;
    trust.RevocationReq = noCheck;
    rules.SigningCertTrust = trust;
  }
  TimeStampTrustCondition stamps;
  DeltaTime caution;
  // One hour differs from the caller's default of 0, so a leak of this value into the caller's
  // chain policy shows up as 1.
  caution.Hours = 1;
  stamps.CautionPeriod = caution;
  rules.TimeStampTrust = stamps;
  AlgorithmConstraintSet algorithms;
  AlgAndLength sha256;
  sha256.AlgorithmOid = "2.16.840.1.101.3.4.2.1";
  AlgAndLength rsaSha256;
  rsaSha256.AlgorithmOid = "1.2.840.113549.1.1.11";
  // The signer's list names the digest, while the two certificate lists name the combined
  // signature algorithm. Emptying just the first is enough to have the signer refused.
  algorithms.SignerAlgorithms.push_back(sha256);
  algorithms.EeCertAlgorithms.push_back(rsaSha256);
  algorithms.CaCertAlgorithms.push_back(rsaSha256);
  rules.AlgorithmConstraints = algorithms;
  return policy;
}

// The policy must be set before Sign, because its attribute is among the signed ones. The
// signature is detached, so kContent has to be supplied again when decoding.
Bytes SignedWithPolicy(const SignaturePolicyInfo& info) {
  SignerCades signer(cmstest::LoadSigner("ee-rsa"));
  signer.SetIncludeCertificates(1);
  signer.SetSignedAttributes(1);
  signer.SetHashAlgorithm(CryptHash::cptHashSha256);
  signer.SetSignaturePolicy(&info);
  SignedCades signing(kContent);
  signing.Sign(signer, SignedCades::cptCadesEpes, true);
  const qorstd::QORByteArray encoded = signing.Encode();
  return Bytes(encoded.begin(), encoded.end());
}

TEST(CadesVerify, SignaturePolicyOfTheSigner) {
  // The hash is an invented value of SHA-256 length. No document is hashed: PolicyFor repeats the
  // bytes and the verifier compares the two.
  const SignaturePolicyInfo info(kPolicyOid, NID_sha256, Bytes(32, 0x42), "https://policy.example/p8");
  auto cades = DecodedCades(SignedWithPolicy(info), &kContent);
  TestChainPolicy chain;
  SignaturePolicy policy = PolicyFor(info, false);
  VerifierCades verifier = ChainVerifier(&chain.policy);
  verifier.SetUseSignaturePolicy(true);
  verifier.SetSignaturePolicy(&policy);
  const Outcome outcome = VerifyCades(*cades, verifier);
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.flags, kBesFlags);
  const VerificationData* data = cades->GetSigner(0)->GetVerificationData();
  ASSERT_NE(data->GetSignaturePolicy(), nullptr);
  EXPECT_EQ(data->GetSignaturePolicy()->GetOID(), kPolicyOid);
  // The signer holds the caller's own object, not a copy, so the pointer is good only as long as
  // that policy lives.
  EXPECT_EQ(cades->GetSigner(0)->GetLoadedPolicy(), &policy);

  // Lambdas without captures convert to the plain function pointer, so each row carries its own
  // change to a fresh policy.
  struct Case {
    const char* name;
    void (*change)(SignaturePolicy&);
    int code;
    std::int32_t flags;
  };
  // The flags stay complete in every row: signature, path and attribute have already passed when
  // the policy is judged, so only the code tells the cases apart. A mismatch of OID, hash or hash
  // algorithm gives the same 176.
  const Case cases[] = {
      {"other OID", [](SignaturePolicy& p) { p.Oid = "1.3.6.1.4.1.80417.99.9"; }, 176, kBesFlags},
      {"other hash", [](SignaturePolicy& p) { p.HashValue[0] ^= 1; }, 176, kBesFlags},
      {"other hash algorithm", [](SignaturePolicy& p) { p.HashAlgorithmNid = NID_sha384; }, 176, kBesFlags},
      {"signing period over",
       [](SignaturePolicy& p) { p.ValidationPolicy.NotAfter = chaintest::Utc("20250101000000Z"); }, 168,
       kBesFlags},
      {"internal data required",
       [](SignaturePolicy& p) { p.ValidationPolicy.CommonRules.Signer->ExternalSignedData = false; }, 169,
       kBesFlags},
      {"incomplete policy", [](SignaturePolicy& p) { p.Uri.clear(); }, 175, kBesFlags},
      {"signer algorithm not allowed",
       [](SignaturePolicy& p) {
         // The constraints stay present with an empty list. That must mean that nothing is
         // allowed, not that there is no constraint.
         p.ValidationPolicy.CommonRules.AlgorithmConstraints->SignerAlgorithms.clear();
       },
       172, kBesFlags},
  };
  for (const Case& c : cases) {
    // This policy dies at the end of the round while the signer still points at it; the next
    // verification replaces that pointer. Working on a copy of the verifier leaves the original
    // with the matching policy.
    SignaturePolicy changed = PolicyFor(info, false);
    c.change(changed);
    VerifierCades withChanged = verifier;
    withChanged.SetSignaturePolicy(&changed);
    const Outcome result = VerifyCades(*cades, withChanged);
    EXPECT_EQ(result.code, c.code) << c.name;
    EXPECT_EQ(result.flags, c.flags) << c.name;
  }
  // No policy at hand: 153; the switch off: no policy is looked for.
  VerifierCades without = verifier;
  without.SetSignaturePolicy(nullptr);
  EXPECT_EQ(VerifyCades(*cades, without).code, 153);
  without.SetUseSignaturePolicy(false);
  EXPECT_EQ(VerifyCades(*cades, without).code, 0);
  // The earlier successful run had stored a policy here, so null shows that the data belongs to
  // the latest run.
  EXPECT_EQ(cades->GetSigner(0)->GetVerificationData()->GetSignaturePolicy(), nullptr);
}

// A verification that fails before its policy step keeps no policy of an earlier one (it
// was the caller's and may be gone), in both CAdES containers.
TEST(CadesVerify, AFailedVerificationKeepsNoPolicyOfAnEarlierOne) {
  const SignaturePolicyInfo info(kPolicyOid, NID_sha256, Bytes(32, 0x42), "https://policy.example/p8");
  const Bytes der = SignedWithPolicy(info);
  // SignedCades2 is held through the base pointer, so both classes go through the same calls. The
  // flag below only labels failure messages.
  std::unique_ptr<SignedCades> containers[] = {std::make_unique<SignedCades>(kContent),
                                               std::make_unique<SignedCades2>(kContent)};
  for (std::unique_ptr<SignedCades>& cades : containers) {
    const bool second = dynamic_cast<SignedCades2*>(cades.get()) != nullptr;
    cades->Decode(der);
    TestChainPolicy chain;
    VerifierCades verifier = ChainVerifier(&chain.policy);
    verifier.SetUseSignaturePolicy(true);
    auto policy = std::make_unique<SignaturePolicy>(PolicyFor(info, false));
    verifier.SetSignaturePolicy(policy.get());
    ASSERT_EQ(VerifyCades(*cades, verifier).code, 0) << second;
    ASSERT_EQ(cades->GetSigner(0)->GetLoadedPolicy(), policy.get()) << second;
    // From here the signer's stored pointer dangles, so nothing may follow it before the next
    // verification has cleared it.
    policy.reset();

    verifier.SetSignaturePolicy(nullptr);
    verifier.SetUseSignaturePolicy(false);
    // A hash of the right length with the wrong value, so the failure is the mismatch itself
    // (136), which comes before any policy is looked at.
    const Bytes otherHash(32, 0x5A);
    EXPECT_EQ(chaintest::ErrorCode([&] { cades->VerifyDigest(verifier, otherHash, 0); }), 136) << second;
    EXPECT_EQ(cades->GetSigner(0)->GetLoadedPolicy(), nullptr) << second;
  }
}

TEST(CadesVerify, PolicyConditionsGoIntoACopyOfTheCallersChainPolicy) {
  const SignaturePolicyInfo info(kPolicyOid, NID_sha256, Bytes(32, 0x42), "https://policy.example/p8");
  auto cades = DecodedCades(SignedWithPolicy(info), &kContent);
  // The caller trusts nothing; the policy's trust point is the root and it asks for an
  // explicit certificate policy, which the test PKI's certificates do not carry.
  auto extra = std::make_unique<X509MemoryStore>();
  // The extra store only helps to build the path and makes nothing trusted. The last check relies
  // on that difference.
  extra->AddCertificate(cmstest::LoadCertificate("int"));
  X509ChainPolicy callerPolicy;
  callerPolicy.ChainBuildMode = 4;
  callerPolicy.RevocationOption = revOptionEndCertificate;
  callerPolicy.ExtraStore = extra.get();
  SignaturePolicy policy = PolicyFor(info, true);
  VerifierCades verifier = ChainVerifier(&callerPolicy);
  verifier.SetUseSignaturePolicy(true);
  verifier.SetSignaturePolicy(&policy);
  // Had the first round written the conditions into the caller's policy, the checks below would
  // catch it in either round.
  for (int round = 0; round < 2; ++round) {  // a second signer would see the same policy
    const Outcome outcome = VerifyCades(*cades, verifier);
    EXPECT_EQ(outcome.code, 117);  // explicit policy required: the conditions were applied
    EXPECT_EQ(outcome.flags, 1 | 4 | 16);
    // Each of these members has a counterpart in the policy's conditions with another value, so an
    // unchanged one shows that the conditions went elsewhere.
    EXPECT_EQ(callerPolicy.GetTrustStore(), nullptr);
    EXPECT_EQ(callerPolicy.RevocationOption, revOptionEndCertificate);
    EXPECT_TRUE(callerPolicy.PolicyOids.empty());
    EXPECT_FALSE(callerPolicy.RequireExplicitPolicy);
    EXPECT_EQ(callerPolicy.DefaultCautionPeriod.Hours, 0);
  }
  // Without the policy nothing is trusted at all.
  verifier.SetUseSignaturePolicy(false);
  // The same path and caller policy now give 102 instead of 117, which shows that the trust in the
  // root came from the signature policy.
  EXPECT_EQ(VerifyCades(*cades, verifier).code, 102);
}

// An attribute refused by a constructor leaves no copy behind (sanitizer builds see it).
TEST(CadesVerify, AttributesRefusedByTheirConstructorsKeepNothing) {
  // The type is right but the value is an INTEGER, so the constructor gets past the type and has
  // to refuse the value with 109. When a constructor throws, the destructor of that object does
  // not run, so what it had copied must be released on the way out.
  ASN1_OBJECT* type = OBJ_txt2obj(ContentHintAttribute::kOid, 1);
  X509_ATTRIBUTE* attribute = X509_ATTRIBUTE_new();
  X509_ATTRIBUTE_set1_object(attribute, type);
  ASN1_OBJECT_free(type);
  ASN1_INTEGER* value = ASN1_INTEGER_new();
  ASN1_INTEGER_set(value, 7);
  X509_ATTRIBUTE_set1_data(attribute, V_ASN1_INTEGER, value, -1);
  ASN1_INTEGER_free(value);
  EXPECT_EQ(chaintest::ErrorCode([&] { ContentHintAttribute hint(attribute); }), 109);
  // The attribute is still the test's own after the refusal. Had the constructor freed it, this
  // would be a double free.
  X509_ATTRIBUTE_free(attribute);
}

}  // namespace
