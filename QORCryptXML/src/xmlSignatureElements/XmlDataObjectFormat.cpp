/*
 * Holds a XAdES DataObjectFormat with its ObjectIdentifier, reads both from a signature and writes
 * them into a template. XmlDataObjectFormat::Parse moves a cursor over the child elements and
 * hands the identifier to XmlObjectIdentifier::Parse with the same parser. For writing, MakeRecord
 * lends the strings to a fixed-size record for the template builder, and AddRemainingReferences
 * then adds the documentation references that did not fit. That order matters, because the
 * remainder goes into the element the builder has just made.
 */
#include "QORCryptXML/src/xmlSignatureElements/XmlDataObjectFormat.h"

#include <xmlsec/xmltree.h>

#include <algorithm>

#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlLibrary.h"
#include "QORCryptXML/src/xml/XmlLogging.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlEngineContext.h"
#include "xmlsecext/mrv_templates.h"

namespace QORCryptXmlLib {
namespace {

const xmlChar* TextOrEmpty(const CXmlString& text) {
  return text.Get() != nullptr ? text.Get() : BAD_CAST "";
}

// The builder's record carries at most ten documentation references.
mrvXmlSecXadesObjectIdentifierData MakeRecord(const XmlObjectIdentifier& identifier) {
  // The record only points into the identifier's strings, so the identifier must outlive it and
  // stay unchanged while it is in use.
  mrvXmlSecXadesObjectIdentifierData data{};
  data.identifier = TextOrEmpty(identifier.Identifier);
  data.description = identifier.Description.IsEmpty() ? nullptr : identifier.Description.Get();
  // With twelve references the count is 10, and the entries at index 10 and 11 are left to
  // AddRemainingReferences.
  const std::size_t count =
      std::min<std::size_t>(identifier.DocumentationReferences.size(), MRV_XADES_DOCUMENTATION_REFERENCES);
  for (std::size_t i = 0; i < count; ++i)
    data.documentationReferences[i] = TextOrEmpty(identifier.DocumentationReferences[i]);
  data.documentationReferenceCount = static_cast<int>(count);
  return data;
}

// Looks at direct children only and compares the local name without its namespace. A null node
// gives null, so calls can be chained.
xmlNodePtr FindChild(xmlNodePtr node, const char* localName) {
  for (xmlNodePtr child = node != nullptr ? node->children : nullptr; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE && xmlStrcmp(child->name, BAD_CAST localName) == 0) return child;
  }
  return nullptr;
}

// Writes the references past the record's ten into the written ObjectIdentifier.
bool AddRemainingReferences(xmlNodePtr objectIdentifier, const XmlObjectIdentifier& identifier) {
  if (identifier.DocumentationReferences.size() <= MRV_XADES_DOCUMENTATION_REFERENCES) return true;
  xmlNodePtr references = FindChild(objectIdentifier, "DocumentationReferences");
  if (references == nullptr) return false;
  // The added children take the namespace of their container, so they match the ones the builder
  // wrote.
  const xmlChar* href = references->ns != nullptr ? references->ns->href : nullptr;
  for (std::size_t i = MRV_XADES_DOCUMENTATION_REFERENCES; i < identifier.DocumentationReferences.size();
       ++i) {
    // A failure here returns false with the references added so far still in the tree.
    xmlNodePtr child = xmlSecAddChild(references, BAD_CAST "DocumentationReference", href);
    if (child == nullptr ||
        mrvXmlSecSetContent(child, TextOrEmpty(identifier.DocumentationReferences[i])) != 0)
      return false;
  }
  return true;
}

}  // namespace

XmlObjectIdentifier::XmlObjectIdentifier() : Identifier(""), Description("") {}

XmlObjectIdentifier::XmlObjectIdentifier(CXmlString identifier, CXmlString description,
                                         CXmlString documentationReference)
    : Identifier(std::move(identifier)), Description(std::move(description)) {
  // An empty reference is not stored, because IsEmpty counts entries, not their text.
  if (!documentationReference.IsEmpty()) DocumentationReferences.push_back(documentationReference);
}

