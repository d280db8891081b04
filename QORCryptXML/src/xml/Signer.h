#pragma once

#include <libxml/tree.h>

namespace QORCrypt2Lib {
class SignerCades;
class VerifierCades;
}  // namespace QORCrypt2Lib

namespace QORCryptXmlLib {

class SignedXml;
class Signature;

// Signature levels of the signers.
enum cptxSignLevel : int {
  cptxSignLevelUnknown = 0,
  cptxSignLevelDSig = 1,
  cptxSignLevelXadesB = 2,
  cptxSignLevelXadesEpes = 3,
  cptxSignLevelXadesT = 4,
};

// Where a new ds:Signature element is placed.
enum XmlSignatureType : int {
  kSignatureDetached = 0,
  kSignatureEnveloping = 1,
  kSignatureEnveloped = 2,
  kSignatureAsRoot = 3,
};

// Base of the XML signers: SignedXml::Sign runs CreateSignature on its document. The
// creator sets the public fields before signing; the CAdES parameters are borrowed and
// must outlive the signing call.
class Signer {
 public:
  using InspectionCallback = void (*)(void* userData, Signature* signature);

  Signer() = default;
  Signer(const Signer&) = delete;
  Signer& operator=(const Signer&) = delete;
  virtual ~Signer() = default;

  virtual int CreateSignature(SignedXml& document) = 0;
  // XmlException 102 without CAdES signer or verifier, or at level 0.
  virtual void ReadyToSign();

  xmlDocPtr m_doc = nullptr;
  int m_signatureLevel = cptxSignLevelUnknown;
  int m_signatureType = kSignatureAsRoot;
  const QORCrypt2Lib::SignerCades* m_signerCades = nullptr;
  const QORCrypt2Lib::VerifierCades* m_verifierCades = nullptr;
  InspectionCallback m_callback = nullptr;
  void* m_callbackData = nullptr;
};

}  // namespace QORCryptXmlLib
