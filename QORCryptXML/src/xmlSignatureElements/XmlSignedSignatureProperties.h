#pragma once

#include <libxml/tree.h>

#include <memory>

#include "QORCrypt2/src/x509/X509Certificate.h"
#include "QORCryptXML/src/xml/CXmlNode.h"
#include "QORCryptXML/src/xml/XmlParser.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlDateTime.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlProductionPlace.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlSignaturePolicy.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlSigningCertificate.h"

class CallbackLogger;

namespace QORCryptXmlLib {

class SignerXades;

// SignedSignatureProperties: signing time, signing-certificate references, policy,
// production place and signer role.
class XmlSignedSignatureProperties : public CXmlNode {
 public:
  XmlSignedSignatureProperties();
  XmlSignedSignatureProperties(const XmlSignedSignatureProperties& other);
  XmlSignedSignatureProperties& operator=(const XmlSignedSignatureProperties& other);
  ~XmlSignedSignatureProperties() override;

  // Writes SignedSignatureProperties under SignedProperties with the children the
  // signer's flags select, in schema order.
  void Add(xmlNodePtr signedProperties, const SignerXades& signer);
  // Reads the children in schema order; an out-of-order child ends the reading.
  void Parse(xmlNodePtr node, XmlParser parser);
  // 277 without a signing time, 313 without any signing-certificate reference, 318 when a
  // present reference does not name the certificate, 319 when form 3 has no policy.
  void Verify(const QORCrypt2Lib::X509Certificate& certificate, const int* requestedForm) const;
  // Empties every value; node bindings stay.
  void Clear();

  XmlSigningTime SigningTime;
  XmlSigningCertificate SigningCertificate;
  XmlSigningCertificateV2 SigningCertificateV2;
  XmlSignaturePolicyIdentifier SignaturePolicyIdentifier;
  XmlSignatureProductionPlace SignatureProductionPlace;
  XmlSignatureProductionPlaceV2 SignatureProductionPlaceV2;
  XmlSignerRole SignerRole;
  XmlSignerRoleV2 SignerRoleV2;

 private:
  std::unique_ptr<CallbackLogger> logger_;
};

}  // namespace QORCryptXmlLib