XmlObjectIdentifier::XmlObjectIdentifier(const XmlObjectIdentifier& other) = default;

XmlObjectIdentifier& XmlObjectIdentifier::operator=(const XmlObjectIdentifier& other) {
  if (this != &other) {
    CXmlNode::operator=(other);
    Identifier = other.Identifier;
    Description = other.Description;
    DocumentationReferences = other.DocumentationReferences;
  }
  return *this;
}

XmlObjectIdentifier::~XmlObjectIdentifier() = default;

bool XmlObjectIdentifier::IsEmpty() const {
  return Identifier.IsEmpty() && Description.IsEmpty() && DocumentationReferences.empty();
}

// Touches the content only; the node set by Attach stays.
void XmlObjectIdentifier::Clear() {
  Identifier = CXmlString("");
  Description = CXmlString("");
  DocumentationReferences.clear();
}

void XmlObjectIdentifier::Parse(xmlNodePtr node, XmlParser parser) {
  if (node == nullptr) ThrowXmlException(314, L"node = NULL");
  Clear();
  Attach(node);
  xmlNodePtr cursor = parser.GetFirstChild(node, true);
  // IsNode is false for null, so an element without children also ends in 313.
  if (!parser.IsNode(cursor, "Identifier", true)) ThrowXmlException(313, L"Element Identifier is missing.");
  Identifier = parser.GetNodeContent(cursor);
  cursor = parser.GetNextSibling(cursor, true);
  if (parser.IsNode(cursor, "Description", true)) {
    Description = parser.GetNodeContent(cursor);
    cursor = parser.GetNextSibling(cursor, true);
  }
  // Each turn adds one entry for a whole DocumentationReferences element: children "a" and "b"
  // with no whitespace between them give the single entry "ab".
  for (; cursor != nullptr; cursor = parser.GetNextSibling(cursor, true)) {
    if (!parser.IsNode(cursor, "DocumentationReferences", true)) ThrowXmlException(315, L"Unknown element.");
    DocumentationReferences.push_back(parser.GetNodeContent(cursor));
  }
}

xmlNodePtr XmlObjectIdentifier::Add(xmlNodePtr parent) const {
  const mrvXmlSecXadesObjectIdentifierData data = MakeRecord(*this);
  EngineCallScope scope;
  xmlNodePtr node = mrvXmlSecTmplAddObjectIdentifier(parent, &data);
  // Null can also mean that the element was added but its references past the tenth were not.
  if (node == nullptr || !AddRemainingReferences(node, *this)) return nullptr;
  return node;
}

XmlDataObjectFormat::XmlDataObjectFormat()
    : Description(""),
      MimeType(""),
      Encoding(""),
      ObjectReference(""),
      logger_(MakeXmlLogger(L"XmlDataObjectFormat")) {}

XmlDataObjectFormat::XmlDataObjectFormat(const XmlDataObjectFormat& other)
    : CXmlNode(other),
      Description(other.Description),
      ObjectIdentifier(other.ObjectIdentifier),
      MimeType(other.MimeType),
      Encoding(other.Encoding),
      ObjectReference(other.ObjectReference),
      logger_(MakeXmlLogger(L"XmlDataObjectFormat")) {}

// The base part is assigned as well, while the logger stays with its object.
XmlDataObjectFormat& XmlDataObjectFormat::operator=(const XmlDataObjectFormat& other) {
  if (this != &other) {
    CXmlNode::operator=(other);
    Description = other.Description;
    ObjectIdentifier = other.ObjectIdentifier;
    MimeType = other.MimeType;
    Encoding = other.Encoding;
    ObjectReference = other.ObjectReference;
  }
  return *this;
}

XmlDataObjectFormat::~XmlDataObjectFormat() = default;

// Add uses this to decide whether there is anything to write, so a format holding just an
// ObjectReference is skipped.
bool XmlDataObjectFormat::IsEmpty() const {
  return Description.IsEmpty() && ObjectIdentifier.IsEmpty() && MimeType.IsEmpty() && Encoding.IsEmpty();
}

