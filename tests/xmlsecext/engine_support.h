#pragma once

// Helpers of the signature-engine tests: engine start, documents, keys managers and the
// outside checkers (xmlsec1, xmllint, openssl).

#include <libxml/tree.h>
#include <xmlsec/keysmngr.h>

#include <string>
#include <vector>

#include "QORCryptXML/src/xml/XmlOwners.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Tools.h"

namespace enginetest {

// Starts libxml2 and the engine unless it runs.
void StartEngine();

QORCryptXmlLib::XmlDocPtr Parse(const std::string& xml);
std::string Dump(xmlDocPtr document);

// A keys manager with the ee-rsa key and certificate.
QORCryptXmlLib::XmlSecKeysMngrPtr SigningKeys();
// A keys manager that trusts root.pem and knows int.pem.
QORCryptXmlLib::XmlSecKeysMngrPtr TrustingKeys();

// A private folder for files handed to outside checkers, removed at the end.
class ScratchDir : public mrvtest::ScratchDir {
 public:
  ScratchDir() : mrvtest::ScratchDir("mrv-xmlsec") {}
  std::string Write(const std::string& name, const std::string& content) const;
};

// Runs a command (test code only); *status gets its exit status.
std::string Run(const std::string& command, int* status);

}  // namespace enginetest
