// Signing with the baseline CAdES container: its signer takes the signature policy whatever
// the level, its signers are updated within their own container, and validation data comes
// from a proof-of-existence store. openssl cms -verify and the library's verification judge
// the results.
#include <gtest/gtest.h>
#include <openssl/objects.h>

#include <memory>
#include <string>

#include "QORCrypt2/src/cms/SignedCades2.h"
#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/pkcs/X509MemoryStore.h"
#include "QORCrypt2/src/x509/X509ChainPolicy.h"
#include "QOROcsp2/src/OcspResponse.h"
#include "tests/QORCrypt2/chain_support.h"
#include "tests/QORCrypt2/cms_test_support.h"
#include "tests/QORCrypt2/cms_verify_support.h"

namespace {

using namespace cmstest;
using QORCrypt2Lib::SignaturePolicyInfo;
using QORCrypt2Lib::SignedCades;
using QORCrypt2Lib::SignedCades2;
using QORCrypt2Lib::SignerCades;
using QORCrypt2Lib::ValidationDataStore;
using Baseline = SignedCades2::SignerInfo;

const Bytes kContent = ToBytes("Baseline content\n");
constexpr const char* kPolicyOid = "1.2.840.113549.1.9.16.2.15";

// Signers receive a plain pointer to this store, so it has to outlive them; the static object is
// built on the first call and lasts until the program ends.
QORCrypt2Lib::X509MemoryStore* TrustStore() {
  static QORCrypt2Lib::X509MemoryStore store(mrvtest::ReadText(mrvtest::FixturePath("chain.pem")).c_str());
  return &store;
}

// Returns the signer by value, so a test can add a policy to its own copy without changing what
// other tests get.
SignerCades Signer(const std::string& name) {
  SignerCades signer(LoadSigner(name));
  signer.SetTrustStore(TrustStore());
  signer.SetIncludeCertificates(1);
  signer.SetSignedAttributes(1);
  signer.SetHashAlgorithm(3);
  return signer;
}

// Signers are given the address of this object, so it is static and stays valid for as long as
// they may use it.
const SignaturePolicyInfo& Policy() {
  static const SignaturePolicyInfo policy("1.3.6.1.4.1.80417.7.1", NID_sha256,
                                          cmsverifytest::Sha256(ToBytes("policy")),
                                          "https://policy.example/p.der");
  return policy;
}

// openssl prints an attribute type by name when its object table knows it and as dotted numbers
// otherwise, so either form counts as present.
bool HasPolicyAttribute(const Bytes& der) {
  const std::string printed = OpensslPrint(der);
  return printed.find(kPolicyOid) != std::string::npos ||
         printed.find("id-smime-aa-ets-sigPolicyId") != std::string::npos;
}

// Flags of the library's verification of every signer (signature, content type, path,
// signing-certificate attribute); -1 when it throws.
int LibraryVerifyFlags(const Bytes& der) {
  // The content is supplied up front because a detached signature doesn't carry it.
  SignedCades2 decoded(kContent);
  decoded.Decode(der);
  cmsverifytest::TestChainPolicy policy;
  QORCrypt2Lib::VerifierCades verifier;
  verifier.SetVerifyOption(QORCrypt2Lib::VerifierCms::cptVerifyWholeChain);
  verifier.SetChainPolicy(&policy.policy);
  if (chaintest::ErrorCode([&] { decoded.Verify(verifier, 0); }) != 0) return -1;
  // Starts with 31 bits set and ANDs the flags of each signer, so a bit survives only if every
  // signer has it: 23 and 7 would give 7. A container without signers would return the start value
  // unchanged, so callers need at least one.
  int flags = 0x7FFFFFFF;
  for (std::uint32_t i = 0; i < decoded.GetSignerCount(); ++i)
    flags &= decoded.GetSigner(i)->GetVerifyFlags();
  return flags;
}

TEST(Cades2Sign, PolicyAttributeWheneverTheSignerHasAPolicy) {
  struct Case {
    const char* name;
    int level;
    bool policy;
    int plainCode;  // SignedCades with the same arguments
    // The last two columns show how the plain container differs: it goes by the level. At level 1
    // it drops the signer's policy, and at level 2 it refuses a signer without one with 153. The
    // baseline container goes by the policy alone and accepts all four rows.
    bool plainPolicy;
  } cases[] = {
      {"BES level with a policy", 1, true, 0, false},
      {"EPES level without a policy", 2, false, 153, false},
      {"EPES level with a policy", 2, true, 0, true},
      {"BES level without a policy", 1, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignerCades signer = Signer("ee-rsa");
    if (c.policy) signer.SetSignaturePolicy(&Policy());
    SignedCades2 cades(kContent);
    cades.Sign(signer, c.level, true);
    const Bytes der = cades.Encode();
    const OpensslResult verified = OpensslVerify(der, &kContent);
    EXPECT_EQ(verified.status, 0) << verified.output;
    EXPECT_EQ(HasPolicyAttribute(der), c.policy);
    // The sum is 23. Bit 8 is absent because there is no signature time stamp; the tests that add
    // one expect it.
    EXPECT_EQ(LibraryVerifyFlags(der), 1 | 2 | 4 | 16);
    ASSERT_EQ(cades.GetSignerCount(), 1u);
    EXPECT_EQ(cades.GetSigner(0)->HasSignaturePolicy(), c.policy);
    // A signer with a policy attribute is reported as having no baseline level at all, not as
    // level B.
    EXPECT_EQ(cades.GetSigner(0)->GetBaselineLevel(),
              c.policy ? Baseline::cptBaselineNone : Baseline::cptBaselineB);

    SignedCades plain(kContent);
    EXPECT_EQ(chaintest::ErrorCode([&] { plain.Sign(signer, c.level, true); }), c.plainCode);
    // Encoding makes sense only after a successful Sign, so the refused row ends with the code
    // check.
    if (c.plainCode == 0) {
      EXPECT_EQ(HasPolicyAttribute(plain.Encode()), c.plainPolicy);
    }
  }
}

TEST(Cades2Sign, CoSignedSignerCarriesThePolicy) {
  SignedCades2 first(kContent);
  // The false keeps the content inside the signature. That is why the second container can be
  // built without content and openssl can verify the result without being given any.
  first.Sign(Signer("ee-rsa"), 1, false);
  SignedCades2 cosigned;
  cosigned.Decode(first.Encode());
  SignerCades second = Signer("ee-ec");
  second.SetSignaturePolicy(&Policy());
  cosigned.CoSign(second, 1);
  const Bytes der = cosigned.Encode();
  const OpensslResult verified = OpensslVerify(der);
  EXPECT_EQ(verified.status, 0) << verified.output;
  ASSERT_EQ(cosigned.GetSignerCount(), 2u);
  // Counts the signers with a policy instead of asking for one by index, so the test doesn't
  // depend on the order in which the signers are stored.
  int withPolicy = 0;
  for (std::uint32_t i = 0; i < 2; ++i) withPolicy += cosigned.GetSigner(i)->HasSignaturePolicy() ? 1 : 0;
  EXPECT_EQ(withPolicy, 1);
  EXPECT_EQ(LibraryVerifyFlags(der), 1 | 2 | 4 | 16);
}

TEST(Cades2Sign, Refusals) {
  SignedCades2 cades(kContent);
  const SignerCades signer = Signer("ee-rsa");
  EXPECT_EQ(CryptCode([&] { cades.AddSignerCades(nullptr, signer, 1, 0); }), 102);
  // This signer is built from a certificate alone and has no key to sign with, which gives 106; a
  // signer with neither gives 105.
  EXPECT_EQ(CryptCode([&] { cades.Sign(SignerCades(LoadCertificate("ee-rsa")), 1, true); }), 106);
  EXPECT_EQ(CryptCode([&] { cades.Sign(SignerCades(), 1, true); }), 105);
  // None of the refused calls may leave a partly built signer behind.
  EXPECT_EQ(cades.GetSignerCount(), 0u);
}

TEST(Cades2Sign, UpdateSignerWithinItsContainer) {
  SignedCades2 signed2(kContent);
  signed2.Sign(Signer("ee-rsa"), 1, true);
  const Bytes der = signed2.Encode();
  // a and b decode the same bytes, so their signers are equal in content but belong to different
  // containers. The third has no signer at all.
  SignedCades2 a(kContent), b(kContent), empty;
  a.Decode(der);
  b.Decode(der);
  EXPECT_EQ(CryptCode([&] { empty.UpdateSignerCades(*a.GetSigner(0)); }), 101);
  // Ownership decides, not content: the signer from b is identical to the one in a and is still
  // refused with 102.
  EXPECT_EQ(CryptCode([&] { a.UpdateSignerCades(*b.GetSigner(0)); }), 102);
  EXPECT_EQ(&a.UpdateSignerCades(*a.GetSigner(0)), a.GetSigner(0));

  // A copy changed apart goes back into the stored signer.
  Baseline copy(*a.GetSigner(0));
  ValidationDataStore store;
  store.AddCertificatePOE(LoadCertificate("int"), 0);
  store.AddCrlPOE(chaintest::LoadFixtureCrl("int-crl.pem"), 0);
  copy.AddValidationData(store);
  Baseline& stored = a.UpdateSignerCades(copy);
  // The update writes into the signer already stored, so references obtained earlier keep pointing
  // at the current one.
  EXPECT_EQ(&stored, a.GetSigner(0));
  EXPECT_EQ(stored.GetBaselineLevel(), copy.GetBaselineLevel());
}

TEST(Cades2Sign, ValidationDataFromAStore) {
  const Bytes bes = cmsverifytest::OpensslSign(kContent, "ee-rsa", "-cades -md sha256");
  const Bytes timeStamped = cmsverifytest::WithSignatureTimeStamp(bes, "", &kContent);
  QOROcsp2Lib::OcspResponse response;
  response.Decode(mrvtest::ReadFile(mrvtest::FixturePath("ocsp-int-rvk.der")));

  struct Case {
    const char* name;
    // Points at one of the two signatures above, which live until the test ends, so the rows
    // needn't copy them.
    const Bytes* signature;
    bool crls, ocsp;
    std::int32_t before, after;
  } cases[] = {
      {"time stamp and CRLs", &timeStamped, true, false, Baseline::cptBaselineT, Baseline::cptBaselineLT},
      {"time stamp and an OCSP response", &timeStamped, false, true, Baseline::cptBaselineT,
       Baseline::cptBaselineLT},
      {"time stamp and certificates only", &timeStamped, false, false, Baseline::cptBaselineT,
       Baseline::cptBaselineT},
      {"no time stamp", &bes, true, true, Baseline::cptBaselineB, Baseline::cptBaselineB},
  };
  // Level LT takes both a time stamp and revocation data. Certificates alone leave a stamped
  // signature at T, and without a stamp even CRLs and an OCSP response together leave it at B.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignedCades2 cades(kContent);
    cades.Decode(*c.signature);
    ASSERT_EQ(cades.GetSigner(0)->GetBaselineLevel(), c.before);
    // Taken before anything is added. The store offers three certificates, but ee-rsa is already
    // carried, so the count must grow by two and not three.
    const std::size_t certificates = cades.GetCertificates().size();

    ValidationDataStore store;
    store.AddCertificatePOE(LoadCertificate("int"), 0);
    store.AddCertificatePOE(LoadCertificate("root"), 0);
    store.AddCertificatePOE(LoadCertificate("ee-rsa"), 0);  // carried already
    if (c.crls) {
      store.AddCrlPOE(chaintest::LoadFixtureCrl("int-crl.pem"), 0);
      store.AddCrlPOE(chaintest::LoadFixtureCrl("root-crl.pem"), 0);
    }
    if (c.ocsp) store.AddOcspResponsePOE(response, 0);
    for (int round = 0; round < 2; ++round) {  // a second round adds nothing
      // The call is made on the signer, but the data ends up in the container, where the
      // certificate, CRL and OCSP lists below are read.
      cades.GetSigner(0)->AddValidationData(store);
      EXPECT_EQ(cades.GetCertificates().size(), certificates + 2);
      EXPECT_EQ(cades.GetCrls().size(), c.crls ? 2u : 0u);
      EXPECT_EQ(cades.GetOcspResponses().size(), c.ocsp ? 1u : 0u);
      EXPECT_EQ(cades.GetSigner(0)->GetBaselineLevel(), c.after);
    }

    // The encoding carries the data and still verifies; decoded again, the level holds.
    const qorstd::QORByteArray encoded = cades.Encode();
    const Bytes der(encoded.begin(), encoded.end());
    const OpensslResult verified = OpensslVerify(der, &kContent);
    EXPECT_EQ(verified.status, 0) << verified.output;
    SignedCades2 decoded(kContent);
    // A fresh object sees only what was encoded, so data held just in memory would show up here as
    // a lower level or a missing CRL.
    decoded.Decode(der);
    EXPECT_EQ(decoded.GetSigner(0)->GetBaselineLevel(), c.after);
    EXPECT_EQ(decoded.GetCrls().size(), c.crls ? 2u : 0u);
  }
}

}  // namespace
