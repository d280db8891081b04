// The signature-policy verifier: the conditions it writes into a chain policy and the
// rules it checks on a signer, its container and its certification path.
#include <gtest/gtest.h>
#include <openssl/objects.h>

#include <functional>
#include <memory>
#include <string>

#include "QORCrypt2/src/cms/SignaturePolicy.h"
#include "QORCrypt2/src/cms/SignaturePolicyVerifier.h"
#include "QORCrypt2/src/pkcs/X509MemoryStore.h"
#include "QORCrypt2/src/x509/X509CertificateVerify.h"
#include "QORCrypt2/src/x509/X509Chain.h"
#include "QORCrypt2/src/x509/X509ChainPolicy.h"
#include "tests/QORCrypt2/chain_support.h"
#include "tests/QORCrypt2/cms_verify_support.h"

using namespace QORCrypt2Lib;
using cmstest::Bytes;
using cmsverifytest::Decoded;
using cmsverifytest::OpensslSign;

namespace {

// A signer is matched by its digest algorithm and a certificate by its signature algorithm. This
// OID and the next are therefore not interchangeable: the algorithm cases that swap them expect
// 172.
constexpr const char* kSha256 = "2.16.840.1.101.3.4.2.1";
constexpr const char* kSha256WithRsa = "1.2.840.113549.1.1.11";
constexpr const char* kSigningTime = "1.2.840.113549.1.9.5";
constexpr const char* kSigningCertificateV2 = "1.2.840.113549.1.9.16.2.47";
constexpr const char* kContentHints = "1.2.840.113549.1.9.16.2.4";
constexpr const char* kSignatureTimeStamp = "1.2.840.113549.1.9.16.2.14";

std::string Message(const std::function<void()>& call) {
  try {
    call();
  } catch (const CryptException& e) {
    return std::string(e.GetMessage().begin(), e.GetMessage().end());
  }
  return "<none>";
}

// A policy with every part VerifyFormat asks for.
SignaturePolicy CompletePolicy() {
  // The tests start from this baseline and change one thing at a time, so a part that VerifyFormat
  // newly requires has to be added here too, or the complete policy itself is refused.
  SignaturePolicy policy;
  policy.HashAlgorithmNid = NID_sha256;
  // Filler with the length of a SHA-256 value. VerifyFormat accepts it, so the format check asks
  // for a hash to be there and does not compare it with the policy.
  policy.HashValue = Bytes(32, 0x5A);
  policy.Oid = "1.3.6.1.4.1.80417.99.7";
  policy.DateOfIssue = chaintest::Utc("20240101000000Z");
  // VerifyFormat wants a common name or an organization in the issuer name, which the subject of
  // this certificate supplies.
  policy.IssuerName = cmstest::LoadSigner("int").GetSubjectName();
  policy.Uri = "https://policy.example/p7";
  policy.FieldOfApplication = L"tests";
  policy.ValidationPolicy.NotBefore = chaintest::Utc("20240101000000Z");
  policy.ValidationPolicy.NotAfter = chaintest::Utc("20300101000000Z");
  // A reference into policy, so the assignments below fill the object that is returned.
  CommonRules& rules = policy.ValidationPolicy.CommonRules;
  // Default-constructed rules count as present: the format check refuses a missing part, not one
  // without any demands in it.
  rules.Signer = SignerRules();
  rules.Verifier = VerifierRules();
  SigningCertTrustCondition trust;
  CertificateTrustPoint point;
  // This is the anyPolicy OID of X.509, so the set is not empty yet names no particular policy.
  point.AcceptablePolicySet.push_back("2.5.29.32.0");
  // Zero is a value here and differs from leaving the field unset, which VerifyFormat refuses.
  point.RequireExplicitPolicy = 0;
  trust.TrustTrees.push_back(point);
  trust.RevocationReq = RevocationRequirements();
  // Assigned after the tree and the revocation requirements are in place, because later changes to
  // the local trust would not reach the policy.
  rules.SigningCertTrust = trust;
  rules.TimeStampTrust = TimeStampTrustCondition();
  rules.AlgorithmConstraints = AlgorithmConstraintSet();
  return policy;
}

// Keeps the container together with a plain pointer to its first signer. The pointer is good for
// as long as cms lives. Moving the struct moves the unique_ptr but not the SignedCms behind it, so
// returning it by value is fine.
struct Signature {
  std::unique_ptr<SignedCms> cms;
  SignedCms::SignerInfo* signer = nullptr;
};

// The options go to the openssl command and decide what the signature carries: -cades adds the
// signing-certificate attribute, -nodetach keeps the content inside, and -certfile adds
// certificates.
Signature SignedBy(const std::string& name, const std::string& options) {
  Signature signature;
  signature.cms = Decoded(OpensslSign(cmstest::ToBytes("policy content\n"), name, options));
  signature.signer = signature.cms->GetSigner(0);
  return signature;
}

// Adds an attribute of the given type with one SEQUENCE value to the signer (the
// signature no longer verifies; the policy checks do not look at it).
void AddAttribute(SignedCms::SignerInfo& signer, const char* oid, const Bytes& sequence, bool isSigned) {
  // For V_ASN1_SEQUENCE the string holds the whole encoding, so the caller's bytes must include
  // the tag and length, as in 30 00 for an empty SEQUENCE.
  ASN1_STRING* value = ASN1_STRING_type_new(V_ASN1_SEQUENCE);
  ASN1_STRING_set(value, sequence.data(), static_cast<int>(sequence.size()));
  // The second argument 1 makes OpenSSL accept dotted numbers and no object names.
  ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
  // A length of -1 tells OpenSSL that value is an ASN1_STRING to take over as it is. Any other
  // length would make it read the pointer as raw bytes.
  const int added =
      isSigned ? CMS_signed_add1_attr_by_OBJ(signer.GetCmsSignerInfo(), object, V_ASN1_SEQUENCE, value, -1)
               : CMS_unsigned_add1_attr_by_OBJ(signer.GetCmsSignerInfo(), object, V_ASN1_SEQUENCE, value, -1);
  // ASSERT_EQ needs a function returning void, and on failure it leaves this helper but not the
  // calling test.
  ASSERT_EQ(added, 1);
  // The add1 calls make their own copies, so both objects still belong to this function.
  ASN1_OBJECT_free(object);
  ASN1_STRING_free(value);
}

// SigningCertificateV2 with n ESSCertIDv2 entries of a 32-byte hash each.
Bytes SigningCertificateV2(int n) {
  // Lengths are written as one byte, which DER allows up to 127. An entry takes 36 bytes, so n = 2
  // gives 72 bytes of ids, 74 with the inner header and 76 in all. Three entries still fit, but
  // four make 144 bytes and would need the long length form.
  Bytes ids;
  for (int i = 0; i < n; ++i) {
    // 0x22 is 34, the two header bytes of the OCTET STRING plus its 32 bytes of hash. The hash
    // algorithm is left out, which in ESSCertIDv2 means SHA-256.
    ids.insert(ids.end(), {0x30, 0x22, 0x04, 0x20});
    ids.insert(ids.end(), 32, static_cast<unsigned char>(i));
  }
  Bytes certs = {0x30, static_cast<unsigned char>(ids.size())};
  certs.insert(certs.end(), ids.begin(), ids.end());
  Bytes outer = {0x30, static_cast<unsigned char>(certs.size())};
  outer.insert(outer.end(), certs.begin(), certs.end());
  return outer;
}

TEST(PolicyVerifier, SigningPeriodBoundsAreInclusive) {
  SignaturePolicy policy = CompletePolicy();
  const std::int64_t a = policy.ValidationPolicy.NotBefore;
  const std::int64_t b = policy.ValidationPolicy.NotAfter;
  // The verifier is given a pointer to the policy, so the change to NotAfter further down reaches
  // it without building a new one. Neither a signer nor options are needed to check the period.
  SignaturePolicyVerifier verifier(nullptr, &policy.ValidationPolicy, nullptr);
  EXPECT_NO_THROW(verifier.VerifyTimeValidity(a));
  EXPECT_NO_THROW(verifier.VerifyTimeValidity(b));
  EXPECT_EQ(chaintest::ErrorCode([&] { verifier.VerifyTimeValidity(a - 1); }), 168);
  // Both ends of the period give code 168, so the message is what tells too early from too late.
  EXPECT_EQ(Message([&] { verifier.VerifyTimeValidity(a - 1); }), "Signature policy is not yet valid.");
  EXPECT_EQ(chaintest::ErrorCode([&] { verifier.VerifyTimeValidity(b + 1); }), 168);
  EXPECT_EQ(Message([&] { verifier.VerifyTimeValidity(b + 1); }), "Signature policy has expired.");
  // 0 is now, inside the period.
  chaintest::FixedClock clock(a + 10);
  // The clock is pinned ten seconds after the start, which keeps this check independent of the day
  // the test runs.
  EXPECT_NO_THROW(verifier.VerifyTimeValidity(0));

  // A period whose end lies before its start never expires.
  policy.ValidationPolicy.NotAfter = a - 100;
  // The end is now a - 100, before the start a, and the end check is dropped. The start still
  // holds, as a - 1 is refused on the next line.
  EXPECT_NO_THROW(verifier.VerifyTimeValidity(b + 100000));
  EXPECT_EQ(chaintest::ErrorCode([&] { verifier.VerifyTimeValidity(a - 1); }), 168);

  // A missing policy is accepted by the constructor and reported on first use.
  SignaturePolicyVerifier without(nullptr, nullptr, nullptr);
  EXPECT_EQ(Message([&] { without.VerifyTimeValidity(a); }), "_validator=NULL");
}

TEST(PolicyVerifier, FormatNamesEachMissingPart) {
  // One row takes a single part out of a complete policy and gives the message that must name it.
  struct Case {
    const char* message;
    std::function<void(SignaturePolicy&)> remove;
  };
  // The trust-tree rows reach into TrustTrees[0], which CompletePolicy provides. The row that
  // clears the whole list works on its own copy, so it does not disturb the others.
  const Case cases[] = {
      {"GetHashAlgorithmNID() = NID_undef", [](SignaturePolicy& p) { p.HashAlgorithmNid = 0; }},
      {"GetOID() is empty", [](SignaturePolicy& p) { p.Oid.clear(); }},
      {"GetDateOfIssue() = 0", [](SignaturePolicy& p) { p.DateOfIssue = 0; }},
      {"GetIssuerName().GetCommonName() or GetIssuerName().GetOrganization() is empty",
       [](SignaturePolicy& p) { p.IssuerName = X509Name(); }},
      {"GetURI() is empty", [](SignaturePolicy& p) { p.Uri.clear(); }},
      {"GetFieldOfApplication() is empty", [](SignaturePolicy& p) { p.FieldOfApplication.clear(); }},
      {"validator.GetNotBefore() = 0", [](SignaturePolicy& p) { p.ValidationPolicy.NotBefore = 0; }},
      {"validator.GetNotAfter() = 0", [](SignaturePolicy& p) { p.ValidationPolicy.NotAfter = 0; }},
      {"commonSignerRules = NULL", [](SignaturePolicy& p) { p.ValidationPolicy.CommonRules.Signer.reset(); }},
      {"commonVerifierRules = NULL",
       [](SignaturePolicy& p) { p.ValidationPolicy.CommonRules.Verifier.reset(); }},
      {"GetTrustTrees() is empty",
       [](SignaturePolicy& p) { p.ValidationPolicy.CommonRules.SigningCertTrust->TrustTrees.clear(); }},
      {"GetAcceptablePolicySet() is empty",
       [](SignaturePolicy& p) {
         p.ValidationPolicy.CommonRules.SigningCertTrust->TrustTrees[0].AcceptablePolicySet.clear();
       }},
      {"GetRequireExplicitPolicy() = NULL",
       [](SignaturePolicy& p) {
         p.ValidationPolicy.CommonRules.SigningCertTrust->TrustTrees[0].RequireExplicitPolicy.reset();
       }},
      {"GetRevocationRequirements() = NULL",
       [](SignaturePolicy& p) { p.ValidationPolicy.CommonRules.SigningCertTrust->RevocationReq.reset(); }},
      {"GetTimeStampTrustCondition() = NULL",
       [](SignaturePolicy& p) { p.ValidationPolicy.CommonRules.TimeStampTrust.reset(); }},
      {"GetAlgorithmConstraintSet() = NULL",
       [](SignaturePolicy& p) { p.ValidationPolicy.CommonRules.AlgorithmConstraints.reset(); }},
      {"GetHashValue() is empty", [](SignaturePolicy& p) { p.HashValue.clear(); }},
  };
  const SignaturePolicy complete = CompletePolicy();
  // The verifier is bound to the complete policy while VerifyFormat is handed the damaged copy.
  // The period and rule messages below therefore show that it reads its argument.
  SignaturePolicyVerifier verifier(nullptr, &complete.ValidationPolicy, nullptr);
  EXPECT_NO_THROW(verifier.VerifyFormat(&complete));
  for (const Case& c : cases) {
    // A fresh copy for each row, so that removals do not add up and the first message found is the
    // one for this row.
    SignaturePolicy policy = complete;
    c.remove(policy);
    // Code 175 is shared by all the rows, so the message on the next line has to identify the
    // part.
    EXPECT_EQ(chaintest::ErrorCode([&] { verifier.VerifyFormat(&policy); }), 175) << c.message;
    EXPECT_EQ(Message([&] { verifier.VerifyFormat(&policy); }), c.message);
  }
  // Without a signing-certificate trust condition the policy is still complete.
  SignaturePolicy noTrust = complete;
  // The trust condition is optional as a whole, but once present its trees, policy set and
  // revocation requirements are demanded, as the rows above show.
  noTrust.ValidationPolicy.CommonRules.SigningCertTrust.reset();
  EXPECT_NO_THROW(verifier.VerifyFormat(&noTrust));
  // The organization alone names the issuer.
  SignaturePolicy organizationOnly = complete;
  X509_NAME* name = X509_NAME_new();
  // Length -1 makes OpenSSL measure the string itself. Position -1 with set 0 appends the entry as
  // a new component of the name.
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Morvane Test"),
                             -1, -1, 0);
  organizationOnly.IssuerName = X509Name(name);
  X509_NAME_free(name);
  EXPECT_NO_THROW(verifier.VerifyFormat(&organizationOnly));
}

