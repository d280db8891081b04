#pragma once

#include <libxml/tree.h>

#include <utility>
#include <vector>

#include "QORCryptXML/src/xml/CXmlString.h"

namespace QORCryptXmlLib {

// A node of a document owned elsewhere, with its Id text. Base of every XML element class.
class CXmlNode {
 public:
  // Namespace pairs (prefix, URI) an XPath expression may use.
  using NamespaceList = std::vector<std::pair<CXmlString, CXmlString>>;

  CXmlNode();
  explicit CXmlNode(xmlNodePtr node);
  CXmlNode(const CXmlNode& other) = default;
  CXmlNode& operator=(const CXmlNode& other);
  virtual ~CXmlNode();

  // Takes the node and reads its "Id" attribute (null when absent); without a node the
  // Id keeps its text.
  void Attach(xmlNodePtr node);
  void Detach();
  void SetId(const CXmlString& id, bool writeAttribute);
  xmlAttrPtr SetAttribute(const char* name, const char* value);
  // Declares a namespace on the node; none when the prefix is declared here already.
  xmlNsPtr NewNs(const char* uri, const char* prefix);

  bool IsNull() const { return node_ == nullptr; }
  xmlNodePtr GetNode() const { return node_; }
  const CXmlString& GetId() const { return id_; }
  CXmlString GetContent() const;

  // The first child element with the local name and namespace (an empty namespace wants
  // an element without one); the result's node is set when found.
  bool FindChildElement(CXmlNode& result, const char* localName, const char* namespaceUri) const;
  // Pre-order search over the node, its following siblings and their subtrees down to
  // depth levels (-1: no limit).
  bool FindDescendant(CXmlNode& result, const char* localName, const char* namespaceUri, int depth) const;
  // The same search over the node's own subtree only (its following siblings are not
  // visited).
  bool FindInSubtree(CXmlNode& result, const char* localName, const char* namespaceUri, int depth) const;
  // Nodes of a node-set result, in order; other result types give an empty list.
  // XmlException 314 when no context can be made or the expression does not evaluate.
  std::vector<CXmlNode> EvaluateXPath(const char* expression, const NamespaceList& namespaces) const;

 protected:
  xmlNodePtr node_ = nullptr;
  CXmlString id_;

 private:
  bool Search(CXmlNode& result, const char* localName, const char* namespaceUri, int depth,
              bool followingSiblings) const;
};

// The name test of the searches: an element with the local name, and either no
// namespace (for an empty URI) or that namespace.
bool MatchesElementName(const xmlNode* node, const char* localName, const char* namespaceUri);

}  // namespace QORCryptXmlLib
