// Texts, nodes and namespace lists over libxml2 trees.

#include <gtest/gtest.h>

#include <string>

#include "QORCryptXML/src/xml/CXmlDocument.h"
#include "QORCryptXML/src/xml/CXmlNode.h"
#include "QORCryptXML/src/xml/CXmlString.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlParser.h"

namespace {

using QORCryptXmlLib::CXmlDocument;
using QORCryptXmlLib::CXmlNode;
using QORCryptXmlLib::CXmlString;
using QORCryptXmlLib::XmlException;

// Makes a null text visible in a failed comparison and keeps it apart from an empty one, which
// prints as nothing. It also avoids building a std::string from a null pointer.
std::string Text(const CXmlString& s) { return s.Get() == nullptr ? "<null>" : s.GetChars(); }

TEST(CXmlString, NullAndEmptyAreDifferent) {
  CXmlString null;
  CXmlString empty("");
  EXPECT_TRUE(null.IsEmpty());
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_EQ(0, null.Length());
  // IsEmpty does not tell null from empty, but equality and order do: null equals only null here
  // and sorts before the empty text.
  EXPECT_FALSE(null == empty);
  EXPECT_TRUE(null == CXmlString());
  EXPECT_TRUE(null < empty);
  EXPECT_FALSE(empty < null);
  EXPECT_TRUE(CXmlString("a") < CXmlString("b"));

  null.PrependHash();
  EXPECT_EQ("#", Text(null));
  CXmlString cleared("x");
  cleared.Clear();
  // Clear leaves an allocated empty text, not a null one.
  EXPECT_EQ("", Text(cleared));
  EXPECT_NE(nullptr, cleared.Get());
}

TEST(CXmlString, HashPrefixAndAppend) {
  struct Case {
    const char* in;
    const char* stripped;
  } cases[] = {{"#Sig-1", "Sig-1"}, {"Sig-1", "Sig-1"}, {"#", ""}, {"", ""}};
  // Only a leading hash goes. A text without one stays as it is, and a lone hash becomes empty,
  // not null.
  for (const Case& c : cases) {
    CXmlString s(c.in);
    s.StripHashPrefix();
    EXPECT_EQ(c.stripped, Text(s)) << c.in;
  }
  CXmlString id("Sig");
  id.PrependHash();
  EXPECT_EQ("#Sig", Text(id));

  CXmlString a("ab");
  a.Append(CXmlString("cd"));
  EXPECT_EQ("abcd", Text(a));
  // Appending null changes nothing, and null appended to null stays null instead of turning into
  // an empty text.
  a.Append(CXmlString());
  EXPECT_EQ("abcd", Text(a));
  CXmlString none;
  none.Append(CXmlString());
  EXPECT_EQ(nullptr, none.Get());
  CXmlString self("x");
  // Assignment to itself must not release the buffer before copying from it.
  self = self;
  EXPECT_EQ("x", Text(self));
}

// The searches below depend on this shape: an Object nested in another under S1, x:A two levels
// below S2 and x:B three, and a plain element without a namespace after both signatures.
constexpr const char* kSignatures =
    "<root xmlns:ds='http://www.w3.org/2000/09/xmldsig#'>"
    "<ds:Signature Id='S1'><ds:SignedInfo/><ds:Object Id='O1'><ds:Object "
    "Id='deep'/></ds:Object></ds:Signature>"
    "<ds:Signature Id='S2'><ds:Object Id='O2'><x:A xmlns:x='urn:x'><x:B/></x:A></ds:Object></ds:Signature>"
    "<plain><inner/></plain>"
    "</root>";

class NodeTest : public ::testing::Test {
 protected:
  void SetUp() override { document.LoadXml(CXmlString(kSignatures)); }
  CXmlNode Root() const { return CXmlNode(document.GetRootElement()); }
  CXmlNode FirstSignature() const { return CXmlNode(xmlFirstElementChild(document.GetRootElement())); }
  CXmlDocument document;
};

TEST_F(NodeTest, AttachReadsIdAndDetachClearsIt) {
  CXmlNode node;
  EXPECT_TRUE(node.IsNull());
  node.Attach(FirstSignature().GetNode());
  EXPECT_EQ("S1", Text(node.GetId()));
  // Attaching null leaves the Id read earlier in place. Detach is what resets it, and to an empty
  // text, whereas attaching an element without an Id gives null.
  node.Attach(nullptr);
  EXPECT_EQ("S1", Text(node.GetId()));
  node.Detach();
  EXPECT_TRUE(node.IsNull());
  EXPECT_EQ("", Text(node.GetId()));
  node.Attach(Root().GetNode());
  EXPECT_EQ(nullptr, node.GetId().Get());  // no Id attribute
}

TEST_F(NodeTest, FindChildElementSearchesOneLevelOnly) {
  CXmlNode found;
  ASSERT_TRUE(FirstSignature().FindChildElement(found, "Object", QORCryptXmlLib::kDSigNamespace));
  // Attach is the call that reads the Id, so the found node is attached to itself before the Id is
  // checked.
  found.Attach(found.GetNode());
  EXPECT_EQ("O1", Text(found.GetId()));
  CXmlNode none;
  // The Objects are grandchildren of the root, one level too deep for this search.
  EXPECT_FALSE(Root().FindChildElement(none, "Object", QORCryptXmlLib::kDSigNamespace));
  // A namespace is asked for: a child without one does not match.
  EXPECT_FALSE(Root().FindChildElement(none, "plain", "urn:any"));
  EXPECT_FALSE(Root().FindChildElement(none, "", ""));
  // A search without a match leaves the output node unset.
  EXPECT_TRUE(none.IsNull());
  CXmlNode plain;
  EXPECT_TRUE(Root().FindChildElement(plain, "plain", ""));
  EXPECT_FALSE(plain.IsNull());
}

TEST_F(NodeTest, FindDescendantWalksFollowingSiblingsFindInSubtreeDoesNot) {
  CXmlNode found;
  // x:A sits two levels inside the second signature, which follows the first.
  EXPECT_TRUE(FirstSignature().FindDescendant(found, "A", "urn:x", 2));
  // Counted from the first signature, its sibling S2 is at depth 0, the Object in it at 1, x:A at
  // 2 and x:B at 3. A limit of 2 therefore stops just above x:B, and -1 lifts the limit.
  EXPECT_FALSE(FirstSignature().FindDescendant(found, "B", "urn:x", 2));
  EXPECT_TRUE(FirstSignature().FindDescendant(found, "B", "urn:x", -1));
  // x:A is under S2, so a search kept to the first signature's own subtree misses it even without
  // a limit.
  EXPECT_FALSE(FirstSignature().FindInSubtree(found, "A", "urn:x", -1));
  // Depth 0: the node and its following siblings only.
  EXPECT_TRUE(FirstSignature().FindDescendant(found, "plain", "", 0));
  EXPECT_FALSE(FirstSignature().FindDescendant(found, "inner", "", 0));
  // Depth 1 from the first signature reaches its Object, depth 2 the nested Object.
  ASSERT_TRUE(FirstSignature().FindInSubtree(found, "Object", QORCryptXmlLib::kDSigNamespace, 1));
  found.Attach(found.GetNode());
  EXPECT_EQ("O1", Text(found.GetId()));
}

TEST_F(NodeTest, EvaluateXPath) {
  CXmlNode::NamespaceList ns{{CXmlString("ds"), CXmlString(QORCryptXmlLib::kDSigNamespace)}};
  auto objects = Root().EvaluateXPath("ds:Signature/ds:Object", ns);
  // The path is relative to the root and takes direct children only, so it selects O1 and O2 but
  // not the Object nested in O1.
  ASSERT_EQ(2u, objects.size());
  objects[1].Attach(objects[1].GetNode());
  EXPECT_EQ("O2", Text(objects[1].GetId()));
  // An expression that yields a number gives an empty list, the same as one that selects no nodes.
  // Only a failed evaluation, such as one with an undeclared prefix, throws.
  EXPECT_TRUE(Root().EvaluateXPath("count(//*)", ns).empty());
  EXPECT_TRUE(Root().EvaluateXPath("nothing", ns).empty());
  try {
    Root().EvaluateXPath("missing:Signature", ns);
    FAIL();
  } catch (const XmlException& e) {
    EXPECT_EQ(314, e.GetErrorNumber());
    EXPECT_EQ(L"Failed to evaluate XPath", e.GetMessage());
  }
}

TEST_F(NodeTest, ParserRecognisesByNamespaceList) {
  QORCryptXmlLib::XmlParser dsig = QORCryptXmlLib::CreateDSigParser();
  dsig.AddNamespace(CXmlString(QORCryptXmlLib::kDSigNamespace));
  // The parser already knows this namespace, so adding it again must not lengthen the list.
  EXPECT_EQ(1u, dsig.GetNamespaces().size());
  EXPECT_TRUE(dsig.IsNode(FirstSignature().GetNode(), "Signature", true));
  // The last argument turns the namespace check on. The root has no namespace, so it is recognised
  // by name only with the check off, and a parser with an empty list recognises nothing while it
  // is on.
  EXPECT_FALSE(dsig.IsNode(Root().GetNode(), "root", true));
  EXPECT_TRUE(dsig.IsNode(Root().GetNode(), "root", false));
  EXPECT_FALSE(QORCryptXmlLib::XmlParser().IsNode(FirstSignature().GetNode(), "Signature", true));
  EXPECT_EQ(2u, QORCryptXmlLib::CreateXadesParser().GetNamespaces().size());

  xmlNodePtr first = dsig.GetFirstChild(Root().GetNode(), true);
  EXPECT_EQ(FirstSignature().GetNode(), first);
  xmlNodePtr second = dsig.GetNextSibling(first, true);
  EXPECT_EQ("S2", Text(dsig.GetAttribute(second, "Id")));
  // A missing attribute reads as null, which callers can tell from an attribute that is present
  // but empty.
  EXPECT_EQ(nullptr, dsig.GetAttribute(second, "Missing").Get());
  EXPECT_EQ(nullptr, dsig.GetFirstChild(nullptr, true));
}

}  // namespace