TEST(PolicyVerifier, AttachedOrDetachedAsTheRuleAsks) {
  SignaturePolicy policy = CompletePolicy();
  // One signature of each form, so both answers of the rule can be checked against a match and a
  // mismatch.
  Signature detached = SignedBy("ee-rsa", "-cades");
  Signature enveloping = SignedBy("ee-rsa", "-cades -nodetach");
  SignaturePolicyVerifier onDetached(detached.signer, &policy.ValidationPolicy, nullptr);
  SignaturePolicyVerifier onEnveloping(enveloping.signer, &policy.ValidationPolicy, nullptr);
  EXPECT_NO_THROW(onDetached.VerifySignerRules(detached.cms.get()));  // no rule on it
  // ExternalSignedData has three states: unset asks nothing, false demands content inside the
  // signature, and true demands a detached one. Both verifiers see the change because they point
  // at this policy.
  policy.ValidationPolicy.CommonRules.Signer->ExternalSignedData = false;
  EXPECT_EQ(chaintest::ErrorCode([&] { onDetached.VerifySignerRules(detached.cms.get()); }), 169);
  EXPECT_NO_THROW(onEnveloping.VerifySignerRules(enveloping.cms.get()));
  policy.ValidationPolicy.CommonRules.Signer->ExternalSignedData = true;
  EXPECT_NO_THROW(onDetached.VerifySignerRules(detached.cms.get()));
  EXPECT_EQ(chaintest::ErrorCode([&] { onEnveloping.VerifySignerRules(enveloping.cms.get()); }), 169);
}

