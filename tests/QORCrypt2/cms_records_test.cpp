// Verification records, signature-policy rules, signer and verifier parameters.
#include <openssl/objects.h>

#include "QORCrypt2/src/cms/SignaturePolicy.h"
#include "QORCrypt2/src/cms/VerificationData.h"
#include "QORCrypt2/src/pkcs/X509MemoryStore.h"
#include "QORCrypt2/src/x509/X509Chain.h"
#include "tests/QORCrypt2/cms_test_support.h"

namespace {

using namespace cmstest;
using namespace QORCrypt2Lib;

// Builds a policy with some optional parts set and others left out, so that a copy can be checked
// for both. Verifier rules, algorithm constraints and the common signing-certificate trust stay
// unset, and the copy test expects null for each of them.
SignaturePolicy SamplePolicy() {
  SignaturePolicy policy;
  policy.Oid = "1.2.3.4";
  policy.HashAlgorithmNid = NID_sha256;
  policy.HashValue = {1, 2, 3};
  policy.ValidationPolicy.NotBefore = 100;
  CommitmentRule rule;
  rule.SelectedCommitmentTypes.push_back({true, "", L"", L""});
  // The optional part has to exist before the next line reaches through it.
  rule.Signer = SignerRules();
  rule.Signer->MandatedSignedAttributes.push_back("1.2.840.113549.1.9.3");
  TimeStampTrustCondition timeStamps;
  // The fourth value lands in Days: the copy test sets the original's Days to 9 and still expects
  // 4 in the copy.
  timeStamps.CautionPeriod = DeltaTime{1, 2, 3, 4};
  CertificateTrustPoint point;
  point.TrustPoint = LoadCertificate("root");
  point.PathLengthConstraint = 2;
  timeStamps.TrustTrees.push_back(point);
  // This stores a copy of the local condition, so the trust tree has to be pushed before it. The
  // same holds for the rule when it is added to the policy below.
  rule.TimeStampTrust = timeStamps;
  policy.ValidationPolicy.CommitmentRules.push_back(rule);
  return policy;
}

TEST(CmsRecords, PolicyCopiesAreDeepAndKeepAbsentPartsAbsent) {
  SignaturePolicy original = SamplePolicy();
  SignaturePolicy copy = original;
  // Both changes come after the copy was taken. If the two policies shared their nested parts, the
  // copy would show an empty attribute list and 9 days.
  original.ValidationPolicy.CommitmentRules[0].Signer->MandatedSignedAttributes.clear();
  original.ValidationPolicy.CommitmentRules[0].TimeStampTrust->CautionPeriod->Days = 9;
  const CommitmentRule& rule = copy.GetCommitmentRules().At(0);
  ASSERT_NE(rule.GetSignerRules(), nullptr);
  EXPECT_EQ(rule.GetSignerRules()->MandatedSignedAttributes.size(), 1u);
  EXPECT_EQ(rule.GetTimeStampTrustCondition()->CautionPeriod->Days, 4);
  EXPECT_EQ(rule.GetTimeStampTrustCondition()->GetTrustTrees().At(0).GetPathLengthConstraint(), 2);
  EXPECT_EQ(rule.GetTimeStampTrustCondition()->GetTrustTrees().At(0).GetTrustPoint(),
            LoadCertificate("root"));
  // A part that was not set reads as a null pointer, not as an empty object, so callers can tell
  // absent from empty.
  EXPECT_EQ(rule.GetVerifierRules(), nullptr);
  EXPECT_EQ(rule.GetAlgorithmConstraintSet(), nullptr);
  EXPECT_EQ(copy.GetCommonRules().GetSigningCertTrustCondition(), nullptr);
  EXPECT_EQ(copy.GetNotBefore(), 100);
  // The policy has one rule, so index 1 is the first one out of range and At must throw.
  EXPECT_THROW(copy.GetCommitmentRules().At(1), qorstd::StdLibException);
}

// Fills a record with time, policy and chain, clones it, empties the source and then reads the
// clone. A part that was shared and not copied would be lost or dangling by then.
TEST(CmsRecords, VerificationDataCopiesEveryPart) {
  VerificationData data;
  const std::int64_t time = 1234;
  data.SetVerificationTime(&time);
  const SignaturePolicy policy = SamplePolicy();
  data.SetSignaturePolicy(&policy);
  X509MemoryStore trust(mrvtest::ReadText(mrvtest::FixturePath("chain.pem")).c_str());
  X509ChainPolicy chainPolicy;
  chainPolicy.SetTrustStore(&trust);
  chainPolicy.RevocationOption = revOptionNone;
  X509Chain chain(&chainPolicy);
  // The path has to come out as three certificates, which the clone's element count confirms
  // further down.
  chain.Build(LoadCertificate("ee-rsa"), 0);
  data.SetChain(&chain);

  std::unique_ptr<VerificationData> clone = data.Clone();
  data.Clear();
  EXPECT_EQ(data.GetChain(), nullptr);
  ASSERT_NE(clone->GetVerificationTime(), nullptr);
  EXPECT_EQ(*clone->GetVerificationTime(), 1234);
  ASSERT_NE(clone->GetChain(), nullptr);
  EXPECT_EQ(clone->GetChain()->GetElementCertificates().size(), 3u);
  EXPECT_EQ(clone->GetSignaturePolicy()->GetOID(), "1.2.3.4");
  VerificationData assigned;
  // Assignment is a separate copy path from Clone, so it gets its own check.
  assigned = *clone;
  EXPECT_EQ(assigned.GetSignaturePolicy()->GetHashValue(), (std::vector<unsigned char>{1, 2, 3}));
  // A null argument removes the chain that the assignment brought in.
  assigned.SetChain(nullptr);
  EXPECT_EQ(assigned.GetChain(), nullptr);
}

TEST(CmsRecords, TimeStampRecordKeepsTheErrorWithItsType) {
  TimeStampVerificationData data;
  // The wrapper carries the concrete exception type, so that Throw on a copy of a copy can still
  // raise a TspException.
  data.SetError(QORExceptionWrapper<QORTsp2Lib::TspException>(QORTsp2Lib::TspException(111, L"late")));
  TimeStampVerificationData copy(data);
  std::unique_ptr<VerificationData> clone = copy.Clone();
  // Clone returns a base pointer. The cast gives null if the clone was made as a plain
  // VerificationData, which would lose the error.
  auto* cloned = dynamic_cast<TimeStampVerificationData*>(clone.get());
  ASSERT_NE(cloned, nullptr);
  ASSERT_NE(cloned->GetError(), nullptr);
  EXPECT_THROW(cloned->GetError()->Throw(), QORTsp2Lib::TspException);
  // A second SetError replaces the first error together with its type.
  data.SetError(CryptException(122, L"bad"));
  EXPECT_THROW(data.GetError()->Throw(), CryptException);
  data.Clear();
  EXPECT_EQ(data.GetError(), nullptr);
}

TEST(CmsRecords, TimeStampExceptionIsACryptExceptionOfItsOwnType) {
  ExceptionHolder holder;
  holder.Set(TimeStampException(CryptException(158, L"later than the verify time")));
  try {
    holder.RethrowIfSet();
    // FAIL returns from the test instead of throwing by default, so the handler below does not
    // swallow it. An exception of another type passes the handler and fails the test as well.
    FAIL() << "nothing thrown";
  } catch (const TimeStampException& exception) {
    EXPECT_EQ(exception.GetErrorNumber(), 158);
    EXPECT_EQ(exception.GetMessage(), L"later than the verify time");
    EXPECT_FALSE(exception.GetDescription().empty());
  }
}

TEST(CmsRecords, ParametersResetToTheirDefaults) {
  // A made-up address will do, because the test just needs a non-null pointer for Reset to clear.
  // Nothing may dereference it.
  X509Store* store = reinterpret_cast<X509Store*>(0x10);
  SignerCades signer(LoadSigner("ee-rsa"));
  signer.SetIncludeCertificates(3);
  signer.SetSignedAttributes(1);
  signer.SetTrustStore(store);
  signer.SetUseRsaPss(true);
  signer.SetMimeType(L"text/plain");
  const SignaturePolicyInfo info("1.2.3", NID_sha256, {1});
  signer.SetSignaturePolicy(&info);
  // Each setting above was moved off its default first, so a field that Reset forgot would show up
  // below.
  signer.Reset();
  EXPECT_EQ(signer.GetCertificate().GetX509(), nullptr);
  EXPECT_EQ(signer.GetIncludeCertificates(), 0);
  EXPECT_EQ(signer.GetSignedAttributes(), 0);
  EXPECT_EQ(signer.GetTrustStore(), nullptr);
  EXPECT_FALSE(signer.GetUseRsaPss());
  EXPECT_EQ(signer.GetSignaturePolicy(), nullptr);
  EXPECT_TRUE(signer.GetMimeType().empty());

  VerifierCades verifier;
  EXPECT_EQ(verifier.GetVerifyOption(), VerifierCades::cptVerifyWholeChain);
  EXPECT_TRUE(verifier.GetCheckTimeStampTime());
  verifier.SetUseSignaturePolicy(true);
  verifier.SetVerifyTime(5);
  VerifierCades copy(verifier);
  EXPECT_TRUE(copy.GetUseSignaturePolicy());
  // The copy is reset after its flag was seen to be true, so the false that follows comes from
  // Reset and not from a failed copy.
  copy.Reset();
  EXPECT_FALSE(copy.GetUseSignaturePolicy());
  EXPECT_EQ(copy.GetVerifyTime(), 0);
}

TEST(CmsRecords, SignerParametersOutliveTheCallersCertificate) {
  auto certificate = std::make_unique<X509Certificate>(LoadSigner("ee-ec"));
  SignerCms signer(*certificate);
  // The caller's object is gone before signing, so the signer has to hold the certificate and its
  // private key itself.
  certificate.reset();
  ASSERT_TRUE(signer.GetCertificate().HasPrivateKey());
  signer.SetSignedAttributes(1);
  SignedCms cms(ToBytes("content"));
  cms.Sign(signer, 1, false);
  // The signature is enveloping, so no separate content is passed. The signer certificate is
  // handed over as a file because the default inclusion mode embeds none.
  EXPECT_EQ(OpensslVerify(cms.Encode(), nullptr, "-certfile " + mrvtest::FixturePath("ee-ec.pem")).status, 0);
}

TEST(CmsRecords, PolicyInfoNamesItsHashAlgorithm) {
  struct Case {
    int nid;
    const char* name;
    const char* oid;
  } cases[] = {{NID_sha256, "sha256", "2.16.840.1.101.3.4.2.1"},
               {NID_sha1, "sha1", "1.3.14.3.2.26"},
               {0, "", ""},
               {999999, "", ""}};
  for (const Case& c : cases) {
    const SignaturePolicyInfo info("1.2.3", c.nid, {});
    EXPECT_EQ(info.GetHashAlgName(), c.name) << c.nid;
    EXPECT_EQ(info.GetHashAlgOid(), c.oid) << c.nid;
  }
}

}  // namespace
