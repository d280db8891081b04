// CAdES signing: the CAdES signed attributes judged by openssl cms (which verifies the
// signature but ignores ESS attributes, so the test compares them with openssl dgst of
// the signer's DER), the order of unsigned attributes, estimates and refusals.
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <algorithm>

#include "QORCrypt2/src/cms/CadesAttributeSupport.h"
#include "QORCrypt2/src/cms/SignedCades.h"
#include "QORCrypt2/src/pkcs/X509MemoryStore.h"
#include "tests/QORCrypt2/cms_test_support.h"
#include "tests/QORCrypt2/cms_tsa_support.h"

namespace {

using namespace cmstest;
using QORCrypt2Lib::SignaturePolicyInfo;
using QORCrypt2Lib::SignedCades;
using QORCrypt2Lib::SignerCades;

// The text mixes a CRLF with a bare LF, so a newline translation on the way to openssl would
// change the digest and fail the verification.
const Bytes kContent = ToBytes("CAdES content\r\nof two lines\n");

// The digest is sized from the algorithm, 20 bytes for SHA-1 and 64 for SHA-512, so one helper
// serves the ESS hashes, the policy hashes and the precomputed content digests.
Bytes Sha(const EVP_MD* md, const Bytes& data) {
  Bytes digest(static_cast<std::size_t>(EVP_MD_get_size(md)));
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &length, md, nullptr);
  return digest;
}

// The store is a function-local static, built on the first call and kept until exit. Signers can
// therefore hold the returned pointer, which callers must not delete.
QORCrypt2Lib::X509MemoryStore* TrustStore() {
  static QORCrypt2Lib::X509MemoryStore store(mrvtest::ReadText(mrvtest::FixturePath("chain.pem")).c_str());
  return &store;
}

// The case table below ties the hash numbers to algorithms: 1 is SHA-1, 3 SHA-256, 4 SHA-384 and 5
// SHA-512. Signed attributes are switched on because a signer without them is refused when read as
// CAdES, with code 114.
SignerCades CadesSigner(const std::string& key, int hash) {
  SignerCades signer(LoadSigner(key));
  signer.SetTrustStore(TrustStore());
  signer.SetIncludeCertificates(1);
  signer.SetSignedAttributes(1);
  signer.SetHashAlgorithm(hash);
  return signer;
}

// Both policies are statics returned by reference, so &Policy(true) stays valid in the case tables
// and in a signer that is used several times.
const SignaturePolicyInfo& Policy(bool uri) {
  static const SignaturePolicyInfo withUri("1.3.6.1.4.1.80417.7.1", NID_sha256,
                                           Sha(EVP_sha256(), ToBytes("policy")),
                                           "https://policy.example/p.der");
  static const SignaturePolicyInfo withNotice("1.3.6.1.4.1.80417.7.2", NID_sha256,
                                              Sha(EVP_sha256(), ToBytes("policy 2")), "",
                                              L"Podpis dle pravidel");
  return uri ? withUri : withNotice;
}

