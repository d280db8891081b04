/*
 * Writes, reads and checks the SignedSignatureProperties element of a XAdES signature. Add works
 * from a SignerXades and puts the children into the XML tree through other objects, leaving this
 * object's own element members unchanged. Parse fills those members from a node, and Verify then
 * judges them against a certificate and an optional requested form. Parse therefore has to run
 * before Verify, while Add depends on neither.
 */
#include "QORCryptXML/src/xmlSignatureElements/XmlSignedSignatureProperties.h"

#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCryptXML/src/xml/SignerXades.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlLogging.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlEngineContext.h"
#include "xmlsecext/mrv_templates.h"

namespace QORCryptXmlLib {

XmlSignedSignatureProperties::XmlSignedSignatureProperties()
    : logger_(MakeXmlLogger(L"XmlSignedSignatureProperties")) {
  Clear();
}

// The eight elements are listed here, in operator= and in Clear. A ninth needs a line in all
// three, or a copy loses it and a second Parse can keep the old value.
XmlSignedSignatureProperties::XmlSignedSignatureProperties(const XmlSignedSignatureProperties& other)
    : CXmlNode(other),
      SigningTime(other.SigningTime),
      SigningCertificate(other.SigningCertificate),
      SigningCertificateV2(other.SigningCertificateV2),
      SignaturePolicyIdentifier(other.SignaturePolicyIdentifier),
      SignatureProductionPlace(other.SignatureProductionPlace),
      SignatureProductionPlaceV2(other.SignatureProductionPlaceV2),
      SignerRole(other.SignerRole),
      SignerRoleV2(other.SignerRoleV2),
      logger_(MakeXmlLogger(L"XmlSignedSignatureProperties")) {}

XmlSignedSignatureProperties& XmlSignedSignatureProperties::operator=(
    const XmlSignedSignatureProperties& other) {
  if (this != &other) {
    CXmlNode::operator=(other);
    SigningTime = other.SigningTime;
    SigningCertificate = other.SigningCertificate;
    SigningCertificateV2 = other.SigningCertificateV2;
    SignaturePolicyIdentifier = other.SignaturePolicyIdentifier;
    SignatureProductionPlace = other.SignatureProductionPlace;
    SignatureProductionPlaceV2 = other.SignatureProductionPlaceV2;
    SignerRole = other.SignerRole;
    SignerRoleV2 = other.SignerRoleV2;
  }
  return *this;
}

XmlSignedSignatureProperties::~XmlSignedSignatureProperties() = default;

void XmlSignedSignatureProperties::Clear() {
  SigningTime.Clear();
  SigningCertificate.Clear();
  SigningCertificateV2.Clear();
  SignaturePolicyIdentifier.Clear();
  SignatureProductionPlace.Clear();
  SignatureProductionPlaceV2.Clear();
  SignerRole.Clear();
  SignerRoleV2.Clear();
}

void XmlSignedSignatureProperties::Add(xmlNodePtr signedProperties, const SignerXades& signer) {
  logger_->LogDebug(L"AddSignedPropertiesNode");
  const int flags = signer.m_xadesFlags;
  // The certificate and the policy come from the CAdES parameters; both are checked
  // before the template is touched.
  const bool writesPolicy =
      (flags & kXadesSignaturePolicy) != 0 && signer.m_signatureLevel >= cptxSignLevelXadesEpes;
  // m_signerCades may be null as long as no flag asks for it, for example when only the signing
  // time is written. The dereferences further down rely on this test covering both certificate
  // flags and the policy.
  const bool needsCades =
      (flags & (kXadesSigningCertificate | kXadesSigningCertificateV2)) != 0 || writesPolicy;
  if (signer.m_signerCades == nullptr && needsCades) {
    logger_->LogError(L"Add: m_signerCades == NULL");
    ThrowXmlException(102, L"m_signerCades == NULL");
  }
  const QORCrypt2Lib::SignaturePolicyInfo* policy =
      writesPolicy ? signer.m_signerCades->GetSignaturePolicy() : nullptr;
  // A missing policy is an error only at exactly cptxSignLevelXadesEpes. Below that level
  // writesPolicy is false and the policy flag has no effect; above it the element is left out.
  if (writesPolicy && policy == nullptr && signer.m_signatureLevel == cptxSignLevelXadesEpes) {
    logger_->LogError(L"Signature policy is not set.");
    ThrowXmlException(313, L"Signature policy is not set.");
  }
  xmlNodePtr element = AddTemplateElement(
      [&] {
        return signedProperties != nullptr ? mrvXmlSecTmplSignedPropAddSignedSignProp(signedProperties)
                                           : nullptr;
      },
      *logger_, L"Failed to insert SignedSignatureProperties element",
      L"Failed to insert SignedSignatureProperties element");
  // The order of these calls becomes the order of the children in the document, and Parse depends
  // on that order.
  if ((flags & kXadesSigningTime) != 0) XmlSigningTime().Add(element, false);
  if ((flags & kXadesSigningCertificate) != 0)
    XmlSigningCertificate().Add(element, *signer.m_signerCades, signer.m_certDigestAlgorithm);
  if ((flags & kXadesSigningCertificateV2) != 0)
    XmlSigningCertificateV2().Add(element, *signer.m_signerCades, signer.m_certDigestAlgorithm);
  // Above level 3 a missing policy leaves the element out.
  if (policy != nullptr) XmlSignaturePolicyIdentifier().Add(element, policy);
  if ((flags & kXadesProductionPlace) != 0 && signer.m_productionPlace != nullptr)
    signer.m_productionPlace->Add(element, flags);
}

void XmlSignedSignatureProperties::Parse(xmlNodePtr node, XmlParser parser) {
  if (node == nullptr) ThrowXmlException(314, L"node = NULL");
  Clear();
  Attach(node);
  xmlNodePtr cursor = parser.GetFirstChild(node, true);
  // Tries the next expected child at the cursor; a match is read and passed.
  auto read = [&](const char* name, auto& element) {
    // A miss leaves the cursor where it is, which makes each child optional. With SigningTime
    // followed by SigningCertificateV2, the try for SigningCertificate fails without moving and
    // the next one matches.
    if (cursor == nullptr || !parser.IsNode(cursor, name, true)) return;
    element.Parse(cursor, parser);
    cursor = parser.GetNextSibling(cursor, true);
  };
  // The cursor never goes back, so these calls must stay in schema order. If a document had
  // SigningCertificate before SigningTime, the first call would miss, the second would match, and
  // SigningTime would stay unread, which Verify reports as 277.
  read("SigningTime", SigningTime);
  read("SigningCertificate", SigningCertificate);
  read("SigningCertificateV2", SigningCertificateV2);
  read("SignaturePolicyIdentifier", SignaturePolicyIdentifier);
  read("SignatureProductionPlace", SignatureProductionPlace);
  read("SignatureProductionPlaceV2", SignatureProductionPlaceV2);
  read("SignerRole", SignerRole);
  read("SignerRoleV2", SignerRoleV2);
}

void XmlSignedSignatureProperties::Verify(const QORCrypt2Lib::X509Certificate& certificate,
                                          const int* requestedForm) const {
  if (!SigningTime.IsSet()) ThrowXmlException(277, nullptr);
  const bool hasV1 = !SigningCertificate.IsNull();
  const bool hasV2 = !SigningCertificateV2.IsNull();
  if (!hasV1 && !hasV2) {
    logger_->LogError(L"Verify: neither <xades:SigningCertificate> nor <xades:SigningCertificateV2> found");
    ThrowXmlException(313,
                      L"Verify: neither <xades:SigningCertificate> nor <xades:SigningCertificateV2> found");
  }
  // The two forms are not alternatives: when both are present, both must name the certificate.
  if (hasV1 && !SigningCertificate.Verify(certificate)) ThrowXmlException(318, nullptr);
  if (hasV2 && !SigningCertificateV2.Verify(certificate)) ThrowXmlException(318, nullptr);
  // A null requestedForm skips the policy test, as does any form other than 3. The test asks for
  // the presence of the policy, not for its content.
  if (requestedForm != nullptr && *requestedForm == 3 && SignaturePolicyIdentifier.IsNull())
    ThrowXmlException(319, nullptr);
}

}  // namespace QORCryptXmlLib