TEST(PolicyVerifier, MandatedAttributesAndTheExemptList) {
  SignaturePolicy policy = CompletePolicy();
  Signature signature = SignedBy("ee-rsa", "-cades");
  // A reference into the policy the verifiers point to, so edits to these lists take effect on the
  // next call without building a new verifier.
  SignerRules& rules = *policy.ValidationPolicy.CommonRules.Signer;
  rules.MandatedSignedAttributes = {kSigningTime, kSigningCertificateV2};
  SignaturePolicyVerifier verifier(signature.signer, &policy.ValidationPolicy, nullptr);
  EXPECT_NO_THROW(verifier.VerifySignerRules(signature.cms.get()));  // openssl -cades adds both

  // openssl does not add this attribute, so the signer now lacks one mandated attribute out of
  // three.
  rules.MandatedSignedAttributes.push_back(kContentHints);
  EXPECT_EQ(chaintest::ErrorCode([&] { verifier.VerifySignerRules(signature.cms.get()); }), 170);
  SignaturePolicyCheckOptions exempt;
  // An exempt attribute is skipped when it is missing, while the other mandated ones are still
  // looked for.
  exempt.ExemptSignedAttributes = {kContentHints};
  SignaturePolicyVerifier exempting(signature.signer, &policy.ValidationPolicy, &exempt);
  EXPECT_NO_THROW(exempting.VerifySignerRules(signature.cms.get()));

  // Unsigned attributes: by the signer rules and by the verifier rules.
  rules.MandatedUnsignedAttributes = {kSignatureTimeStamp};
  // The exempting verifier is used because the content-hints demand is still in the list. Its 170
  // can therefore come from nothing but the missing unsigned attribute.
  EXPECT_EQ(chaintest::ErrorCode([&] { exempting.VerifySignerRules(signature.cms.get()); }), 170);
  // Emptied so that the unsigned demand now comes from the verifier rules alone, which
  // VerifyVerifierRules checks.
  rules.MandatedUnsignedAttributes.clear();
  policy.ValidationPolicy.CommonRules.Verifier->MandatedUnsignedAttributes = {kSignatureTimeStamp};
  EXPECT_EQ(chaintest::ErrorCode([&] { verifier.VerifyVerifierRules(); }), 170);
  // An empty SEQUENCE is enough: the rule asks for the attribute to be present and does not look
  // into its value.
  AddAttribute(*signature.signer, kSignatureTimeStamp, {0x30, 0x00}, false);
  EXPECT_NO_THROW(verifier.VerifyVerifierRules());
  policy.ValidationPolicy.CommonRules.Verifier.reset();
  SignaturePolicyVerifier unsignedOnly(signature.signer, &policy.ValidationPolicy, nullptr);
  // With no verifier rules in the policy there is nothing to demand, and the call returns
  // normally.
  EXPECT_NO_THROW(unsignedOnly.VerifyVerifierRules());
}

