#pragma once

#include <openssl/cms.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QORCrypt2/src/cms/ContentAttributes.h"
#include "QORCrypt2/src/cms/ReferenceAttributes.h"
#include "QORCrypt2/src/cms/SignaturePolicyAttribute.h"
#include "QORCrypt2/src/cms/SignedCms.h"
#include "QORCrypt2/src/cms/SignerInfo.h"
#include "QORCrypt2/src/cms/SigningCertificateAttribute.h"
#include "QORCrypt2/src/cms/TimeStampAttribute.h"
#include "QORCrypt2/src/cms/ValueAttributes.h"

namespace QORTsp2Lib {
class TspClient;
}

namespace QORCrypt2Lib {

class SignaturePolicy;
class SignerCades;
class VerifierCades;
class X509MemoryStore;
class X509ChainPolicy;

// A CMS SignedData with CAdES signers (RFC 5126): signing adds the CAdES signed
// attributes; the upgrade adds time stamps, references and values as unsigned attributes,
// which Encode writes in the order they were added.
class SignedCades : public SignedCms {
 public:
  // CAdES levels ("Type" in the logs).
  enum CadesLevel : std::int32_t {
    cptCadesBes = 1,
    cptCadesEpes = 2,
    cptCadesT = 3,
    cptCadesC = 4,
    cptCadesXL = 5,
    cptCadesA = 6,
  };

  class SignerInfo : public SignedCms::SignerInfo {
   public:
    SignerInfo(SignedCms* owner, CMS_SignerInfo* signer, X509* certificate);
    SignerInfo(const SignerInfo& other);
    SignerInfo& operator=(const SignerInfo& other);
    ~SignerInfo() override;

    void ParseSignerInfo(CMS_SignerInfo* signer, X509* certificate) override;
    virtual void AddValidationData(const X509ChainPolicy* policy, const std::int64_t* verifyTime,
                                   bool refsOnly);
    virtual void AddValidationDataToTimeStamps(std::vector<TimeStampAttribute>& stamps,
                                               const X509ChainPolicy* policy, bool refsOnly);

    // The single attribute of each kind (not found / several: the kind's codes).
    X509_ATTRIBUTE* GetSigningCertAttr() const;
    X509_ATTRIBUTE* GetSignaturePolicyAttr() const;
    X509_ATTRIBUTE* GetMimeTypeAttr() const;
    X509_ATTRIBUTE* GetCertificateRefsAttr() const;
    X509_ATTRIBUTE* GetRevocationRefsAttr() const;
    X509_ATTRIBUTE* GetCertificateValuesAttr() const;
    X509_ATTRIBUTE* GetRevocationValuesAttr() const;
    // Appends a ContentHintAttribute for every content-hints attribute.
    void GetContentHintAttr();

    // Raises this signer to level, the per-signer step of SignedCades::Upgrade; the client
    // fetches time stamps, the policy builds the path for references and values.
    void Upgrade(std::int32_t level, QORTsp2Lib::TspClient* client, const X509ChainPolicy* policy);
    void AddTimeStamp(QORTsp2Lib::TspClient* client);

    // Verification of the signer over its content or a hash of it (level 0: the
    // signer's own): signature, content type, signing-certificate attribute, signature
    // policy when asked, signature time stamps from level T, then the path.
    void Verify(const VerifierCades& verifier, std::int32_t level);
    void VerifyDigest(const VerifierCades& verifier, const std::vector<unsigned char>& hash,
                      std::int32_t level);
    void VerifySigningCert(const SigningCertificateAttribute& attribute,
                           const X509Certificate* certificate) const;
    // The policy for the signer's policy attribute (borrowed); its conditions go into
    // chainPolicy, its trust point into store.
    SignaturePolicy* LoadSignaturePolicy(const VerifierCades& verifier, X509MemoryStore* store,
                                         X509ChainPolicy* chainPolicy);
    void AddArchiveTimeStampV2(QORTsp2Lib::TspClient* client);
    qorstd::QORByteArray ComputeArchiveV2Hash(CMS_ContentInfo* cms, CMS_SignerInfo* signer,
                                              std::int32_t algorithm);

    std::int32_t GetCadesLevel() const { return m_nCadesLevel; }
    bool HasSignaturePolicy() const { return m_bHasPolicy; }
    // 0 and 4 when a signing-certificate attribute of either version is present.
    const std::vector<std::int32_t>& GetProfiles() const { return m_vProfiles; }
    const SigningCertificateAttribute& GetSigningCertificate() const { return m_SigningCertificate; }
    const SignaturePolicyAttribute& GetSignaturePolicy() const { return m_SignaturePolicy; }
    const MimeTypeAttribute& GetMimeType() const { return m_MimeType; }
    const std::vector<ContentHintAttribute>& GetContentHints() const { return m_vContentHints; }
    const CertificateRefsAttribute& GetCertificateRefs() const { return m_CertificateRefs; }
    const RevocationRefsAttribute& GetRevocationRefs() const { return m_RevocationRefs; }
    const CertificateValuesAttribute& GetCertificateValues() const { return m_CertificateValues; }
    const RevocationValuesAttribute& GetRevocationValues() const { return m_RevocationValues; }
    const std::vector<TimeStampAttribute>& GetArchiveTimeStamps() const { return m_vArchiveTimeStamps; }
    SignaturePolicy* GetLoadedPolicy() const { return m_pLoadedPolicy; }
    void SetLoadedPolicy(SignaturePolicy* policy) { m_pLoadedPolicy = policy; }

   protected:
    friend class SignedCades;

