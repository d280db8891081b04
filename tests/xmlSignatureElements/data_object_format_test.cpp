/*
 * Checks how a data object format is written as a xades:DataObjectFormat element, read back and
 * judged empty. Add appends an element to the fixture's parent node, with flag bits selecting the
 * parts to write; the tests then look at the serialized text or feed the element to Parse.
 * Refusals are observed as XmlException numbers through ErrorCode. In the flags used here, 0x200
 * stands for the object identifier and 0x400 for the MIME type, while 0x100 and 0x800 together
 * bring in description and encoding.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlParser.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlDataObjectFormat.h"
#include "tests/xmlSignatureElements/elements_support.h"

using namespace QORCryptXmlLib;
using elementtest::Dump;
using elementtest::FindElement;
using elementtest::ParseXml;

namespace {

// Gives each test an empty parent element whose namespace declarations cover the prefixes that Add
// writes.
class DataObjectFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    elementtest::StartEngine();
    document_ = ParseXml(std::string("<xades:SignedDataObjectProperties ") + elementtest::kNs + "/>");
    parent_ = xmlDocGetRootElement(document_.get());
  }
  // The written element without its line feeds.
  std::string Written() const {
    // Dump adds no formatting of its own, so line feeds removed here are text nodes of the tree.
    // Removing them lets the tests compare adjacent elements as one string.
    std::string text = Dump(parent_);
    std::string compact;
    for (char c : text) {
      if (c != '\n') compact.push_back(c);
    }
    return compact;
  }
  XmlDocPtr document_;
  // Points into document_, which owns it.
  xmlNodePtr parent_ = nullptr;
};

TEST_F(DataObjectFormatTest, SigningApiFormatIsOneMimeType) {
  XmlDataObjectFormat format;
  format.MimeType = CXmlString("application/octet-stream");
  format.Encoding = CXmlString("urn:enc");
  // 0x20401 is 0x20000 + 0x400 + 0x1. Of the bits that choose parts only 0x400 is set, so the
  // encoding is left out although it has a value. The reference is passed without "#", which Add
  // puts in front.
  format.Add(parent_, CXmlString("Reference-document.txt"), 0x20401);
  EXPECT_NE(
      std::string::npos,
      Written().find("<xades:DataObjectFormat ObjectReference=\"#Reference-document.txt\">"
                     "<xades:MimeType>application/octet-stream</xades:MimeType></xades:DataObjectFormat>"))
      << Written();
}

TEST_F(DataObjectFormatTest, WritingRefusesWhatCannotBeReferenced) {
  // The object is not empty because it has an encoding, so it is not skipped; the flag 0x400 then
  // asks for a MIME type that is missing.
  XmlDataObjectFormat encodingOnly;
  encodingOnly.Encoding = CXmlString("urn:enc");
  std::wstring message;
  EXPECT_EQ(278,
            elementtest::ErrorCode([&] { encodingOnly.Add(parent_, CXmlString("r"), 0x400); }, &message));
  EXPECT_EQ(L"DataObjectFormat - Element MimeType is empty", message);

  XmlDataObjectFormat withMime;
  withMime.MimeType = CXmlString("text/plain");
  EXPECT_EQ(278, elementtest::ErrorCode([&] { withMime.Add(parent_, CXmlString(""), 0x400); }, &message));
  EXPECT_EQ(L"DataObjectFormat - Attribute ObjectReference is empty", message);

  XmlDataObjectFormat empty;
  // Emptiness is decided before the reference is checked: the same empty reference that gave 278
  // above passes without an exception here, and nothing is written.
  EXPECT_EQ(0, elementtest::ErrorCode([&] { empty.Add(parent_, CXmlString(""), 0xF00); }));
  // Also shows that the two refused calls left no half-written element behind.
  EXPECT_EQ(nullptr, FindElement(document_.get(), "DataObjectFormat"));
}

TEST_F(DataObjectFormatTest, FlagsChooseTheWrittenParts) {
  XmlDataObjectFormat format;
  format.Description = CXmlString("Smlouva č. 1");
  // Three empty strings still yield an ObjectIdentifier with an empty Identifier when 0x200 asks
  // for it, whereas an empty MIME type is refused.
  format.ObjectIdentifier = XmlObjectIdentifier(CXmlString(""), CXmlString(""), CXmlString(""));
  format.MimeType = CXmlString("text/plain");
  format.Encoding = CXmlString("urn:enc");
  format.Add(parent_, CXmlString("a"), 0x200);
  // 0xD00 is 0x800 + 0x400 + 0x100, everything but the identifier's 0x200. In the expected text
  // MimeType therefore follows Description directly.
  format.Add(parent_, CXmlString("b"), 0xD00);
  EXPECT_NE(std::string::npos,
            Written().find("<xades:DataObjectFormat ObjectReference=\"#a\"><xades:ObjectIdentifier>"
                           "<xades:Identifier/></xades:ObjectIdentifier></xades:DataObjectFormat>"))
      << Written();
  EXPECT_NE(std::string::npos,
            Written().find("<xades:DataObjectFormat ObjectReference=\"#b\"><xades:Description>"
                           "Smlouva č. 1</xades:Description><xades:MimeType>text/plain"
                           "</xades:MimeType><xades:Encoding>urn:enc</xades:Encoding>"))
      << Written();
}

// Covers the asymmetry of a round trip: twelve references are written as twelve elements, but
// reading gives one list entry.
TEST_F(DataObjectFormatTest, EveryDocumentationReferenceIsWrittenAndReadBack) {
  XmlDataObjectFormat format;
  format.MimeType = CXmlString("text/xml");
  format.ObjectIdentifier.Identifier = CXmlString("urn:oid:1.2.3");
  format.ObjectIdentifier.Description = CXmlString("policy");
  for (int i = 0; i < 12; ++i) {
    format.ObjectIdentifier.DocumentationReferences.push_back(
        CXmlString(("http://d/" + std::to_string(i)).c_str()));
  }
  // 0x600 is 0x400 + 0x200: MIME type and identifier.
  format.Add(parent_, CXmlString("r"), 0x600);
  xmlNodePtr references = FindElement(document_.get(), "DocumentationReferences");
  ASSERT_NE(nullptr, references);
  int count = 0;
  for (xmlNodePtr child = references->children; child != nullptr; child = child->next) {
    // Text nodes such as line feeds between the elements are not counted.
    if (child->type == XML_ELEMENT_NODE) ++count;
  }
  EXPECT_EQ(12, count);

  XmlDataObjectFormat read;
  read.Parse(FindElement(document_.get(), "DataObjectFormat"), CreateXadesParser());
  // Parse keeps the "#" that Add put in front of "r".
  EXPECT_STREQ("#r", read.ObjectReference.GetChars());
  EXPECT_STREQ("urn:oid:1.2.3", read.ObjectIdentifier.Identifier.GetChars());
  EXPECT_STREQ("policy", read.ObjectIdentifier.Description.GetChars());
  // The references element is read as one entry with the joined texts.
  ASSERT_EQ(1u, read.ObjectIdentifier.DocumentationReferences.size());
  EXPECT_NE(std::string::npos,
            std::string(read.ObjectIdentifier.DocumentationReferences[0].GetChars()).find("http://d/11"));
  EXPECT_STREQ("text/xml", read.MimeType.GetChars());
}

TEST_F(DataObjectFormatTest, ReadingFollowsTheChildOrder) {
  const std::string ns = elementtest::kNs;
  // Expected results by row: a missing ObjectReference gives 200. A Description after MimeType is
  // passed over without an error. An unknown element ends the reading, so the MimeType behind
  // ds:Foo stays empty. An identifier without Identifier gives 313, and an unknown child after
  // Identifier gives 315.
  struct Case {
    std::string xml;
    int code;
    const char* description;
    const char* mime;
  } cases[] = {
      {"<xades:DataObjectFormat " + ns + "><xades:MimeType>m</xades:MimeType></xades:DataObjectFormat>", 200,
       "", ""},
      {"<xades:DataObjectFormat " + ns +
           " ObjectReference=\"#r\"><xades:MimeType>m</xades:MimeType><xades:Description>d</"
           "xades:Description>"
           "</xades:DataObjectFormat>",
       0, "", "m"},
      {"<xades:DataObjectFormat " + ns +
           " ObjectReference=\"#r\"><xades:Description>d</xades:Description><ds:Foo/><xades:MimeType>m"
           "</xades:MimeType></xades:DataObjectFormat>",
       0, "d", ""},
      {"<xades:DataObjectFormat " + ns +
           " ObjectReference=\"#r\"><xades:ObjectIdentifier><xades:Description>x</xades:Description>"
           "</xades:ObjectIdentifier></xades:DataObjectFormat>",
       313, "", ""},
      {"<xades:DataObjectFormat " + ns +
           " ObjectReference=\"#r\"><xades:ObjectIdentifier><xades:Identifier>i</xades:Identifier>"
           "<xades:Other/></xades:ObjectIdentifier></xades:DataObjectFormat>",
       315, "", ""},
  };
  for (const Case& c : cases) {
    XmlDocPtr document = ParseXml(c.xml);
    XmlDataObjectFormat format;
    EXPECT_EQ(c.code, elementtest::ErrorCode(
                          [&] { format.Parse(xmlDocGetRootElement(document.get()), CreateXadesParser()); }))
        << c.xml;
    // After an exception only the number is checked, not what the object holds by then.
    if (c.code != 0) continue;
    EXPECT_STREQ(c.description, format.Description.GetChars()) << c.xml;
    EXPECT_STREQ(c.mime, format.MimeType.GetChars()) << c.xml;
  }
}

TEST_F(DataObjectFormatTest, EmptinessIgnoresTheObjectReference) {
  XmlDataObjectFormat format;
  EXPECT_TRUE(format.IsEmpty());
  format.ObjectReference = CXmlString("#r");
  EXPECT_TRUE(format.IsEmpty());
  // A single documentation reference inside the nested identifier is enough to make the whole
  // format non-empty.
  format.ObjectIdentifier.DocumentationReferences.push_back(CXmlString("d"));
  EXPECT_FALSE(format.IsEmpty());
  // Clear resets the parts that IsEmpty looks at and leaves the object reference alone.
  format.Clear();
  EXPECT_TRUE(format.IsEmpty());
  EXPECT_STREQ("#r", format.ObjectReference.GetChars());
  // An empty third argument adds no entry, rather than a list with one empty text.
  XmlObjectIdentifier identifier(CXmlString("i"), CXmlString(""), CXmlString(""));
  EXPECT_TRUE(identifier.DocumentationReferences.empty());
}

}  // namespace