TEST(PolicyVerifier, CertificateReferencesAndCertificatesCarried) {
  SignaturePolicy policy = CompletePolicy();
  SignerRules& rules = *policy.ValidationPolicy.CommonRules.Signer;
  // openssl -cades names the signer's certificate in a signing-certificate-v2 attribute;
  // -certfile adds the path to the signer's own certificate.
  Signature plain = SignedBy("ee-rsa", "");
  Signature cades = SignedBy("ee-rsa", "-cades");
  Signature withPath = SignedBy("ee-rsa", "-cades -certfile " + mrvtest::FixturePath("chain.pem"));
  // A signer without the attribute counts as zero ids and is not an error. The malformed value at
  // the end of this test is one.
  EXPECT_EQ(CountSigningCertificateIds(*plain.signer), 0);
  EXPECT_EQ(CountSigningCertificateIds(*cades.signer), 1);
  Signature twoIds = SignedBy("ee-rsa", "");
  // Starts from a signature without -cades, so the added attribute is the only one of its type and
  // the count is exactly its two entries.
  AddAttribute(*twoIds.signer, kSigningCertificateV2, SigningCertificateV2(2), true);
  EXPECT_EQ(CountSigningCertificateIds(*twoIds.signer), 2);

  // reference is a demand on the ids in the signing-certificate attribute, and info a demand on
  // the certificates carried in the container. A code of 0 means no exception.
  struct Case {
    const char* name;
    Signature* signature;
    std::int32_t reference;
    std::int32_t info;
    int code;
  };
  // Signer-only wants exactly one id, so none and two are both refused. Full path refuses one id
  // and accepts two, even though the path has three certificates. For the certificates carried,
  // signer-only passes with one and full path with three.
  const Case cases[] = {
      {"signer only, no attribute", &plain, SignerRules::cptSignerOnly, SignerRules::cptInfoNone, 171},
      {"signer only, one id", &cades, SignerRules::cptSignerOnly, SignerRules::cptInfoNone, 0},
      {"signer only, two ids", &twoIds, SignerRules::cptSignerOnly, SignerRules::cptInfoNone, 171},
      {"full path, one id", &cades, SignerRules::cptFullPath, SignerRules::cptInfoNone, 171},
      {"full path, two ids", &twoIds, SignerRules::cptFullPath, SignerRules::cptInfoNone, 0},
      {"info signer only, one certificate", &cades, SignerRules::cptSignerOnly,
       SignerRules::cptInfoSignerOnly, 0},
      {"info signer only, three", &withPath, SignerRules::cptSignerOnly, SignerRules::cptInfoSignerOnly, 171},
      {"info full path, one", &cades, SignerRules::cptSignerOnly, SignerRules::cptInfoFullPath, 171},
      {"info full path, three", &withPath, SignerRules::cptSignerOnly, SignerRules::cptInfoFullPath, 0},
  };
  for (const Case& c : cases) {
    // Both demands are written in every pass, so nothing is left over from the row before.
    rules.MandatedCertificateRef = c.reference;
    rules.MandatedCertificateInfo = c.info;
    // Built anew for each row because the signer differs, and it has to belong to the container
    // passed to VerifySignerRules.
    SignaturePolicyVerifier verifier(c.signature->signer, &policy.ValidationPolicy, nullptr);
    EXPECT_EQ(chaintest::ErrorCode([&] { verifier.VerifySignerRules(c.signature->cms.get()); }), c.code)
        << c.name;
  }
  // Options with the certificate-info check off skip it.
  SignaturePolicyCheckOptions noInfo;
  noInfo.CheckMandatedCertificateInfo = false;
  // The last row left the reference demand at signer-only, which this signature meets with its one
  // id. It carries one certificate, which full path would refuse with 171 if the check were on.
  rules.MandatedCertificateInfo = SignerRules::cptInfoFullPath;
  SignaturePolicyVerifier relaxed(cades.signer, &policy.ValidationPolicy, &noInfo);
  EXPECT_NO_THROW(relaxed.VerifySignerRules(cades.cms.get()));
  // A malformed attribute value is a decoding error, not a count.
  Signature broken = SignedBy("ee-rsa", "");
  // The outer length of 3 is right, but the inner OCTET STRING announces 5 bytes where one is
  // left. The value can be stored as an attribute and fails when it is decoded.
  AddAttribute(*broken.signer, kSigningCertificateV2, {0x30, 0x03, 0x04, 0x05, 0x00}, true);
  EXPECT_EQ(chaintest::ErrorCode([&] { CountSigningCertificateIds(*broken.signer); }), 109);
}

