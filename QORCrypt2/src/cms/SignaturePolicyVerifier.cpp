/*
 * Holds a CMS signer to the rules of a signature validation policy. The Load methods copy the
 * policy's trust, revocation and timestamp conditions into a caller's X509ChainPolicy, while the
 * Verify methods compare the signer, its container and its chain with the rules and throw through
 * Fail at the first mismatch. VerifyPolicyRules runs the Verify methods in a fixed order, taking
 * the judged time and the chain from a VerificationData, so these must be there beforehand. The
 * verifier keeps only pointers to the signer, policy and options, which have to outlive it.
 */
#include "QORCrypt2/src/cms/SignaturePolicyVerifier.h"

#include <openssl/objects.h>

#include <algorithm>
#include <string>

#include "QORCrypt2/src/cms/CmsDer.h"
#include "QORCrypt2/src/cms/SignaturePolicy.h"
#include "QORCrypt2/src/cms/SignerInfo.h"
#include "QORCrypt2/src/cms/VerificationData.h"
#include "QORCrypt2/src/cms/X509Attribute.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/CryptLogging.h"
#include "QORCrypt2/src/pkcs/X509MemoryStore.h"
#include "QORCrypt2/src/x509/ChainTime.h"
#include "QORCrypt2/src/x509/X509Chain.h"
#include "QORCrypt2/src/x509/X509ChainPolicy.h"

