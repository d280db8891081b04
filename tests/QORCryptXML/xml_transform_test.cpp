// Algorithm maps, transforms and XPath steps, written into engine templates and read back.

#include <gtest/gtest.h>
#include <xmlsec/openssl/crypto.h>
#include <xmlsec/templates.h>

#include <string>

#include "QORCryptXML/src/xml/CXmlDocument.h"
#include "QORCryptXML/src/xml/XmlAlgorithms.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlTransform.h"
#include "tests/QORCryptXML/xml_test_support.h"

namespace {

using namespace QORCryptXmlLib;

// Passes only when f throws an XmlException with exactly this code and message. An exception of
// another type leaves the helper and fails the test there.
template <typename F>
void ExpectXmlError(F f, int code, const std::wstring& message) {
  try {
    f();
    ADD_FAILURE() << "no exception";
  } catch (const XmlException& e) {
    EXPECT_EQ(code, e.GetErrorNumber());
    EXPECT_EQ(message, e.GetMessage());
  }
}

TEST(XmlAlgorithms, CodesAndEngineTransformsMapBothWays) {
  xmltest::StartEngine();
  struct Case {
    int type;
    const char* href;
  } cases[] = {
      {1, "http://www.w3.org/2000/09/xmldsig#base64"},
      {2, "http://www.w3.org/2000/09/xmldsig#enveloped-signature"},
      {3, "http://www.w3.org/TR/1999/REC-xpath-19991116"},
      {4, "http://www.w3.org/2002/06/xmldsig-filter2"},
      {5, "http://www.w3.org/2001/04/xmldsig-more/xptr"},
      {6, "http://www.w3.org/TR/2001/REC-xml-c14n-20010315"},
      {7, "http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments"},
      {8, "http://www.w3.org/2006/12/xml-c14n11"},
      {9, "http://www.w3.org/2006/12/xml-c14n11#WithComments"},
      {10, "http://www.w3.org/2001/10/xml-exc-c14n#"},
      {11, "http://www.w3.org/2001/10/xml-exc-c14n#WithComments"},
  };
  // Each code is taken to an engine transform and back, so two codes that shared a transform would
  // fail on the return trip. Comparing the href also catches a pair that is swapped consistently
  // in both directions.
  for (const Case& c : cases) {
    xmlSecTransformId id = TransformTypeToTransformId(c.type);
    ASSERT_NE(xmlSecTransformIdUnknown, id) << c.type;
    EXPECT_STREQ(c.href, reinterpret_cast<const char*>(id->href)) << c.type;
    EXPECT_EQ(c.type, TransformIdToType(id));
  }
  // 0 and 12 lie just outside the mapped range of 1 to 11 and must give the unknown id, not a
  // neighbour's transform.
  EXPECT_EQ(xmlSecTransformIdUnknown, TransformTypeToTransformId(0));
  EXPECT_EQ(xmlSecTransformIdUnknown, TransformTypeToTransformId(12));
  // A digest is an engine transform too, but it has no code in this numbering, so the way back
  // gives 0.
  EXPECT_EQ(0, TransformIdToType(xmlSecOpenSSLTransformSha256Id));

  // Canonicalization methods have their own numbering: inclusive C14N is 0 here but 6 as a
  // transform type, and 6 here is exclusive C14N with comments, which is transform type 11. The
  // two kinds of code must not be mixed.
  EXPECT_EQ(xmlSecTransformInclC14NId, CanonicalizationMethodToTransform(0));
  EXPECT_EQ(xmlSecTransformExclC14NWithCommentsId, CanonicalizationMethodToTransform(6));
  EXPECT_EQ(xmlSecOpenSSLTransformRsaSha256Id, SignatureMethodToTransform(42));
  EXPECT_EQ(xmlSecOpenSSLTransformRsaSha1Id, SignatureMethodToTransform(0));
  EXPECT_EQ(xmlSecOpenSSLTransformHmacSha512Id, SignatureMethodToTransform(9));
  EXPECT_EQ(xmlSecOpenSSLTransformSha1Id, HashAlgorithmToDigestTransform(2));
  EXPECT_EQ(xmlSecOpenSSLTransformSha512Id, HashAlgorithmToDigestTransform(5));
  EXPECT_EQ(4, DigestTransformToHashAlgorithm(xmlSecOpenSSLTransformSha384Id));
  // A transform that is no digest gives 1 here, not 0 as in TransformIdToType.
  EXPECT_EQ(1, DigestTransformToHashAlgorithm(xmlSecTransformBase64Id));
}

// Every test starts from a fresh signature template with one reference and no transforms. Tests
// add transforms to that reference and then look at the tree or its dump.
class TransformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xmltest::StartEngine();
    document.LoadXml(CXmlString("<root/>"));
    xmlNodePtr signature = xmlSecTmplSignatureCreate(document.GetDoc(), xmlSecTransformExclC14NId,
                                                     xmlSecOpenSSLTransformRsaSha256Id, nullptr);
    // The template call only creates the node. Linking it under the root puts it into the dump and
    // lets the document free it.
    xmlAddChild(document.GetRootElement(), signature);
    reference = xmlSecTmplSignatureAddReference(signature, xmlSecOpenSSLTransformSha256Id, nullptr,
                                                BAD_CAST "", nullptr);
  }
  std::string Dump() const {
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpMemory(document.GetDoc(), &text, &size);
    // The dump buffer belongs to libxml2's allocator, so the text is copied out before xmlFree
    // releases it.
    std::string dumped(reinterpret_cast<char*>(text), size);
    xmlFree(text);
    return dumped;
  }
  // Only meaningful once a transform has been added: until then the reference's first element is
  // its DigestMethod, which has no child elements, and the result is null.
  xmlNodePtr FirstTransform() const {
    return xmlFirstElementChild(xmlFirstElementChild(reference));  // Transforms/Transform
  }
  // Each step carries its own dsig prefix, so an expression such as //dsig:Signature does not
  // depend on prefixes declared elsewhere in the document.
  static XmlXPathStep Step(const char* expression, int filter) {
    XmlXPathStep step;
    step.SetExpression(CXmlString(expression));
    step.SetFilter(filter);
    step.AddNamespace(CXmlString("dsig"), CXmlString(kDSigNamespace));
    return step;
  }
  CXmlDocument document;
  xmlNodePtr reference = nullptr;
};