TEST(PolicyVerifier, AlgorithmConstraintsOfSignerPathAndTimeStamps) {
  SignaturePolicy policy = CompletePolicy();
  Signature signature = SignedBy("ee-rsa", "-md sha256");
  auto trust = chaintest::FixtureStoreOf({"root.pem"});
  auto extra = chaintest::FixtureStoreOf({"int.pem"});
  X509ChainPolicy chainPolicy;
  // Revocation is off, as the chain is needed here just for the algorithms of its certificates.
  chainPolicy.RevocationOption = revOptionNone;
  // The policy takes plain pointers, so trust and extra have to stay alive while the chain is
  // built.
  chainPolicy.TrustStore = trust.get();
  chainPolicy.ExtraStore = extra.get();
  std::unique_ptr<X509Chain> chain;
  VerifyCertificate(signature.signer->GetCertificate(), cptVerifyWholeChain, 0, nullptr, &chainPolicy,
                    &chain);
  // An ASSERT, because the next line dereferences the chain.
  ASSERT_TRUE(chain);
  // The signer's certificate, the intermediate from the extra store and the root from the trust
  // store.
  ASSERT_EQ(chain->GetElements().size(), 3u);

  SignaturePolicyVerifier verifier(signature.signer, &policy.ValidationPolicy, nullptr);
  // A reference into the policy, which the reset near the end of the test leaves dangling. It must
  // not be used after that.
  AlgorithmConstraintSet& set = *policy.ValidationPolicy.CommonRules.AlgorithmConstraints;
  AlgAndLength sha256;
  sha256.AlgorithmOid = kSha256;
  AlgAndLength rsaSha256;
  rsaSha256.AlgorithmOid = kSha256WithRsa;
  struct Case {
    const char* name;
    std::function<void(AlgorithmConstraintSet&)> lists;
    int code;
  };
  // All three lists have to match: the signer's digest, the algorithms of the CA certificates and
  // that of the end certificate. An empty list allows nothing, so the empty CA list gives 172 and
  // does not mean unrestricted.
  const Case cases[] = {
      {"all allowed",
       [&](AlgorithmConstraintSet& s) {
         s.SignerAlgorithms = {sha256};
         s.CaCertAlgorithms = {rsaSha256};
         s.EeCertAlgorithms = {rsaSha256};
       },
       0},
      {"signer digest not listed",
       [&](AlgorithmConstraintSet& s) {
         s.SignerAlgorithms = {rsaSha256};
         s.CaCertAlgorithms = {rsaSha256};
         s.EeCertAlgorithms = {rsaSha256};
       },
       172},
      {"empty CA list",
       [&](AlgorithmConstraintSet& s) {
         s.SignerAlgorithms = {sha256};
         s.CaCertAlgorithms = {};
         s.EeCertAlgorithms = {rsaSha256};
       },
       172},
      {"end certificate algorithm not listed",
       [&](AlgorithmConstraintSet& s) {
         s.SignerAlgorithms = {sha256};
         s.CaCertAlgorithms = {rsaSha256};
         s.EeCertAlgorithms = {sha256};
       },
       172},
  };
  for (const Case& c : cases) {
    // Cleared before the row fills it, so a list that a row leaves alone is empty and not
    // inherited.
    set = AlgorithmConstraintSet();
    c.lists(set);
    EXPECT_EQ(chaintest::ErrorCode([&] { verifier.VerifyAlgorithmConstraints(chain.get()); }), c.code)
        << c.name;
  }
  // The chain is a precondition. Without it the path algorithms cannot be checked, and the call
  // throws where it might have skipped them.
  EXPECT_EQ(Message([&] { verifier.VerifyAlgorithmConstraints(nullptr); }), "chain=NULL");
  // Calls the list check directly, since a signer made by openssl has a digest algorithm and would
  // not reach the empty-OID case.
  EXPECT_EQ(Message([&] { verifier.CheckAlgorithmConstraints({sha256}, ""); }), "hashOID is empty");
  // Without a constraint set there is no check at all, unlike a set that is present with empty
  // lists.
  policy.ValidationPolicy.CommonRules.AlgorithmConstraints.reset();
  EXPECT_NO_THROW(verifier.VerifyAlgorithmConstraints(chain.get()));
}