namespace QORCrypt2Lib {

namespace {

constexpr const char* kSigningCertificateOid = "1.2.840.113549.1.9.16.2.12";
constexpr const char* kSigningCertificateV2Oid = "1.2.840.113549.1.9.16.2.47";

bool Contains(const qorstd::QORVector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Dotted OID of an OpenSSL long name; empty when OpenSSL does not know it.
std::string OidOfLongName(const std::string& name) {
  // Only OpenSSL long names match: "sha256WithRSAEncryption" gives 1.2.840.113549.1.1.11, while
  // the short name "RSA-SHA256" gives an empty string.
  const int nid = name.empty() ? NID_undef : OBJ_ln2nid(name.c_str());
  return nid != NID_undef ? DottedOid(OBJ_nid2obj(nid)) : std::string();
}

// The signed attribute of a signer with the given type, null when absent.
X509_ATTRIBUTE* SignedAttribute(const SignedCms::SignerInfo& signer, const char* oid) {
  // The 1 makes OpenSSL accept only the dotted numeric form, so a name passed here would fail with
  // 101.
  AsnObjectOwner object(OBJ_txt2obj(oid, 1));
  if (!object) ThrowCryptException(101, L"pAsn1Obj = NULL");
  // Starting after position -1 searches from the first attribute, and a negative result means none
  // was found. The attribute returned still belongs to the signer info, so callers must not free
  // it.
  const int position = CMS_signed_get_attr_by_OBJ(signer.GetCmsSignerInfo(), object.get(), -1);
  return position >= 0 ? CMS_signed_get_attr(signer.GetCmsSignerInfo(), position) : nullptr;
}

}  // namespace

// Counts the certificate references in the signer's signing-certificate attribute, which
// VerifySignerRules compares with the policy. The V2 attribute wins: when both are present, the
// older one is not counted. No attribute gives 0, but one that cannot be read as DER throws 109.
std::int32_t CountSigningCertificateIds(const SignedCms::SignerInfo& signer) {
  if (signer.GetCmsSignerInfo() == nullptr) return 0;
  X509_ATTRIBUTE* attribute = SignedAttribute(signer, kSigningCertificateV2Oid);
  if (attribute == nullptr) attribute = SignedAttribute(signer, kSigningCertificateOid);
  if (attribute == nullptr) return 0;
  // SigningCertificate(V2) ::= SEQUENCE { certs SEQUENCE OF ESSCertID(v2), policies ... }
  const qorstd::QORByteArray value = GetAttributeValueDer(attribute);
  const unsigned char* p = value.data();
  const unsigned char* end = p + value.size();
  DerSpan outer;
  DerSpan certs;
  // 0x30 is the DER tag of a SEQUENCE. ReadDerElement moves p past the element it reads, which is
  // why p is set back to the contents before going one level down.
  if (!ReadDerElement(p, end, outer) || outer.tag != 0x30) ThrowCryptException(109, L"");
  p = outer.Contents();
  // Only the first inner element, certs, is read. The optional policies after it are left alone
  // and cannot add to the count.
  if (!ReadDerElement(p, outer.Contents() + outer.ContentsSize(), certs) || certs.tag != 0x30)
    ThrowCryptException(109, L"");
  std::int32_t count = 0;
  p = certs.Contents();
  const unsigned char* certsEnd = certs.Contents() + certs.ContentsSize();
  // Each element read adds one, so three references leave count at 3 and an empty certs at 0. The
  // read is bounded by certsEnd, so an element running past the list throws instead of being
  // counted.
  for (DerSpan id; p < certsEnd; ++count) {
    if (!ReadDerElement(p, certsEnd, id)) ThrowCryptException(109, L"");
  }
  return count;
}

// Null pointers are accepted here and dealt with by each method. Null options mean no exempt
// attributes and a full check of the mandated certificate info.
SignaturePolicyVerifier::SignaturePolicyVerifier(const SignedCms::SignerInfo* signer,
                                                 const SignatureValidationPolicy* policy,
                                                 const SignaturePolicyCheckOptions* options)
    : policy_(policy),
      signer_(signer),
      options_(options),
      logger_(std::make_unique<CallbackLogger>(CryptLogging(), L"SignaturePolicyVerifier")) {}

SignaturePolicyVerifier::~SignaturePolicyVerifier() = default;

// The record goes to the log, when error logging is on, and the message goes into the exception.
// Callers count on this never returning: they use the pointer they have just tested with no
// further check.
void SignaturePolicyVerifier::Fail(const wchar_t* record, int code, const wchar_t* message) const {
  if (logger_->IsErrorEnabled()) logger_->LogError(record);
  ThrowCryptException(code, message);
}

void SignaturePolicyVerifier::RequireSigner(const wchar_t* record) const {
  if (signer_ == nullptr) Fail(record, 101, L"_sign=NULL");
}

void SignaturePolicyVerifier::RequireChainPolicy(const X509ChainPolicy* chainPolicy,
                                                 const wchar_t* record) const {
  if (chainPolicy == nullptr) Fail(record, 101, L"chainPolicy=NULL");
}

// For the Verify methods that read policy_, a missing policy is an error. The Load methods do not
// call this; for them a null policy means there is nothing to load.
void SignaturePolicyVerifier::RequireValidator(const wchar_t* record) const {
  if (policy_ == nullptr) Fail(record, 101, L"_validator=NULL");
}

// Copies the first trust tree of the policy into the chain policy; further trees are not read.
// Settings the trust point leaves out keep the value the caller gave them.
void SignaturePolicyVerifier::LoadChainConditionExtension(X509ChainPolicy* chainPolicy,
                                                          X509MemoryStore* trustStore) const {
  RequireSigner(L"LoadChainConditionExtension: Sign is not set.");
  RequireChainPolicy(chainPolicy, L"LoadChainConditionExtension: ChainPolicy is not set.");
  if (policy_ == nullptr) return;
  const SigningCertTrustCondition* condition = policy_->GetCommonRules().GetSigningCertTrustCondition();
  if (condition == nullptr || condition->GetTrustTrees().empty()) return;
  const CertificateTrustPoint& point = condition->GetTrustTrees().At(0);
  // A store is demanded only when the trust point carries a certificate. Without one, a null
  // trustStore is accepted and the remaining constraints are still loaded.
  if (point.GetTrustPoint().GetX509() != nullptr) {
    if (trustStore == nullptr)
      Fail(L"LoadChainConditionExtension: ChainPolicy trust store is not set.", 101, L"trustStore=NULL");
    trustStore->AddCertificate(point.GetTrustPoint());
  }
  // An empty store is not handed over, so the chain policy keeps the trust store it had.
  // Certificates the caller put in the store earlier count here as well as the one just added.
  if (trustStore != nullptr && !trustStore->GetCertificates().empty()) chainPolicy->SetTrustStore(trustStore);
  // The test is for presence, not value, so a path length constraint of 0 is copied too.
  if (point.GetPathLengthConstraint()) chainPolicy->MaxDepth = *point.GetPathLengthConstraint();
  if (!point.GetAcceptablePolicySet().empty()) chainPolicy->PolicyOids = point.GetAcceptablePolicySet();
  if (point.GetRequireExplicitPolicy()) chainPolicy->RequireExplicitPolicy = true;
  if (point.GetInhibitPolicyMapping()) chainPolicy->InhibitPolicyMapping = true;
}

// Turns the policy's separate demands for the end certificate and the CA certificates into the
// single mode and option that X509ChainPolicy holds. Pairs that one mode cannot express are
// refused with 174.
void SignaturePolicyVerifier::LoadRevocationConditionExtension(X509ChainPolicy* chainPolicy) const {
  RequireSigner(L"LoadRevocationConditionExtension: Sign is not set.");
  RequireChainPolicy(chainPolicy, L"LoadRevocationConditionExtension: ChainPolicy is not set.");
  if (policy_ == nullptr) return;
  const SigningCertTrustCondition* condition = policy_->GetCommonRules().GetSigningCertTrustCondition();
  const RevocationRequirements* requirements =
      condition != nullptr ? condition->GetRevocationRequirements() : nullptr;
  if (requirements == nullptr) return;
  const std::int32_t end = requirements->EndCertRevReq;
  const std::int32_t ca = requirements->CaCertsRevReq;
  // The two demands must be equal unless only the end certificate is to be checked. CRL for both
  // gives revOptionNotSelfSigned; CRL for the end and no check for the CAs gives
  // revOptionEndCertificate; OCSP for the end and CRL for the CAs throws, and so does no check for
  // the end with CRL for the CAs.
  if (end == revReqNoCheck || ca != revReqNoCheck) {
    if (end != ca)
      Fail(L"LoadRevocationConditionExtension: Not supported revocation mode.", 174,
           L"Not supported revocation check of chain.");
    chainPolicy->RevocationOption = revOptionNotSelfSigned;
  } else {
    chainPolicy->RevocationOption = revOptionEndCertificate;
  }
  // The end certificate's demand can pick the mode for the whole chain, because by now the CA
  // demand is either the same or no check.
  switch (end) {
    case revReqClrCheck:
      chainPolicy->RevocationMode = revCrl;
      break;
    case revReqOcspCheck:
      chainPolicy->RevocationMode = revOcsp;
      break;
    case revReqEitherCheck:
      chainPolicy->RevocationMode = revOcspOrCrl;
      break;
    case revReqNoCheck:
      // Replaces the revOptionNotSelfSigned set above, which is where a pair of no-check demands
      // arrives. RevocationMode is left as it was.
      chainPolicy->RevocationOption = revOptionNone;
      break;
    default: {
      const std::wstring message = L"Revocation mode: " + std::to_wstring(end);
      Fail(L"LoadRevocationConditionExtension: Not supported revocation mode.", 174, message.c_str());
    }
  }
}

void SignaturePolicyVerifier::LoadTimestampConditionExtension(X509ChainPolicy* chainPolicy) const {
  RequireSigner(L"LoadTimestampConditionExtension: Sign is not set.");
  RequireChainPolicy(chainPolicy, L"LoadTimestampConditionExtension: ChainPolicy is not set.");
  if (policy_ == nullptr) return;
  const TimeStampTrustCondition* condition = policy_->GetCommonRules().GetTimeStampTrustCondition();
  // Without a caution period in the policy, the chain policy keeps its own default.
  if (condition == nullptr || !condition->CautionPeriod) return;
  const DeltaTime& delta = *condition->CautionPeriod;
  // The units are copied one by one without carrying over, so 90 minutes stay 90 minutes and do
  // not become 1 hour 30.
  chainPolicy->DefaultCautionPeriod.Seconds = delta.Seconds;
  chainPolicy->DefaultCautionPeriod.Minutes = delta.Minutes;
  chainPolicy->DefaultCautionPeriod.Hours = delta.Hours;
  chainPolicy->DefaultCautionPeriod.Days = delta.Days;
}

// Checks that a policy is filled in, before its rules are applied. It looks at the policy passed
// in, not at policy_, and needs no signer. The first missing item throws 175.
void SignaturePolicyVerifier::VerifyFormat(const SignaturePolicy* policy) const {
  if (policy == nullptr) Fail(L"VerifyFormat: Policy is not set.", 101, L"policy=NULL");
  auto require = [this](bool present, const wchar_t* record, const wchar_t* message) {
    if (!present) Fail(record, 175, message);
  };
  require(policy->GetHashAlgorithmNID() != 0, L"VerifyFormat: HashAlgorithm is not set.",
          L"GetHashAlgorithmNID() = NID_undef");
  require(!policy->GetOID().empty(), L"VerifyFormat: Policy OID is not set.", L"GetOID() is empty");
  // Zero stands for "not set" in the date fields, so a date equal to 0 is refused as missing.
  require(policy->GetDateOfIssue() != 0, L"VerifyFormat: Date of issue is not set.", L"GetDateOfIssue() = 0");
  // Either name is enough: an issuer with an organization but no common name passes.
  require(
      !policy->GetIssuerName().GetCommonName().empty() || !policy->GetIssuerName().GetOrganization().empty(),
      L"VerifyFormat: Issuer name CN or O is not set.",
      L"GetIssuerName().GetCommonName() or GetIssuerName().GetOrganization() is empty");
  require(!policy->GetURI().empty(), L"VerifyFormat: URL address is not set.", L"GetURI() is empty");
  require(!policy->GetFieldOfApplication().empty(), L"VerifyFormat: FieldofApplication is not set.",
          L"GetFieldOfApplication() is empty");
  require(policy->GetNotBefore() != 0, L"VerifyFormat: Validation - GetNotBefore is not set.",
          L"validator.GetNotBefore() = 0");
  require(policy->GetNotAfter() != 0, L"VerifyFormat: Validation - GetNotAfter is not set.",
          L"validator.GetNotAfter() = 0");
  const CommonRules& rules = policy->GetCommonRules();
  require(rules.GetSignerRules() != nullptr, L"VerifyFormat: Validation - SignerRules are not set.",
          L"commonSignerRules = NULL");
  require(rules.GetVerifierRules() != nullptr, L"VerifyFormat: Validation - VerifierRules are not set.",
          L"commonVerifierRules = NULL");
  // This condition may be absent, unlike the timestamp condition and algorithm constraints below.
  // Once present, it needs a tree, and the first tree must be complete. The check for an empty
  // list has to come before At(0).
  if (const SigningCertTrustCondition* condition = rules.GetSigningCertTrustCondition()) {
    require(!condition->GetTrustTrees().empty(),
            L"VerifyFormat: Validation (TrustCondition) - TrustTrees are not set.",
            L"GetTrustTrees() is empty");
    const CertificateTrustPoint& point = condition->GetTrustTrees().At(0);
    require(!point.GetAcceptablePolicySet().empty(),
            L"VerifyFormat: Validation (TrustCondition) - Acceptable policies are not set.",
            L"GetAcceptablePolicySet() is empty");
    require(point.GetRequireExplicitPolicy().has_value(),
            L"VerifyFormat: Validation (TrustCondition) - Explicit policy is not set.",
            L"GetRequireExplicitPolicy() = NULL");
    require(condition->GetRevocationRequirements() != nullptr,
            L"VerifyFormat: Validation (RevocationRequirements) - Requirements are not set.",
            L"GetRevocationRequirements() = NULL");
  }
  require(rules.GetTimeStampTrustCondition() != nullptr,
          L"VerifyFormat: Validation - TimeStampCondition is not set.",
          L"GetTimeStampTrustCondition() = NULL");
  require(rules.GetAlgorithmConstraintSet() != nullptr,
          L"VerifyFormat: Validation - AlgorithmConstraints are not set.",
          L"GetAlgorithmConstraintSet() = NULL");
  require(!policy->GetHashValue().empty(), L"VerifyFormat: Policy hash is not set.",
          L"GetHashValue() is empty");
}

void SignaturePolicyVerifier::VerifyTimeValidity(std::int64_t time) const {
  RequireValidator(L"VerifyTimeValidity: Validator is not set.");
  // A time of 0 stands for the present moment. Any other value is the moment at which the policy
  // must have been valid.
  const std::int64_t at = time != 0 ? time : GetValidationTimeNow();
  const std::int64_t notBefore = policy_->GetNotBefore();
  const std::int64_t notAfter = policy_->GetNotAfter();
  if (at < notBefore)
    Fail(L"VerifyTimeValidity: Sign is not yet valid.", 168, L"Signature policy is not yet valid.");
  // Both limits are inclusive. An end earlier than the start is taken as no end at all: with
  // notBefore 1000 and notAfter 0, a time of 5000 passes here.
  if (notAfter >= notBefore && at > notAfter)
    Fail(L"VerifyTimeValidity: Sign has expired.", 168, L"Signature policy has expired.");
}

// Applies the signer rules in turn: detached or attached content, mandated attributes, certificate
// references, then the certificates carried. A policy without signer rules returns before the
// container is looked at, so a null container matters only when there are rules.
void SignaturePolicyVerifier::VerifySignerRules(const SignedCms* container) const {
  RequireSigner(L"VerifySignerRules: Sign is not set.");
  RequireValidator(L"GetCommonRules: Validator is not set.");
  const SignerRules* rules = policy_->GetCommonRules().GetSignerRules();
  if (rules == nullptr) return;
  if (container == nullptr) Fail(L"VerifySignerRules: Container is not set.", 101, L"container=NULL");
  // The rule has three states. Unset accepts either form; true against a container that is not
  // detached differs and throws 169, as does false against a detached one.
  if (rules->ExternalSignedData && *rules->ExternalSignedData != container->IsDetached()) {
    Fail(*rules->ExternalSignedData ? L"VerifySignerRules: Signature should be external."
                                    : L"VerifySignerRules: Signature should be internal.",
         169, L"");
  }
  for (const std::string& oid : rules->MandatedSignedAttributes) {
    // The caller's exemptions cover signed attributes only; the unsigned ones in the next loop
    // have no such way out.
    if (options_ != nullptr && Contains(options_->ExemptSignedAttributes, oid)) continue;
    if (!signer_->HasSignedAttribute(oid))
      Fail(L"VerifySignerRules: Required signed attribute is missing.", 170, L"");
  }
  for (const std::string& oid : rules->MandatedUnsignedAttributes) {
    if (!signer_->HasUnsignedAttribute(oid))
      Fail(L"VerifySignerRules: Required unsigned attribute is missing.", 170, L"");
  }
  // The count is taken whatever the rule demands, so an unreadable signing-certificate attribute
  // throws 109 even if no reference is mandated.
  const std::int32_t references = CountSigningCertificateIds(*signer_);
  // Signer-only needs exactly one reference and full path at least two. Three references therefore
  // pass the full path rule and fail the signer-only one, and none at all fails both.
  if (rules->MandatedCertificateRef == SignerRules::cptSignerOnly && references != 1)
    Fail(L"VerifySignerRules: Signature should contain only end signer certificate.", 171, L"");
  if (rules->MandatedCertificateRef == SignerRules::cptFullPath && references < 2)
    Fail(L"VerifySignerRules: Signature should contain full certification path.", 171, L"");
  // This return leaves the whole method, so a check that must not depend on this option belongs
  // above it.
  if (options_ != nullptr && !options_->CheckMandatedCertificateInfo) return;
  // These are the certificates in the container as a whole, not the references counted above. One
  // certificate satisfies signer-only, two or more satisfy full path.
  const std::size_t certificates = container->GetCertificates().size();
  if (rules->MandatedCertificateInfo == SignerRules::cptInfoSignerOnly && certificates != 1)
    Fail(L"VerifySignerRules: CMS should contain only end signer certificate.", 171, L"");
  if (rules->MandatedCertificateInfo == SignerRules::cptInfoFullPath && certificates < 2)
    Fail(L"VerifySignerRules: CMS should contain full certification path.", 171, L"");
}

// Requires the unsigned attributes that the verifier's side of the policy mandates. The list is
// separate from the signer's, and the options are not consulted.
void SignaturePolicyVerifier::VerifyVerifierRules() const {
  RequireSigner(L"VerifyVerifierRules: Sign is not set.");
  RequireValidator(L"GetCommonRules: Validator is not set.");
  const VerifierRules* rules = policy_->GetCommonRules().GetVerifierRules();
  if (rules == nullptr) return;
  for (const std::string& oid : rules->MandatedUnsignedAttributes) {
    if (!signer_->HasUnsignedAttribute(oid))
      Fail(L"VerifyVerifierRules: Required unsigned attribute is missing.", 170, L"");
  }
}

// Compares the algorithms in use with the policy's lists for the signer, the CA, the end
// certificate and the timestamp authorities. A missing or empty chain is an error even when the
// policy has no constraints, because it is tested first.
void SignaturePolicyVerifier::VerifyAlgorithmConstraints(const X509Chain* chain) const {
  RequireSigner(L"VerifyAlgorithmConstraints: Sign is not set.");
  if (chain == nullptr) Fail(L"VerifyAlgorithmConstraints: Chain is not set.", 101, L"chain=NULL");
  const qorstd::QORVector<X509Certificate> path = chain->GetElementCertificates();
  if (path.empty()) Fail(L"VerifyAlgorithmConstraints: Chain is empty.", 101, L"");
  RequireValidator(L"GetCommonRules: Validator is not set.");
  const AlgorithmConstraintSet* constraints = policy_->GetCommonRules().GetAlgorithmConstraintSet();
  if (constraints == nullptr) return;
  // The signer is matched by its digest algorithm, so this list must hold OIDs such as
  // 2.16.840.1.101.3.4.2.1 for SHA-256. The certificate lists below are matched by signature
  // algorithm, such as 1.2.840.113549.1.1.11.
  CheckAlgorithmConstraints(constraints->SignerAlgorithms, signer_->GetDigestAlgorithmOid());
  // The last certificate of the path is held to the CA list and the first to the end certificate
  // list. In a path of one they are the same certificate, which must then satisfy both lists.
  CheckAlgorithmConstraints(constraints->CaCertAlgorithms, path.back().GetSignatureAlgOid());
  CheckAlgorithmConstraints(constraints->EeCertAlgorithms, path.front().GetSignatureAlgOid());
  for (const TimeStampAttribute& stamp : signer_->GetTimeStamps()) {
    const QORTsp2Lib::TspCertificate* tsa = stamp.GetTimeStamp().GetTsaCertificate();
    if (tsa == nullptr || tsa->GetX509() == nullptr) continue;
    // A name OpenSSL does not know becomes an empty OID, which the called method reports as 101
    // rather than as the 172 of an algorithm that is not listed.
    CheckAlgorithmConstraints(constraints->TsaCertAlgorithms, OidOfLongName(tsa->GetSignatureHashAlgName()));
  }
}

// Passes when an entry has exactly this OID string. An empty list matches nothing, so it ends in
// 172 for any OID.
void SignaturePolicyVerifier::CheckAlgorithmConstraints(const qorstd::QORVector<AlgAndLength>& list,
                                                        const std::string& oid) const {
  if (oid.empty())
    Fail(L"CheckAlgorithmConstraints: Search hash OID is not set, unknown algorithm.", 101,
         L"hashOID is empty");
  for (const AlgAndLength& entry : list) {
    if (entry.AlgorithmOid == oid) return;
  }
  Fail(L"CheckAlgorithmConstraints: Signature or certificate algorithm mistmatch.", 172, L"");
}

// Commitment rules are not evaluated, only accepted when they demand nothing. Anything more is
// refused with 173, so a policy with real commitment rules is not passed over in silence.
void SignaturePolicyVerifier::VerifyCommitmentRules() const {
  RequireValidator(L"GetCommitmentRules: Validator is not set.");
  const qorstd::QORVector<CommitmentRule>& rules = policy_->GetCommitmentRules();
  if (rules.empty()) return;
  if (rules.size() > 1)
    Fail(L"VerifyCommitmentRules: Commitment rules vector has more than 1 item.", 173,
         L"Commitment rules are not supported.");
  const qorstd::QORVector<SelectedCommitmentType>& types = rules.At(0).GetSelectedCommitmentTypes();
  // A single rule passes with no selected types or with one type marked Empty. Two types fail even
  // if both are marked Empty.
  if (types.empty() || (types.size() == 1 && types.At(0).Empty)) return;
  Fail(L"VerifyCommitmentRules: Commitment rules vector has more than 1 item or an item is not empty.", 173,
       L"Commitment rules are not supported.");
}

// Runs the checks for one signer once its verification data is available. VerifyFormat comes
// first, so an incomplete policy is reported as 175 before any rule is tried.
void VerifyPolicyRules(const SignedCms::SignerInfo& signer, const SignaturePolicy& policy,
                       const SignaturePolicyCheckOptions* options, const VerificationData& outcome) {
  SignaturePolicyVerifier rules(&signer, &policy.GetValidationPolicy(), options);
  rules.VerifyFormat(&policy);
  const std::int64_t* judged = outcome.GetVerificationTime();
  // With no verification time the 0 makes the policy's validity be judged as of now. Otherwise it
  // is judged at the same time as the signature.
  rules.VerifyTimeValidity(judged != nullptr ? *judged : 0);
  rules.VerifySignerRules(signer.GetOwner());
  rules.VerifyVerifierRules();
  // A null chain here ends in 101, so the chain has to be in the outcome before this function is
  // called.
  rules.VerifyAlgorithmConstraints(outcome.GetChain());
  rules.VerifyCommitmentRules();
}

}  // namespace QORCrypt2Lib