TEST_F(TransformTest, NoneAddsNothing) {
  XmlTransform().AddTransformNode(reference);
  // Searching the whole dump works because no other element or algorithm URI of the template
  // contains this word.
  EXPECT_EQ(std::string::npos, Dump().find("Transform"));
}

// A plain XPath transform takes exactly one step, so both none and two are refused with the same
// error. An XPath2 transform takes one or more, and each of them must name a filter.
TEST_F(TransformTest, XPathStepCounts) {
  XmlTransform plain(kTransformXPath);
  ExpectXmlError([&] { plain.AddTransformNode(reference); }, 101,
                 L"plain XPath Transform only takes one XPath expression");
  XmlTransform two(kTransformXPath);
  two.GetSteps().push_back(Step("a", XmlXPathStep::kNone));
  two.GetSteps().push_back(Step("b", XmlXPathStep::kNone));
  ExpectXmlError([&] { two.AddTransformNode(reference); }, 101,
                 L"plain XPath Transform only takes one XPath expression");
  XmlTransform filter(kTransformXPath2);
  ExpectXmlError([&] { filter.AddTransformNode(reference); }, 101,
                 L"XPath2 Transform requires at least one XPath expression");
  filter.GetSteps().push_back(Step("/", XmlXPathStep::kNone));
  // The count is now right, so the error moves on to the step: kNone has no text form to write as
  // a filter.
  ExpectXmlError([&] { filter.AddTransformNode(reference); }, 326,
                 L"Tried to convert invalid XmlXPathStep type to string");
  // The step itself has an expression; what is refused is the transform type passed along with it,
  // as C14N takes no XPath.
  ExpectXmlError([&] { Step("x", 1).AddToTransform(FirstTransform(), kTransformC14N); }, 101,
                 L"Tried to add XPath element to a non-xpath transform");
}