TEST(PolicyVerifier, CommitmentRules) {
  SelectedCommitmentType empty;
  // Marks the choice that names no commitment type, as opposed to one with an Identifier.
  empty.Empty = true;
  SelectedCommitmentType proofOfOrigin;
  proofOfOrigin.Identifier = "1.2.840.113549.1.9.16.6.1";
  struct Case {
    const char* name;
    // The outer vector holds the rules and the inner one the types of a rule, so {} is no rule and
    // {{}} is one rule without types.
    std::vector<std::vector<SelectedCommitmentType>> rules;
    int code;
  };
  // At most one rule passes, and it may hold no type or the single empty choice. A named type
  // gives 173, as does a second rule or a second type.
  const Case cases[] = {
      {"no rule", {}, 0},
      {"one rule, no type", {{}}, 0},
      {"one rule, the empty choice", {{empty}}, 0},
      {"one rule, a named type", {{proofOfOrigin}}, 173},
      {"one rule, two types", {{empty, empty}}, 173},
      {"two rules", {{}, {}}, 173},
  };
  for (const Case& c : cases) {
    SignaturePolicy policy = CompletePolicy();
    for (const auto& types : c.rules) {
      CommitmentRule rule;
      for (const SelectedCommitmentType& type : types) rule.SelectedCommitmentTypes.push_back(type);
      policy.ValidationPolicy.CommitmentRules.push_back(rule);
    }
    // No signer is given, because the commitment rules are judged from the policy alone.
    SignaturePolicyVerifier verifier(nullptr, &policy.ValidationPolicy, nullptr);
    EXPECT_EQ(chaintest::ErrorCode([&] { verifier.VerifyCommitmentRules(); }), c.code) << c.name;
  }
}

