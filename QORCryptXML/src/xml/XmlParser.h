#pragma once

#include <libxml/tree.h>

#include <memory>
#include <vector>

#include "QORCryptXML/src/xml/CXmlString.h"

class CallbackLogger;

namespace QORCryptXmlLib {

constexpr const char* kDSigNamespace = "http://www.w3.org/2000/09/xmldsig#";
constexpr const char* kXades132Namespace = "http://uri.etsi.org/01903/v1.3.2#";
constexpr const char* kXades141Namespace = "http://uri.etsi.org/01903/v1.4.1#";

// The namespaces with which the element classes recognise the elements of a signature.
class XmlParser {
 public:
  XmlParser();
  XmlParser(const XmlParser& other);
  XmlParser& operator=(const XmlParser& other);
  ~XmlParser();

  void AddNamespace(const CXmlString& uri);
  // With useNamespaces: the local name and one of the listed namespaces (an element
  // without prefix takes the default namespace in scope); without: the local name only.
  bool IsNode(const xmlNode* node, const char* localName, bool useNamespaces) const;
  xmlNodePtr GetFirstChild(const xmlNode* node, bool elementsOnly) const;
  xmlNodePtr GetNextSibling(const xmlNode* node, bool elementsOnly) const;
  CXmlString GetNodeContent(const xmlNode* node) const;
  CXmlString GetAttribute(const xmlNode* node, const char* name) const;

  const std::vector<CXmlString>& GetNamespaces() const { return namespaces_; }

 private:
  std::vector<CXmlString> namespaces_;
  std::unique_ptr<CallbackLogger> logger_;
};

XmlParser CreateDSigParser();
XmlParser CreateXadesParser();

}  // namespace QORCryptXmlLib