TEST_F(TransformTest, XPathFilterWrittenAndReadBack) {
  // The order of the two additions matters: the enveloped transform becomes the first element and
  // the filter its next sibling, which is how they are found again below.
  XmlTransform enveloped(kTransformEnveloped);
  enveloped.AddTransformNode(reference);
  XmlTransform filter(kTransformXPath2);
  filter.GetSteps().push_back(Step("/", XmlXPathStep::kUnion));
  filter.GetSteps().push_back(Step("//dsig:Signature", XmlXPathStep::kSubtract));
  filter.AddTransformNode(reference);

  XmlParser parser = CreateDSigParser();
  xmlNodePtr first = FirstTransform();
  XmlTransform readEnveloped;
  readEnveloped.Parse(first, parser);
  EXPECT_EQ(kTransformEnveloped, readEnveloped.GetType());
  EXPECT_TRUE(readEnveloped.GetSteps().empty());

  XmlTransform read;
  read.Parse(xmlNextElementSibling(first), parser);
  ASSERT_EQ(kTransformXPath2, read.GetType());
  // Steps must come back in the order they were written, as index 1 is expected to be the
  // subtracting one.
  ASSERT_EQ(2u, read.GetSteps().size());
  const XmlXPathStep& second = read.GetSteps()[1];
  EXPECT_STREQ("//dsig:Signature", second.GetExpression().GetChars());
  EXPECT_EQ(XmlXPathStep::kSubtract, second.GetFilter());
  // The step element declares the filter namespace itself, and the step's own pair.
  bool found = false;
  for (const auto& [prefix, uri] : second.GetNamespaces()) {
    // The pair may stand anywhere among the namespaces read, so one match in the list is enough.
    found |= prefix.Compare("dsig") == 0 && uri.Compare(kDSigNamespace) == 0;
  }
  EXPECT_TRUE(found);

  XmlTransform copy;
  copy = read;
  // The type and both steps come across in the assignment, while the copy itself is still expected
  // to be null.
  EXPECT_TRUE(copy.IsNull());
  EXPECT_EQ(kTransformXPath2, copy.GetType());
  EXPECT_EQ(2u, copy.GetSteps().size());
}

// The elements are reached one from the other as siblings, so their order in the text below is
// part of the test. Adding or moving one shifts the cases after it.
TEST(XmlTransformParse, RefusesAndTolerates) {
  xmltest::StartEngine();
  const std::string ds = "xmlns:ds='http://www.w3.org/2000/09/xmldsig#'";
  CXmlDocument document;
  document.LoadXml(
      CXmlString(("<r " + ds +
                  ">"
                  "<ds:Transform Algorithm='http://www.w3.org/TR/1999/REC-xslt-19991116'><x/></ds:Transform>"
                  "<ds:Transform/>"
                  "<ds:Foo Algorithm='x'/>"
                  "<ds:Transform Algorithm='http://www.w3.org/2002/06/xmldsig-filter2'>"
                  "<XPath Filter='UNION'>/</XPath></ds:Transform>"
                  "<ds:Transform Algorithm='http://www.w3.org/TR/1999/REC-xpath-19991116'>"
                  "<ds:XPath>not(ancestor-or-self::ds:Signature)</ds:XPath></ds:Transform>"
                  "</r>")
                     .c_str()));
  XmlParser parser = CreateDSigParser();
  xmlNodePtr xslt = xmlFirstElementChild(document.GetRootElement());
  XmlTransform transform;
  // An algorithm without a code is no error: the type becomes 0 and the child element is not taken
  // for a step.
  transform.Parse(xslt, parser);
  EXPECT_EQ(0, transform.GetType());
  EXPECT_TRUE(transform.GetSteps().empty());
  xmlNodePtr noAlgorithm = xmlNextElementSibling(xslt);
  ExpectXmlError([&] { transform.Parse(noAlgorithm, parser); }, 272, L"");
  xmlNodePtr foo = xmlNextElementSibling(noAlgorithm);
  // Foo is in the signature namespace and has an Algorithm, so its local name alone causes the
  // refusal.
  ExpectXmlError([&] { transform.Parse(foo, parser); }, 314, L"Expected element Transform, got Foo");
  ExpectXmlError([&] { transform.Parse(nullptr, parser); }, 314, L"node = NULL");
  xmlNodePtr upper = xmlNextElementSibling(foo);
  // Filter names are matched with case, so UNION is not accepted for a union. The XPath child here
  // has no namespace, yet its Filter value is still read and reported.
  ExpectXmlError([&] { transform.Parse(upper, parser); }, 200, L"Expected XPath step type, gotUNION");
  XmlTransform xpath;
  xpath.Parse(xmlNextElementSibling(upper), parser);
  ASSERT_EQ(kTransformXPath, xpath.GetType());
  ASSERT_EQ(1u, xpath.GetSteps().size());
  // The ds prefix is declared on an ancestor only: it is not the step's own.
  EXPECT_TRUE(xpath.GetSteps()[0].GetNamespaces().empty());
  // A plain XPath step has no Filter attribute, and that reads as kNone instead of raising the
  // error for an unknown filter.
  EXPECT_EQ(XmlXPathStep::kNone, xpath.GetSteps()[0].GetFilter());
}

}  // namespace
