/*
 * Provides what the signature-element tests have in common: starting the engine, parsing text into
 * trees with registered Ids, finding and serializing elements, and running outside commands. Most
 * tests start the engine, parse a text, locate elements by local name and compare texts or error
 * numbers. Nodes returned by the lookups belong to the document passed in, whereas texts are
 * copied into std::string and the libxml2 buffers are released here.
 */
#include "tests/xmlSignatureElements/elements_support.h"

#include <gtest/gtest.h>
#include <libxml/valid.h>

#include <cstdint>
#include <fstream>
#include <vector>

#include "QORCryptXML/src/xml/XmlDocumentParser.h"
#include "QORCryptXML/src/xml/XmlEncoding.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlLibrary.h"
#include "tests/support/Fixtures.h"

namespace elementtest {

void StartEngine() {
  if (!QORCryptXmlLib::IsEngineStarted()) {
    // A failed ASSERT leaves just this function; the calling SetUp goes on, with the failure
    // recorded as fatal.
    ASSERT_EQ(1, QORCryptXmlLib::Initialize(1, L"", 5));
  }
}

// The parser does not treat an attribute as an Id merely because it is called "Id", so each one is
// registered here for lookups by reference.
QORCryptXmlLib::XmlDocPtr ParseXml(const std::string& xml) {
  QORCryptXmlLib::XmlDocPtr document = QORCryptXmlLib::ParseDocumentSafely(xml.data(), xml.size());
  if (!document) return document;
  // Each entry is the first node of a sibling list, and the inner loop walks along that list. An
  // explicit stack avoids recursion on deep trees.
  std::vector<xmlNodePtr> pending{xmlDocGetRootElement(document.get())};
  while (!pending.empty()) {
    xmlNodePtr node = pending.back();
    pending.pop_back();
    for (; node != nullptr; node = node->next) {
      if (node->type != XML_ELEMENT_NODE) continue;
      xmlAttrPtr id = xmlHasProp(node, BAD_CAST "Id");
      if (id != nullptr) {
        xmlChar* value = xmlNodeListGetString(document.get(), id->children, 1);
        // With duplicate values the first one registered stays. The walk finishes a sibling list
        // before going deeper, so that need not be the first in document order.
        if (value != nullptr && xmlGetID(document.get(), value) == nullptr)
          xmlAddID(nullptr, document.get(), value, id);
        // The value is an allocated copy, and xmlAddID keeps its own, so it is released in either
        // case.
        xmlFree(value);
      }
      if (node->children != nullptr) pending.push_back(node->children);
    }
  }
  return document;
}

// The stack returns the entry pushed last, so pushing the sibling first and the children second
// visits a(b(c), d) as a, b, c, d. Null entries are skipped, which also covers a document without
// a root.
xmlNodePtr FindElement(xmlDocPtr document, const char* localName) {
  std::vector<xmlNodePtr> pending{xmlDocGetRootElement(document)};
  while (!pending.empty()) {
    xmlNodePtr node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    if (node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST localName) == 0) return node;
    // Next sibling after the children: pre-order.
    pending.push_back(node->next);
    pending.push_back(node->children);
  }
  return nullptr;
}

std::string Dump(xmlNodePtr node) {
  xmlBufferPtr buffer = xmlBufferCreate();
  xmlNodeDump(buffer, node->doc, node, 0, 0);
  std::string text(reinterpret_cast<const char*>(xmlBufferContent(buffer)), xmlBufferLength(buffer));
  xmlBufferFree(buffer);
  return text;
}

std::string WriteFile(const mrvtest::ScratchDir& dir, const std::string& name, const std::string& content) {
  std::string file = dir.Path(name);
  // The temporary stream is closed at the end of the statement, so the content is on disk before a
  // command gets the path.
  std::ofstream(file, std::ios::binary) << content;
  return file;
}

// Exceptions of other types pass through to the test, and *message is left alone when nothing is
// thrown.
int ErrorCode(const std::function<void()>& action, std::wstring* message) {
  try {
    action();
  } catch (const QORCryptXmlLib::XmlException& e) {
    if (message != nullptr) *message = e.GetMessage();
    return e.GetErrorNumber();
  }
  return 0;
}

std::string Run(const std::string& command, int* status) {
  return mrvtest::RunCommand(command + " 2>&1", status);
}

void SignedPropertiesTest::SetUp() {
  StartEngine();
  document_ = ParseXml(std::string("<xades:SignedSignatureProperties ") + kNs + "/>");
  parent_ = xmlDocGetRootElement(document_.get());
}

std::string RunChecked(const std::string& command) {
  int status = 0;
  std::string output = Run(command, &status);
  // EXPECT rather than ASSERT, because the function returns a value; the caller goes on with
  // whatever output there is.
  EXPECT_EQ(0, status) << command << "\n" << output;
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  return output;
}

std::string ElementText(xmlDocPtr document, const char* localName) {
  xmlNodePtr node = FindElement(document, localName);
  if (node == nullptr) return "<none>";
  QORCryptXmlLib::XmlCharPtr text(xmlNodeGetContent(node));
  // An element that exists but is empty gives "", which keeps it apart from a missing one.
  return text ? reinterpret_cast<const char*>(text.get()) : "";
}

std::string ElementAttribute(xmlDocPtr document, const char* localName, const char* attribute) {
  xmlNodePtr node = FindElement(document, localName);
  QORCryptXmlLib::XmlCharPtr text(node != nullptr ? xmlGetProp(node, BAD_CAST attribute) : nullptr);
  return text ? reinterpret_cast<const char*>(text.get()) : "<none>";
}

std::string SaveXml(xmlDocPtr document) {
  xmlChar* text = nullptr;
  int size = 0;
  xmlDocDumpMemory(document, &text, &size);
  std::string out(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
  xmlFree(text);
  return out;
}

std::string FixtureBase64(const std::string& name) {
  const std::vector<std::uint8_t> bytes = mrvtest::ReadFile(mrvtest::FixturePath(name));
  std::string text;
  QORCryptXmlLib::XmlBase64Encode(bytes.data(), bytes.size(), text, 0);
  return text;
}

}  // namespace elementtest
