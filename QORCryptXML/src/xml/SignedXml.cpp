/*
 * Holds an XML document and finds the signatures in it. Counting, indexing and building signature
 * objects share one document-order walk that does not enter a signature once found, so they agree
 * on which signatures exist. The object list is built lazily and guarded by enumerated_, which
 * loading and signing reset so that the next demand walks the tree again.
 */
#include "QORCryptXML/src/xml/SignedXml.h"

#include "QORCryptXML/src/xml/Signer.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlLogging.h"
#include "QORCryptXML/src/xml/XmlParser.h"

namespace QORCryptXmlLib {
namespace {

// Document-order walk from the root element: take(node) is offered every element; a taken
// element's subtree is not entered. Iterative, so deep trees cannot exhaust the stack.
template <typename Take>
void WalkElements(xmlNodePtr root, Take take) {
  // Climbing back to the root's parent marks the end of the walk. Comments after the root element
  // are passed over too, but only elements are offered to take.
  xmlNodePtr stop = root->parent;
  xmlNodePtr current = root;
  while (current != nullptr) {
    bool taken = current->type == XML_ELEMENT_NODE && take(current);
    if (!taken && current->type == XML_ELEMENT_NODE && current->children != nullptr) {
      current = current->children;
      continue;
    }
    // With no next sibling the walk climbs until an ancestor has one; reaching stop ends it.
    while (current != nullptr && current->next == nullptr) {
      current = current->parent;
      if (current == stop) current = nullptr;
    }
    if (current != nullptr) current = current->next;
  }
}

}  // namespace

SignedXml::SignedXml() : logger_(MakeXmlLogger(L"SignedXml")) {}

SignedXml::~SignedXml() { Reset(); }

void SignedXml::Reset() {
  logger_->LogDebug(L"SignedXml::Reset");
  // The signature objects were built from nodes of the document, so they are dropped before Close.
  signatures_.clear();
  enumerated_ = false;
  Close();
}

void SignedXml::LoadXml(const CXmlString& text) {
  Reset();
  CXmlDocument::LoadXml(text);
}

void SignedXml::LoadData(const qorstd::QORByteArray& data) {
  Reset();
  CXmlDocument::LoadData(data);
}

CXmlNode SignedXml::GetRootNode() const { return CXmlNode(GetRootElement()); }

int SignedXml::GetSignatureCount() const {
  xmlNodePtr root = GetRootElement();
  if (root == nullptr) ThrowXmlException(314, L"GetImpl() == NULL");
  XmlParser parser = CreateDSigParser();
  int count = 0;
  WalkElements(root, [&](xmlNodePtr node) {
    if (!parser.IsNode(node, "Signature", true)) return false;
    ++count;
    return true;
  });
  return count;
}

CXmlNode SignedXml::GetSignatureNode(int index) const {
  xmlNodePtr root = GetRootElement();
  if (root == nullptr) ThrowXmlException(314, L"GetImpl() == NULL");
  XmlParser parser = CreateDSigParser();
  xmlNodePtr found = nullptr;
  int seen = 0;
  WalkElements(root, [&](xmlNodePtr node) {
    // Once found, every further element is reported as taken, which skips its subtree and shortens
    // the rest of the walk.
    if (found != nullptr || !parser.IsNode(node, "Signature", true)) return found != nullptr;
    // For index 1 the first signature compares 0 and the second compares 1 and is kept. A negative
    // index matches nothing and gives an empty node.
    if (seen++ == index) found = node;
    return true;
  });
  return CXmlNode(found);
}

const std::vector<std::unique_ptr<Signature>>& SignedXml::GetSignatures() {
  if (enumerated_) return signatures_;
  xmlNodePtr root = GetRootElement();
  if (root == nullptr) ThrowXmlException(314, L"GetImpl() = NULL");
  signatures_.clear();
  WalkElements(root, [&](xmlNodePtr node) {
    std::unique_ptr<Signature> signature = Signature::Create(node, classificationMode_);
    if (!signature) return false;
    signatures_.push_back(std::move(signature));
    return true;
  });
  enumerated_ = true;
  return signatures_;
}

int SignedXml::Sign(Signer& signer) {
  if (GetDoc() == nullptr) ThrowXmlException(101, L"GetImpl() == NULL");
  int result = signer.CreateSignature(*this);
  // The old objects stay in signatures_ until GetSignatures is next called, which then refills the
  // same vector.
  enumerated_ = false;
  return result;
}

}  // namespace QORCryptXmlLib