TEST(CadesSign, BesAndEpesVerifyAndCarryTheirAttributes) {
  const Bytes signerDer = mrvtest::ReadFile(mrvtest::FixturePath("ee-rsa.der"));
  // The requested level and the one read back differ in one row: level 0 with a policy set gives
  // 2. The SHA-384 row sets a policy at level 1 and still expects 1, because the level decides
  // there whether the policy is written.
  struct Case {
    const char* name;
    int hash;
    int level;
    const SignaturePolicyInfo* policy;
    const wchar_t* mime;
    const char* essOid;
    const EVP_MD* md;
    int expectedLevel;
  } cases[] = {
      {"SHA-1, ESS v1", 1, 1, nullptr, L"", "1.2.840.113549.1.9.16.2.12", EVP_sha1(), 1},
      {"SHA-256, v2 without algorithm", 3, 1, nullptr, L"application/pdf", "1.2.840.113549.1.9.16.2.47",
       EVP_sha256(), 1},
      {"SHA-384, v2 with algorithm", 4, 1, &Policy(true), L"", "1.2.840.113549.1.9.16.2.47", EVP_sha384(), 1},
      {"EPES with SPuri", 3, 2, &Policy(true), L"", "1.2.840.113549.1.9.16.2.47", EVP_sha256(), 2},
      {"EPES with user notice", 5, 2, &Policy(false), L"text/plain", "1.2.840.113549.1.9.16.2.47",
       EVP_sha512(), 2},
      {"level 0 with policy", 3, 0, &Policy(true), L"", "1.2.840.113549.1.9.16.2.47", EVP_sha256(), 2},
  };
  for (const Case& c : cases) {
    SignerCades signer = CadesSigner("ee-rsa", c.hash);
    signer.SetSignaturePolicy(c.policy);
    signer.SetMimeType(c.mime);
    SignedCades cades(kContent);
    // The last argument asks for a detached signature, which is why openssl and the second
    // container below are both given kContent.
    cades.Sign(signer, c.level, true);
    const Bytes der = cades.Encode();
    const OpensslResult verified = OpensslVerify(der, &kContent);
    EXPECT_EQ(verified.status, 0) << c.name << verified.output;
    const std::string printed = OpensslPrint(der);
    EXPECT_NE(printed.find(c.essOid), std::string::npos) << c.name;
    // The policy attribute may be printed by number or by name, so either spelling counts.
    // Comparing the result with the expected level checks both directions: present at level 2 and
    // absent at level 1.
    EXPECT_EQ(printed.find("1.2.840.113549.1.9.16.2.15") != std::string::npos ||
                  printed.find("id-smime-aa-ets-sigPolicyId") != std::string::npos,
              c.expectedLevel == 2)
        << c.name << printed;

    // The getters are read from a container decoded from the DER, so they show what was encoded
    // and not what the signing object still remembers.
    SignedCades decoded(kContent);
    decoded.Decode(der);
    ASSERT_EQ(decoded.GetSignerCount(), 1u);
    const SignedCades::SignerInfo& info = *decoded.GetSigner(0);
    EXPECT_EQ(info.GetCadesLevel(), c.expectedLevel) << c.name;
    EXPECT_EQ(info.GetProfiles(), (std::vector<std::int32_t>{0, 4}));
    ASSERT_EQ(info.GetSigningCertificate().GetIdentifiers().size(), 1u);
    const QORCrypt2Lib::CertificateIdentifier& id = info.GetSigningCertificate().GetIdentifiers()[0];
    // The row's digest is taken over the certificate file itself. SHA-384 has to give a 48-byte
    // value here, so an attribute made with another algorithm fails even if its OID is right.
    EXPECT_EQ(id.HashValue, Sha(c.md, signerDer)) << c.name;
    EXPECT_EQ(id.FullSerialNumber, LoadCertificate("ee-rsa").GetSerialNumberStringDec());
    EXPECT_EQ(info.GetMimeType().GetMimeType(), c.mime);
    EXPECT_EQ(info.HasSignaturePolicy(), c.expectedLevel == 2);
    // The first two rows have a null policy, so this guard also keeps c.policy from being
    // dereferenced there.
    if (c.expectedLevel == 2) {
      EXPECT_EQ(info.GetSignaturePolicy().GetPolicyOid(), c.policy->GetPolicyOid());
      EXPECT_EQ(info.GetSignaturePolicy().GetHashValue(), c.policy->GetHashValue());
    }
  }
}

TEST(CadesSign, RefusalsAndWhatTheyLeave) {
  SignerCades signer = CadesSigner("ee-rsa", 3);
  SignedCades cades(kContent);
  // Level 2 needs a policy and the signer has none. The refusal has to come before a signer is
  // added, hence the count of 0 afterwards; the estimate refuses with the same code.
  EXPECT_EQ(CryptCode([&] { cades.Sign(signer, 2, true); }), 153);
  EXPECT_EQ(cades.GetSignerCount(), 0u);
  EXPECT_EQ(CryptCode([&] { cades.EstimateSize(signer, 2, true); }), 153);
  // The signer hashes with SHA-256, which gives 32 bytes, so a digest of 20 bytes cannot belong to
  // it.
  EXPECT_EQ(CryptCode([&] { cades.SignDigest(signer, 1, Bytes(20, 1)); }), 136);
  // A container made without content has nothing to hash. Signing refuses with 121 even when
  // detached, and so does the estimate of a signature that would enclose the content.
  EXPECT_EQ(CryptCode([&] { SignedCades().Sign(signer, 1, true); }), 121);
  EXPECT_EQ(CryptCode([&] { SignedCades().EstimateSize(signer, 1, false); }), 121);
  // This signer is built from LoadCertificate where the others use LoadSigner, and signing with it
  // gives 106.
  EXPECT_EQ(CryptCode([&] { SignedCades(kContent).Sign(SignerCades(LoadCertificate("ee-rsa")), 1, true); }),
            106);
  // Level 3 without a client: the signature stands, the time stamp is refused.
  SignedCades unstamped(kContent);
  EXPECT_EQ(CryptCode([&] { unstamped.Sign(signer, 3, true); }), 102);
  // A caller that catches 102 must expect the container to have changed: the new signer stays in
  // it and verifies as a signature without a time stamp.
  ASSERT_EQ(unstamped.GetSignerCount(), 1u);
  EXPECT_EQ(OpensslVerify(unstamped.Encode(), &kContent).status, 0);
  // Level 1 with a policy set writes no policy attribute.
  signer.SetSignaturePolicy(&Policy(true));
  SignedCades bes(kContent);
  // The same signer object was refused at level 2 above; with a policy set it now signs at level
  // 1, and the policy is left out without an error.
  bes.Sign(signer, 1, true);
  EXPECT_FALSE(bes.GetSigner(0)->HasSignaturePolicy());
  EXPECT_EQ(bes.GetSigner(0)->GetCadesLevel(), 1);
  // A CMS signer without signed attributes cannot be read as CAdES.
  SignedCades plain(kContent);
  QORCrypt2Lib::SignedCms noAttributes(kContent);
  QORCrypt2Lib::SignerCms cmsSigner = OrdinarySigner("ee-rsa");
  cmsSigner.SetSignedAttributes(0);
  noAttributes.Sign(cmsSigner, 1, true);
  EXPECT_EQ(CryptCode([&] { plain.Decode(noAttributes.Encode()); }), 114);
}

