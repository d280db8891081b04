#pragma once

#include <cstdint>
#include <memory>

#include "QORCryptXML/src/xml/SignatureDSig.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlQualifyingProperties.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlUnsignedSignatureProperties.h"

namespace QORCryptXmlLib {

// A ds:Signature with XAdES qualifying properties, validated against the XAdES 1.4.1
// schema before it is read; verification by requested form.
class SignatureXades : public SignatureDSig {
 public:
  explicit SignatureXades(xmlNodePtr node);
  SignatureXades(const SignatureXades& other);
  ~SignatureXades() override;

  std::unique_ptr<Signature> Clone() const override;
  void ValidateSchema(xmlNodePtr node) override;
  void VerifyWithValidationData(VerifierXml& verifier, QORCrypt2Lib::ValidationDataStore* store) override;
  void Verify(VerifierXml& verifier) override;
  bool FindReferencedObject(xmlNodePtr node) const override;
  void PrepareValidationData(VerifierXml& verifier, const QORCrypt2Lib::ValidationDataStore& store,
                             std::int64_t time) override;

  void Parse(xmlNodePtr node);
  const XmlQualifyingProperties& GetQualifyingProperties() const { return m_qualifyingProperties; }

 private:
  // Exactly one SignedInfo reference of the SignedProperties type, resolving to this
  // signature's own SignedProperties: 313 otherwise (317 for an Id carried twice).
  void RequireSignedPropertiesReference();
  // The earliest valid signature time stamp over the signature value, at the verifier's
  // time or (with a store) at each token's proven time: its time; 322 without any stamp.
  std::int64_t VerifySignatureTimeStamps(const QORCrypt2Lib::VerifierCades& verifier,
                                         QORCrypt2Lib::ValidationDataStore* store);

  XmlQualifyingProperties m_qualifyingProperties;
  std::unique_ptr<CallbackLogger> xadesLogger_;
};

}  // namespace QORCryptXmlLib
