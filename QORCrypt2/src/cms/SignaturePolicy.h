/*
 * Nests the rules from SignaturePolicy at the top down to single algorithm limits. SignaturePolicy
 * holds one SignatureValidationPolicy, which holds the signing period, the common rules and a list
 * of commitment rules. A CommitmentRule is itself a CommonRules, so the same reading code serves
 * both. Fields are public and nothing here checks them, so whoever fills a policy has to keep it
 * consistent. Getters that return pointers or references point into the policy and are valid only
 * while that part of it exists.
 */
#pragma once

// In-memory model of an ETSI signature policy (ETSI TR 102 272, RFC 3125): the validation
// rules a loaded policy imposes on a CAdES signer. Plain values that copy deeply; an
// optional part that the source leaves out stays absent in every copy.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QORCrypt2/src/x509/X509Certificate.h"
#include "QORCrypt2/src/x509/X509Name.h"
#include "foundation/qorstd/QORVector.h"

namespace QORCrypt2Lib {

// The value is kept as undecoded bytes, so an extension can be carried without knowing its OID.
struct SignPolExtension {
  std::string Oid;  // dotted
  std::vector<unsigned char> Value;
};

// ETSI DeltaTime, in the order of the chain policy's caution period.
struct DeltaTime {
  // The order matters for brace initialisation: {0, 30, 1, 0} is one hour and thirty minutes.
  // Nothing carries over between fields, so 90 minutes may also stand as Minutes = 90, and a
  // reader has to add up all four.
  std::int32_t Seconds = 0;
  std::int32_t Minutes = 0;
  std::int32_t Hours = 0;
  std::int32_t Days = 0;
};

// ETSI EnuRevReq.
enum RevocationRequirement : std::int32_t {
  // Zero is a real demand, the CRL check; the value for no check is 4. The fields that hold these
  // values are plain integers, so a reader also has to handle numbers outside 0 to 5.
  revReqClrCheck = 0,
  revReqOcspCheck = 1,
  revReqBothCheck = 2,
  revReqEitherCheck = 3,
  revReqNoCheck = 4,
  revReqOther = 5,
};

// ETSI CertRevReq.
struct RevocationRequirements {
  // A field that is never set therefore asks for a CRL check and does not mean that nothing is
  // required.
  std::int32_t EndCertRevReq = revReqClrCheck;
  qorstd::QORVector<SignPolExtension> EndCertExtensions;
  std::int32_t CaCertsRevReq = revReqClrCheck;
  qorstd::QORVector<SignPolExtension> CaCertsExtensions;
};

// SignerRules has a list of unsigned attributes with the same name. The two are separate and
// nothing here merges them.
struct VerifierRules {
  qorstd::QORVector<std::string> MandatedUnsignedAttributes;
  qorstd::QORVector<SignPolExtension> Extensions;
};

class AlgAndLength {
 public:
  AlgAndLength() = default;
  // Declaring the copy operations and the destructor means there is no implicit move, so std::move
  // on such an object makes a deep copy. The same holds for the other classes here with a virtual
  // destructor.
  AlgAndLength(const AlgAndLength& other) = default;
  AlgAndLength& operator=(const AlgAndLength& other) = default;
  virtual ~AlgAndLength();

  std::string AlgorithmOid;
  // Absent when no minimum is stated, so test for a value before comparing key lengths.
  std::optional<std::int32_t> MinKeyLength;
  qorstd::QORVector<SignPolExtension> Extensions;
};

// The lists are not optional, so a constraint that the policy leaves out and one without entries
// both read as an empty list.
struct AlgorithmConstraintSet {
  qorstd::QORVector<AlgAndLength> SignerAlgorithms;
  qorstd::QORVector<AlgAndLength> EeCertAlgorithms;
  qorstd::QORVector<AlgAndLength> CaCertAlgorithms;
  qorstd::QORVector<AlgAndLength> AaCertAlgorithms;
  qorstd::QORVector<AlgAndLength> TsaCertAlgorithms;
};

// ETSI CertificateTrustPoint; name constraints are not kept.
class CertificateTrustPoint {
 public:
  CertificateTrustPoint() = default;
  CertificateTrustPoint(const CertificateTrustPoint& other) = default;
  CertificateTrustPoint& operator=(const CertificateTrustPoint& other) = default;
  virtual ~CertificateTrustPoint();

  const X509Certificate& GetTrustPoint() const { return TrustPoint; }
  const std::optional<std::int32_t>& GetPathLengthConstraint() const { return PathLengthConstraint; }
  const qorstd::QORVector<std::string>& GetAcceptablePolicySet() const { return AcceptablePolicySet; }
  const std::optional<std::int32_t>& GetRequireExplicitPolicy() const { return RequireExplicitPolicy; }
  const std::optional<std::int32_t>& GetInhibitPolicyMapping() const { return InhibitPolicyMapping; }

