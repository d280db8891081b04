#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "QORCrypt2/src/x509/X509Certificate.h"
#include "QORCryptXML/src/xml/Signature.h"
#include "QORCryptXML/src/xml/SignerDSig.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlKeyInfo.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlSignedInfo.h"
#include "foundation/qorstd/QORArray.h"

namespace QORCrypt2Lib {
class X509Chain;
class X509ChainPolicy;
class VerifierCades;
class ValidationDataStore;
}  // namespace QORCrypt2Lib

namespace QORCryptXmlLib {

// Verification result bits of a signature.
enum SignatureFlags : unsigned {
  kFlagSignatureValueVerified = 0x1,
  kFlagDSigLevelCompleted = 0x2,
  kFlagSignatureTimeStampsVerified = 0x8,
  kFlagAllDataObjectsTimeStampsVerified = 0x10,
  kFlagArchiveTimeStampValid = 0x20,
};

// The verifier's verification time; 0 there means now.
std::int64_t VerificationTimeOf(const QORCrypt2Lib::VerifierCades& verifier);

// KeyInfo certificates compared pairwise to find the signer's; more are refused (200).
constexpr std::size_t kMaxKeyInfoCertificates = 1000;

// The parsed model of one ds:Signature element and its XML-DSig verification.
class SignatureDSig : public Signature {
 public:
  SignatureDSig();
  explicit SignatureDSig(xmlNodePtr node);
  SignatureDSig(const SignatureDSig& other);
  SignatureDSig& operator=(const SignatureDSig&) = delete;
  ~SignatureDSig() override;

  std::unique_ptr<Signature> Clone() const override;
  void ValidateSchema(xmlNodePtr node) override;
  void VerifyWithValidationData(VerifierXml& verifier, QORCrypt2Lib::ValidationDataStore* store) override;
  void Verify(VerifierXml& verifier) override;
  int GetFlags() const override { return static_cast<int>(m_flags); }
  bool FindReferencedObject(xmlNodePtr node) const override;
  virtual void PrepareValidationData(VerifierXml& verifier, const QORCrypt2Lib::ValidationDataStore& store,
                                     std::int64_t time);

  void Parse(xmlNodePtr node);
  void AddReference(const XmlManifest& manifest);
  // The signer's certificate among the KeyInfo certificates: the first that issued none
  // of the others (139 when none is left; 200 for more than kMaxKeyInfoCertificates).
  const QORCrypt2Lib::X509Certificate& GetSigningCertificateFromKeyInfo();
  qorstd::QORByteArray GetSignatureValueBytes() const;
  void Clear();

  // The first certificate the verifier supplies, else the KeyInfo signing certificate.
  QORCrypt2Lib::X509Certificate GetSignerCertificate(const VerifierXml& verifier);
  void CreateVerifyCtx(VerifierXml& verifier);
  void VerifyDSigLevel(VerifierXml& verifier);
  void VerifySignatureUsingKeyInfoCertificate(VerifierXml& verifier);
  void VerifyCertificate(const QORCrypt2Lib::X509Certificate& certificate, const VerifierXml& verifier);
  void VerifyCertificateUsingPOE(const QORCrypt2Lib::X509Certificate& certificate,
                                 const VerifierXml& verifier, QORCrypt2Lib::ValidationDataStore* store);
  static bool FindIssuer(const QORCrypt2Lib::X509Certificate& certificate,
                         QORCrypt2Lib::X509Certificate& issuer, QORCrypt2Lib::X509ChainPolicy* policy);
  static bool FindIssuerInStore(const QORCrypt2Lib::X509Certificate& certificate,
                                QORCrypt2Lib::X509Certificate& issuer,
                                const QORCrypt2Lib::ValidationDataStore* store);

  const XmlSignedInfo& GetSignedInfo() const { return m_signedInfo; }
  const XmlSignatureValue& GetSignatureValue() const { return m_signatureValue; }
  const XmlKeyInfo& GetKeyInfo() const { return m_keyInfo; }
  const std::vector<XmlManifest>& GetManifests() const { return m_manifests; }
  const XmlSignatureProperties& GetSignatureProperties() const { return m_signatureProperties; }
  const QORCrypt2Lib::X509Chain* GetChain() const { return m_pChain.get(); }
  const QORCrypt2Lib::ValidationDataStore* GetStore() const { return m_pStore.get(); }

 protected:
  // The engine's verdict over the element (flag 0x1 on success); throws 316/317/30x/312/321.
  void RunEngineVerification(VerifierXml& verifier, bool convertEngineFailure);
  void ReleaseVerifyCtx();
  bool IsKeyInfoCertificate(const QORCrypt2Lib::X509Certificate& certificate) const;

  std::vector<XmlManifest> m_manifests;
  QORCrypt2Lib::X509Certificate m_signingCertificate;
  SignatureContextPtr m_pVerifyCtx;
  XmlSignedInfo m_signedInfo;
  XmlSignatureValue m_signatureValue;
  XmlKeyInfo m_keyInfo;
  XmlSignatureProperties m_signatureProperties;
  std::unique_ptr<QORCrypt2Lib::X509Chain> m_pChain;
  unsigned m_flags = 0;
  std::unique_ptr<QORCrypt2Lib::ValidationDataStore> m_pStore;
  XmlSecKeysMngrPtr m_pKeysMngr;
  std::unique_ptr<CallbackLogger> m_pLogger;
};

}  // namespace QORCryptXmlLib