TEST(PolicyVerifier, RevocationRequirementsBecomeTheChainPolicysRevocationCheck) {
  // end and ca are the policy's demands for the end certificate and the CA certificates. option
  // and mode are what the chain policy must then hold, with -1 in refused rows where they are not
  // compared.
  struct Case {
    std::int32_t end;
    std::int32_t ca;
    int code;
    std::int32_t option;
    std::int32_t mode;
  };
  // The chain policy has one option and one mode for the whole path. The same check on both sides
  // covers everything that is not self-signed, and a check on the end alone narrows the option.
  // Different checks, or a check on the CAs without one on the end, cannot be expressed and give
  // 174. So does asking for both OCSP and CRL, even when the two sides agree.
  const Case cases[] = {
      {revReqClrCheck, revReqClrCheck, 0, revOptionNotSelfSigned, revCrl},
      {revReqOcspCheck, revReqOcspCheck, 0, revOptionNotSelfSigned, revOcsp},
      {revReqEitherCheck, revReqEitherCheck, 0, revOptionNotSelfSigned, revOcspOrCrl},
      {revReqOcspCheck, revReqNoCheck, 0, revOptionEndCertificate, revOcsp},
      {revReqClrCheck, revReqNoCheck, 0, revOptionEndCertificate, revCrl},
      {revReqNoCheck, revReqNoCheck, 0, revOptionNone, -1},
      {revReqClrCheck, revReqOcspCheck, 174, -1, -1},
      {revReqNoCheck, revReqClrCheck, 174, -1, -1},
      {revReqBothCheck, revReqBothCheck, 174, -1, -1},
      {revReqOther, revReqNoCheck, 174, -1, -1},
  };
  Signature signature = SignedBy("ee-rsa", "");
  for (const Case& c : cases) {
    SignaturePolicy policy = CompletePolicy();
    policy.ValidationPolicy.CommonRules.SigningCertTrust->RevocationReq->EndCertRevReq = c.end;
    policy.ValidationPolicy.CommonRules.SigningCertTrust->RevocationReq->CaCertsRevReq = c.ca;
    X509ChainPolicy chainPolicy;
    // A marker set beforehand: the row without checks expects -1 afterwards, which shows that the
    // mode was left untouched.
    chainPolicy.RevocationMode = -1;
    SignaturePolicyVerifier verifier(signature.signer, &policy.ValidationPolicy, nullptr);
    const std::string row = std::to_string(c.end) + "/" + std::to_string(c.ca);
    EXPECT_EQ(chaintest::ErrorCode([&] { verifier.LoadRevocationConditionExtension(&chainPolicy); }), c.code)
        << row;
    // After a refusal the chain policy is not examined, so callers should not rely on what it
    // holds then.
    if (c.code != 0) continue;
    EXPECT_EQ(chainPolicy.RevocationOption, c.option) << row;
    EXPECT_EQ(chainPolicy.RevocationMode, c.mode) << row;
  }
  SignaturePolicy other = CompletePolicy();
  other.ValidationPolicy.CommonRules.SigningCertTrust->RevocationReq->EndCertRevReq = revReqBothCheck;
  other.ValidationPolicy.CommonRules.SigningCertTrust->RevocationReq->CaCertsRevReq = revReqBothCheck;
  SignaturePolicyVerifier verifier(signature.signer, &other.ValidationPolicy, nullptr);
  X509ChainPolicy chainPolicy;
  // The refusal names the offending mode by its number, which helps to tell apart the causes that
  // share code 174.
  EXPECT_EQ(Message([&] { verifier.LoadRevocationConditionExtension(&chainPolicy); }), "Revocation mode: 2");
}

