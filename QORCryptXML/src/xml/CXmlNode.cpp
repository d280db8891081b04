/*
 * Wraps a pointer to a libxml2 node and offers attribute access, element searches and XPath
 * evaluation on it. The node is borrowed: its document must outlive the wrapper, and nothing here
 * frees it. The searches share MatchesElementName as their name test; the two deep ones are the
 * same walk in Search, differing only in whether siblings of the start node count. Found nodes
 * come back as plain wrappers whose Id text is empty until Attach reads it.
 */
#include "QORCryptXML/src/xml/CXmlNode.h"

#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlLibrary.h"
#include "QORCryptXML/src/xml/XmlOwners.h"

namespace QORCryptXmlLib {
namespace {

bool IsEmptyText(const char* text) { return text == nullptr || text[0] == '\0'; }

// Entity references are not entered: their children belong to the entity declaration.
bool Enterable(const xmlNode* node) {
  return node->children != nullptr && (node->type == XML_ELEMENT_NODE || node->type == XML_DOCUMENT_NODE);
}

}  // namespace

// Compares the namespace URI, not the prefix: an element written as p:Item with p bound to "urn:x"
// matches "Item" with "urn:x". An empty localName matches nothing.
bool MatchesElementName(const xmlNode* node, const char* localName, const char* namespaceUri) {
  if (node == nullptr || node->type != XML_ELEMENT_NODE || IsEmptyText(localName)) return false;
  if (xmlStrcmp(node->name, BAD_CAST localName) != 0) return false;
  if (IsEmptyText(namespaceUri)) return node->ns == nullptr;
  return node->ns != nullptr && xmlStrcmp(node->ns->href, BAD_CAST namespaceUri) == 0;
}

CXmlNode::CXmlNode() : id_("") {}

// Does not read the "Id" attribute; only Attach does that.
CXmlNode::CXmlNode(xmlNodePtr node) : node_(node), id_("") {}

CXmlNode& CXmlNode::operator=(const CXmlNode& other) {
  if (this != &other) {
    node_ = other.node_;
    id_ = other.id_;
  }
  return *this;
}

CXmlNode::~CXmlNode() { node_ = nullptr; }

void CXmlNode::Attach(xmlNodePtr node) {
  node_ = node;
  // xmlGetProp returns an allocated string, so Adopt takes it over without another copy.
  if (node != nullptr) id_ = CXmlString::Adopt(xmlGetProp(node, BAD_CAST "Id"));
}

void CXmlNode::Detach() {
  node_ = nullptr;
  id_ = CXmlString("");
}

void CXmlNode::SetId(const CXmlString& id, bool writeAttribute) {
  id_ = id;
  if (writeAttribute && node_ != nullptr) xmlSetProp(node_, BAD_CAST "Id", id_.Get());
}

xmlAttrPtr CXmlNode::SetAttribute(const char* name, const char* value) {
  if (node_ == nullptr) return nullptr;
  return xmlSetProp(node_, BAD_CAST name, BAD_CAST value);
}

// Only declares the namespace; the node itself is not moved into it.
xmlNsPtr CXmlNode::NewNs(const char* uri, const char* prefix) {
  if (node_ == nullptr) return nullptr;
  return xmlNewNs(node_, BAD_CAST uri, BAD_CAST prefix);
}

CXmlString CXmlNode::GetContent() const {
  if (node_ == nullptr) return CXmlString();
  return CXmlString::Adopt(xmlNodeGetContent(node_));
}

bool CXmlNode::FindChildElement(CXmlNode& result, const char* localName, const char* namespaceUri) const {
  if (node_ == nullptr || IsEmptyText(localName)) return false;
  for (xmlNodePtr child = node_->children; child != nullptr; child = child->next) {
    if (MatchesElementName(child, localName, namespaceUri)) {
      // The result is touched only on a match, and its former Id text is replaced by the empty one
      // of the new wrapper.
      result = CXmlNode(child);
      return true;
    }
  }
  return false;
}

bool CXmlNode::FindDescendant(CXmlNode& result, const char* localName, const char* namespaceUri,
                              int depth) const {
  return Search(result, localName, namespaceUri, depth, true);
}

bool CXmlNode::FindInSubtree(CXmlNode& result, const char* localName, const char* namespaceUri,
                             int depth) const {
  return Search(result, localName, namespaceUri, depth, false);
}

// Iterative pre-order walk: level 0 holds the start node (and its following siblings
// when asked for), children are entered while level < depth.
bool CXmlNode::Search(CXmlNode& result, const char* localName, const char* namespaceUri, int depth,
                      bool followingSiblings) const {
  if (IsEmptyText(localName)) return false;
  xmlNodePtr current = node_;
  int level = 0;
  while (current != nullptr) {
    if (MatchesElementName(current, localName, namespaceUri)) {
      result = CXmlNode(current);
      return true;
    }
    // Depth 0 tests only level 0, depth 1 also the children, and a negative depth has no limit.
    if (Enterable(current) && (depth < 0 || level < depth)) {
      current = current->children;
      ++level;
      continue;
    }
    // Looks for the next node once a subtree is done, climbing until a sibling turns up. If A
    // holds B, B holds C, and D follows A, the order is A, B, C, then up two levels to A and on to
    // D.
    while (current != nullptr) {
      // Has to come before the sibling test, or a subtree search would run on into the siblings of
      // its start node.
      if (level == 0 && !followingSiblings) {
        current = nullptr;
      } else if (current->next != nullptr) {
        current = current->next;
        break;
      } else if (level == 0) {
        current = nullptr;
      } else {
        // The parent is the node the walk came down from, because Enterable admits only elements
        // and documents. This keeps level in step with the climb.
        current = current->parent;
        --level;
      }
    }
  }
  return false;
}

std::vector<CXmlNode> CXmlNode::EvaluateXPath(const char* expression, const NamespaceList& namespaces) const {
  EngineCallScope scope;
  XmlXPathContextPtr context(xmlXPathNewContext(node_ != nullptr ? node_->doc : nullptr));
  if (!context) ThrowXmlException(314, L"Failed to create an XPath context");
  // Prefixes must be registered before the evaluation; an expression with an unknown prefix fails
  // and ends in the exception below.
  for (const auto& [prefix, uri] : namespaces) xmlXPathRegisterNs(context.get(), prefix.Get(), uri.Get());
  // Relative paths start at this node, while a path beginning with "/" starts at the document.
  context->node = node_;
  XmlXPathObjectPtr object(xmlXPathEvalExpression(BAD_CAST expression, context.get()));
  if (!object) ThrowXmlException(314, L"Failed to evaluate XPath");

  std::vector<CXmlNode> nodes;
  if (object->type == XPATH_NODESET && object->nodesetval != nullptr) {
    for (int i = 0; i < object->nodesetval->nodeNr; ++i) nodes.emplace_back(object->nodesetval->nodeTab[i]);
  }
  return nodes;
}

}  // namespace QORCryptXmlLib
