#pragma once

#include <libxml/tree.h>

#include <memory>
#include <vector>

#include "QORCryptXML/src/xml/SignerDSig.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlReference.h"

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

// Creates XAdES signatures: an XML-DSig signature whose ds:Object carries the qualifying
// properties, over document content or over bytes the caller hands over for a URI.
class SignerXades : public SignerDSig {
 public:
  SignerXades();
  ~SignerXades() override;

  // Bytes digested for the reference with this URI instead of dereferencing it. The bytes
  // are kept (moved, not copied) until the signer is destroyed. A URI that is empty or
  // starts with "#" would resolve inside the document: XmlException 102.
  void AddExternalReferenceData(ExternalReferenceData item);
  // The same with the bytes' digest alone (the same URI rules); signing fails with 101 when
  // the reference to the URI has transforms or another digest method.
  void AddExternalReferenceDigest(ExternalReferenceDigest item);

  int CreateSignature(SignedXml& document) override;
  void ReadyToSign() override;
  void AddKeyInfoNode(const CXmlString& keyName) override;
  void SignDocument() override;

  void BuildXadesSignature();
  xmlNodePtr AddQualifyingPropertiesNode();
  void AddSignedPropertiesNode(xmlNodePtr qualifyingProperties);
  void AddUnsignedPropertiesNode(xmlNodePtr qualifyingProperties);
  // prefix + "-" + text (prefix + "Id" for an empty text), unused in the document.
  void MakeUniqueId(CXmlString& out, const CXmlString& text, const char* prefix);

  int m_xadesFlags = 0;
  int m_certDigestAlgorithm = 3;
  int m_signedPropertiesDigest = 3;
  const XmlSignatureProductionPlace* m_productionPlace = nullptr;
  std::vector<ExternalReferenceData> m_externalData;
  std::vector<ExternalReferenceDigest> m_externalDigests;

 private:
  std::unique_ptr<CallbackLogger> xadesLogger_;
};

}  // namespace QORCryptXmlLib