void XmlDataObjectFormat::Clear() {
  Description = CXmlString("");
  ObjectIdentifier.Clear();
  MimeType = CXmlString("");
  Encoding = CXmlString("");
}

void XmlDataObjectFormat::Parse(xmlNodePtr node, XmlParser parser) {
  if (node == nullptr) ThrowXmlException(314, L"node = NULL");
  Clear();
  Attach(node);
  // Clear does not reset ObjectReference; this assignment replaces the old value, even with an
  // empty one before the throw.
  ObjectReference = parser.GetAttribute(node, "ObjectReference");
  if (ObjectReference.IsEmpty())
    ThrowXmlException(200, L"Nepovedlo se ziskat obsah atributu ObjectReference");

  // The cursor moves on only after a match, so the parts are expected in the order Description,
  // ObjectIdentifier, MimeType, Encoding, and any may be absent. Nothing is thrown for an element
  // out of place: with MimeType before Description, MimeType is read and Description stays empty.
  xmlNodePtr cursor = parser.GetFirstChild(node, true);
  if (parser.IsNode(cursor, "Description", true)) {
    Description = parser.GetNodeContent(cursor);
    cursor = parser.GetNextSibling(cursor, true);
  }
  if (parser.IsNode(cursor, "ObjectIdentifier", true)) {
    // Exceptions 313 and 315 for a malformed identifier pass through to the caller, with
    // Description already filled.
    ObjectIdentifier.Parse(cursor, parser);
    cursor = parser.GetNextSibling(cursor, true);
  }
  if (parser.IsNode(cursor, "MimeType", true)) {
    MimeType = parser.GetNodeContent(cursor);
    cursor = parser.GetNextSibling(cursor, true);
  }
  if (parser.IsNode(cursor, "Encoding", true)) Encoding = parser.GetNodeContent(cursor);
}

void XmlDataObjectFormat::Add(xmlNodePtr signedDataObjectProperties, const CXmlString& referenceId,
                              const int& xadesFlags) const {
  if (IsEmpty()) return;
  // MimeType is required whenever any part is set, even if xadesFlags does not select it: a format
  // with just a Description throws here.
  if (MimeType.IsEmpty()) ThrowXmlException(278, L"DataObjectFormat - Element MimeType is empty");
  if (referenceId.IsEmpty()) ThrowXmlException(278, L"DataObjectFormat - Attribute ObjectReference is empty");
  // The written reference comes from referenceId, not from the ObjectReference member that Parse
  // fills. PrependHash works on this copy because the argument is const.
  CXmlString objectReference(referenceId);
  objectReference.PrependHash();

  const bool withIdentifier = (xadesFlags & kFlagObjectIdentifier) != 0;
  // Built even when it is not selected, so that its address stays valid for the lambda below.
  const mrvXmlSecXadesObjectIdentifierData record = MakeRecord(ObjectIdentifier);
  AddTemplateElement(
      [&]() -> xmlNodePtr {
        // Null marks a part the flags leave out, and empty text a selected Description or Encoding
        // without a value. Flags 0x500 are 0x100 and 0x400: Description and MimeType are passed,
        // the identifier and Encoding are null.
        xmlNodePtr node = mrvXmlSecTmplSignedPropAddDataObjFormat(
            signedDataObjectProperties, objectReference.Get(),
            (xadesFlags & kFlagDescription) != 0 ? TextOrEmpty(Description) : nullptr,
            withIdentifier ? &record : nullptr, (xadesFlags & kFlagMimeType) != 0 ? MimeType.Get() : nullptr,
            (xadesFlags & kFlagEncoding) != 0 ? TextOrEmpty(Encoding) : nullptr);
        // If the builder wrote no ObjectIdentifier, FindChild gives null, which counts as a
        // failure only when there are more than ten references.
        if (node != nullptr && withIdentifier &&
            !AddRemainingReferences(FindChild(node, "ObjectIdentifier"), ObjectIdentifier))
          return nullptr;
        return node;
      },
      *logger_, L"Nepovedlo se přidat element DataObjectFormat",
      L"Nepovedlo se přidat element DataObjectFormat");
}

}  // namespace QORCryptXmlLib
