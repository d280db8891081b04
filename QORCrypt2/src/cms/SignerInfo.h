#pragma once

#include <openssl/cms.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QORCrypt2/src/cms/SignedCms.h"
#include "QORCrypt2/src/cms/TimeStampAttribute.h"
#include "QORCrypt2/src/cms/VerificationData.h"
#include "QORCrypt2/src/x509/CryptHash.h"
#include "QORCrypt2/src/x509/X509Certificate.h"
#include "foundation/logging/CallbackLogger.h"
#include "foundation/qorstd/QORArray.h"

namespace QORTsp2Lib {
class TspClient;
}

namespace QORCrypt2Lib {

class X509Attribute;
class ExceptionHolder;
class X509ChainPolicy;
class VerifierCms;

// One signer of a SignedCms: the OpenSSL SignerInfo inside the owner's structure, the
// values readers need and the results of its last verification. A value: copies are
// deep (certificate duplicated, records cloned); the logger is each object's own.
class SignedCms::SignerInfo {
 public:
  // Checks passed in the last verification.
  enum VerifyFlags : std::int32_t {
    cptVerifiedSignature = 1,
    cptVerifiedCertificate = 2,
    cptVerifiedContentType = 4,
    cptVerifiedTimeStamps = 8,
    cptVerifiedSigningCertificate = 16,
    cptVerifiedArchiveTimeStamps = 32,
  };
  // 0 not parsed, 1 signed, 2 signed with at least one signature time stamp.
  enum Level : std::int32_t { cptLevelNone = 0, cptLevelSigned = 1, cptLevelTimeStamped = 2 };

  SignerInfo(SignedCms* owner, CMS_SignerInfo* signer, X509* certificate);
  SignerInfo(const SignerInfo& other);
  SignerInfo& operator=(const SignerInfo& other);
  virtual ~SignerInfo();

  virtual void ParseSignerInfo(CMS_SignerInfo* signer, X509* certificate);

  std::int32_t GetSignedAttrCount(int nid) const;
  std::int32_t GetSignedAttrCount(const std::string& oid) const;
  std::int32_t GetUnsignedAttrCount(int nid) const;
  std::int32_t GetUnsignedAttrCount(const std::string& oid) const;
  bool HasSignedAttribute(const std::string& oid) const;
  bool HasUnsignedAttribute(const std::string& oid) const;
  bool HasSignedAttributes() const;
  // The single content-type (141 none, 142 several) and signing-time (123, 124) attributes.
  X509_ATTRIBUTE* GetContentTypeAttr() const;
  X509_ATTRIBUTE* GetSigningTimeAttr() const;
  std::string ParseContentType(X509_ATTRIBUTE* attribute) const;
  std::int64_t ParseSigningTime(X509_ATTRIBUTE* attribute) const;
  std::string GetDigestAlgorithmName() const;
  std::string GetDigestAlgorithmOid() const;
  void AddUnsignedAttribute(const X509Attribute& attribute);
  qorstd::QORByteArray ComputeSignatureHash(CMS_SignerInfo* signer, std::int32_t algorithm) const;
  // Adds an RFC 3161 token over the signature value as an unsigned attribute.
  void AddTimeStamp(QORTsp2Lib::TspClient* client);
  // Type 2 adds a signature time stamp unless one is there; the owner's list gets the
  // new state for every positive type.
  void Upgrade(std::int32_t type, QORTsp2Lib::TspClient* client);
  // The content (the container's, embedded or detached) against the signer's message
  // digest, or, without signed attributes, against its signature value; the digest form
  // takes a digest computed by the caller.
  void VerifyContent(CMS_SignerInfo* signer);
  void VerifyContent(CMS_SignerInfo* signer, const unsigned char* digest, std::size_t length);

