/*
 * Checks CAdES signatures signer by signer: signature value, content type, signing certificate,
 * policy, time stamps and certificate path. The container-level calls loop over the signers, and
 * both ways into a signer meet in its VerifyDigest, which first resets the results of an earlier
 * call. VerifySignatureAndAttributes runs the checks bound to the signature and loads the policy,
 * whose conditions go into a local chain policy. The path check follows because it uses that chain
 * policy, and the policy's own rules come last. Failures are raised as exceptions.
 */
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "QORCrypt2/src/cms/CmsFailure.h"
#include "QORCrypt2/src/cms/CmsOwners.h"
#include "QORCrypt2/src/cms/CmsVerify.h"
#include "QORCrypt2/src/cms/ExceptionHolder.h"
#include "QORCrypt2/src/cms/SignaturePolicy.h"
#include "QORCrypt2/src/cms/SignaturePolicyVerifier.h"
#include "QORCrypt2/src/cms/SignedCades.h"
#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/pkcs/X509MemoryStore.h"
#include "QORCrypt2/src/x509/ChainTime.h"
#include "QORCrypt2/src/x509/CryptHash.h"
#include "QORCrypt2/src/x509/X509ChainPolicy.h"
#include "opensslext/att_cades.h"

namespace QORCrypt2Lib {

namespace {

constexpr const char* kTstInfoOid = "1.2.840.113549.1.9.16.1.4";
constexpr std::uint32_t kTimeStampSigningPurpose = 9;

using EssSigningCertOwner = OpenSslGuard<QOR_ESS_SIGNING_CERT, QOR_ESS_SIGNING_CERT_free>;
using EssSigningCertV2Owner = OpenSslGuard<QOR_ESS_SIGNING_CERT_V2, QOR_ESS_SIGNING_CERT_V2_free>;

// The first certificate identifier of an ESS signing-certificate attribute, either version.
struct FirstCertId {
  const ASN1_OCTET_STRING* hash = nullptr;
  const ESI_ISSUER_SERIAL* issuerSerial = nullptr;
  const EVP_MD* md = nullptr;
};

}  // namespace

// Each signer hashes the content with its own algorithm. The first exception ends the loop, and
// later signers stay unchecked.
void SignedCades::Verify(const VerifierCades& verifier, std::int32_t level) {
  if (CadesLog().IsDebugEnabled())
    CadesLog().LogDebugF(L"Verify(VerifyOption:%d)", verifier.GetVerifyOption());
  if (m_pCms == nullptr) FailCms(CadesLog(), L"Verify: CMS not present - m_pCms is null", 115);
  // Without this check an empty signer list would let the loop run zero times and the call return
  // as if everything had been verified.
  if (GetSignerCount() == 0) FailCms(CadesLog(), L"Verify: Signer is not present.", 138);
  for (SignerInfo& signer : *m_pvCadesSigners) signer.Verify(verifier, level);
}

// Takes a hash computed by the caller, so the content need not be present here. The same bytes go
// to every signer.
void SignedCades::VerifyDigest(const VerifierCades& verifier, const std::vector<unsigned char>& hash,
                               std::int32_t level) {
  if (CadesLog().IsDebugEnabled())
    CadesLog().LogDebugF(L"VerifyDigest(VerifyOption:%d)", verifier.GetVerifyOption());
  if (m_pCms == nullptr) FailCms(CadesLog(), L"VerifyDigest: CMS not present - m_pCms is null", 115);
  if (GetSignerCount() == 0) FailCms(CadesLog(), L"VerifyDigest: Signer is not present.", 138);
  for (SignerInfo& signer : *m_pvCadesSigners) signer.VerifyDigest(verifier, hash, level);
}

void SignedCades::SignerInfo::Verify(const VerifierCades& verifier, std::int32_t level) {
  if (CadesLog().IsDebugEnabled()) CadesLog().LogDebug(L"Verify()");
  VerifyDigest(verifier, HashOfSignedContent(CadesLog()), level);
}

std::vector<unsigned char> SignedCades::SignerInfo::HashOfSignedContent(const CallbackLogger& log) const {
  if (m_pSigner == nullptr) FailCms(log, L"Verify: Signer is not present.", 138);
  const qorstd::QORByteArray& content = m_pSignedCms->GetContent();
  // Empty bytes are an error only for a detached signature, where they mean that no content was
  // supplied. An enveloped content may really be empty and is then hashed as zero bytes.
  if (m_pSignedCms->IsDetached() && content.empty())
    FailCms(log, L"Verify: Signed content not set - m_aContent is empty", 121);
  const qorstd::QORByteArray hash = HashContent(content, m_nHashAlgorithm);
  return std::vector<unsigned char>(hash.begin(), hash.end());
}

// Sets each flag only after its check has returned, so after an exception m_nVerifyFlags still
// shows how far the signer got. policyStore and chainPolicy are filled by LoadSignaturePolicy and
// must live until the path check is done.
void SignedCades::SignerInfo::VerifySignatureAndAttributes(const VerifierCades& verifier,
                                                           const std::vector<unsigned char>& hash,
                                                           bool isToken, X509MemoryStore* policyStore,
                                                           X509ChainPolicy* chainPolicy) {
  VerifySignature(m_pSigner, hash.data(), hash.size());
  m_nVerifyFlags |= cptVerifiedSignature;
  VerifyContentType(m_sContentType);
  m_nVerifyFlags |= cptVerifiedContentType;
  VerifySigningCert(m_SigningCertificate, &m_Certificate);
  m_nVerifyFlags |= cptVerifiedSigningCertificate;
  // Skipped for a time-stamp token, for a signer without a policy attribute and when the verifier
  // turns policies off. m_pLoadedPolicy then stays null, which also switches off
  // VerifyLoadedPolicyRules.
  if (m_bHasPolicy && verifier.GetUseSignaturePolicy() && !isToken) {
    m_pLoadedPolicy = LoadSignaturePolicy(verifier, policyStore, chainPolicy);
    m_pVerificationData->SetSignaturePolicy(m_pLoadedPolicy);
  }
}

void SignedCades::SignerInfo::VerifyLoadedPolicyRules(const VerifierCades& verifier) {
  if (m_pLoadedPolicy != nullptr)
    VerifyPolicyRules(*this, *m_pLoadedPolicy, verifier.GetPolicyCheckOptions(), *m_pVerificationData);
}

// Holds back a failure of the signature, attribute or time-stamp checks so that the certificate
// path is still examined, and raises it at the end. The preparatory steps, up to finding the
// certificate, fail at once. Level 0 selects the signer's own m_nCadesLevel.
void SignedCades::SignerInfo::VerifyDigest(const VerifierCades& verifier,
                                           const std::vector<unsigned char>& hash, std::int32_t level) {
  if (CadesLog().IsDebugEnabled()) {
    const std::wstring subject = m_Certificate.GetX509() != nullptr
                                     ? m_Certificate.GetSubjectString(X509Certificate::kNameFlags)
                                     : L"";
    CadesLog().LogDebugF(L"VerifyDigest(Signer:%ls VerifyOption:%d)", subject.c_str(),
                         verifier.GetVerifyOption());
  }
  m_nVerifyFlags = 0;
  m_pLoadedPolicy = nullptr;  // a failure below leaves no policy of an earlier call
  // Zero means that no time was set, so the current validation time is used. The time-stamp check
  // gets a pointer to this local and may change it; the verifier's own value is untouched.
  std::int64_t verifyTime = verifier.GetVerifyTime() != 0 ? verifier.GetVerifyTime() : GetValidationTimeNow();
  if (level == 0) level = m_nCadesLevel;
  if (m_pSigner == nullptr) FailCms(CadesLog(), L"VerifyDigest: Signer is not present.", 138);
  if (hash.empty()) FailCms(CadesLog(), L"VerifyDigest: Content hash is empty", 121);
  m_pVerificationData = std::make_unique<VerificationData>();
  m_pTimeStampVerificationData.reset();
  const bool checkTimeStamps = level >= SignedCades::cptCadesT && !m_vTimeStamps.empty();
  if (checkTimeStamps) m_pTimeStampVerificationData = std::make_unique<TimeStampVerificationData>();
  X509* certificate = SignerCertificate(verifier, L"VerifyDigest: Signer's certificate not found.");

  // The policy's trust point lives in this store; the path is built with a copy of the
  // caller's chain policy that receives the policy's conditions, so the caller's stays
  // as it was and never points at this store.
  X509MemoryStore policyStore;
  X509ChainPolicy chainPolicy;
  if (verifier.GetChainPolicy() != nullptr) chainPolicy = *verifier.GetChainPolicy();
  const bool isToken = m_pSignedCms->GetContentType() == kTstInfoOid;

  ExceptionHolder held;
  // One lambda covers both groups, so when the signature or an attribute fails, the time stamps
  // are not examined in this call.
  RunHeld(held, [&] {
    VerifySignatureAndAttributes(verifier, hash, isToken, &policyStore, &chainPolicy);
    if (checkTimeStamps) {
      VerifySignatureTimeStamps(m_vTimeStamps, verifier, &verifyTime);
      m_nVerifyFlags |= cptVerifiedTimeStamps;
    }
  });

  RunYieldingToHeld(held, [&] {
    if (isToken) chainPolicy.SetPurpose(kTimeStampSigningPurpose);
    // A separate verifier object takes the pointer to the local chainPolicy, so the caller's is
    // not left pointing at a stack object once this method returns.
    VerifierCms pathVerifier(verifier);
    pathVerifier.SetChainPolicy(&chainPolicy);
    CheckCertificate(certificate, pathVerifier, held);
    VerifyLoadedPolicyRules(verifier);
  });
  held.RethrowIfSet();
}

// Ties the signature to one certificate. Only the first identifier in the attribute is compared:
// by issuer and serial number where given, then by the hash of the whole certificate.
void SignedCades::SignerInfo::VerifySigningCert(const SigningCertificateAttribute& attribute,
                                                const X509Certificate* certificate) const {
  if (CadesLog().IsInfoEnabled()) CadesLog().LogInfo(L"VerifySigningCert()");
  if (certificate == nullptr || certificate->GetX509() == nullptr)
    FailCms(CadesLog(), L"VerifySigningCert: Bad parameter - pSignerCert is null", 102,
            L"SignedCades::SignerInfo - pSignerCert=NULL");
  const qorstd::QORByteArray value = attribute.GetValue();
  if (value.empty()) FailCms(CadesLog(), L"VerifySigningCert: attr.GetValue() is empty", 134);

  // id points into v1 or v2, so both owners are declared at this level and stay alive until the
  // comparisons below are finished.
  FirstCertId id;
  EssSigningCertOwner v1;
  EssSigningCertV2Owner v2;
  const unsigned char* p = value.data();
  if (attribute.GetOid() == SigningCertificateAttribute::kOidV1) {
    v1.reset(d2i_QOR_ESS_SIGNING_CERT(nullptr, &p, static_cast<long>(value.size())));
    if (!v1) FailCms(CadesLog(), L"VerifySigningCert: Decode signing certificate attribute error.", 109);
    if (v1->cert_ids == nullptr)
      FailCms(CadesLog(), L"VerifySigningCert: pEssSignCert->cert_ids is null.", 101,
              L"SignedCades::SignerInfo - pEssCertIds=NULL");
    // An empty list leaves id with null members, which the check of md and hash further down turns
    // into failure 113. An unknown version 2 digest ends there too.
    if (sk_QOR_ESS_CERT_ID_num(v1->cert_ids) > 0) {
      const QOR_ESS_CERT_ID* first = sk_QOR_ESS_CERT_ID_value(v1->cert_ids, 0);
      // Version 1 has no algorithm field and is bound to SHA-1, so its hash must be 20 bytes long.
      id = FirstCertId{first->hash, first->issuer_serial, EVP_sha1()};
    }
  } else {
    v2.reset(d2i_QOR_ESS_SIGNING_CERT_V2(nullptr, &p, static_cast<long>(value.size())));
    if (!v2) FailCms(CadesLog(), L"VerifySigningCert: Decode signing certificate V2 attribute error.", 109);
    if (v2->cert_ids == nullptr)
      FailCms(CadesLog(), L"VerifySigningCert: pEssCertIdsV2->certs is null.", 101,
              L"SignedCades::SignerInfo - pEssCertIdsV2=NULL");
    if (sk_QOR_ESS_CERT_ID_V2_num(v2->cert_ids) > 0) {
      const QOR_ESS_CERT_ID_V2* first = sk_QOR_ESS_CERT_ID_V2_value(v2->cert_ids, 0);
      // SHA-256 is the default that version 2 leaves out of the encoding, so a missing hash_alg is
      // normal.
      const EVP_MD* md = EVP_sha256();
      if (first->hash_alg != nullptr) {
        const ASN1_OBJECT* object = nullptr;
        X509_ALGOR_get0(&object, nullptr, nullptr, first->hash_alg);
        md = EVP_get_digestbyobj(object);
      }
      id = FirstCertId{first->hash, first->issuer_serial, md};
    }
  }

  X509* x509 = certificate->GetX509();
  // Issuer and serial number are optional in the attribute; without them the hash alone decides.
  if (id.issuerSerial != nullptr) {
    const GENERAL_NAMES* names = id.issuerSerial->issuer;
    for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
      const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
      if (name->type == GEN_DIRNAME && X509_NAME_cmp(name->d.directoryName, X509_get_issuer_name(x509)) != 0)
        FailCms(CadesLog(), L"VerifySigningCert: Certificate issuer does not match the signing certificate.",
                144);
    }
    if (id.issuerSerial->serial == nullptr ||
        ASN1_INTEGER_cmp(id.issuerSerial->serial, X509_get0_serialNumber(x509)) != 0)
      FailCms(CadesLog(),
              L"VerifySigningCert: Certificate serial number does not match the signing certificate.", 144);
  }
  if (id.md == nullptr || id.hash == nullptr)
    FailCms(CadesLog(), L"VerifySigningCert: Unsupported hash algorithm.", 113);
  // For SHA-256 the attribute must carry 32 bytes; a 20-byte value is rejected here with 101
  // before the certificate is hashed.
  if (EVP_MD_get_size(id.md) != ASN1_STRING_length(id.hash))
    FailCms(CadesLog(), L"VerifySigningCert: Certificate hash size incorrect.", 101,
            L"nHashSize=pHash->length()");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(x509, id.md, digest, &length) != 1)
    FailCmsWithQueue(CadesLog(), "VerifySigningCert: Failed to compute certificate hash.", 116);
  if (length != static_cast<unsigned int>(ASN1_STRING_length(id.hash)) ||
      std::memcmp(digest, ASN1_STRING_get0_data(id.hash), length) != 0)
    FailCms(CadesLog(), L"VerifySigningCert: Certificate hash does not match the signing certificate.", 144);
}

