/*
 * Reads the XAdES QualifyingProperties tree from the top down and hands each recognised child to
 * the member that parses it. The parsers move a cursor through the children in schema order and
 * advance it only past a child they have consumed, so an absent optional element does not hide the
 * next one. A null node throws 314 before the object is changed.
 */
#include "QORCryptXML/src/xmlSignatureElements/XmlQualifyingProperties.h"

#include "QORCryptXML/src/xml/XmlException.h"

namespace QORCryptXmlLib {

XmlSignedProperties& XmlSignedProperties::operator=(const XmlSignedProperties& other) {
  if (this != &other) {
    CXmlNode::operator=(other);
    SignedSignatureProperties = other.SignedSignatureProperties;
    SignedDataObjectProperties = other.SignedDataObjectProperties;
  }
  return *this;
}

XmlSignedProperties::~XmlSignedProperties() = default;

void XmlSignedProperties::Clear() {
  SignedSignatureProperties.Clear();
  SignedDataObjectProperties.Clear();
}

void XmlSignedProperties::Parse(xmlNodePtr node, XmlParser parser) {
  if (node == nullptr) ThrowXmlException(314, L"node = NULL");
  // Both children are optional, so without this a second Parse could keep values from the earlier
  // node.
  Clear();
  Attach(node);
  xmlNodePtr cursor = parser.GetFirstChild(node, true);
  if (cursor != nullptr && parser.IsNode(cursor, "SignedSignatureProperties", true)) {
    SignedSignatureProperties.Parse(cursor, parser);
    cursor = parser.GetNextSibling(cursor, true);
  }
  // The cursor still stands on the first child when SignedSignatureProperties was absent, so this
  // test covers both the first and the second position.
  if (cursor != nullptr && parser.IsNode(cursor, "SignedDataObjectProperties", true))
    SignedDataObjectProperties.Parse(cursor, parser);
}

XmlUnsignedProperties& XmlUnsignedProperties::operator=(const XmlUnsignedProperties& other) {
  if (this != &other) {
    CXmlNode::operator=(other);
    UnsignedSignatureProperties = other.UnsignedSignatureProperties;
  }
  return *this;
}

XmlUnsignedProperties::~XmlUnsignedProperties() = default;

void XmlUnsignedProperties::Clear() { UnsignedSignatureProperties.Clear(); }

// Does not clear by itself; XmlQualifyingProperties::Parse clears this member before it gets here.
void XmlUnsignedProperties::Parse(xmlNodePtr node, XmlParser parser) {
  if (node == nullptr) ThrowXmlException(314, L"node = NULL");
  Attach(node);
  xmlNodePtr cursor = parser.GetFirstChild(node, true);
  if (cursor != nullptr && parser.IsNode(cursor, "UnsignedSignatureProperties", true))
    UnsignedSignatureProperties.Parse(cursor, parser);
}

XmlQualifyingProperties& XmlQualifyingProperties::operator=(const XmlQualifyingProperties& other) {
  if (this != &other) {
    CXmlNode::operator=(other);
    Target = other.Target;
    SignedProperties = other.SignedProperties;
    UnsignedProperties = other.UnsignedProperties;
  }
  return *this;
}

XmlQualifyingProperties::~XmlQualifyingProperties() = default;

// Target is left as it is; Parse overwrites it in each run, whether or not the attribute exists.
void XmlQualifyingProperties::Clear() {
  SignedProperties.Clear();
  UnsignedProperties.Clear();
}

void XmlQualifyingProperties::Parse(xmlNodePtr node, XmlParser parser) {
  if (node == nullptr) ThrowXmlException(314, L"node = NULL");
  Clear();
  Attach(node);
  Target = parser.GetAttribute(node, "Target");
  xmlNodePtr cursor = parser.GetFirstChild(node, true);
  if (cursor != nullptr && parser.IsNode(cursor, "SignedProperties", true)) {
    SignedProperties.Parse(cursor, parser);
    cursor = parser.GetNextSibling(cursor, true);
  }
  // Reached with the first child when that was not SignedProperties, otherwise with its next
  // sibling, so UnsignedProperties is found in either place.
  if (cursor != nullptr && parser.IsNode(cursor, "UnsignedProperties", true))
    UnsignedProperties.Parse(cursor, parser);
}

}  // namespace QORCryptXmlLib
