#include "QORCryptXML/src/xml/Signature.h"

#include <xmlsec/xmltree.h>

#include "QORCryptXML/src/xml/SignatureDSig.h"
#include "QORCryptXML/src/xml/SignatureXades.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlLogging.h"
#include "QORCryptXML/src/xml/XmlParser.h"

namespace QORCryptXmlLib {
namespace {

// Depth 2 reaches ds:Signature/ds:Object/QualifyingProperties; depth 5 the children of
// SignedSignatureProperties and UnsignedSignatureProperties.
constexpr int kQualifyingPropertiesDepth = 2;
constexpr int kPropertyDepth = 5;

bool Has(const CXmlNode& element, const char* name, const char* ns, int depth) {
  CXmlNode found;
  return element.FindInSubtree(found, name, ns, depth);
}

}  // namespace

Signature::Signature(xmlNodePtr node) { Attach(node); }

Signature::~Signature() = default;

std::unique_ptr<Signature> Signature::Create(xmlNodePtr node, int mode) {
  if (!CreateDSigParser().IsNode(node, "Signature", true)) return nullptr;
  // The constructors parse (and schema-validate) the element.
  const int profile = GetSignatureProfile(CXmlNode(node), mode);
  if (profile == kProfileDSig) return std::make_unique<SignatureDSig>(node);
  // All XAdES forms from 2 up share one class; what remains for the last line is kProfileUnknown
  // (0).
  if (profile >= kProfileXadesBasic) return std::make_unique<SignatureXades>(node);
  return std::make_unique<SignatureUnsupported>(node);
}

SignatureUnsupported::SignatureUnsupported(xmlNodePtr node)
    : Signature(node), logger_(MakeXmlLogger(L"SignatureUnsupported")) {}

// The logger is held by a unique_ptr and cannot be copied, so each copy makes its own.
SignatureUnsupported::SignatureUnsupported(const SignatureUnsupported& other)
    : Signature(other), logger_(MakeXmlLogger(L"SignatureUnsupported")) {}

SignatureUnsupported::~SignatureUnsupported() = default;

std::unique_ptr<Signature> SignatureUnsupported::Clone() const {
  return std::make_unique<SignatureUnsupported>(*this);
}

void SignatureUnsupported::ValidateSchema(xmlNodePtr) { ThrowXmlException(273, nullptr); }

void SignatureUnsupported::VerifyWithValidationData(VerifierXml&, QORCrypt2Lib::ValidationDataStore*) {
  ThrowXmlException(273, nullptr);
}

void SignatureUnsupported::Verify(VerifierXml&) { ThrowXmlException(273, nullptr); }

// The tests run from required properties to optional ones, and the highest form found wins.
// SigningTime, SigningCertificateV2 and SignatureTimeStamp give 4; adding RevocationValues gives
// 5; adding ArchiveTimeStamp as well gives 6, because that test comes first. Without a
// SignatureTimeStamp the result stays 2, whatever else is present.
int GetSignatureProfile(const CXmlNode& element, int mode) {
  xmlNodePtr node = element.GetNode();
  if (node == nullptr || xmlSecCheckNodeName(node, BAD_CAST "Signature", BAD_CAST kDSigNamespace) == 0) {
    return kProfileUnknown;
  }
  if (!Has(element, "QualifyingProperties", kXades132Namespace, kQualifyingPropertiesDepth))
    return kProfileDSig;
  auto has = [&](const char* name, const char* ns) { return Has(element, name, ns, kPropertyDepth); };
  // Once QualifyingProperties exists, a missing required property makes the form unknown; it does
  // not fall back to plain XML-DSig.
  if (!has("SigningTime", kXades132Namespace)) return kProfileUnknown;
  if (mode == 1 && !has("DataObjectFormat", kXades132Namespace)) return kProfileUnknown;
  if (!has("SigningCertificate", kXades132Namespace) && !has("SigningCertificateV2", kXades132Namespace)) {
    return kProfileUnknown;
  }
  if (!has("SignatureTimeStamp", kXades132Namespace)) return kProfileXadesBasic;
  if (has("ArchiveTimeStamp", kXades132Namespace) || has("ArchiveTimeStamp", kXades141Namespace)) {
    return kProfileXadesArchive;
  }
  if (has("CertificateValues", kXades132Namespace) || has("RevocationValues", kXades132Namespace) ||
      has("AttrAuthoritiesCertValues", kXades132Namespace) ||
      has("AttributeRevocationValues", kXades132Namespace) ||
      has("TimeStampValidationData", kXades141Namespace)) {
    return kProfileXadesValidationValues;
  }
  return kProfileXadesT;
}

// Null gives false. So does a call made while a base class constructor is still running, since the
// object is not yet a SignatureXades then.
bool IsSignatureXades(const Signature* signature) {
  return dynamic_cast<const SignatureXades*>(signature) != nullptr;
}

}  // namespace QORCryptXmlLib
