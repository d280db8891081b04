/*
 * Gathers the Id values of a document into a set and then hands out Ids that are absent from it.
 * The walk fills a local set that replaces the stored one only when it has finished, so it must
 * have succeeded once before an Id can be requested. Each Id handed out joins the same set, so no
 * two requests get the same one until the set is rebuilt.
 */
#include "QORCryptXML/src/xml/NodeIDDatabase.h"

#include <string>

#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlLogging.h"

namespace QORCryptXmlLib {
namespace {

bool IsIdAttributeName(const xmlChar* name) {
  return xmlStrcmp(name, BAD_CAST "Id") == 0 || xmlStrcmp(name, BAD_CAST "id") == 0 ||
         xmlStrcmp(name, BAD_CAST "ID") == 0;
}

}  // namespace

NodeIDDatabase::NodeIDDatabase() : logger_(MakeXmlLogger(L"NodeIDDatabase")) {}

NodeIDDatabase::~NodeIDDatabase() = default;

void NodeIDDatabase::CreateIDsDatabase(xmlDocPtr document) {
  if (document == nullptr) {
    logger_->LogError(L"CreateIDsDatabase: the document pointer is not set");
    ThrowXmlException(101, L"doc == NULL");
  }
  xmlNodePtr start = document->children;
  if (start == nullptr) {
    logger_->LogError(L"CreateIDsDatabase: the document has no node");
    ThrowXmlException(101, L"node == NULL");
  }
  std::set<CXmlString> ids;
  // Pre-order over elements only; iterative, with the document node as the stop.
  xmlNodePtr current = start;
  while (current != nullptr) {
    bool element = current->type == XML_ELEMENT_NODE;
    if (element) {
      for (xmlAttrPtr attribute = current->properties; attribute != nullptr; attribute = attribute->next) {
        if (!IsIdAttributeName(attribute->name)) continue;
        // The call allocates a new text; Adopt takes it over, so it must not be freed here.
        xmlChar* value = xmlNodeListGetString(document, attribute->children, 1);
        if (value != nullptr) ids.insert(CXmlString::Adopt(value));
      }
      if (current->children != nullptr) {
        current = current->children;
        continue;
      }
    }
    // Climbs from a last sibling to the nearest ancestor that has a next one; reaching the
    // document node ends the walk.
    while (current != nullptr && current->next == nullptr) {
      current = current->parent;
      if (current == reinterpret_cast<xmlNodePtr>(document)) current = nullptr;
    }
    if (current != nullptr) current = current->next;
  }
  ids_ = std::move(ids);
}

CXmlString NodeIDDatabase::GenerateUnusedID(const CXmlString& wanted) {
  if (!ids_) {
    logger_->LogError(L"GenerateUnusedID: the database of all Ids must be created first");
    ThrowXmlException(101, L"_ids == NULL");
  }
  // One insert both tests and reserves: second is false when the Id was already there.
  if (ids_->insert(wanted).second) return wanted;
  // With "Sig" and "Sig-2" in the set, a request for "Sig" tries "Sig-2", fails, and returns
  // "Sig-3".
  for (long suffix = 2;; ++suffix) {
    CXmlString candidate = wanted;
    candidate.Append(CXmlString(("-" + std::to_string(suffix)).c_str()));
    if (ids_->insert(candidate).second) return candidate;
  }
}

}  // namespace QORCryptXmlLib
