/*
 * Implements the option objects handed to signing and verification, mainly their copying and their
 * return to defaults. A derived Reset calls the base Reset first and then clears its own members,
 * so an object can be reused for another job. Stores, policies and clients are borrowed pointers,
 * so resetting drops them without freeing anything.
 */
#include "QORCrypt2/src/cms/SignerParameters.h"

#include <openssl/objects.h>

#include "QORCrypt2/src/cms/X509Attribute.h"

namespace QORCrypt2Lib {

SignerCms::SignerCms() = default;

SignerCms::SignerCms(const X509Certificate& certificate) { SetCertificate(certificate); }

SignerCms::~SignerCms() = default;

void SignerCms::Reset() {
  m_tSigningTime = 0;
  m_Certificate.Clear();
  m_vCertificates.clear();
  m_pTrustStore = nullptr;
  m_pExtraStore = nullptr;
  m_pTspClient = nullptr;
  m_nHashAlgorithm = CryptHash::cptHashNone;
  m_nIncludeCertificates = cptIncludeNone;
  m_nSignedAttributes = cptAttributeNone;
  m_nVerifyOption = 0;
  m_bUseRsaPss = false;
}

// The copy is finished before m_Certificate is replaced, so passing the object's own certificate
// works.
void SignerCms::SetCertificate(const X509Certificate& certificate) {
  // The same X509, shared: the signer's own copy of the key is what must not be shared.
  X509Certificate copy(certificate);
  copy.SetPrivateKey(certificate.GetPrivateKey());
  m_Certificate = std::move(copy);
}

SignaturePolicyInfo::SignaturePolicyInfo(std::string policyOid, std::int32_t hashAlgorithmNid,
                                         std::vector<unsigned char> hashValue, std::string spUri,
                                         std::wstring userNotice)
    : HashAlgorithm(hashAlgorithmNid),
      HashValue(std::move(hashValue)),
      PolicyOid(std::move(policyOid)),
      SpUri(std::move(spUri)),
      UserNotice(std::move(userNotice)) {}

// OpenSSL gives null for a NID it does not know, which becomes an empty string; NID_sha256 gives
// "sha256".
std::string SignaturePolicyInfo::GetHashAlgName() const {
  const char* name = HashAlgorithm != NID_undef ? OBJ_nid2ln(HashAlgorithm) : nullptr;
  return name != nullptr ? name : "";
}

std::string SignaturePolicyInfo::GetHashAlgOid() const {
  const ASN1_OBJECT* object = HashAlgorithm != NID_undef ? OBJ_nid2obj(HashAlgorithm) : nullptr;
  // OpenSSL has objects with a name but no OID; their length is 0 and they count as unknown.
  return object != nullptr && OBJ_length(object) > 0 ? DottedOid(object) : "";
}

SignerCades::~SignerCades() = default;

void SignerCades::Reset() {
  SignerCms::Reset();
  m_pSignaturePolicy = nullptr;
  m_sMimeType.clear();
}

VerifierCms::VerifierCms() = default;

VerifierCms::~VerifierCms() = default;

// The default is the strictest option, so a reset verifier checks the whole chain again, at the
// current time.
void VerifierCms::Reset() {
  m_nVerifyOption = cptVerifyWholeChain;
  m_tVerifyTime = 0;
  m_vSignerCertificates.clear();
  m_pChainPolicy = nullptr;
  m_bCheckTimeStampTime = true;
}

SignaturePolicyStore::~SignaturePolicyStore() = default;

VerifierCades::VerifierCades() = default;

VerifierCades::~VerifierCades() = default;

void VerifierCades::Reset() {
  VerifierCms::Reset();
  m_bUseSignaturePolicy = false;
  m_pSignaturePolicy = nullptr;
  m_pSignaturePolicyStore = nullptr;
  m_pPolicyCheckOptions = nullptr;
}

}  // namespace QORCrypt2Lib
