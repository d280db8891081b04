/*
 * Parses small hand-written ds elements and checks what is kept, what is skipped and which error a
 * broken structure gives. The tests build the XML text from shared fragments, parse it with
 * libxml2 and pass the root to the Parse method of the class under test. No signature is computed
 * or verified, so digests need not match anything. SignedInfo and Manifest pass over children they
 * do not know, while SignatureProperties rejects them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlParser.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlSignedInfo.h"
#include "tests/xmlSignatureElements/elements_support.h"

using namespace QORCryptXmlLib;
using elementtest::ParseXml;

namespace {

// The fragments below use the ds prefix without declaring it, so this has to go on the root
// element of every document put together here.
const std::string kNs = "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"";
const std::string kC14n =
    "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>";
const std::string kMethod =
    "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>";

// The same digest value serves for any URI, because parsing does not compare it with the
// referenced data.
std::string Reference(const std::string& uri) {
  return "<ds:Reference URI=\"" + uri +
         "\"><ds:DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><ds:DigestValue>AA=="
         "</ds:DigestValue></ds:Reference>";
}

class SignedInfoTest : public ::testing::Test {
 protected:
  // The engine is started before the first document is parsed.
  void SetUp() override { elementtest::StartEngine(); }
};

// The two method elements are required and are looked for in a fixed order, whereas references may
// be missing altogether.
TEST_F(SignedInfoTest, StructureRules) {
  // The rows show the order of the checks: no children at all, then CanonicalizationMethod, then
  // SignatureMethod. In the fifth row ds:Object stands between two references and both are still
  // read, so an unknown element does not end the list. Comments and text between the elements are
  // ignored.
  struct Case {
    std::string body;
    int code;
    const wchar_t* message;
    std::size_t references;
  } cases[] = {
      {"", 313, L"SignedInfo element has no childrens.", 0},
      {kMethod + Reference("#a"), 313, L"Element CanonicalizationMethod is missing.", 0},
      {kC14n, 313, L"Element SignatureMethod is missing.", 0},
      {kC14n + kMethod, 0, L"", 0},
      {kC14n + kMethod + Reference("#a") + "<ds:Object/>" + Reference("#b"), 0, L"", 2},
      {"<!-- c -->" + kC14n + "text" + kMethod + Reference("#a"), 0, L"", 1},
  };
  for (const Case& c : cases) {
    XmlDocPtr document = ParseXml("<ds:SignedInfo " + kNs + ">" + c.body + "</ds:SignedInfo>");
    XmlSignedInfo signedInfo;
    std::wstring message;
    EXPECT_EQ(c.code, elementtest::ErrorCode(
                          [&] { signedInfo.Parse(xmlDocGetRootElement(document.get()), CreateDSigParser()); },
                          &message))
        << c.body;
    if (c.code != 0) {
      EXPECT_EQ(c.message, message);
      // After a failed Parse the contents of the object are not looked at.
      continue;
    }
    EXPECT_EQ(c.references, signedInfo.GetReferences().size()) << c.body;
    EXPECT_STREQ("http://www.w3.org/2001/10/xml-exc-c14n#",
                 signedInfo.GetCanonicalizationMethod().GetChars());
    EXPECT_STREQ("http://www.w3.org/2001/04/xmldsig-more#rsa-sha256",
                 signedInfo.GetSignatureMethod().GetChars());
  }
}

TEST_F(SignedInfoTest, MissingAlgorithmAndBadReference) {
  // CanonicalizationMethod is present but has no Algorithm. This is no error for Parse, which goes
  // on to the references and leaves the algorithm empty.
  XmlDocPtr document = ParseXml("<ds:SignedInfo " + kNs + "><ds:CanonicalizationMethod/>" + kMethod +
                                Reference("#a") + "<ds:Reference URI=\"#b\"/></ds:SignedInfo>");
  XmlSignedInfo signedInfo;
  // The second reference has no digest: the first stays in the list.
  EXPECT_EQ(272, elementtest::ErrorCode(
                     [&] { signedInfo.Parse(xmlDocGetRootElement(document.get()), CreateDSigParser()); }));
  EXPECT_TRUE(signedInfo.GetCanonicalizationMethod().IsEmpty());
  EXPECT_EQ(1u, signedInfo.GetReferences().size());
  // The list holds one reference, so index 1 is just past the end and At reports 100. The lambda
  // returns 0 if nothing is thrown, which fails the comparison.
  EXPECT_EQ(100, [&] {
    try {
      signedInfo.GetReferences().At(1);
    } catch (const qorstd::StdLibException& e) {
      return e.GetErrorNumber();
    }
    return 0;
  }());
  // Elements of another namespace are not SignedInfo's.
  XmlDocPtr foreign = ParseXml("<ds:SignedInfo " + kNs + " xmlns:x=\"urn:x\"><x:CanonicalizationMethod/>" +
                               kMethod + "</ds:SignedInfo>");
  // The local name is right but the namespace is not, so the element does not count as the
  // required CanonicalizationMethod.
  EXPECT_EQ(313, elementtest::ErrorCode(
                     [&] { signedInfo.Parse(xmlDocGetRootElement(foreign.get()), CreateDSigParser()); }));
}

TEST_F(SignedInfoTest, ManifestReferencesAndIds) {
  XmlDocPtr document = ParseXml("<ds:Manifest " + kNs + ">" + Reference("#obj1") + "<ds:Other/>" +
                                Reference("") + "</ds:Manifest>");
  XmlManifest manifest;
  manifest.Parse(xmlDocGetRootElement(document.get()), CreateDSigParser());
  EXPECT_EQ(2u, manifest.GetReferences().size());
  // The Id is made from the URI of the first reference with the # removed, so #obj1 gives
  // Manifest-obj1. Parse has to come first, as it supplies the references.
  manifest.GenerateId();
  EXPECT_STREQ("Manifest-obj1", manifest.GetId().GetChars());
  EXPECT_STREQ("#obj1", manifest.GetFirstReferenceUri().GetChars());

  XmlDocPtr second = ParseXml("<ds:Manifest " + kNs + ">" + Reference("") + "</ds:Manifest>");
  XmlManifest objectManifest;
  objectManifest.Parse(xmlDocGetRootElement(second.get()), CreateDSigParser());
  // An empty first URI leaves nothing to build the name from, and the fixed ending Object is used.
  objectManifest.GenerateId();
  EXPECT_STREQ("Manifest-Object", objectManifest.GetId().GetChars());

  XmlDocPtr empty = ParseXml("<ds:Manifest " + kNs + "><ds:Other/></ds:Manifest>");
  XmlManifest none;
  std::wstring message;
  // Unlike SignedInfo, a Manifest without a reference is an error. The unknown ds:Other is skipped
  // and does not count as content.
  EXPECT_EQ(101, elementtest::ErrorCode(
                     [&] { none.Parse(xmlDocGetRootElement(empty.get()), CreateDSigParser()); }, &message));
  EXPECT_EQ(L"Manifest neobsahuje zadne reference!", message);
  // Can be called without any reference, even after the failed Parse, and gives an empty string.
  EXPECT_STREQ("", none.GetFirstReferenceUri().GetChars());
}

TEST_F(SignedInfoTest, SignaturePropertiesAndValue) {
  XmlDocPtr good = ParseXml("<ds:SignatureProperties " + kNs +
                            "><ds:SignatureProperty Target=\"#s\"/><ds:SignatureProperty Target=\"#s\"/>"
                            "</ds:SignatureProperties>");
  XmlSignatureProperties properties;
  EXPECT_EQ(0, elementtest::ErrorCode(
                   [&] { properties.Parse(xmlDocGetRootElement(good.get()), CreateDSigParser()); }));
  // The first child is valid, so the error comes from ds:Object, the second one.
  XmlDocPtr bad = ParseXml("<ds:SignatureProperties " + kNs +
                           "><ds:SignatureProperty/><ds:Object/></ds:SignatureProperties>");
  std::wstring message;
  EXPECT_EQ(315,
            elementtest::ErrorCode(
                [&] { properties.Parse(xmlDocGetRootElement(bad.get()), CreateDSigParser()); }, &message));
  EXPECT_EQ(L"Unknown element.", message);

  // The comment splits the content into two text nodes. They must be joined without a gap, and the
  // line break at the end is kept as it stands.
  XmlDocPtr value = ParseXml("<ds:SignatureValue " + kNs + ">AAAA<!-- split -->BBBB\n</ds:SignatureValue>");
  XmlSignatureValue signatureValue;
  signatureValue.ParseSignatureValue(xmlDocGetRootElement(value.get()), CreateDSigParser());
  EXPECT_STREQ("AAAABBBB\n", signatureValue.GetValue().GetChars());
  EXPECT_EQ(314,
            elementtest::ErrorCode([&] { signatureValue.ParseSignatureValue(nullptr, CreateDSigParser()); }));
}

}  // namespace
