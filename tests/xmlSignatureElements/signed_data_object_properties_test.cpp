// SignedDataObjectProperties: when it is written, and the order in which it is read.
#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <string>

#include "QORCryptXML/src/xml/XmlParser.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlSignedDataObjectProperties.h"
#include "tests/xmlSignatureElements/elements_support.h"

using QORCryptXmlLib::CXmlString;
using QORCryptXmlLib::XmlDocPtr;
using QORCryptXmlLib::XmlReference;
using QORCryptXmlLib::XmlSignedDataObjectProperties;

namespace {

// Add writes below signedProperties_ and the result is judged on the dumped text. The tests call
// SetUp themselves to get an empty parent again, so it has to work when run repeatedly.
class SignedDataObjectPropertiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    elementtest::StartEngine();
    document_ = elementtest::ParseXml(std::string("<xades:SignedProperties ") + elementtest::kNs + "/>");
    // Belongs to document_ and is not freed separately. It must be set again whenever the document
    // is replaced, as here.
    signedProperties_ = xmlDocGetRootElement(document_.get());
  }
  std::string Written() { return elementtest::Dump(signedProperties_); }

  static XmlReference Reference(const char* id, const char* mimeType) {
    XmlReference reference;
    reference.SetId(CXmlString(id), false);
    // Without a MIME type the reference keeps its untouched data object format, and Add then
    // writes no DataObjectFormat for it.
    if (mimeType != nullptr) reference.GetDataObjectFormat().MimeType = CXmlString(mimeType);
    return reference;
  }

  XmlDocPtr document_;
  xmlNodePtr signedProperties_ = nullptr;
};

TEST_F(SignedDataObjectPropertiesTest, WrittenOnlyForFlagsAndFormats) {
  struct Case {
    int flags;
    bool withFormat;
    int formats;  // DataObjectFormat elements written; -1: no SignedDataObjectProperties
  };
  // Reference-b never has a format, so a written element counts 1, for Reference-a. With no format
  // at all the container is left out too, and not written empty. 0x20001 is 0x20401 without 0x400
  // and writes nothing, while 0x4000 is enough alone.
  const Case cases[] = {{0x20401, true, 1}, {0x20401, false, -1}, {0x20001, true, -1}, {0x4000, true, 1}};
  for (const Case& c : cases) {
    // Gives the case an empty parent; otherwise the output of earlier cases would be counted
    // again.
    SetUp();
    qorstd::QORVector<XmlReference> references;
    references.push_back(Reference("Reference-a", c.withFormat ? "text/plain" : nullptr));
    references.push_back(Reference("Reference-b", nullptr));
    XmlSignedDataObjectProperties properties;
    properties.Add(signedProperties_, references, nullptr, &c.flags);
    const std::string written = Written();
    // Counts start tags only: a closing tag has a slash after the bracket and does not match.
    const std::size_t count = [&] {
      std::size_t n = 0;
      for (std::size_t at = written.find("<xades:DataObjectFormat"); at != std::string::npos;
           at = written.find("<xades:DataObjectFormat", at + 1))
        ++n;
      return n;
    }();
    if (c.formats < 0) {
      EXPECT_EQ(written.find("SignedDataObjectProperties"), std::string::npos)
          << std::hex << c.flags << written;
    } else {
      EXPECT_NE(written.find("<xades:SignedDataObjectProperties>"), std::string::npos) << written;
      EXPECT_EQ(count, static_cast<std::size_t>(c.formats)) << std::hex << c.flags << written;
    }
  }
  // Manifest references come first.
  SetUp();
  // The manifest's reference is passed separately from the signature's own, so the order in the
  // output shows which list Add goes through first.
  qorstd::QORVector<QORCryptXmlLib::XmlManifest> manifests(1);
  manifests[0].GetReferences().push_back(Reference("Reference-m", "application/xml"));
  qorstd::QORVector<XmlReference> references;
  references.push_back(Reference("Reference-a", "text/plain"));
  const int flags = 0x20401;
  XmlSignedDataObjectProperties properties;
  properties.Add(signedProperties_, references, &manifests, &flags);
  const std::string written = Written();
  // A format points to its reference by # and the Id, so the positions of the two values give the
  // order of the elements.
  EXPECT_LT(written.find("#Reference-m"), written.find("#Reference-a")) << written;
  EXPECT_EQ(203, elementtest::ErrorCode([&] { properties.Add(nullptr, references, nullptr, &flags); }));
}

// The children are read as consecutive runs of one kind. The format and the stamp at the end come
// after their runs are over, so they are not counted and cause no error: the lists stay at 2
// formats, 2 stamps and 1 individual stamp.
TEST_F(SignedDataObjectPropertiesTest, RunsAreReadInOrder) {
  const std::string format =
      "<xades:DataObjectFormat ObjectReference=\"#r\"><xades:MimeType>text/plain"
      "</xades:MimeType></xades:DataObjectFormat>";
  const std::string stamp = "<xades:AllDataObjectsTimeStamp/>";
  XmlDocPtr document = elementtest::ParseXml(
      std::string("<xades:SignedDataObjectProperties ") + elementtest::kNs + ">" + format + format +
      "<xades:CommitmentTypeIndication/>" + stamp + stamp + "<xades:IndividualDataObjectsTimeStamp/>" +
      format + stamp + "</xades:SignedDataObjectProperties>");
  XmlSignedDataObjectProperties properties;
  properties.Parse(xmlDocGetRootElement(document.get()), QORCryptXmlLib::CreateXadesParser());
  EXPECT_EQ(properties.GetDataObjectFormats().size(), 2u);
  EXPECT_EQ(properties.GetAllDataObjectsTimeStamps().size(), 2u);
  EXPECT_EQ(properties.GetIndividualDataObjectsTimeStamps().size(), 1u);
  const XmlSignedDataObjectProperties copy(properties);
  EXPECT_EQ(copy.GetAllDataObjectsTimeStamps().size(), 2u);
  // A null node is refused with 314 even though the object has already been parsed successfully.
  EXPECT_EQ(314,
            elementtest::ErrorCode([&] { properties.Parse(nullptr, QORCryptXmlLib::CreateXadesParser()); }));
  // Nothing to verify: the store is not needed.
  XmlSignedDataObjectProperties empty;
  EXPECT_EQ(0, elementtest::ErrorCode([&] { empty.VerifyAllDataObjectsTimeStamps({}, nullptr, nullptr); }));
  // Here two stamps are present, so the missing store is noticed and gives 102.
  EXPECT_EQ(102,
            elementtest::ErrorCode([&] { properties.VerifyAllDataObjectsTimeStamps({}, nullptr, nullptr); }));
}

}  // namespace