  X509Certificate TrustPoint;
  // Zero is a real limit that allows only the trust point and an end-entity certificate. Absent
  // means that no limit is stated.
  std::optional<std::int32_t> PathLengthConstraint;
  qorstd::QORVector<std::string> AcceptablePolicySet;  // dotted OIDs
  // Counts the certificates that may still pass before the rule takes effect: 0 applies it at
  // once, and absent means the rule is not imposed. InhibitPolicyMapping counts the same way.
  std::optional<std::int32_t> RequireExplicitPolicy;   // skip counts
  std::optional<std::int32_t> InhibitPolicyMapping;
};

// The part that the signer's condition and the time-stamp condition have in common, so code that
// checks trust trees and revocation can take either by reference.
class TrustCondition {
 public:
  TrustCondition() = default;
  TrustCondition(const TrustCondition& other) = default;
  TrustCondition& operator=(const TrustCondition& other) = default;
  virtual ~TrustCondition();

  const qorstd::QORVector<CertificateTrustPoint>& GetTrustTrees() const { return TrustTrees; }
  // Null when the policy states none.
  const RevocationRequirements* GetRevocationRequirements() const {
    // The test has to come first, because dereferencing an empty optional is undefined.
    return RevocationReq ? &*RevocationReq : nullptr;
  }

  qorstd::QORVector<CertificateTrustPoint> TrustTrees;
  std::optional<RevocationRequirements> RevocationReq;
};

// ETSI SigningCertTrustCondition (signerTrustTrees, signerRevReq).
class SigningCertTrustCondition : public TrustCondition {
 public:
  SigningCertTrustCondition() = default;
  SigningCertTrustCondition(const SigningCertTrustCondition& other) = default;
  SigningCertTrustCondition& operator=(const SigningCertTrustCondition& other) = default;
  ~SigningCertTrustCondition() override;
};

// ETSI TimestampTrustCondition; time-stamp name constraints are not kept.
class TimeStampTrustCondition : public TrustCondition {
 public:
  TimeStampTrustCondition() = default;
  TimeStampTrustCondition(const TimeStampTrustCondition& other) = default;
  TimeStampTrustCondition& operator=(const TimeStampTrustCondition& other) = default;
  ~TimeStampTrustCondition() override;

  // Absent means that no period is stated, which is not the same as a present DeltaTime of all
  // zeros.
  std::optional<DeltaTime> CautionPeriod;
  std::optional<DeltaTime> SignatureTimestampDelay;
};

class SignerRules {
 public:
  // Both enums use 1 for the signer only and 2 for the full path, but only CertInfoReq has a 0 for
  // none.
  enum CertRefReq : std::int32_t { cptSignerOnly = 1, cptFullPath = 2 };
  enum CertInfoReq : std::int32_t { cptInfoNone = 0, cptInfoSignerOnly = 1, cptInfoFullPath = 2 };

  SignerRules() = default;
  SignerRules(const SignerRules& other) = default;
  SignerRules& operator=(const SignerRules& other) = default;
  virtual ~SignerRules();

  // There are three states: false asks for content inside the signature, and absent allows either
  // form. Testing the optional itself tells only whether a value is present, not whether it is
  // true.
  std::optional<bool> ExternalSignedData;  // true: the signature must be detached
  qorstd::QORVector<std::string> MandatedSignedAttributes;
  qorstd::QORVector<std::string> MandatedUnsignedAttributes;
  // These two start with the defaults of the ETSI syntax, so a policy that omits them needs no
  // special handling.
  std::int32_t MandatedCertificateRef = cptSignerOnly;
  std::int32_t MandatedCertificateInfo = cptInfoNone;
  qorstd::QORVector<SignPolExtension> Extensions;
};

// ETSI CommonRules; the attribute trust condition is not kept.
class CommonRules {
 public:
  CommonRules() = default;
  CommonRules(const CommonRules& other) = default;
  CommonRules& operator=(const CommonRules& other) = default;
  virtual ~CommonRules();

  // Each is null when the policy leaves the rule out.
  const SignerRules* GetSignerRules() const { return Signer ? &*Signer : nullptr; }
  const QORCrypt2Lib::VerifierRules* GetVerifierRules() const { return Verifier ? &*Verifier : nullptr; }
  const SigningCertTrustCondition* GetSigningCertTrustCondition() const {
    return SigningCertTrust ? &*SigningCertTrust : nullptr;
  }
  const QORCrypt2Lib::TimeStampTrustCondition* GetTimeStampTrustCondition() const {
    return TimeStampTrust ? &*TimeStampTrust : nullptr;
  }
  const QORCrypt2Lib::AlgorithmConstraintSet* GetAlgorithmConstraintSet() const {
    return AlgorithmConstraints ? &*AlgorithmConstraints : nullptr;
  }