TEST(CadesSign, DigestAndCoSignatures) {
  SignerCades first = CadesSigner("ee-rsa", 3);
  SignedCades digest;
  // The container has no content, only its digest. Openssl is given the content itself, so the
  // check fails unless the signature was made over exactly that digest.
  digest.SignDigest(first, 1, Sha(EVP_sha256(), kContent));
  EXPECT_EQ(OpensslVerify(digest.Encode(), &kContent).status, 0);

  SignedCades enveloping(kContent);
  // With false as the last argument the content travels inside the signature, which is why the
  // co-signed result further down is verified without passing kContent.
  enveloping.Sign(first, 1, false);
  SignedCades again(kContent);
  again.Decode(enveloping.Encode());
  // The co-signer uses another key and SHA-512 where the first signer used SHA-256, so the first
  // signer's content digest cannot be reused for it.
  SignerCades second = CadesSigner("ee-ec", 5);
  second.SetMimeType(L"text/plain");
  again.CoSign(second, 1);
  ASSERT_EQ(again.GetSignerCount(), 2u);
  // The co-signer is expected behind the existing signer, at index 1, with its own MIME type.
  EXPECT_EQ(again.GetSigner(1)->GetMimeType().GetMimeType(), L"text/plain");
  const OpensslResult verified = OpensslVerify(again.Encode());
  EXPECT_EQ(verified.status, 0) << verified.output;
}

// RSA-PSS keys sign a precomputed digest (the PDF road) as they sign content.
TEST(CadesSign, PssKeysSignDigest) {
  for (const char* name : {"ee-pss", "ee-pss-restricted"}) {
    SCOPED_TRACE(name);
    SignerCades signer = CadesSigner(name, 3);
    SignedCades digest;
    // The digest algorithm has to agree with the signer's hash number 3, SHA-256; a digest of
    // another length is refused with 136.
    digest.SignDigest(signer, 1, Sha(EVP_sha256(), kContent));
    const OpensslResult verified = OpensslVerify(digest.Encode(), &kContent);
    EXPECT_EQ(verified.status, 0) << verified.output;
  }
}

