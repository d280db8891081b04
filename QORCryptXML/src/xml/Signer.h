#pragma once

namespace QORCryptXmlLib {

class SignedXml;

// Base of the XML signers: SignedXml::Sign runs CreateSignature on its document.
class Signer {
 public:
  virtual ~Signer() = default;
  virtual int CreateSignature(SignedXml& document) = 0;
};

}  // namespace QORCryptXmlLib
