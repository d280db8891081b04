#pragma once

#include <openssl/cms.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QORCrypt2/src/cms/CmsFailure.h"
#include "QORCrypt2/src/cms/CmsOwners.h"
#include "QORCrypt2/src/cms/ContentDigests.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/x509/X509Certificate.h"
#include "QORCrypt2/src/x509/X509Crl.h"
#include "QOROcsp2/src/OcspResponse.h"
#include "foundation/logging/CallbackLogger.h"
#include "foundation/qorstd/QORArray.h"
#include "foundation/qorstd/QORException.h"
#include "foundation/qorstd/QORVector.h"

namespace QORCrypt2Lib {

class SignerCms;
class VerifierCms;

// 0 when the SignerInfo's identifier names the certificate (OpenSSL's comparison
// convention), -1 otherwise. Null arguments: CryptException 102.
int CmsSignerIdentifierMatch(CMS_SignerInfo* signer, X509* certificate);

// One CMS SignedData (RFC 5652): decoded from and encoded to DER through OpenSSL, with
// the content, certificates, CRLs, OCSP responses and signers mirrored in members. The
// mirrors reflect the structure as it was at the last parse or addition; Encode writes
// the OpenSSL structure alone.
class SignedCms {
 public:
  class SignerInfo;
  using SignerList = std::vector<SignerInfo>;

  // Signature types: 2 adds an RFC 3161 signature time stamp to the new signer.
  enum SignatureType : std::int32_t { cptSignatureBasic = 1, cptSignatureTimeStamped = 2 };

  SignedCms();
  explicit SignedCms(const std::vector<unsigned char>& content);
  // Takes the caller's buffer without copying it.
  explicit SignedCms(std::vector<unsigned char>&& content);
  SignedCms(const SignedCms&) = delete;
  SignedCms& operator=(const SignedCms&) = delete;
  virtual ~SignedCms();

  virtual void Decode(const std::vector<unsigned char>& message);
  virtual void Decode(const unsigned char* message, std::int32_t size);
  virtual qorstd::QORByteArray Encode() const;
  virtual std::uint32_t GetSignerCount() const;
  // Null when index is not below GetSignerCount.
  virtual SignerInfo* GetSigner(std::uint32_t index);
  virtual void Clear(bool clearContent);
  virtual void ParseCms(CMS_ContentInfo* cms);
  virtual CMS_SignerInfo* AddSignerCms(CMS_ContentInfo* cms, const SignerCms& signer, unsigned int flags);
  virtual SignerInfo& UpdateSignerCms(const SignerInfo& signer);

  // Signing (the content given to the constructor, enveloped or detached), signing of a
  // precomputed digest (always detached), co-signing of a decoded signature, and the
  // size a signature will have. Type 2 adds a signature time stamp.
  void Sign(const SignerCms& signer, std::int32_t type, bool detached);
  void SignDigest(const SignerCms& signer, std::int32_t type, const std::vector<unsigned char>& digest);
  void CoSign(const SignerCms& signer, std::int32_t type);
  // 0 when no estimate can be made (also when it would exceed 32 bits).
  std::int32_t EstimateSize(const SignerCms& signer, std::int32_t type, bool detached);

  // A detached content given by its digests instead of its bytes, for Sign with detached
  // and CoSign of a detached signature; bytes given to the constructor take precedence.
  // An empty content (no bytes digested) counts as no content.
  void SetContentDigests(ContentDigests digests);
  // The digests those operations need for signer: the new signer's digest algorithm and
  // those of the signers present (known to OpenSSL) that carry signed attributes.
  std::vector<const EVP_MD*> ContentDigestAlgorithms(const SignerCms& signer) const;

  // Verifies every signer in order (level 0: each signer's own); the first failure ends
  // the call. VerifySignerCertificate checks the signers' certificates alone.
  void Verify(const VerifierCms& verifier, std::int32_t level);
  void VerifySignerCertificate(const VerifierCms& verifier);