  // Nothing here merges a commitment rule with the policy's common rules, so a reader that finds a
  // part absent in one has to look in the other.
  std::optional<SignerRules> Signer;
  std::optional<QORCrypt2Lib::VerifierRules> Verifier;
  std::optional<SigningCertTrustCondition> SigningCertTrust;
  std::optional<QORCrypt2Lib::TimeStampTrustCondition> TimeStampTrust;
  std::optional<QORCrypt2Lib::AlgorithmConstraintSet> AlgorithmConstraints;
  qorstd::QORVector<SignPolExtension> Extensions;
};

struct SelectedCommitmentType {
  // To be tested before the strings, since a blank Identifier alone does not show which choice the
  // policy made.
  bool Empty = false;  // the ETSI empty choice: no particular commitment type
  std::string Identifier;
  std::wstring FieldOfApplication;
  std::wstring Semantics;
};

// ETSI CommitmentRule: the common rules plus the commitment types it applies to.
class CommitmentRule : public CommonRules {
 public:
  CommitmentRule() = default;
  CommitmentRule(const CommitmentRule& other) = default;
  CommitmentRule& operator=(const CommitmentRule& other) = default;
  ~CommitmentRule() override;

  const qorstd::QORVector<SelectedCommitmentType>& GetSelectedCommitmentTypes() const {
    return SelectedCommitmentTypes;
  }

  // Copying a rule into a plain CommonRules value drops this list, so pass rules on by reference
  // or pointer.
  qorstd::QORVector<SelectedCommitmentType> SelectedCommitmentTypes;
};

class SignatureValidationPolicy {
 public:
  std::int64_t GetNotBefore() const { return NotBefore; }
  std::int64_t GetNotAfter() const { return NotAfter; }
  const QORCrypt2Lib::CommonRules& GetCommonRules() const { return CommonRules; }
  const qorstd::QORVector<CommitmentRule>& GetCommitmentRules() const { return CommitmentRules; }

  std::int64_t NotBefore = 0;  // signing period; 0: not set
  // Has to be tested for 0 before a time is compared. With NotBefore = 1000 and NotAfter = 0 the
  // period has a start but no end, and a bare "time <= NotAfter" would refuse every positive time.
  std::int64_t NotAfter = 0;
  // The member has the same name as its type and hides it inside the class, so the type is written
  // with its namespace here and in GetCommonRules.
  QORCrypt2Lib::CommonRules CommonRules;
  qorstd::QORVector<CommitmentRule> CommitmentRules;
  qorstd::QORVector<SignPolExtension> Extensions;
};

// A loaded policy document, as far as validation reads it.
class SignaturePolicy {
 public:
  std::int32_t GetHashAlgorithmNID() const { return HashAlgorithmNid; }
  const std::vector<unsigned char>& GetHashValue() const { return HashValue; }
  const std::string& GetOID() const { return Oid; }
  std::int64_t GetDateOfIssue() const { return DateOfIssue; }
  const X509Name& GetIssuerName() const { return IssuerName; }
  const std::string& GetURI() const { return Uri; }
  const std::wstring& GetFieldOfApplication() const { return FieldOfApplication; }
  const SignatureValidationPolicy& GetValidationPolicy() const { return ValidationPolicy; }
  // This getter and the three after it read through to ValidationPolicy and keep no copy, so a
  // change there shows at once.
  std::int64_t GetNotBefore() const { return ValidationPolicy.GetNotBefore(); }
  std::int64_t GetNotAfter() const { return ValidationPolicy.GetNotAfter(); }
  const QORCrypt2Lib::CommonRules& GetCommonRules() const { return ValidationPolicy.GetCommonRules(); }
  const qorstd::QORVector<CommitmentRule>& GetCommitmentRules() const {
    return ValidationPolicy.GetCommitmentRules();
  }

  std::int32_t HashAlgorithmNid = 0;  // OpenSSL NID; 0: not set
  // Has meaning only together with HashAlgorithmNid, so the two have to be set as a pair.
  std::vector<unsigned char> HashValue;
  std::string Oid;
  std::int64_t DateOfIssue = 0;
  X509Name IssuerName;
  std::string Uri;
  std::wstring FieldOfApplication;
  SignatureValidationPolicy ValidationPolicy;
  // Extensions of the policy document itself, apart from the lists kept by ValidationPolicy and by
  // its rules.
  qorstd::QORVector<SignPolExtension> Extensions;
};

}  // namespace QORCrypt2Lib