TEST(PolicyVerifier, TrustPointAndTimeStampConditionsGoIntoTheChainPolicy) {
  Signature signature = SignedBy("ee-rsa", "");
  SignaturePolicy policy = CompletePolicy();
  // A reference into the policy, so what is set here is what the verifier reads.
  CertificateTrustPoint& point = policy.ValidationPolicy.CommonRules.SigningCertTrust->TrustTrees[0];
  point.TrustPoint = cmstest::LoadCertificate("root");
  point.PathLengthConstraint = 2;
  // Zero still turns RequireExplicitPolicy on in the chain policy below: having the field set is
  // what counts, not its number.
  point.RequireExplicitPolicy = 0;
  point.InhibitPolicyMapping = 1;
  DeltaTime caution;
  // Four different values, so two fields copied into each other's place would show up.
  caution.Seconds = 1;
  caution.Minutes = 2;
  caution.Hours = 3;
  caution.Days = 4;
  policy.ValidationPolicy.CommonRules.TimeStampTrust->CautionPeriod = caution;

  SignaturePolicyVerifier verifier(signature.signer, &policy.ValidationPolicy, nullptr);
  X509ChainPolicy chainPolicy;
  X509MemoryStore store;
  // Puts the trust point into the store and makes the store the chain policy's trust store. The
  // policy keeps the address, so the store must live as long as the policy is used.
  verifier.LoadChainConditionExtension(&chainPolicy, &store);
  verifier.LoadTimestampConditionExtension(&chainPolicy);
  EXPECT_EQ(chainPolicy.GetTrustStore(), &store);
  // An ASSERT, because the next line reads the first element.
  ASSERT_EQ(store.GetCertificates().size(), 1u);
  EXPECT_TRUE(store.GetCertificates()[0] == point.TrustPoint);
  // The path length constraint is carried over unchanged as the depth limit.
  EXPECT_EQ(chainPolicy.MaxDepth, 2);
  EXPECT_EQ(chainPolicy.PolicyOids, point.AcceptablePolicySet);
  EXPECT_TRUE(chainPolicy.RequireExplicitPolicy);
  EXPECT_TRUE(chainPolicy.InhibitPolicyMapping);
  EXPECT_EQ(chainPolicy.DefaultCautionPeriod.Seconds, 1);
  EXPECT_EQ(chainPolicy.DefaultCautionPeriod.Minutes, 2);
  EXPECT_EQ(chainPolicy.DefaultCautionPeriod.Hours, 3);
  EXPECT_EQ(chainPolicy.DefaultCautionPeriod.Days, 4);

  // A trust point needs a store to go into.
  EXPECT_EQ(Message([&] { verifier.LoadChainConditionExtension(&chainPolicy, nullptr); }), "trustStore=NULL");
  // Preconditions: signer, then chain policy.
  SignaturePolicyVerifier noSigner(nullptr, &policy.ValidationPolicy, nullptr);
  // The chain policy and store are valid here, so the message can be about the missing signer
  // alone.
  EXPECT_EQ(Message([&] { noSigner.LoadChainConditionExtension(&chainPolicy, &store); }), "_sign=NULL");
  EXPECT_EQ(Message([&] { verifier.LoadRevocationConditionExtension(nullptr); }), "chainPolicy=NULL");
  EXPECT_EQ(Message([&] { verifier.LoadTimestampConditionExtension(nullptr); }), "chainPolicy=NULL");
}

}  // namespace