  void AddCertificates(const std::vector<X509Certificate>& certificates);
  void AddCrls(const std::vector<X509Crl>& crls);
  void AddOcspResponses(const std::vector<QOROcsp2Lib::OcspResponse>& responses);
  // The certificates a signer embeds: its path or nothing of it by the inclusion mode,
  // then the extra certificates. Owned by the caller.
  X509StackOwner EnumSignerCertificates(const SignerCms& signer, bool skipSigner) const;
  void AddSignerCertificates(CMS_ContentInfo* cms, const SignerCms& signer);
  bool FindCertificate(const X509Certificate& certificate) const;
  bool FindCrl(const X509Crl& crl) const;
  bool FindOcspResponse(const QOROcsp2Lib::OcspResponse& response) const;
  // The first signer at or after start with signer's owner and OpenSSL SignerInfo.
  static bool FindSignerInfoIndex(const SignerList& signers, const SignerInfo& signer, std::uint32_t& index,
                                  std::uint32_t start);

  CMS_ContentInfo* GetCms() const { return m_pCms; }
  std::int32_t GetVersion() const { return m_nVersion; }
  bool IsDetached() const { return m_bDetached; }
  const qorstd::QORByteArray& GetContent() const { return m_aContent; }
  const std::string& GetContentType() const { return m_sContentType; }
  const qorstd::QORVector<X509Certificate>& GetCertificates() const { return m_vCertificates; }
  const qorstd::QORVector<X509Crl>& GetCrls() const { return m_vCrls; }
  const qorstd::QORVector<qorstd::QORByteArray>& GetAttrCertificates() const { return m_vAttrCertificates; }
  const qorstd::QORVector<QOROcsp2Lib::OcspResponse>& GetOcspResponses() const { return m_vOcspResponses; }

 protected:
  const CallbackLogger& Log() const { return *m_pLogger; }
  // FindSignerInfoIndex and Update*Signer over a list of either signer class.
  template <typename Signer>
  static bool FindSignerIn(const std::vector<Signer>& signers, const Signer& signer, std::uint32_t& index,
                           std::uint32_t start) {
    if (start != 0 && start >= signers.size()) throw qorstd::StdLibException(100, L"");
    for (std::size_t i = start; i < signers.size(); ++i) {
      if (signers[i].GetOwner() == signer.GetOwner() &&
          signers[i].GetCmsSignerInfo() == signer.GetCmsSignerInfo()) {
        index = static_cast<std::uint32_t>(i);
        return true;
      }
    }
    return false;
  }
  template <typename Signer>
  static Signer& UpdateSignerIn(std::vector<Signer>* signers, const Signer& signer, const CallbackLogger& log,
                                const wchar_t* absentRecord, const wchar_t* absentMessage,
                                const wchar_t* notFoundRecord, const wchar_t* notFoundMessage) {
    if (signers == nullptr || signers->empty()) FailCms(log, absentRecord, 101, absentMessage);
    std::uint32_t index = 0;
    if (!FindSignerIn(*signers, signer, index, 0)) FailCms(log, notFoundRecord, 102, notFoundMessage);
    Signer& stored = (*signers)[index];
    if (&stored != &signer) stored = signer;
    return stored;
  }

  // Decode's steps for each container class, its failures logged to log: DER into
  // m_pCms (empty message: 102 with emptyMessage; undecodable: 114), then ParseCms.
  void DecodeDer(const CallbackLogger& log, const std::vector<unsigned char>& message,
                 const wchar_t* emptyMessage, const char* decodeFailure);
  // The pointer form: checked, copied, then the container's Decode.
  void DecodeBytes(const CallbackLogger& log, const unsigned char* message, std::int32_t size);

  // GetSignerCount and GetSigner over a list of either signer class.
  template <typename Signer>
  static std::uint32_t CountOf(const std::unique_ptr<std::vector<Signer>>& signers) {
    return signers ? static_cast<std::uint32_t>(signers->size()) : 0;
  }
  template <typename Signer>
  static Signer* SignerAt(const std::unique_ptr<std::vector<Signer>>& signers, std::uint32_t index) {
    return index < CountOf(signers) ? &(*signers)[index] : nullptr;
  }