  // Verification. The checks that passed are in GetVerifyFlags, the outcome in the
  // verification records; a level of 0 is the signer's own.
  void Verify(const VerifierCms& verifier, std::int32_t level);
  void VerifySignerCertificate(const VerifierCms& verifier);
  void VerifySignature(CMS_SignerInfo* signer);
  void VerifySignature(CMS_SignerInfo* signer, const unsigned char* digest, std::size_t length);
  void VerifyContentType(const std::string& contentType) const;
  // option 1 checks the issuer's signature, 2 the whole path; time 0 (or null) is now.
  virtual void VerifyCertificate(X509* certificate, std::int32_t option, const std::int64_t* time,
                                 X509ChainPolicy* policy);
  virtual void VerifyTimeStamp(const TimeStampAttribute& attribute, const std::vector<unsigned char>& stamped,
                               const VerifierCms& verifier, std::int64_t* time);
  virtual void VerifySignatureTimeStamp(TimeStampVerificationData* data,
                                        const std::vector<unsigned char>& stamped,
                                        const VerifierCms& verifier);
  // Tries the signer's time stamps from the latest; time receives the one that verified.
  void VerifySignatureTimeStamps(std::vector<TimeStampAttribute>& attributes, const VerifierCms& verifier,
                                 std::int64_t* time);
  // The signer's own certificate, else the last offered one the identifier names; null
  // when none does. Not owned.
  X509* FindSignerCertificate(CMS_SignerInfo* signer,
                              const qorstd::QORVector<X509Certificate>& certificates) const;

  SignedCms* GetOwner() const { return m_pSignedCms; }
  CMS_SignerInfo* GetCmsSignerInfo() const { return m_pSigner; }
  std::int32_t GetVersion() const { return m_nVersion; }
  std::int32_t GetVerifyFlags() const { return m_nVerifyFlags; }
  void SetVerifyFlags(std::int32_t flags) { m_nVerifyFlags = flags; }
  std::int32_t GetLevel() const { return m_nLevel; }
  const std::string& GetContentType() const { return m_sContentType; }
  std::int64_t GetSigningTime() const { return m_tSigningTime; }
  std::int32_t GetHashAlgorithm() const { return m_nHashAlgorithm; }
  std::int32_t GetSignatureAlgorithm() const { return m_nSignatureAlgorithm; }
  const qorstd::QORByteArray& GetSignature() const { return m_aSignature; }
  const X509Certificate& GetCertificate() const { return m_Certificate; }
  const std::vector<TimeStampAttribute>& GetTimeStamps() const { return m_vTimeStamps; }
  VerificationData* GetVerificationData() const { return m_pVerificationData.get(); }
  void SetVerificationData(std::unique_ptr<VerificationData> data) { m_pVerificationData = std::move(data); }
  TimeStampVerificationData* GetTimeStampVerificationData() const {
    return m_pTimeStampVerificationData.get();
  }
  void SetTimeStampVerificationData(std::unique_ptr<TimeStampVerificationData> data) {
    m_pTimeStampVerificationData = std::move(data);
  }

 protected:
  friend class SignedCms;

  const CallbackLogger& Log() const { return *m_pLogger; }
  void RequireSigner(const wchar_t* operation) const;
  // Re-reads the signature time stamps from the unsigned attributes.
  void ParseTimeStamps();
  // The certificate OpenSSL attached, else one the verifier offers (attached then); 139
  // with the record notFound when there is none.
  X509* SignerCertificate(const VerifierCms& verifier, const wchar_t* notFound);
  // The certificate check of the verifier's option; a failure yields to a held one.
  void CheckCertificate(X509* certificate, const VerifierCms& verifier, const ExceptionHolder& held);
  // The client's hash number; a client without one takes the signer's digest and keeps it
  // (none of SHA-1..SHA-512: record logged, 102).
  std::int32_t ClientHashAlgorithm(QORTsp2Lib::TspClient& client, const wchar_t* record) const;
  // VerifyContent for content beyond int lengths: digested in blocks, then the digest form.
  void VerifyLargeContent(CMS_SignerInfo* signer, const qorstd::QORByteArray& content);

  SignedCms* m_pSignedCms = nullptr;
  CMS_SignerInfo* m_pSigner = nullptr;
  std::int32_t m_nVersion = 0;
  std::int32_t m_nVerifyFlags = 0;
  std::int32_t m_nLevel = cptLevelNone;
  std::string m_sContentType;
  std::int64_t m_tSigningTime = 0;
  std::int32_t m_nHashAlgorithm = 0;
  std::int32_t m_nSignatureAlgorithm = 0;
  qorstd::QORByteArray m_aSignature;
  X509Certificate m_Certificate;
  std::unique_ptr<VerificationData> m_pVerificationData;
  std::vector<TimeStampAttribute> m_vTimeStamps;
  std::unique_ptr<TimeStampVerificationData> m_pTimeStampVerificationData;
  std::unique_ptr<CallbackLogger> m_pLogger;
};

}  // namespace QORCrypt2Lib
