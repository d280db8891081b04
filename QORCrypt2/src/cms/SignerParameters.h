#pragma once

// What a caller wants from a signing or a verification. The signing and verifying
// classes read these and never change them; every pointer member is borrowed.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QORCrypt2/src/x509/CryptHash.h"
#include "QORCrypt2/src/x509/X509Certificate.h"
#include "foundation/qorstd/QORVector.h"

namespace QORTsp2Lib {
class TspClient;
}

namespace QORCrypt2Lib {

class SignaturePolicy;
class SignedCades;
class SignaturePolicyCheckOptions;
class X509ChainPolicy;
class X509Store;

class SignerCms {
 public:
  // Signed-attribute switch values.
  enum SignedAttributesMode : std::int32_t { cptAttributeNone = 0, cptAttributeSigningTime = 1 };
  // Certificate-inclusion modes.
  enum IncludeCertificatesMode : std::int32_t {
    cptIncludeNone = 0,
    cptIncludeSigner = 1,
    cptIncludeChainWithoutRoot = 2,
    cptIncludeWholeChain = 3,
  };

  SignerCms();
  // The certificate is duplicated with a clone of its private key: the caller's object
  // may go away afterwards.
  explicit SignerCms(const X509Certificate& certificate);
  SignerCms(const SignerCms& other) = default;
  SignerCms& operator=(const SignerCms& other) = default;
  virtual ~SignerCms();

  virtual void Reset();

  std::int64_t GetSigningTime() const { return m_tSigningTime; }
  void SetSigningTime(std::int64_t time) { m_tSigningTime = time; }
  const X509Certificate& GetCertificate() const { return m_Certificate; }
  void SetCertificate(const X509Certificate& certificate);
  const qorstd::QORVector<X509Certificate>& GetCertificates() const { return m_vCertificates; }
  void SetCertificates(const qorstd::QORVector<X509Certificate>& certificates) {
    m_vCertificates = certificates;
  }
  void AddCertificate(const X509Certificate& certificate) { m_vCertificates.push_back(certificate); }
  X509Store* GetTrustStore() const { return m_pTrustStore; }
  void SetTrustStore(X509Store* store) { m_pTrustStore = store; }
  X509Store* GetExtraStore() const { return m_pExtraStore; }
  void SetExtraStore(X509Store* store) { m_pExtraStore = store; }
  std::int32_t GetHashAlgorithm() const { return m_nHashAlgorithm; }
  void SetHashAlgorithm(std::int32_t algorithm) { m_nHashAlgorithm = algorithm; }
  std::int32_t GetIncludeCertificates() const { return m_nIncludeCertificates; }
  void SetIncludeCertificates(std::int32_t mode) { m_nIncludeCertificates = mode; }
  std::int32_t GetSignedAttributes() const { return m_nSignedAttributes; }
  void SetSignedAttributes(std::int32_t mode) { m_nSignedAttributes = mode; }
  std::int32_t GetVerifyOption() const { return m_nVerifyOption; }
  void SetVerifyOption(std::int32_t option) { m_nVerifyOption = option; }
  QORTsp2Lib::TspClient* GetTspClient() const { return m_pTspClient; }
  void SetTspClient(QORTsp2Lib::TspClient* client) { m_pTspClient = client; }
  bool GetUseRsaPss() const { return m_bUseRsaPss; }
  void SetUseRsaPss(bool use) { m_bUseRsaPss = use; }

 private:
  std::int64_t m_tSigningTime = 0;  // 0: the current time
  X509Certificate m_Certificate;
  qorstd::QORVector<X509Certificate> m_vCertificates;
  X509Store* m_pTrustStore = nullptr;
  X509Store* m_pExtraStore = nullptr;
  std::int32_t m_nHashAlgorithm = CryptHash::cptHashNone;  // none: the certificate's own digest
  std::int32_t m_nIncludeCertificates = cptIncludeNone;
  std::int32_t m_nSignedAttributes = cptAttributeNone;
  std::int32_t m_nVerifyOption = 0;
  QORTsp2Lib::TspClient* m_pTspClient = nullptr;
  bool m_bUseRsaPss = false;
};

// The caller's description of a signature policy for the signature-policy attribute.
class SignaturePolicyInfo {
 public:
  SignaturePolicyInfo() = default;
  SignaturePolicyInfo(std::string policyOid, std::int32_t hashAlgorithmNid,
                      std::vector<unsigned char> hashValue, std::string spUri = std::string(),
                      std::wstring userNotice = std::wstring());

  // OpenSSL's long name of the hash NID (empty when unknown).
  std::string GetHashAlgName() const;
  // Dotted OID of the hash NID; empty when OpenSSL knows no object for it.
  std::string GetHashAlgOid() const;

  std::int32_t GetHashAlgorithm() const { return HashAlgorithm; }
  const std::vector<unsigned char>& GetHashValue() const { return HashValue; }
  const std::string& GetPolicyOid() const { return PolicyOid; }
  const std::string& GetSpUri() const { return SpUri; }
  const std::wstring& GetUserNotice() const { return UserNotice; }