    const CallbackLogger& CadesLog() const { return *m_pCadesLogger; }
    // The hash of the signed content for Verify; log reports a missing signer or content.
    std::vector<unsigned char> HashOfSignedContent(const CallbackLogger& log) const;
    // The checks every verification of a CAdES signer starts with, each setting its flag:
    // the signature over hash, the content type and the signing-certificate attribute;
    // then, when the verifier asks and the signer is not a time-stamp token's, the
    // signer's policy is loaded (its conditions into chainPolicy, its trust point into
    // policyStore).
    void VerifySignatureAndAttributes(const VerifierCades& verifier, const std::vector<unsigned char>& hash,
                                      bool isToken, X509MemoryStore* policyStore,
                                      X509ChainPolicy* chainPolicy);
    // The loaded policy's rules, when a policy was loaded.
    void VerifyLoadedPolicyRules(const VerifierCades& verifier);
    X509_ATTRIBUTE* FindSingle(bool signedSet, const char* oid, int notFound, int several,
                               const wchar_t* getter, const wchar_t* name) const;
    std::vector<TimeStampAttribute> ParseArchiveTimeStampsV2() const;
    // The level the carried attributes give.
    void UpdateCadesLevel();
    SignedCades& CadesOwner() const;

    SignedCades* m_pCadesOwner = nullptr;
    SignaturePolicy* m_pLoadedPolicy = nullptr;
    std::int32_t m_nCadesLevel = 0;
    bool m_bHasPolicy = false;
    std::vector<std::int32_t> m_vProfiles;
    SigningCertificateAttribute m_SigningCertificate;
    SignaturePolicyAttribute m_SignaturePolicy;
    MimeTypeAttribute m_MimeType;
    std::vector<ContentHintAttribute> m_vContentHints;
    CertificateRefsAttribute m_CertificateRefs;
    RevocationRefsAttribute m_RevocationRefs;
    CertificateValuesAttribute m_CertificateValues;
    RevocationValuesAttribute m_RevocationValues;
    std::vector<TimeStampAttribute> m_vArchiveTimeStamps;
    std::unique_ptr<CallbackLogger> m_pCadesLogger;
  };
  using CadesSignerList = std::vector<SignerInfo>;

  SignedCades();
  explicit SignedCades(const std::vector<unsigned char>& content);
  explicit SignedCades(std::vector<unsigned char>&& content);
  ~SignedCades() override;

  void Decode(const std::vector<unsigned char>& message) override;
  void Decode(const unsigned char* message, std::int32_t size) override;
  // DER with every signer's unsigned attributes in the order they were added.
  qorstd::QORByteArray Encode() const override;
  std::uint32_t GetSignerCount() const override;
  SignerInfo* GetSigner(std::uint32_t index) override;
  void Clear(bool clearContent) override;
  void ParseCms(CMS_ContentInfo* cms) override;
  // While a CAdES signing runs, the signer gets the CAdES signed attributes too.
  CMS_SignerInfo* AddSignerCms(CMS_ContentInfo* cms, const SignerCms& signer, unsigned int flags) override;
  virtual CMS_SignerInfo* AddSignerCades(CMS_ContentInfo* cms, const SignerCades& signer, std::int32_t level,
                                         unsigned int flags);
  virtual SignerInfo& UpdateSignerCades(const SignerInfo& signer);

  void Sign(const SignerCades& signer, std::int32_t level, bool detached);
  void SignDigest(const SignerCades& signer, std::int32_t level, const std::vector<unsigned char>& hash);
  void CoSign(const SignerCades& signer, std::int32_t level);
  // 0 when no estimate can be made.
  std::int32_t EstimateSize(const SignerCades& signer, std::int32_t level, bool detached);
  void Upgrade(std::int32_t level, QORTsp2Lib::TspClient* client, const X509ChainPolicy* policy);
  // Verifies every signer in order; the first failure ends the call.
  virtual void Verify(const VerifierCades& verifier, std::int32_t level);
  virtual void VerifyDigest(const VerifierCades& verifier, const std::vector<unsigned char>& hash,
                            std::int32_t level);

  static bool FindSignerInfoIndex(const CadesSignerList& signers, const SignerInfo& signer,
                                  std::uint32_t& index, std::uint32_t start);

 protected:
  const CallbackLogger& CadesLog() const { return *m_pCadesLogger; }
  // A CAdES signed attribute and its name in texts ("signing certificate").
  struct NamedAttribute {
    X509AttributeOwner attribute;
    std::string name;
  };
  // The CAdES signed attributes of a signer (signing certificate, its policy when
  // withPolicy, mime type), each owned by the caller; failures are logged to log with the
  // texts of AddSignerCades, or of EstimateSize when forEstimate.
  std::vector<NamedAttribute> CadesSignedAttributes(const CallbackLogger& log, const SignerCades& signer,
                                                    bool withPolicy, bool forEstimate) const;
  // AddSignerCades with its checks and texts logged to log: a policy is demanded when
  // policyRequired; its attribute is added when withPolicy and the signer has one.
  CMS_SignerInfo* AddCadesSigner(const CallbackLogger& log, CMS_ContentInfo* cms, const SignerCades& signer,
                                 bool policyRequired, bool withPolicy, unsigned int flags);

  std::unique_ptr<CallbackLogger> m_pCadesLogger;
  std::unique_ptr<CadesSignerList> m_pvCadesSigners;
  const SignerCades* m_pSigningCades = nullptr;  // the CAdES signing in progress
  std::int32_t m_nSigningLevel = 0;
};

}  // namespace QORCrypt2Lib