  // One signer per SignerInfo of cms, with the certificate OpenSSL attached to it or
  // else the first of certificates that its identifier names (none: no certificate), and
  // version i of versions when there is one.
  template <typename Signer>
  std::unique_ptr<std::vector<Signer>> BuildSigners(CMS_ContentInfo* cms, STACK_OF(X509) * certificates,
                                                    const std::vector<std::int32_t>& versions) {
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
    auto signers = std::make_unique<std::vector<Signer>>();
    signers->reserve(static_cast<std::size_t>(sk_CMS_SignerInfo_num(infos)));
    for (int i = 0; i < sk_CMS_SignerInfo_num(infos); ++i) {
      CMS_SignerInfo* info = sk_CMS_SignerInfo_value(infos, i);
      if (info == nullptr) ThrowCryptException(101, L"");
      X509* certificate = nullptr;
      CMS_SignerInfo_get0_algs(info, nullptr, &certificate, nullptr, nullptr);
      for (int c = 0; certificate == nullptr && c < sk_X509_num(certificates); ++c) {
        X509* candidate = sk_X509_value(certificates, c);
        if (candidate == nullptr) ThrowCryptException(101, L"");
        if (CmsSignerIdentifierMatch(info, candidate) == 0) certificate = candidate;
      }
      signers->emplace_back(this, info, certificate);
      if (static_cast<std::size_t>(i) < versions.size())
        SetSignerVersion(signers->back(), versions[static_cast<std::size_t>(i)]);
    }
    return signers;
  }
  // The version read from the encoding (OpenSSL 3.0 gives no accessor).
  static void SetSignerVersion(SignerInfo& signer, std::int32_t version);
  // The versions of this class's signers, in order.
  std::vector<std::int32_t> SignerVersions() const;

  // Rebuilds the OCSP responses and attribute certificates from the structure.
  void ParseOtherChoices(CMS_ContentInfo* cms, std::vector<std::int32_t>* signerVersions);
  // After the certificates, crls or signers of m_pCms changed: its SignedData version as
  // RFC 5652, 5.1 asks for it by what it holds now. Failure: 108 logged as operation's.
  void UpdateVersion(const char* operation);
  // The estimate with extra signed attributes (not owned) and reserve bytes added.
  std::int32_t EstimateSignatureSize(const SignerCms& signer, bool detached,
                                     STACK_OF(X509_ATTRIBUTE) * extraSignedAttributes, std::int32_t reserve);
  // The signing operations' common end: parse, then the type 2 time stamp of a signer.
  void FinishSigning(std::int32_t type, const SignerCms& signer, bool lastSigner);
  // Whether a detached content was given by non-empty digests.
  bool HasContentDigests() const;
  // The given digest of the detached content by md; none: 121 logged as operation's.
  const std::vector<unsigned char>& ContentDigestFor(const EVP_MD* md, const wchar_t* operation) const;
  // Before a detached signature gains a signer or is upgraded: the content given (bytes or
  // digests) must have the messageDigest of every signer present that carries signed
  // attributes, by that signer's digest algorithm; else 136, logged as operation's.
  // Signers without signed attributes, without a messageDigest or with a digest unknown
  // to OpenSSL are not compared.
  void CheckDetachedContent(const CallbackLogger& log, const wchar_t* operation) const;

  CMS_ContentInfo* m_pCms = nullptr;
  std::int32_t m_nVersion = 0;
  bool m_bDetached = false;
  qorstd::QORByteArray m_aContent;
  std::unique_ptr<ContentDigests> m_pContentDigests;
  std::string m_sContentType;
  qorstd::QORVector<X509Certificate> m_vCertificates;
  qorstd::QORVector<X509Crl> m_vCrls;
  qorstd::QORVector<qorstd::QORByteArray> m_vAttrCertificates;
  qorstd::QORVector<QOROcsp2Lib::OcspResponse> m_vOcspResponses;
  std::unique_ptr<CallbackLogger> m_pLogger;
  std::unique_ptr<SignerList> m_pvSigners;
};

}  // namespace QORCrypt2Lib