// Confirms the policy by OID and hash before its conditions reach chainPolicy and store. The
// returned pointer comes from the verifier or its policy store, not from a copy, so that source
// has to outlive its use.
SignaturePolicy* SignedCades::SignerInfo::LoadSignaturePolicy(const VerifierCades& verifier,
                                                              X509MemoryStore* store,
                                                              X509ChainPolicy* chainPolicy) {
  if (!m_bHasPolicy)
    FailCms(CadesLog(), L"LoadSignaturePolicy: Signature policy attribute is not set", 154,
            L"GetSignaturePolicy() = NULL");
  const std::string& oid = m_SignaturePolicy.GetPolicyOid();
  // A policy set directly on the verifier wins, and the store is searched only without one. A
  // directly set policy with another OID therefore fails with 176 even if the store holds the
  // right one.
  SignaturePolicy* policy = verifier.GetSignaturePolicy();
  if (policy == nullptr && verifier.GetSignaturePolicyStore() != nullptr)
    policy = verifier.GetSignaturePolicyStore()->FindSignaturePolicy(oid);
  if (policy == nullptr)
    FailCms(CadesLog(), L"LoadSignaturePolicy: Signature policy not set", 153, L"pSignPolicy = NULL");
  if (policy->GetOID() != oid)
    FailCms(CadesLog(), L"LoadSignaturePolicy: Signature policy OID mismatch", 176);
  // The signer's sigPolicyHash must be the hash of the policy loaded for it.
  if (policy->GetHashAlgorithmNID() != m_SignaturePolicy.GetHashAlgorithm() ||
      policy->GetHashValue() != m_SignaturePolicy.GetHashValue())
    FailCms(CadesLog(), L"LoadSignaturePolicy: Signature policy hash mismatch", 176);
  // From here on chainPolicy is modified; a policy that fails a check above has changed nothing in
  // it.
  SignaturePolicyVerifier conditions(this, &policy->GetValidationPolicy(), nullptr);
  conditions.LoadChainConditionExtension(chainPolicy, store);
  conditions.LoadRevocationConditionExtension(chainPolicy);
  conditions.LoadTimestampConditionExtension(chainPolicy);
  return policy;
}

}  // namespace QORCrypt2Lib
