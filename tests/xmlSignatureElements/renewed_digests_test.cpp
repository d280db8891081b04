// Renewed digests: recomputed values made by openssl dgst over the bytes xmlsec1 digests
// for each reference, checked against the document; Order and list rules.
#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <string>
#include <vector>

#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlParser.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlRenewedDigests.h"
#include "tests/QORCryptXML/xml_test_support.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Tools.h"
#include "tests/xmlSignatureElements/elements_support.h"

using QORCryptXmlLib::CXmlNode;
using QORCryptXmlLib::XmlDocPtr;
using QORCryptXmlLib::XmlParser;
using QORCryptXmlLib::XmlRenewedDigests;

namespace {

constexpr const char* kDsUri = "http://www.w3.org/2000/09/xmldsig#";

// The parser of the reading road: the XAdES namespaces only.
XmlParser ReadingParser() { return QORCryptXmlLib::CreateXadesParser(); }

// A RenewedDigests element with the method (none when empty) and the given children.
XmlDocPtr Renewed(const std::string& method, const std::string& values) {
  // An empty method leaves the whole element out instead of writing an empty Algorithm, which is
  // how the tests reach the default algorithm.
  const std::string digestMethod = method.empty() ? "" : "<ds:DigestMethod Algorithm=\"" + method + "\"/>";
  // kNs goes inside the start tag, so it has to declare both the xades141 and the ds prefix that
  // the children use. The values follow DigestMethod without any escaping.
  return elementtest::ParseXml(std::string("<xades141:RenewedDigests ") + elementtest::kNs + ">" +
                               digestMethod + values + "</xades141:RenewedDigests>");
}

// The order is passed as text, so malformed numbers such as "x" or "1x" can be written as easily
// as valid ones.
std::string Value(const std::string& order, const std::string& text) {
  return "<xades141:RecomputedDigestValue Order=\"" + order + "\">" + text +
         "</xades141:RecomputedDigestValue>";
}

class RenewedDigestsTest : public ::testing::Test {
 protected:
  void SetUp() override { elementtest::StartEngine(); }
};

// The expected values come from outside the library: xmlsec1 signs the template and hands back the
// bytes it digested, openssl hashes them again with SHA-512, and Verify has to reach the same
// values from the signed document alone.
TEST_F(RenewedDigestsTest, ValuesFromOpensslVerifyAgainstTheDocument) {
  MRV_REQUIRE_TOOL("xmlsec1");
  MRV_REQUIRE_TOOL("openssl");
  mrvtest::ScratchDir dir;
  // The empty DigestValue and SignatureValue elements are filled in by xmlsec1 when it signs. The
  // two references take different paths: the first has no transform, the second asks for exclusive
  // canonicalization. The XML comment between them shows that Order counts ds:Reference elements
  // and not child nodes; otherwise Order 2 would land on the comment.
  const std::string tmpl =
      std::string("<ds:Signature xmlns:ds=\"") + kDsUri +
      "\"><ds:SignedInfo><ds:CanonicalizationMethod "
      "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/><ds:SignatureMethod "
      "Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
      "<ds:Reference URI=\"#obj1\"><ds:DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/>"
      "<ds:DigestValue/></ds:Reference><!-- not a reference --><ds:Reference URI=\"#obj2\"><ds:Transforms>"
      "<ds:Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/></ds:Transforms><ds:DigestMethod "
      "Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><ds:DigestValue/></ds:Reference>"
      "</ds:SignedInfo><ds:SignatureValue/><ds:Object Id=\"obj1\">first <i>object</i></ds:Object>"
      "<ds:Object Id=\"obj2\"><data xmlns=\"urn:d\">second</data></ds:Object></ds:Signature>";
  elementtest::WriteFile(dir, "template.xml", tmpl);
  // Without a DTD the Id attribute is plain text to xmlsec1. The id-attr option registers it for
  // Object elements, so that "#obj1" and "#obj2" can be resolved.
  elementtest::RunChecked("cd " + dir.Path() + " && xmlsec1 --sign --privkey-pem " +
                          mrvtest::FixturePath("ee-rsa.key") +
                          " --id-attr:Id Object --output signed.xml template.xml");
  // One file per reference with the bytes xmlsec1 digests.
  const std::string output = elementtest::RunChecked(
      "cd " + dir.Path() + " && xmlsec1 --verify --store-references --pubkey-cert-pem " +
      mrvtest::FixturePath("ee-rsa.pem") + " --id-attr:Id Object signed.xml 2>&1");
  // The value at index i belongs to the reference with Order i + 1. The file name is taken before
  // the push, so the first block becomes ref0, a file that is used again further down.
  std::vector<std::string> digests;
  for (const std::string& block : xmltest::PreDigestData(output)) {
    const std::string name = "ref" + std::to_string(digests.size());
    elementtest::WriteFile(dir, name, block);
    // The -w0 option keeps the text on one line: a SHA-512 digest is 64 bytes, which makes 88
    // base64 characters, while base64 wraps at 76 by default.
    digests.push_back(
        elementtest::RunChecked("openssl dgst -sha512 -binary " + dir.Path() + "/" + name + " | base64 -w0"));
  }
  // This must stop the test, since both entries are indexed below.
  ASSERT_EQ(digests.size(), 2u) << output;

  XmlDocPtr document = elementtest::ParseXml(mrvtest::ReadText(dir.Path() + "/signed.xml"));
  ASSERT_TRUE(document);
  const CXmlNode signature(elementtest::FindElement(document.get(), "Signature"));
  const std::string sha512 = "http://www.w3.org/2001/04/xmlenc#sha512";
  // The list is written backwards on purpose: matching goes by the Order attribute and not by
  // position. The references themselves still name SHA-1; only the renewed values use SHA-512.
  XmlDocPtr good = Renewed(sha512, Value("2", digests[1]) + Value("1", digests[0]));
  XmlRenewedDigests renewed;
  renewed.Parse(xmlDocGetRootElement(good.get()), ReadingParser());
  // The engine's numbers, as this test pins them, are 5 for SHA-512, 3 for SHA-256 and 1 for
  // SHA-1.
  EXPECT_EQ(renewed.GetDigestAlgorithm(), 5);
  ASSERT_EQ(renewed.GetValues().size(), 2u);
  // Parsing keeps the order of the document, so the entry written first, with Order 2, stays
  // first.
  EXPECT_EQ(renewed.GetValues()[0].GetOrder(), 2);
  EXPECT_NO_THROW(renewed.Verify(signature));

  struct Case {
    std::string method;
    std::string values;
    std::wstring message;
  };
  const std::wstring invalid = L"XmlRenewedDigests::Verify: invalid RecomputedValue found.";
  // Wrong values and missing references share one error code and differ by message. In the second
  // case the first value is right, so checking has to go on past a match. In the third a SHA-512
  // value meets a digest computed with SHA-256. Orders 3 and 2147483647 both lie past the two
  // references; the latter is the largest 32-bit signed integer, so it parses and fails only at
  // the lookup.
  const Case failures[] = {
      {sha512, Value("1", digests[1]), invalid},  // the other reference's value
      {sha512, Value("1", digests[0]) + Value("2", "A" + digests[1].substr(1)), invalid},
      {"", Value("1", digests[0]), invalid},  // no method: SHA-256
      {sha512, Value("3", digests[0]),
       L"XmlRecomputedDigestValue::ComputeDigestValue: failed to retrieve original ds:Reference node."},
      {sha512, Value("2147483647", digests[0]),
       L"XmlRecomputedDigestValue::ComputeDigestValue: failed to retrieve original ds:Reference node."},
  };
  for (const Case& c : failures) {
    XmlDocPtr bad = Renewed(c.method, c.values);
    XmlRenewedDigests check;
    // Parsing stays outside the ErrorCode call, so an exception thrown here is not taken for a
    // failure of Verify.
    check.Parse(xmlDocGetRootElement(bad.get()), ReadingParser());
    std::wstring message;
    EXPECT_EQ(elementtest::ErrorCode([&] { check.Verify(signature); }, &message), 101) << c.values;
    EXPECT_EQ(message, c.message) << c.values;
  }
  // No method reads as SHA-256, an unknown one as SHA-1; an empty list passes.
  XmlDocPtr sha256 = Renewed("", Value("1", elementtest::RunChecked("openssl dgst -sha256 -binary " +
                                                                    dir.Path() + "/ref0 | base64 -w0")));
  XmlRenewedDigests byDefault;
  byDefault.Parse(xmlDocGetRootElement(sha256.get()), ReadingParser());
  EXPECT_EQ(byDefault.GetDigestAlgorithm(), 3);
  EXPECT_NO_THROW(byDefault.Verify(signature));
  XmlDocPtr unknown = Renewed("urn:unknown-digest", "");
  XmlRenewedDigests empty;
  empty.Parse(xmlDocGetRootElement(unknown.get()), ReadingParser());
  EXPECT_EQ(empty.GetDigestAlgorithm(), 1);
  EXPECT_NO_THROW(empty.Verify(signature));
}

// Parse alone is tested here, without a signature. Code 0 stands for no exception, and all the
// rejected inputs in the table share code 317.
TEST_F(RenewedDigestsTest, ParseRejectsOrdersAndElements) {
  struct Case {
    std::string method;
    std::string values;
    int code;
  };
  // Order must be a whole decimal number from 1 to 2147483647: 2147483648 is one too many, zero
  // and a minus sign are refused, and so is trailing text as in "1x". Blanks around the number are
  // accepted, hence the 0 for " 7 ". Each child after the optional leading ds:DigestMethod must be
  // a RecomputedDigestValue.
  const Case cases[] = {
      {"", Value("0", "AA=="), 317},
      {"", Value("x", "AA=="), 317},
      {"", Value("99999999999", "AA=="), 317},
      {"", Value("2147483648", "AA=="), 317},
      {"", Value("-1", "AA=="), 317},
      {"", Value("1x", "AA=="), 317},
      {"", "<xades141:RecomputedDigestValue>AA==</xades141:RecomputedDigestValue>", 317},
      {"", Value(" 7 ", "AA=="), 0},
      {"", Value("1", "AA==") + "<xades141:Other/>", 317},
      {"", "<ds:DigestMethod/>", 317},  // a second DigestMethod is no recomputed value
      // DigestMethod outside the XML-DSig namespace is no method.
      {"",
       "<xades141:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>" + Value("1", "AA=="),
       317},
      {"http://www.w3.org/2001/04/xmlenc#sha256", "<ds:DigestMethod/>", 317},
  };
  for (const Case& c : cases) {
    XmlDocPtr document = Renewed(c.method, c.values);
    XmlRenewedDigests renewed;
    EXPECT_EQ(
        elementtest::ErrorCode([&] { renewed.Parse(xmlDocGetRootElement(document.get()), ReadingParser()); }),
        c.code)
        << c.values;
  }
  // Written by hand because Renewed either gives DigestMethod an Algorithm or leaves the element
  // out.
  XmlDocPtr noAlgorithm = elementtest::ParseXml(std::string("<xades141:RenewedDigests ") + elementtest::kNs +
                                                "><ds:DigestMethod/></xades141:RenewedDigests>");
  XmlRenewedDigests renewed;
  std::wstring message;
  EXPECT_EQ(elementtest::ErrorCode(
                [&] { renewed.Parse(xmlDocGetRootElement(noAlgorithm.get()), ReadingParser()); }, &message),
            317);
  EXPECT_EQ(message, L"XmlRenewedDigests::Parse: element DigestMethod does not contain attribute Algorithm.");
  // A null node has its own code, 314, apart from the 317 for bad content.
  EXPECT_EQ(elementtest::ErrorCode([&] { renewed.Parse(nullptr, ReadingParser()); }), 314);
}

// VerifySplit needs no signature: it compares two parsed lists with each other.
TEST_F(RenewedDigestsTest, SplitComparisonWithPrecomputedValues) {
  const std::string sha512 = "http://www.w3.org/2001/04/xmlenc#sha512";
  XmlDocPtr mine = Renewed(sha512, Value("1", "AA==") + Value("2", "BB=="));
  XmlRenewedDigests renewed;
  renewed.Parse(xmlDocGetRootElement(mine.get()), ReadingParser());
  // With no precomputed list set the code is 102, which keeps "nothing to compare with" apart from
  // the 101 of a mismatch.
  EXPECT_EQ(elementtest::ErrorCode([&] { renewed.VerifySplit(); }), 102);

  struct Case {
    std::string method;
    std::string values;
    int code;
  };
  // Unlike Verify, this comparison goes by position: the same two values in swapped order fail. A
  // shorter list fails too, and so does a missing method, because it reads as SHA-256 against the
  // SHA-512 of the other list.
  const Case cases[] = {
      {sha512, Value("1", "AA==") + Value("2", "BB=="), 0},
      {sha512, Value("2", "BB==") + Value("1", "AA=="), 101},
      {sha512, Value("1", "AA==") + Value("2", "CC=="), 101},
      {sha512, Value("1", "AA=="), 101},
      {"", Value("1", "AA==") + Value("2", "BB=="), 101},
  };
  for (const Case& c : cases) {
    XmlDocPtr other = Renewed(c.method, c.values);
    XmlRenewedDigests precomputed;
    precomputed.Parse(xmlDocGetRootElement(other.get()), ReadingParser());
    // The precomputed object lives for one round only, so each round must set its own before
    // anything is compared. The copy is taken after this call in order to carry the new list.
    renewed.SetPrecomputed(&precomputed);
    // Copies carry their own precomputed values.
    const XmlRenewedDigests copy(renewed);
    EXPECT_EQ(elementtest::ErrorCode([&] { copy.VerifySplit(); }), c.code) << c.values;
  }
}

}  // namespace
