/*
 * Tests XmlReference in its three roles: building a reference and writing it into a signature
 * template, reading one from XML, and turning one into the bytes that get digested. Written
 * references go through setters and then AddReferenceNode, and are judged by the resulting XML.
 * Parsed ones are judged by their getters or by GetReferencedBytes, whose results are compared
 * with what the xmlsec1 tool digests for the same document. Content outside the document comes
 * from an ExternalReferenceData item that the caller supplies. The fixture starts the engine
 * before each test, since parsing, writing and transforms depend on it.
 */
#include <gtest/gtest.h>
#include <xmlsec/templates.h>

#include <string>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCryptXML/src/xml/XmlEncoding.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlParser.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlReference.h"
#include "tests/QORCryptXML/xml_test_support.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Tools.h"
#include "tests/xmlSignatureElements/elements_support.h"

using namespace QORCryptXmlLib;
using elementtest::FindElement;
using elementtest::ParseXml;

namespace {

constexpr const char* kDs = "http://www.w3.org/2000/09/xmldsig#";

// Built from iterators and not from a C string, so zero bytes and empty arrays come through
// unchanged.
std::string Text(const qorstd::QORByteArray& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A signature template whose SignedInfo takes the references under test.
XmlDocPtr Template() {
  // Offers both parents a reference can have, SignedInfo and Manifest, because the written
  // attributes differ between them.
  return ParseXml(std::string("<ds:Signature xmlns:ds=\"") + kDs +
                  "\"><ds:SignedInfo/><ds:Object><ds:Manifest/></ds:Object></ds:Signature>");
}

// The attributes are pasted in as given, so an empty string makes a reference with neither URI nor
// Type. The prefix is declared on the element itself, which lets the result be parsed as a whole
// document.
std::string ReferenceXml(const std::string& attributes, const std::string& digestUri, bool withValue = true) {
  return std::string("<ds:Reference xmlns:ds=\"") + kDs + "\" " + attributes +
         "><ds:DigestMethod Algorithm=\"" + digestUri + "\"/>" +
         (withValue ? "<ds:DigestValue>AAAA</ds:DigestValue>" : "") + "</ds:Reference>";
}

class ReferenceTest : public ::testing::Test {
 protected:
  void SetUp() override { elementtest::StartEngine(); }
};

TEST_F(ReferenceTest, SetUriGeneratesIdsThatAreXmlIds) {
  struct Case {
    const char* uri;
    const char* id;
  } cases[] = {
      {"#obj1", "Reference-obj1"},
      {"", "Reference-Object"},
      {"document.txt", "Reference-document.txt"},
      // A URI with characters no xs:ID may hold still gives one.
      {"http://example.org/a b:c?d=1", "Reference-http___example.org_a_b_c_d_1"},
      {"soubor-ř.xml", "Reference-soubor-ř.xml"},
      // One "_" for each character outside the name classes, whatever its UTF-8 length.
      {"#Smlouva – návrh ©📄.pdf", "Reference-Smlouva___návrh___.pdf"},
  };
  for (const Case& c : cases) {
    XmlReference reference;
    reference.SetUri(CXmlString(c.uri), false);
    EXPECT_STREQ(c.id, reference.GetId().GetChars()) << c.uri;
  }
  XmlDocPtr document =
      ParseXml(ReferenceXml("Id=\"mine\" URI=\"#x\"", "http://www.w3.org/2001/04/xmlenc#sha256"));
  XmlReference parsed(xmlDocGetRootElement(document.get()));
  // An Id that came from the document is kept: other parts of the document may point to it, so
  // SetUri generates one just where none exists.
  parsed.SetUri(CXmlString("#other"), false);
  EXPECT_STREQ("mine", parsed.GetId().GetChars());
}

// The enveloped-signature transform works on the nodes of the document that still hold the
// signature, while canonicalization turns nodes into bytes. AddTransform therefore puts the
// enveloped transform at the front even when it is added last.
TEST_F(ReferenceTest, EnvelopedSignatureTransformComesFirst) {
  XmlReference reference;
  reference.AddTransform(kTransformC14N);
  reference.AddTransform(kTransformEnveloped);
  ASSERT_EQ(2u, reference.GetTransforms().size());
  EXPECT_EQ(kTransformEnveloped, reference.GetTransforms()[0].GetType());
  EXPECT_EQ(kTransformC14N, reference.GetTransforms()[1].GetType());
}

TEST_F(ReferenceTest, WrittenReferencesCarryTypeDigestAndIdOnlyUnderSignedInfo) {
  XmlDocPtr document = Template();
  xmlNodePtr signedInfo = FindElement(document.get(), "SignedInfo");
  xmlNodePtr manifest = FindElement(document.get(), "Manifest");

  // Neither a type nor a digest is set here, so the expected text also fixes the defaults: the
  // Object type and SHA-256. DigestValue stays empty because its value is computed later, at
  // signing.
  XmlReference data;
  data.SetUri(CXmlString("#obj1"), false);
  data.AddTransform(kTransformExcC14N);
  data.AddTransform(kTransformEnveloped);
  data.AddReferenceNode(signedInfo);
  // The dump is compared whole, so attribute order and the line breaks between elements count too.
  EXPECT_EQ(
      "<ds:Reference Id=\"Reference-obj1\" Type=\"http://www.w3.org/2000/09/xmldsig#Object\" URI=\"#obj1\">\n"
      "<ds:Transforms>\n"
      "<ds:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>\n"
      "<ds:Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>\n"
      "</ds:Transforms>\n"
      "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>\n"
      "<ds:DigestValue/>\n"
      "</ds:Reference>",
      elementtest::Dump(FindElement(document.get(), "Reference")));

  XmlReference inManifest;
  inManifest.SetUri(CXmlString("other.txt"), false);
  inManifest.SetType(kReferenceManifest);
  inManifest.AddReferenceNode(manifest);
  // FindElement would stop at the reference already written under SignedInfo, so this one is
  // reached through its own parent. The loop below steps over the line-break text nodes in front
  // of it.
  xmlNodePtr written = FindElement(document.get(), "Manifest")->children;
  while (written != nullptr && written->type != XML_ELEMENT_NODE) written = written->next;
  ASSERT_NE(nullptr, written);
  // SetUri generates an Id for any object without one, but under a Manifest it is not written.
  EXPECT_EQ(nullptr, xmlHasProp(written, BAD_CAST "Id"));
  // xmlGetProp returns an allocated copy, which XmlCharPtr frees; xmlHasProp above returns a
  // pointer into the tree and needs no freeing.
  XmlCharPtr type(xmlGetProp(written, BAD_CAST "Type"));
  EXPECT_STREQ("http://www.w3.org/2000/09/xmldsig#Manifest", reinterpret_cast<char*>(type.get()));
}

TEST_F(ReferenceTest, DigestUriOfEachHashNumber) {
  struct Case {
    int algorithm;
    const char* uri;
  } cases[] = {
      {1, "http://www.w3.org/2000/09/xmldsig#sha1"},  {2, "http://www.w3.org/2000/09/xmldsig#sha1"},
      {3, "http://www.w3.org/2001/04/xmlenc#sha256"}, {4, "http://www.w3.org/2001/04/xmldsig-more#sha384"},
      {5, "http://www.w3.org/2001/04/xmlenc#sha512"},
  };
  for (const Case& c : cases) {
    // A new template for each number, so that the DigestMethod found is the one just written.
    XmlDocPtr document = Template();
    XmlReference reference;
    reference.SetDigestAlgorithm(c.algorithm);
    reference.AddReferenceNode(FindElement(document.get(), "SignedInfo"));
    xmlNodePtr method = FindElement(document.get(), "DigestMethod");
    xmlChar* algorithm = xmlGetProp(method, BAD_CAST "Algorithm");
    EXPECT_STREQ(c.uri, reinterpret_cast<char*>(algorithm)) << c.algorithm;
    // The string is a copy made by xmlGetProp and has to be released by hand here.
    xmlFree(algorithm);
  }
  XmlDocPtr document = Template();
  XmlReference none;
  // Zero is also what parsing gives for an unknown digest, so such a reference cannot be written
  // back under some default algorithm.
  none.SetDigestAlgorithm(0);
  try {
    none.AddReferenceNode(FindElement(document.get(), "SignedInfo"));
    FAIL() << "hash number 0 was written";
  } catch (const QORCrypt2Lib::CryptException& e) {
    EXPECT_EQ(116, e.GetErrorNumber());
  }
  // The refusal must leave no partial Reference in the template.
  EXPECT_EQ(nullptr, FindElement(document.get(), "Reference"));
}

TEST_F(ReferenceTest, ParsedTypesAndDigestsFollowTheirTables) {
  // The type numbers are 1 for SignatureProperties, 2 for SignedProperties and 3 for Manifest.
  // Both a missing Type and an unlisted one such as "urn:other" read as 0, so the two cannot be
  // told apart afterwards.
  struct Case {
    const char* attributes;
    const char* digest;
    int type;
    int algorithm;
  } cases[] = {
      {"URI=\"#m\" Type=\"http://www.w3.org/2000/09/xmldsig#Manifest\"",
       "http://www.w3.org/2000/09/xmldsig#sha1", 3, 1},
      {"Type=\"http://uri.etsi.org/01903#SignedProperties\"", "http://www.w3.org/2001/04/xmlenc#sha256", 2,
       3},
      {"Type=\"http://www.w3.org/2000/09/xmldsig#SignatureProperties\"",
       "http://www.w3.org/2001/04/xmldsig-more#sha384", 1, 4},
      {"Type=\"urn:other\"", "http://www.w3.org/2001/04/xmlenc#sha512", 0, 5},
      {"", "http://www.w3.org/2001/04/xmldsig-more#sha224", 0, 2},
      // Digests outside SHA-1 and SHA-2 are no hash number at all, never SHA-1.
      {"", "http://www.w3.org/2001/04/xmldsig-more#md5", 0, 0},
      {"", "urn:unknown-digest", 0, 0},
  };
  for (const Case& c : cases) {
    XmlDocPtr document = ParseXml(ReferenceXml(c.attributes, c.digest));
    XmlReference reference(xmlDocGetRootElement(document.get()));
    EXPECT_EQ(c.type, reference.GetType()) << c.attributes;
    EXPECT_EQ(c.algorithm, reference.GetDigestAlgorithm()) << c.digest;
    EXPECT_STREQ("AAAA", reference.GetDigestValue().GetChars());
    // The value is kept as text and the object also stays bound to its element.
    EXPECT_FALSE(reference.GetDigestValueNode().IsNull());
  }
  // Written back, an unlisted type becomes the Object type.
  XmlDocPtr document = ParseXml(ReferenceXml("Type=\"urn:other\"", "http://www.w3.org/2000/09/xmldsig#sha1"));
  XmlReference reference(xmlDocGetRootElement(document.get()));
  // Only the number is kept from parsing, so the text "urn:other" is lost and 0 maps to the Object
  // URI.
  EXPECT_STREQ("http://www.w3.org/2000/09/xmldsig#Object", reference.GetReferenceType());
}

TEST_F(ReferenceTest, MalformedReferencesGive272) {
  const std::string ns = std::string("xmlns:ds=\"") + kDs + "\"";
  // Four ways to be malformed: no DigestValue, no DigestMethod, a DigestMethod without Algorithm,
  // and both elements present but in the wrong order. The last one shows that children are read in
  // sequence and not searched for by name.
  const std::string cases[] = {
      ReferenceXml("", "http://www.w3.org/2001/04/xmlenc#sha256", false),
      "<ds:Reference " + ns + "><ds:DigestValue>AA==</ds:DigestValue></ds:Reference>",
      "<ds:Reference " + ns + "><ds:DigestMethod/><ds:DigestValue>AA==</ds:DigestValue></ds:Reference>",
      "<ds:Reference " + ns +
          "><ds:DigestValue>AA==</ds:DigestValue><ds:DigestMethod Algorithm=\"http://www.w3.org/2000/09/"
          "xmldsig#sha1\"/></ds:Reference>",
  };
  for (const std::string& xml : cases) {
    XmlDocPtr document = ParseXml(xml);
    XmlReference reference;
    EXPECT_EQ(272, elementtest::ErrorCode(
                       [&] { reference.Parse(xmlDocGetRootElement(document.get()), CreateDSigParser()); }))
        << xml;
  }
  XmlReference reference;
  // A null node has its own number, which tells a caller's mistake from a bad document.
  EXPECT_EQ(314, elementtest::ErrorCode([&] { reference.Parse(nullptr, CreateDSigParser()); }));
}

TEST_F(ReferenceTest, ReferencedBytesEqualWhatXmlsec1Digests) {
  MRV_REQUIRE_TOOL("xmlsec1");
  mrvtest::ScratchDir dir;
  // Holds a CR LF pair on purpose: an XML parser would reduce it to LF, so equality shows that
  // external bytes are passed on without being parsed.
  const std::string external = "external bytes\r\nwith a second line\n";
  elementtest::WriteFile(dir, "document.txt", external);
  // Covers three kinds of reference: the whole document without its signature, an element by Id
  // with exclusive canonicalization, and an external file with no transforms. The comment inside
  // the data element matters, because canonicalization without comments has to drop it.
  const std::string tmpl =
      std::string("<root><data Id=\"obj1\">Some <b>data</b><!-- note --></data>\n<Signature xmlns=\"") + kDs +
      "\"><SignedInfo><CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
      "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
      "<Reference URI=\"\"><Transforms><Transform Algorithm=\"http://www.w3.org/2000/09/"
      "xmldsig#enveloped-signature\"/></Transforms><DigestMethod "
      "Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><DigestValue/></Reference>"
      "<Reference URI=\"#obj1\"><Transforms><Transform "
      "Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
      "</Transforms><DigestMethod "
      "Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><DigestValue/></Reference>"
      "<Reference URI=\"document.txt\"><DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/>"
      "<DigestValue/></Reference></SignedInfo><SignatureValue/></Signature></root>";
  elementtest::WriteFile(dir, "template.xml", tmpl);
  int status = 0;
  // The command changes directory first so that the relative URI "document.txt" resolves. The
  // document has no DTD, so --id-attr has to declare Id as an ID attribute of data; otherwise
  // "#obj1" would find nothing.
  std::string output = elementtest::Run("cd " + dir.Path() + " && xmlsec1 --sign --privkey-pem " +
                                            mrvtest::FixturePath("ee-rsa.key") +
                                            " --id-attr:Id data --output signed.xml template.xml",
                                        &status);
  ASSERT_EQ(0, status) << output;
  // Verification is run to get at the data: --store-references makes the tool print the bytes it
  // digested for each reference.
  output =
      elementtest::Run("cd " + dir.Path() + " && xmlsec1 --verify --store-references --pubkey-cert-pem " +
                           mrvtest::FixturePath("ee-rsa.pem") + " --id-attr:Id data signed.xml",
                       &status);
  ASSERT_EQ(0, status) << output;
  std::vector<std::string> expected = xmltest::PreDigestData(output);
  ASSERT_EQ(3u, expected.size()) << output;
  // Checks the extraction itself against known content before its results are used to judge the
  // library.
  EXPECT_EQ(external, expected[2]);

  // The references are built from nodes of this document, so it has to outlive them.
  XmlDocPtr signedDocument = ParseXml(mrvtest::ReadText(dir.Path() + "/signed.xml"));
  ASSERT_TRUE(signedDocument);
  std::vector<XmlReference> references;
  // Walks the siblings from the first Reference, so the vector has the same order as the tool's
  // output and the indices can be matched.
  for (xmlNodePtr node = FindElement(signedDocument.get(), "Reference"); node != nullptr; node = node->next) {
    if (node->type == XML_ELEMENT_NODE) references.emplace_back(node);
  }
  ASSERT_EQ(3u, references.size());
  ExternalReferenceData item{CXmlString("document.txt"),
                             qorstd::QORByteArray(external.begin(), external.end())};
  // Each reference is given the same item, though just the last one needs it. An exception is
  // recorded with its index and the loop goes on, so one failure does not hide the others.
  for (std::size_t i = 0; i < references.size(); ++i) {
    try {
      EXPECT_EQ(expected[i], Text(references[i].GetReferencedBytes(&item))) << i;
    } catch (const qorstd::QORException& e) {
      ADD_FAILURE() << i << ": " << QORCryptXmlLib::XmlWideToUtf8(e.GetFullDescription().c_str());
    }
  }
  // Same-document references ignore the item.
  EXPECT_EQ(expected[1], Text(references[1].GetReferencedBytes(nullptr)));
}

TEST_F(ReferenceTest, ExternalUrisAreNeverOpened) {
  mrvtest::ScratchDir dir;
  // The file really exists and is readable, so an error for its path cannot come from a failed
  // open.
  const std::string file = elementtest::WriteFile(dir, "secret.txt", "not for the library");
  // The three forms are a file URL, a bare path and an HTTP URL on the local machine. With a null
  // item each must end in the error, not in an attempt to fetch.
  for (const std::string& uri : {std::string("file://") + file, file, std::string("http://127.0.0.1:9/x")}) {
    XmlDocPtr document =
        ParseXml(ReferenceXml("URI=\"" + uri + "\"", "http://www.w3.org/2000/09/xmldsig#sha1"));
    XmlReference reference(xmlDocGetRootElement(document.get()));
    EXPECT_EQ(101, elementtest::ErrorCode([&] { reference.GetReferencedBytes(nullptr); })) << uri;
  }
}

TEST_F(ReferenceTest, OnlyTheLibrarysTransformsRun) {
  // An XSLT transform on outside input is refused before it runs.
  const std::string xml =
      std::string("<ds:Reference xmlns:ds=\"") + kDs +
      "\" URI=\"x\"><ds:Transforms><ds:Transform "
      "Algorithm=\"http://www.w3.org/TR/1999/REC-xslt-19991116\"><xsl:stylesheet "
      "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" version=\"1.0\"/></ds:Transform>"
      "</ds:Transforms><ds:DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/>"
      "<ds:DigestValue/></ds:Reference>";
  XmlDocPtr document = ParseXml(xml);
  XmlReference reference(xmlDocGetRootElement(document.get()));
  // The item has the matching URI and holds well-formed XML. Missing data would give the same
  // number 101, so supplying it makes sure that the refusal is due to the transform.
  ExternalReferenceData item{CXmlString("x"), qorstd::QORByteArray{'<', 'a', '/', '>'}};
  EXPECT_EQ(101, elementtest::ErrorCode([&] { reference.GetReferencedBytes(&item); }));
}

TEST_F(ReferenceTest, ExternalBytesThroughTheirTransforms) {
  const std::string c14n = std::string("<ds:Reference xmlns:ds=\"") + kDs +
                           "\" URI=\"d.xml\"><ds:Transforms><ds:Transform "
                           "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></ds:Transforms>"
                           "<ds:DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/>"
                           "<ds:DigestValue/></ds:Reference>";
  XmlDocPtr document = ParseXml(c14n);
  XmlReference reference(xmlDocGetRootElement(document.get()));
  const std::string notXml = "plain text, not XML";
  // Canonicalization works on nodes, so external bytes have to be parsed first, and text that is
  // not XML fails there.
  ExternalReferenceData bad{CXmlString("d.xml"), qorstd::QORByteArray(notXml.begin(), notXml.end())};
  std::wstring message;
  EXPECT_EQ(101, elementtest::ErrorCode([&] { reference.GetReferencedBytes(&bad); }, &message));
  // The number 101 is shared with other refusals; the message shows that parsing was the cause.
  EXPECT_EQ(L"XmlReference::GetExternalData: Failed to parse doc", message);
  const std::string xml = "<a  b='1'><c/></a>";
  ExternalReferenceData good{CXmlString("d.xml"), qorstd::QORByteArray(xml.begin(), xml.end())};
  // Canonical form leaves one space before the attribute, uses double quotes and writes the empty
  // element as a start and end tag.
  EXPECT_EQ("<a b=\"1\"><c></c></a>", Text(reference.GetReferencedBytes(&good)));

  const std::string base64 = std::string("<ds:Reference xmlns:ds=\"") + kDs +
                             "\" URI=\"d.b64\"><ds:Transforms><ds:Transform "
                             "Algorithm=\"http://www.w3.org/2000/09/xmldsig#base64\"/></ds:Transforms>"
                             "<ds:DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/>"
                             "<ds:DigestValue/></ds:Reference>";
  XmlDocPtr second = ParseXml(base64);
  XmlReference decoded(xmlDocGetRootElement(second.get()));
  // Base64 takes bytes and gives bytes, so no XML parse comes in between: twelve characters with
  // two of padding decode to the seven bytes of "not XML".
  const std::string encoded = "bm90IFhNTA==";
  ExternalReferenceData item{CXmlString("d.b64"), qorstd::QORByteArray(encoded.begin(), encoded.end())};
  EXPECT_EQ("not XML", Text(decoded.GetReferencedBytes(&item)));
  // Empty caller bytes are data too.
  ExternalReferenceData empty{CXmlString("d.b64"), qorstd::QORByteArray()};
  // An item with no bytes differs from no item at all: it decodes to an empty result, where a null
  // item for an external URI is error 101.
  EXPECT_EQ("", Text(decoded.GetReferencedBytes(&empty)));
}

}  // namespace
