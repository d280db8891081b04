#include "QORCryptXML/src/xmlSignatureElements/XmlUnsignedSignatureProperties.h"

#include <libxml/xmlstring.h>

#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlLogging.h"

namespace QORCryptXmlLib {
namespace {

// Parses node into a new element of type T appended to list.
template <typename T>
void Append(qorstd::QORVector<T>& list, xmlNodePtr node, const XmlParser& parser) {
  T element;
  element.Parse(node, parser);
  list.push_back(element);
}

bool InNamespace(const xmlNode* node, const char* uri) {
  return node->ns != nullptr && xmlStrEqual(node->ns->href, BAD_CAST uri);
}

}  // namespace

XmlUnsignedSignatureProperties::XmlUnsignedSignatureProperties()
    : logger_(MakeXmlLogger(L"XmlUnsignedSignatureProperties")) {
  Clear();
  logger_->LogDebug(L"XmlUnsignedSignatureProperties(): konstruktor");
}

XmlUnsignedSignatureProperties::XmlUnsignedSignatureProperties(const XmlUnsignedSignatureProperties& other)
    : CXmlNode(other), logger_(MakeXmlLogger(L"XmlUnsignedSignatureProperties")) {
  *this = other;
}

XmlUnsignedSignatureProperties& XmlUnsignedSignatureProperties::operator=(
    const XmlUnsignedSignatureProperties& other) {
  if (this == &other) return *this;
  CXmlNode::operator=(other);
  signatureTimeStamps_ = other.signatureTimeStamps_;
  sigAndRefsTimeStamps_ = other.sigAndRefsTimeStamps_;
  refsOnlyTimeStamps_ = other.refsOnlyTimeStamps_;
  archive132_ = other.archive132_;
  archive141_ = other.archive141_;
  completeCertificateRefs_ = other.completeCertificateRefs_;
  completeRevocationRefs_ = other.completeRevocationRefs_;
  certificateValues_ = other.certificateValues_;
  revocationValues_ = other.revocationValues_;
  counterSignatures_ = other.counterSignatures_;
  validationData_ = other.validationData_;
  renewedDigests_ = other.renewedDigests_;
  chosenIndex_ = other.chosenIndex_;
  return *this;
}

XmlUnsignedSignatureProperties::~XmlUnsignedSignatureProperties() {
  logger_->LogDebug(L"~XmlUnsignedSignatureProperties: destruktor");
}

void XmlUnsignedSignatureProperties::Clear() {
  signatureTimeStamps_.clear();
  sigAndRefsTimeStamps_.clear();
  refsOnlyTimeStamps_.clear();
  archive132_.clear();
  archive141_.clear();
  completeCertificateRefs_.clear();
  completeRevocationRefs_.clear();
  certificateValues_.clear();
  revocationValues_.clear();
  counterSignatures_.clear();
  validationData_.clear();
  renewedDigests_.clear();
  chosenIndex_ = -1;
}

void XmlUnsignedSignatureProperties::Parse(xmlNodePtr node, XmlParser parser) {
  if (node == nullptr) ThrowXmlException(314, L"node = NULL");
  Clear();
  Attach(node);
  for (xmlNodePtr child = parser.GetFirstChild(node, true); child != nullptr;
       child = parser.GetNextSibling(child, true)) {
    if (parser.IsNode(child, "CounterSignature", true)) {
      xmlNodePtr signature = parser.GetFirstChild(child, true);
      std::unique_ptr<Signature> created = signature == nullptr ? nullptr : Signature::Create(signature, 1);
      if (!created) ThrowXmlException(314, L"Nepodarilo se naparsovat countersignature");
      counterSignatures_.push_back(std::shared_ptr<Signature>(std::move(created)));
    } else if (parser.IsNode(child, "SignatureTimeStamp", true)) {
      Append(signatureTimeStamps_, child, parser);
    } else if (parser.IsNode(child, "CompleteCertificateRefs", true)) {
      Append(completeCertificateRefs_, child, parser);
    } else if (parser.IsNode(child, "CompleteRevocationRefs", true)) {
      Append(completeRevocationRefs_, child, parser);
    } else if (parser.IsNode(child, "SigAndRefsTimeStamp", true)) {
      Append(sigAndRefsTimeStamps_, child, parser);
    } else if (parser.IsNode(child, "RefsOnlyTimeStamp", true)) {
      Append(refsOnlyTimeStamps_, child, parser);
    } else if (parser.IsNode(child, "CertificateValues", true)) {
      Append(certificateValues_, child, parser);
    } else if (parser.IsNode(child, "RevocationValues", true)) {
      Append(revocationValues_, child, parser);
    } else if (parser.IsNode(child, "ArchiveTimeStamp", true)) {
      XmlXadesArchiveTimeStamp stamp;
      stamp.Parse(child, parser);
      if (InNamespace(child, kXades141Namespace)) {
        archive141_.push_back(stamp);
      } else if (InNamespace(child, kXades132Namespace)) {
        archive132_.push_back(stamp);
      } else {
        ThrowXmlException(314, L"ArchiveTimeStamp with invalid namespace.");
      }
    } else if (parser.IsNode(child, "RenewedDigests", true)) {
      Append(renewedDigests_, child, parser);
    } else if (parser.IsNode(child, "TimeStampValidationData", true)) {
      Append(validationData_, child, parser);
    }
  }
}

}  // namespace QORCryptXmlLib
