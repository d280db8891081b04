#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "QORCrypt2/src/cms/SignedCms.h"
#include "foundation/logging/CallbackLogger.h"
#include "foundation/qorstd/QORVector.h"

namespace QORCrypt2Lib {

class AlgAndLength;
class SignaturePolicy;
class SignatureValidationPolicy;
class VerificationData;
class X509Chain;
class X509ChainPolicy;
class X509MemoryStore;

// What a caller relaxes when a signer is checked against its signature policy.
class SignaturePolicyCheckOptions {
 public:
  // Mandated signed attributes (dotted OIDs) that a signer may leave out.
  qorstd::QORVector<std::string> ExemptSignedAttributes;
  // Off: the certificates a container must carry are not checked.
  bool CheckMandatedCertificateInfo = true;
};

// Checks one CAdES signer against a loaded signature policy. The first phase writes the
// policy's trust and revocation conditions into a chain policy before the path is built;
// the second checks the signer, the container and the built path. Every pointer given
// is borrowed.
class SignaturePolicyVerifier {
 public:
  SignaturePolicyVerifier(const SignedCms::SignerInfo* signer, const SignatureValidationPolicy* policy,
                          const SignaturePolicyCheckOptions* options);
  SignaturePolicyVerifier(const SignaturePolicyVerifier&) = delete;
  SignaturePolicyVerifier& operator=(const SignaturePolicyVerifier&) = delete;
  ~SignaturePolicyVerifier();

  // Phase one, in this order. The trust point of the signing-certificate trust
  // condition goes into trustStore, which then becomes the chain policy's trust store.
  void LoadChainConditionExtension(X509ChainPolicy* chainPolicy, X509MemoryStore* trustStore) const;
  void LoadRevocationConditionExtension(X509ChainPolicy* chainPolicy) const;
  void LoadTimestampConditionExtension(X509ChainPolicy* chainPolicy) const;

  // Phase two, in this order. time 0 is now.
  void VerifyFormat(const SignaturePolicy* policy) const;
  void VerifyTimeValidity(std::int64_t time) const;
  void VerifySignerRules(const SignedCms* container) const;
  void VerifyVerifierRules() const;
  void VerifyAlgorithmConstraints(const X509Chain* chain) const;
  void VerifyCommitmentRules() const;

  // 172 unless oid is one of the list's algorithms; an empty oid is 101.
  void CheckAlgorithmConstraints(const qorstd::QORVector<AlgAndLength>& list, const std::string& oid) const;

 private:
  [[noreturn]] void Fail(const wchar_t* record, int code, const wchar_t* message) const;
  void RequireSigner(const wchar_t* record) const;
  void RequireChainPolicy(const X509ChainPolicy* chainPolicy, const wchar_t* record) const;
  void RequireValidator(const wchar_t* record) const;

  const SignatureValidationPolicy* policy_;
  const SignedCms::SignerInfo* signer_;
  const SignaturePolicyCheckOptions* options_;
  std::unique_ptr<CallbackLogger> logger_;
};

// The rules of a loaded policy checked on a verified signer, in order: format, signing
// period (at the signer's verification time), signer rules, verifier rules, algorithm
// constraints (on the signer's path) and commitment rules.
void VerifyPolicyRules(const SignedCms::SignerInfo& signer, const SignaturePolicy& policy,
                       const SignaturePolicyCheckOptions* options, const VerificationData& outcome);

// Number of certificate identifiers in the signer's ESS signing-certificate attribute
// (either version); 0 without the attribute. A malformed attribute value gives 109.
std::int32_t CountSigningCertificateIds(const SignedCms::SignerInfo& signer);

}  // namespace QORCrypt2Lib
