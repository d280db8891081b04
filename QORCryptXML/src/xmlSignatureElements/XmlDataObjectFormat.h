#pragma once

#include <libxml/tree.h>

#include <memory>
#include <vector>

#include "QORCryptXML/src/xml/CXmlNode.h"
#include "QORCryptXML/src/xml/XmlParser.h"

class CallbackLogger;

namespace QORCryptXmlLib {

// XAdES ObjectIdentifier: an identifier with an optional description and documentation
// references.
class XmlObjectIdentifier : public CXmlNode {
 public:
  XmlObjectIdentifier();
  XmlObjectIdentifier(CXmlString identifier, CXmlString description, CXmlString documentationReference);
  XmlObjectIdentifier(const XmlObjectIdentifier& other);
  XmlObjectIdentifier& operator=(const XmlObjectIdentifier& other);
  ~XmlObjectIdentifier() override;

  bool IsEmpty() const;
  void Clear();
  // Identifier first (313 when missing), then an optional Description, then only
  // DocumentationReferences elements (315 for any other), each kept as its joined text.
  void Parse(xmlNodePtr node, XmlParser parser);
  // Writes ObjectIdentifier under parent with every documentation reference; null when
  // the engine cannot add it.
  xmlNodePtr Add(xmlNodePtr parent) const;

  CXmlString Identifier;
  CXmlString Description;
  std::vector<CXmlString> DocumentationReferences;
};

// XAdES DataObjectFormat: how the data of one ds:Reference is to be read.
class XmlDataObjectFormat : public CXmlNode {
 public:
  // Flag bits of the signer's property flags that select the written parts.
  static constexpr int kFlagDescription = 0x100;
  static constexpr int kFlagObjectIdentifier = 0x200;
  static constexpr int kFlagMimeType = 0x400;
  static constexpr int kFlagEncoding = 0x800;

  XmlDataObjectFormat();
  XmlDataObjectFormat(const XmlDataObjectFormat& other);
  XmlDataObjectFormat& operator=(const XmlDataObjectFormat& other);
  ~XmlDataObjectFormat() override;

  // ObjectReference does not count.
  bool IsEmpty() const;
  // Empties every part but ObjectReference.
  void Clear();
  void Parse(xmlNodePtr node, XmlParser parser);
  // Writes one DataObjectFormat for the reference Id under SignedDataObjectProperties.
  void Add(xmlNodePtr signedDataObjectProperties, const CXmlString& referenceId, const int& xadesFlags) const;

  CXmlString Description;
  XmlObjectIdentifier ObjectIdentifier;
  CXmlString MimeType;
  CXmlString Encoding;
  CXmlString ObjectReference;

 private:
  std::unique_ptr<CallbackLogger> logger_;
};

}  // namespace QORCryptXmlLib
