#pragma once

#include <openssl/cms.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QORCrypt2/src/cms/ATSHashIndexAttribute.h"
#include "QORCrypt2/src/cms/SignedCades.h"
#include "QORCrypt2/src/cms/TimeStampAttribute.h"
#include "QORCrypt2/src/cms/VerificationData.h"
#include "QORCrypt2/src/x509/ValidationDataStore.h"

namespace QORCrypt2Lib {

class VerifierCades;
class X509ChainPolicy;

// A CAdES container that reads the baseline signatures of ETSI EN 319 122-1: each signer
// collects its archive time stamps v3 and gets a baseline level; verification judges
// every object at the earliest time its existence is proven (by the signature's time
// stamps and by the archive time stamps' hash indexes).
class SignedCades2 : public SignedCades {
 public:
  class SignerInfo : public SignedCades::SignerInfo {
   public:
    enum BaselineLevel : std::int32_t {
      cptBaselineNone = 0,
      cptBaselineB = 1,
      cptBaselineT = 2,
      cptBaselineLT = 3,
      cptBaselineLTA = 4,
    };

    SignerInfo(SignedCms* owner, CMS_SignerInfo* signer, X509* certificate);
    SignerInfo(const SignerInfo& other);
    SignerInfo& operator=(const SignerInfo& other);
    ~SignerInfo() override;

    void ParseSignerInfo(CMS_SignerInfo* signer, X509* certificate) override;
    using SignedCades::SignerInfo::AddValidationData;
    // The store's certificates, CRLs and OCSP responses join the container's (what is
    // there already is skipped); the baseline level follows. The encoding is not redone.
    virtual void AddValidationData(const ValidationDataStore& store);

    // The single unsigned attribute of the type, null when absent (157 when repeated).
    X509_ATTRIBUTE* GetATSHashIndex(const std::string& oid) const;
    X509_ATTRIBUTE* GetATSHashIndexAttr() const { return GetATSHashIndex(ATSHashIndexAttribute::kOid); }
    X509_ATTRIBUTE* GetATSHashIndexV2Attr() const { return GetATSHashIndex(ATSHashIndexV2Attribute::kOid); }
    X509_ATTRIBUTE* GetATSHashIndexV3Attr() const { return GetATSHashIndex(ATSHashIndexV3Attribute::kOid); }
    std::unique_ptr<ATSHashIndexAttributeBase> ParseATSHashIndex(X509_ATTRIBUTE* attribute) const;
    std::unique_ptr<ATSHashIndexAttributeBase> ParseATSHashIndexV2(X509_ATTRIBUTE* attribute) const;
    std::unique_ptr<ATSHashIndexAttributeBase> ParseATSHashIndexV3(X509_ATTRIBUTE* attribute) const;

    void Verify(const VerifierCades& verifier, ValidationDataStore* store, std::int32_t level);
    // level 0 is the signer's baseline level.
    void VerifyDigest(const std::vector<unsigned char>& hash, const VerifierCades& verifier,
                      ValidationDataStore* store, std::int32_t level);
    void VerifyArchiveTimeStamps(std::vector<TimeStampAttribute>& stamps, const VerifierCades& verifier,
                                 ValidationDataStore* store, const std::vector<unsigned char>& contentHash,
                                 const X509Certificate* signerCertificate);
    void VerifyArchiveTimeStamp(TimeStampVerificationData* result, const VerifierCades& verifier,
                                ValidationDataStore* store, const std::vector<unsigned char>& contentHash,
                                const X509Certificate* signerCertificate);
    void VerifySignatureTimeStamps(std::vector<TimeStampAttribute>& stamps, const VerifierCades& verifier,
                                   ValidationDataStore* store, const X509Certificate* signerCertificate);
    void VerifySignatureTimeStamp(TimeStampVerificationData* result, const VerifierCades& verifier,
                                  ValidationDataStore* store,
                                  const std::vector<unsigned char>& signatureValue);
    void VerifyCertificateWithPOE(const X509Certificate& certificate, std::int32_t verifyOption,
                                  ValidationDataStore* store, const X509ChainPolicy& policy);
    // The signer's own certificate, else the last of the items the identifier names.
    X509* FindSignerCertificate(CMS_SignerInfo* signer,
                                const qorstd::QORVector<ValidationDataPOEItem>& items) const;

    std::int32_t GetBaselineLevel() const { return m_nBaselineLevel; }
    const std::vector<TimeStampAttribute>& GetArchiveTimeStampsV3() const { return m_vArchiveTimeStampsV3; }
    // Element i is the outcome of archive time stamp i; null before a verification that
    // checked them.
    const std::vector<TimeStampVerificationData>* GetArchiveTimeStampVerificationData() const {
      return m_pvArchiveTimeStampVerificationData.get();
    }

   protected:
    const CallbackLogger& Log2() const { return *m_pLogger2; }
    std::vector<TimeStampAttribute> ParseArchiveTimeStampsV3() const;
    // The token of result verified over data at the verifier's time; the TSA path goes
    // into result, also on failure.
    void VerifyTokenInto(TimeStampVerificationData* result, const std::vector<unsigned char>& data,
                         const VerifierCades& verifier, ValidationDataStore* store);
    // The message imprint input of an archive time stamp v3 over this signer.
    std::vector<unsigned char> ArchiveTimeStampInput(X509_ATTRIBUTE* indexAttribute,
                                                     const std::vector<unsigned char>& contentHash,
                                                     CryptHash::HashAlgorithm imprintAlgorithm) const;

    SignedCades2* m_pSignedCades2 = nullptr;
    std::int32_t m_nBaselineLevel = cptBaselineNone;
    std::vector<TimeStampAttribute> m_vArchiveTimeStampsV3;
    std::unique_ptr<std::vector<TimeStampVerificationData>> m_pvArchiveTimeStampVerificationData;
    std::unique_ptr<CallbackLogger> m_pLogger2;
  };
  using Signer2List = std::vector<SignerInfo>;

  SignedCades2();
  explicit SignedCades2(const std::vector<unsigned char>& content);
  ~SignedCades2() override;

  std::uint32_t GetSignerCount() const override;
  SignerInfo* GetSigner(std::uint32_t index) override;
  void Clear(bool clearContent) override;
  void ParseCms(CMS_ContentInfo* cms) override;
  // As SignedCades signs, except that the level is not looked at: the policy attribute is
  // added whenever the signer has a policy, and none is demanded.
  CMS_SignerInfo* AddSignerCades(CMS_ContentInfo* cms, const SignerCades& signer, std::int32_t level,
                                 unsigned int flags) override;
  using SignedCades::UpdateSignerCades;
  // The stored signer of the same container and OpenSSL signer, given signer's values.
  virtual SignerInfo& UpdateSignerCades(const SignerInfo& signer);

  // Every signer in order; the store (kept when the chain policy's build mode has flag 4)
  // collects the proofs of existence. Without a store each signer uses one of its own.
  void Verify(const VerifierCades& verifier, ValidationDataStore* store, std::int32_t level);
  void Verify(const VerifierCades& verifier, std::int32_t level) override;
  void VerifyDigest(const std::vector<unsigned char>& hash, const VerifierCades& verifier,
                    ValidationDataStore* store, std::int32_t level);
  void VerifyDigest(const VerifierCades& verifier, const std::vector<unsigned char>& hash,
                    std::int32_t level) override;

 private:
  std::unique_ptr<CallbackLogger> m_pLogger2;
  std::unique_ptr<Signer2List> m_pvSigners2;
};

}  // namespace QORCrypt2Lib
