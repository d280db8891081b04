#pragma once

#include <functional>

#include "QORCryptXML/src/xml/CXmlNode.h"
#include "QORCryptXML/src/xml/CXmlString.h"
#include "QORCryptXML/src/xml/Signer.h"

namespace QORCrypt2Lib {
class SignerCades;
}

namespace QORCryptXmlLib {

class XmlSignatureProductionPlace;

// Property flags of a XAdES signer (the bits the qualifying-property writers read).
enum XadesPropertyFlag : int {
  kXadesSigningTime = 0x1,
  kXadesSigningCertificate = 0x2,
  kXadesSignaturePolicy = 0x4,
  kXadesProductionPlace = 0x78,
  kXadesUnsignedProperties = 0x8000,
  kXadesSignatureTimeStamp = 0x10000,
  kXadesSigningCertificateV2 = 0x20000,
};

// What the qualifying-property writers read from the XAdES signer that builds a signature.
struct XadesSignerSettings {
  int signatureLevel = cptxSignLevelXadesB;
  int xadesFlags = 0;
  // Digest of the signing-certificate references (CryptHash::HashAlgorithm).
  int certDigestAlgorithm = 0;
  // Signer certificate, signature policy and time-stamp client; borrowed.
  const QORCrypt2Lib::SignerCades* signerCades = nullptr;
  // Source of SignatureProductionPlace; borrowed, may be absent.
  const XmlSignatureProductionPlace* productionPlace = nullptr;
  // The ds:Signature element being built.
  CXmlNode signature;
  // Makes an Id unused in the document from a text and a prefix (the signer's Id
  // database); absent: the Id as made, unchecked.
  std::function<CXmlString(const CXmlString& text, const char* prefix)> makeUniqueId;
};

}  // namespace QORCryptXmlLib
