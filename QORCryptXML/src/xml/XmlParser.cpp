/*
 * Recognises and reads the nodes of a libxml2 tree for the element classes. A parser is first
 * given its namespaces, as the two Create functions do, and IsNode then matches against that list;
 * the navigation and content methods do not use it. Nodes are borrowed from the tree, while
 * returned strings own their text.
 */
#include "QORCryptXML/src/xml/XmlParser.h"

#include <xmlsec/xmltree.h>

#include <algorithm>

#include "QORCryptXML/src/xml/XmlLogging.h"
#include "foundation/qorstd/Convert.h"

namespace QORCryptXmlLib {
namespace {

// A node that is an element already is returned itself, so callers pass the first candidate, not
// its predecessor. Null comes back at the end of the sibling list.
xmlNodePtr SkipToElement(xmlNodePtr node, bool elementsOnly) {
  if (!elementsOnly) return node;
  while (node != nullptr && node->type != XML_ELEMENT_NODE) node = node->next;
  return node;
}

}  // namespace

XmlParser::XmlParser() : logger_(MakeXmlLogger(L"XmlParser")) {}

XmlParser::XmlParser(const XmlParser& other)
    : namespaces_(other.namespaces_), logger_(MakeXmlLogger(L"XmlParser")) {}

// The logger stays with its object; only the namespaces are taken over.
XmlParser& XmlParser::operator=(const XmlParser& other) {
  if (this != &other) namespaces_ = other.namespaces_;
  return *this;
}

XmlParser::~XmlParser() = default;

void XmlParser::AddNamespace(const CXmlString& uri) {
  if (std::find(namespaces_.begin(), namespaces_.end(), uri) == namespaces_.end()) {
    namespaces_.push_back(uri);
    return;
  }
  if (logger_->IsDebugEnabled()) {
    std::wstring wide = qorstd::ConvertToWide(uri.GetChars(), 0, "UTF-8");
    logger_->LogDebugF(L"AddNamespace: Namespace \"%ls\" is already in namespaces.", wide.c_str());
  }
}

bool XmlParser::IsNode(const xmlNode* node, const char* localName, bool useNamespaces) const {
  if (node == nullptr || localName == nullptr || localName[0] == '\0') return false;
  if (!useNamespaces) return xmlStrcmp(node->name, BAD_CAST localName) == 0;
  // One matching namespace is enough. With an empty list nothing matches, whatever the local name.
  for (const CXmlString& uri : namespaces_) {
    if (xmlSecCheckNodeName(const_cast<xmlNodePtr>(node), BAD_CAST localName, uri.Get()) != 0) return true;
  }
  return false;
}

xmlNodePtr XmlParser::GetFirstChild(const xmlNode* node, bool elementsOnly) const {
  if (node == nullptr) return nullptr;
  return SkipToElement(node->children, elementsOnly);
}

xmlNodePtr XmlParser::GetNextSibling(const xmlNode* node, bool elementsOnly) const {
  if (node == nullptr) return nullptr;
  return SkipToElement(node->next, elementsOnly);
}

CXmlString XmlParser::GetNodeContent(const xmlNode* node) const {
  if (node == nullptr) return CXmlString();
  // xmlNodeGetContent returns a newly allocated string that the caller must free, hence Adopt
  // instead of a copy.
  return CXmlString::Adopt(xmlNodeGetContent(node));
}

CXmlString XmlParser::GetAttribute(const xmlNode* node, const char* name) const {
  if (node == nullptr || name == nullptr) return CXmlString();
  // xmlGetProp ignores the namespace of the attribute and returns null when there is none.
  return CXmlString::Adopt(xmlGetProp(node, BAD_CAST name));
}

XmlParser CreateDSigParser() {
  XmlParser parser;
  parser.AddNamespace(CXmlString(kDSigNamespace));
  return parser;
}

XmlParser CreateXadesParser() {
  XmlParser parser;
  parser.AddNamespace(CXmlString(kXades132Namespace));
  parser.AddNamespace(CXmlString(kXades141Namespace));
  return parser;
}

}  // namespace QORCryptXmlLib
