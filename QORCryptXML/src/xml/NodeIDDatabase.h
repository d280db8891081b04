#pragma once

#include <libxml/tree.h>

#include <memory>
#include <optional>
#include <set>

#include "QORCryptXML/src/xml/CXmlString.h"

class CallbackLogger;

namespace QORCryptXmlLib {

// The Id values of a document, from which signers draw Ids not yet in use.
class NodeIDDatabase {
 public:
  NodeIDDatabase();
  ~NodeIDDatabase();
  NodeIDDatabase(const NodeIDDatabase&) = delete;
  NodeIDDatabase& operator=(const NodeIDDatabase&) = delete;

  // Collects the values of the attributes named "Id", "id" or "ID" of every element.
  // XmlException 101 without document or without nodes; the set is then unchanged.
  void CreateIDsDatabase(xmlDocPtr document);
  // The wanted Id when free, else the first free "wanted-N" from N = 2; it is reserved.
  CXmlString GenerateUnusedID(const CXmlString& wanted);

 private:
  std::optional<std::set<CXmlString>> ids_;
  std::unique_ptr<CallbackLogger> logger_;
};

}  // namespace QORCryptXmlLib
