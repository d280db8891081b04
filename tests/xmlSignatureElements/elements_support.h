#pragma once

// Helpers of the signature-element tests: documents from text, element lookup and the
// outside checkers.

#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <functional>
#include <string>
#include <vector>

#include "QORCryptXML/src/xml/XmlOwners.h"
#include "tests/support/ScratchDir.h"

namespace elementtest {

// Starts libxml2 and the signature engine (flags 5) unless it runs.
void StartEngine();

// Parses a document; every attribute named "Id" is registered as an XML Id.
QORCryptXmlLib::XmlDocPtr ParseXml(const std::string& xml);
// The first element with the local name in document order (any namespace), or null.
xmlNodePtr FindElement(xmlDocPtr document, const char* localName);
std::string Dump(xmlNodePtr node);
// Base64 (one line) of a fixture file.
std::string FixtureBase64(const std::string& name);
// The whole document as libxml2 writes it.
std::string SaveXml(xmlDocPtr document);

// Writes a file into a scratch folder and returns its path.
std::string WriteFile(const mrvtest::ScratchDir& dir, const std::string& name, const std::string& content);

// The code of the XmlException the action throws (its message into *message), 0 when
// it throws none.
int ErrorCode(const std::function<void()>& action, std::wstring* message = nullptr);

// Runs a command with its standard error joined to its output (test code only).
std::string Run(const std::string& command, int* status);

// Runs a command that must succeed (a test failure otherwise); its output without the
// final line end.
std::string RunChecked(const std::string& command);
// The text of the first element with the local name, "<none>" without one.
std::string ElementText(xmlDocPtr document, const char* localName);
// An attribute of that element, "<none>" when either is missing.
std::string ElementAttribute(xmlDocPtr document, const char* localName, const char* attribute);

// A test with an empty SignedSignatureProperties element (parent_) to write into.
class SignedPropertiesTest : public ::testing::Test {
 protected:
  void SetUp() override;
  QORCryptXmlLib::XmlDocPtr document_;
  xmlNodePtr parent_ = nullptr;
};

// Namespace declarations of XML-DSig and XAdES 1.3.2 and 1.4.1 for fixtures.
constexpr const char* kNs =
    "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" xmlns:xades=\"http://uri.etsi.org/01903/v1.3.2#\" "
    "xmlns:xades141=\"http://uri.etsi.org/01903/v1.4.1#\"";

}  // namespace elementtest
