/*
 * Reads the SignedInfo, SignatureValue, Manifest and SignatureProperties elements of an XML
 * signature into objects that callers can query. The parse methods reject a null node with 314 and
 * bind the object to its node through Attach; all but the signature value's then walk the element
 * children with the caller's parser. SignedInfo and Manifest hand their Reference children to
 * XmlReference and keep the results in a list. Algorithms and values stay plain text here, with no
 * decoding.
 */
#include "QORCryptXML/src/xmlSignatureElements/XmlSignedInfo.h"

#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlLogging.h"

namespace QORCryptXmlLib {

XmlSignedInfo::XmlSignedInfo()
    : canonicalizationMethod_(""), signatureMethod_(""), logger_(MakeXmlLogger(L"SignedInfo")) {}

// A unique_ptr cannot be copied, so the copy members are written by hand and the new object makes
// its own logger. A field added to the class must be added here and in operator=, which leaves the
// target's logger as it is.
XmlSignedInfo::XmlSignedInfo(const XmlSignedInfo& other)
    : CXmlNode(other),
      canonicalizationMethod_(other.canonicalizationMethod_),
      signatureMethod_(other.signatureMethod_),
      references_(other.references_),
      logger_(MakeXmlLogger(L"SignedInfo")) {}

XmlSignedInfo& XmlSignedInfo::operator=(const XmlSignedInfo& other) {
  if (this != &other) {
    CXmlNode::operator=(other);
    canonicalizationMethod_ = other.canonicalizationMethod_;
    signatureMethod_ = other.signatureMethod_;
    references_ = other.references_;
  }
  return *this;
}

XmlSignedInfo::~XmlSignedInfo() = default;

void XmlSignedInfo::Clear() {
  canonicalizationMethod_ = CXmlString("");
  signatureMethod_ = CXmlString("");
  references_.clear();
}

// CanonicalizationMethod must be the first element child and SignatureMethod the next, or 313 is
// thrown. Clear runs before Attach, so a parse that fails halfway leaves no method or reference
// from an earlier node.
void XmlSignedInfo::Parse(xmlNodePtr node, XmlParser parser) {
  if (logger_->IsDebugEnabled()) logger_->LogDebug(L"Parse");
  if (node == nullptr) ThrowXmlException(314, L"node = NULL");
  Clear();
  Attach(node);
  xmlNodePtr cursor = parser.GetFirstChild(node, true);
  if (cursor == nullptr) ThrowXmlException(313, L"SignedInfo element has no childrens.");
  if (!parser.IsNode(cursor, "CanonicalizationMethod", true))
    ThrowXmlException(313, L"Element CanonicalizationMethod is missing.");
  canonicalizationMethod_ = parser.GetAttribute(cursor, "Algorithm");
  cursor = parser.GetNextSibling(cursor, true);
  if (!parser.IsNode(cursor, "SignatureMethod", true))
    ThrowXmlException(313, L"Element SignatureMethod is missing.");
  signatureMethod_ = parser.GetAttribute(cursor, "Algorithm");
  for (cursor = parser.GetNextSibling(cursor, true); cursor != nullptr;
       cursor = parser.GetNextSibling(cursor, true)) {
    if (!parser.IsNode(cursor, "Reference", true)) continue;
    // A fresh object for each child keeps the values of one Reference out of the next. The push
    // comes after Parse, so a Reference that throws is not in the list.
    XmlReference reference;
    reference.Parse(cursor, parser);
    references_.push_back(reference);
  }
}

XmlSignatureValue::XmlSignatureValue() : value_(""), logger_(MakeXmlLogger(L"SignatureValue")) {}

XmlSignatureValue::XmlSignatureValue(const XmlSignatureValue& other)
    : CXmlNode(other), value_(other.value_), logger_(MakeXmlLogger(L"SignatureValue")) {}

XmlSignatureValue& XmlSignatureValue::operator=(const XmlSignatureValue& other) {
  if (this != &other) {
    CXmlNode::operator=(other);
    value_ = other.value_;
  }
  return *this;
}

XmlSignatureValue::~XmlSignatureValue() = default;

void XmlSignatureValue::ParseSignatureValue(xmlNodePtr node, XmlParser parser) {
  if (logger_->IsDebugEnabled()) logger_->LogDebug(L"ParseSignatureValue");
  if (node == nullptr) ThrowXmlException(314, L"node = NULL");
  value_ = CXmlString("");
  Attach(node);
  value_ = parser.GetNodeContent(node);
}

XmlManifest::XmlManifest() = default;
XmlManifest::~XmlManifest() = default;

void XmlManifest::Parse(xmlNodePtr node, XmlParser parser) {
  if (node == nullptr) ThrowXmlException(314, L"node = NULL");
  references_.clear();
  Attach(node);
  for (xmlNodePtr cursor = parser.GetFirstChild(node, true); cursor != nullptr;
       cursor = parser.GetNextSibling(cursor, true)) {
    if (!parser.IsNode(cursor, "Reference", true)) continue;
    XmlReference reference;
    reference.Parse(cursor, parser);
    references_.push_back(reference);
  }
  // Only Reference children count, so a Manifest holding nothing but other elements ends here too.
  if (references_.empty()) ThrowXmlException(101, L"Manifest neobsahuje zadne reference!");
}

CXmlString XmlManifest::GetFirstReferenceUri() const {
  if (references_.empty()) return CXmlString("");
  return references_.front().GetUri();
}

void XmlManifest::GenerateId() {
  CXmlString uri = GetFirstReferenceUri();
  if (uri.IsEmpty()) {
    id_ = CXmlString("Manifest-Object");
    return;
  }
  // uri is this method's own copy, so the stored reference keeps its "#". A first URI of "#data1"
  // gives the id "Manifest-data1".
  uri.StripHashPrefix();
  id_ = CXmlString("Manifest-");
  id_.Append(uri);
}

XmlSignatureProperties::~XmlSignatureProperties() = default;

// No Clear is needed, as no child is stored. Children are checked by name alone: another name
// throws 315, and an element without children passes.
void XmlSignatureProperties::Parse(xmlNodePtr node, XmlParser parser) {
  if (node == nullptr) ThrowXmlException(314, L"node = NULL");
  Attach(node);
  for (xmlNodePtr cursor = parser.GetFirstChild(node, true); cursor != nullptr;
       cursor = parser.GetNextSibling(cursor, true)) {
    if (!parser.IsNode(cursor, "SignatureProperty", true)) ThrowXmlException(315, L"Unknown element.");
  }
}

XmlProperties::~XmlProperties() = default;

}  // namespace QORCryptXmlLib