  std::int32_t HashAlgorithm = 0;  // OpenSSL NID of the policy document's digest
  std::vector<unsigned char> HashValue;
  std::string PolicyOid;
  std::string SpUri;        // empty: no SPuri qualifier
  std::wstring UserNotice;  // empty: no user-notice qualifier
};

class SignerCades : public SignerCms {
 public:
  SignerCades() = default;
  explicit SignerCades(const X509Certificate& certificate) : SignerCms(certificate) {}
  SignerCades(const SignerCades& other) = default;
  SignerCades& operator=(const SignerCades& other) = default;
  ~SignerCades() override;

  void Reset() override;

  const SignaturePolicyInfo* GetSignaturePolicy() const { return m_pSignaturePolicy; }
  void SetSignaturePolicy(const SignaturePolicyInfo* policy) { m_pSignaturePolicy = policy; }
  const std::wstring& GetMimeType() const { return m_sMimeType; }
  void SetMimeType(const std::wstring& mimeType) { m_sMimeType = mimeType; }

 private:
  const SignaturePolicyInfo* m_pSignaturePolicy = nullptr;
  std::wstring m_sMimeType;  // empty: no mime-type attribute
};

class VerifierCms {
 public:
  enum VerifyOption : std::int32_t {
    cptVerifyNone = 0,
    cptVerifyIssuer = 1,
    cptVerifyWholeChain = 2,
  };

  VerifierCms();
  VerifierCms(const VerifierCms& other) = default;
  VerifierCms& operator=(const VerifierCms& other) = default;
  virtual ~VerifierCms();

  virtual void Reset();

  std::int32_t GetVerifyOption() const { return m_nVerifyOption; }
  void SetVerifyOption(std::int32_t option) { m_nVerifyOption = option; }
  std::int64_t GetVerifyTime() const { return m_tVerifyTime; }
  void SetVerifyTime(std::int64_t time) { m_tVerifyTime = time; }
  const qorstd::QORVector<X509Certificate>& GetSignerCertificates() const { return m_vSignerCertificates; }
  void SetSignerCertificates(const qorstd::QORVector<X509Certificate>& certificates) {
    m_vSignerCertificates = certificates;
  }
  void AddSignerCertificate(const X509Certificate& certificate) {
    m_vSignerCertificates.push_back(certificate);
  }
  X509ChainPolicy* GetChainPolicy() const { return m_pChainPolicy; }
  void SetChainPolicy(X509ChainPolicy* policy) { m_pChainPolicy = policy; }
  bool GetCheckTimeStampTime() const { return m_bCheckTimeStampTime; }
  void SetCheckTimeStampTime(bool check) { m_bCheckTimeStampTime = check; }

 private:
  std::int32_t m_nVerifyOption = cptVerifyWholeChain;
  std::int64_t m_tVerifyTime = 0;  // 0: the current time
  qorstd::QORVector<X509Certificate> m_vSignerCertificates;
  X509ChainPolicy* m_pChainPolicy = nullptr;
  bool m_bCheckTimeStampTime = true;
};

// Asked for the policy of a signer by its policy OID; implemented by hosts that want
// policies found that way.
class SignaturePolicyStore {
 public:
  virtual ~SignaturePolicyStore();
  // A borrowed policy, or null when the store has none for the OID.
  virtual SignaturePolicy* FindSignaturePolicy(const std::string& policyOid) = 0;
};

class VerifierCades : public VerifierCms {
 public:
  VerifierCades();
  VerifierCades(const VerifierCades& other) = default;
  VerifierCades& operator=(const VerifierCades& other) = default;
  ~VerifierCades() override;

  void Reset() override;
  // A new, empty CAdES container for the tokens this verifier checks (owned by the caller).
  virtual std::unique_ptr<SignedCades> CreateSignedCades() const;

  bool GetUseSignaturePolicy() const { return m_bUseSignaturePolicy; }
  void SetUseSignaturePolicy(bool use) { m_bUseSignaturePolicy = use; }
  SignaturePolicy* GetSignaturePolicy() const { return m_pSignaturePolicy; }
  void SetSignaturePolicy(SignaturePolicy* policy) { m_pSignaturePolicy = policy; }
  SignaturePolicyStore* GetSignaturePolicyStore() const { return m_pSignaturePolicyStore; }
  void SetSignaturePolicyStore(SignaturePolicyStore* store) { m_pSignaturePolicyStore = store; }
  SignaturePolicyCheckOptions* GetPolicyCheckOptions() const { return m_pPolicyCheckOptions; }
  void SetPolicyCheckOptions(SignaturePolicyCheckOptions* options) { m_pPolicyCheckOptions = options; }

 private:
  bool m_bUseSignaturePolicy = false;
  SignaturePolicy* m_pSignaturePolicy = nullptr;
  SignaturePolicyStore* m_pSignaturePolicyStore = nullptr;
  SignaturePolicyCheckOptions* m_pPolicyCheckOptions = nullptr;
};

}  // namespace QORCrypt2Lib