TEST(CadesSign, EstimateIsNeverBelowTheSignature) {
  struct Case {
    const char* key;
    int include;
    bool detached;
    const SignaturePolicyInfo* policy;
    const wchar_t* mime;
  } cases[] = {{"ee-rsa", 1, true, nullptr,
                L"application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
               {"ee-rsa", 3, false, &Policy(true), L""},
               {"ee-ec", 2, true, &Policy(false), L"application/pdf"},
               {"ee-pss", 1, false, nullptr, L""}};
  for (const Case& c : cases) {
    SignerCades signer = CadesSigner(c.key, 3);
    signer.SetIncludeCertificates(c.include);
    signer.SetSignaturePolicy(c.policy);
    signer.SetMimeType(c.mime);
    SignedCades cades(kContent);
    // The comparison converts to 0 or 1, so the level is 2 - 1 = 1 without a policy and 2 - 0 = 2
    // with one. Level 2 without a policy would be refused with 153.
    const std::int32_t estimate = cades.EstimateSize(signer, 2 - (c.policy == nullptr), c.detached);
    cades.Sign(signer, 2 - (c.policy == nullptr), c.detached);
    // The estimate may be too large but not too small: a caller that reserves room by it must be
    // able to fit the encoding.
    EXPECT_GE(estimate, static_cast<std::int32_t>(cades.Encode().size())) << c.key;
    if (c.policy == nullptr) {
      // Level 3 adds a flat 6000 bytes to the level 1 estimate. No time stamp client is set here,
      // so estimating works without one although signing at level 3 does not.
      EXPECT_EQ(cades.EstimateSize(signer, 3, c.detached), estimate + 6000);
    }
  }
}

// Two unsigned attributes whose DER order is the reverse of the order added.
TEST(CadesSign, UnsignedAttributesKeepTheOrderAdded) {
  SignedCades cades(kContent);
  cades.Sign(CadesSigner("ee-rsa", 3), 1, true);
  CMS_SignerInfo* info = cades.GetSigner(0)->GetCmsSignerInfo();
  // SEQUENCE of 72 NULLs: its long length form sorts it after the short one.
  Bytes longValue = {0x30, 0x81, 0x90};
  // 72 NULLs of two bytes make 144 bytes, 0x90, which matches the length written above. Being over
  // 127, it needs the long form 0x81 0x90.
  for (int i = 0; i < 72; ++i) longValue.insert(longValue.end(), {0x05, 0x00});
  // A SET OF in DER is sorted by encoded bytes. This attribute starts 30 81 and the short one 30
  // 12, so sorting would put the one added second in front.
  X509_ATTRIBUTE* first = QORCrypt2Lib::CreateSequenceAttribute("1.3.6.1.4.1.80417.9.2", longValue);
  X509_ATTRIBUTE* second =
      QORCrypt2Lib::CreateSequenceAttribute("1.3.6.1.4.1.80417.9.1", {0x30, 0x02, 0x05, 0x00});
  // The add1 call stores a copy, so both originals are still owned here and are freed below.
  ASSERT_TRUE(CMS_unsigned_add1_attr(info, first));
  ASSERT_TRUE(CMS_unsigned_add1_attr(info, second));
  X509_ATTRIBUTE_free(first);
  X509_ATTRIBUTE_free(second);
  const Bytes der = cades.Encode();
  const std::string printed = OpensslPrint(der);
  const std::size_t a = printed.find("1.3.6.1.4.1.80417.9.2");
  const std::size_t b = printed.find("1.3.6.1.4.1.80417.9.1");
  ASSERT_NE(a, std::string::npos) << printed;
  ASSERT_NE(b, std::string::npos);
  EXPECT_LT(a, b);
  // Decoded and encoded again: the same bytes; plain CMS encoding sorts them instead.
  SignedCades decoded(kContent);
  decoded.Decode(der);
  EXPECT_EQ(Bytes(decoded.Encode()), der);
  QORCrypt2Lib::SignedCms plain(kContent);
  plain.Decode(der);
  EXPECT_NE(Bytes(plain.Encode()), der);
  // Equal size with different bytes shows that plain encoding moved the attributes but lost none.
  EXPECT_EQ(plain.Encode().size(), der.size());
  EXPECT_EQ(OpensslVerify(der, &kContent).status, 0);
}

// One local authority serves the whole suite. Its client is shared state, so a test sets the hash
// algorithm it depends on before signing.
class CadesTimeStamped : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tsa_ = new LocalTsa(); }
  static void TearDownTestSuite() {
    delete tsa_;
    tsa_ = nullptr;
  }
  static LocalTsa* tsa_;
};
LocalTsa* CadesTimeStamped::tsa_ = nullptr;

TEST_F(CadesTimeStamped, LevelTTokenCoversTheSignatureValue) {
  SignerCades signer = CadesSigner("ee-rsa", 3);
  tsa_->Client().m_eHashAlg = QORTsp2Lib::tspHashNone;
  signer.SetTspClient(&tsa_->Client());
  SignedCades cades(kContent);
  const std::int32_t estimate = cades.EstimateSize(signer, 3, true);
  cades.Sign(signer, 3, true);
  const Bytes der = cades.Encode();
  EXPECT_GE(estimate, static_cast<std::int32_t>(der.size()));
  ASSERT_EQ(cades.GetSigner(0)->GetCadesLevel(), 3);
  const Bytes signature(cades.GetSigner(0)->GetSignature().begin(), cades.GetSigner(0)->GetSignature().end());
  // The imprint is the SHA-256 of the signature value, not of the content. The token is cut from
  // the encoding, so this also checks where it was stored.
  const OpensslResult token = OpensslVerifiesToken(CutOutToken(der), Sha(EVP_sha256(), signature));
  EXPECT_EQ(token.status, 0) << token.output;
  EXPECT_EQ(OpensslVerify(der, &kContent).status, 0);
  // A second upgrade to T adds nothing.
  cades.Upgrade(3, &tsa_->Client(), nullptr);
  EXPECT_EQ(cades.GetSigner(0)->GetTimeStamps().size(), 1u);
  // A second token would change the encoding, so identical bytes show that the upgrade did
  // nothing. The null chain policy is enough at level 3.
  EXPECT_EQ(Bytes(cades.Encode()), der);
  // Level 4 without a chain policy: 102 after the signature and its time stamp were made.
  SignedCades refused(kContent);
  EXPECT_EQ(CryptCode([&] { refused.Sign(signer, 4, true); }), 102);
  ASSERT_EQ(refused.GetSignerCount(), 1u);
  EXPECT_EQ(refused.GetSigner(0)->GetTimeStamps().size(), 1u);
}

}  // namespace
