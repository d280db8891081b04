// Signed documents: loading, the walk over ds:Signature elements, form classification and
// the Id database.

#include <gtest/gtest.h>

#include <string>

#include "QORCryptXML/src/xml/NodeIDDatabase.h"
#include "QORCryptXML/src/xml/Signature.h"
#include "QORCryptXML/src/xml/SignedXml.h"
#include "QORCryptXML/src/xml/Signer.h"
#include "QORCryptXML/src/xml/VerifierXml.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlParser.h"
#include "tests/QORCryptXML/signer_support.h"

namespace {

using namespace QORCryptXmlLib;

const std::string kDs = "xmlns:ds='http://www.w3.org/2000/09/xmldsig#'";
const std::string kX = "xmlns:xades='http://uri.etsi.org/01903/v1.3.2#'";
const std::string kX141 = "xmlns:x141='http://uri.etsi.org/01903/v1.4.1#'";

// Checks the number and the whole message of an XmlException thrown by f. A missing exception is
// only recorded as a failure, so the rest of the test still runs, and an exception of another type
// is not caught here.
template <typename F>
void ExpectXmlError(F f, int code, const wchar_t* message) {
  try {
    f();
    ADD_FAILURE() << "no exception";
  } catch (const XmlException& e) {
    EXPECT_EQ(code, e.GetErrorNumber());
    EXPECT_EQ(message, e.GetMessage());
  }
}

// A ds:Signature whose qualifying properties hold the given signed signature properties,
// data object properties and unsigned signature properties.
std::string XadesSignature(const std::string& signedProps, const std::string& dataObjects,
                           const std::string& unsignedProps, const std::string& qpNamespace = "xades") {
  // Only the QualifyingProperties element takes the given prefix; everything inside it stays in
  // the xades namespace. With "x141" the signature therefore differs from a XAdES one in the
  // namespace of that single element.
  std::string qp = qpNamespace + ":QualifyingProperties";
  std::string s = "<ds:Signature " + kDs + " " + kX + " " + kX141 +
                  " Id='S'><ds:SignedInfo/><ds:SignatureValue/>" + "<ds:Object><" + qp +
                  " Target='#S'><xades:SignedProperties><xades:SignedSignatureProperties>" + signedProps +
                  "</xades:SignedSignatureProperties>";
  // An empty argument leaves the element out altogether instead of writing an empty one, so a test
  // can tell apart a signature with and without data object properties.
  if (!dataObjects.empty())
    s += "<xades:SignedDataObjectProperties>" + dataObjects + "</xades:SignedDataObjectProperties>";
  s += "</xades:SignedProperties>";
  if (!unsignedProps.empty()) {
    s += "<xades:UnsignedProperties><xades:UnsignedSignatureProperties>" + unsignedProps +
         "</xades:UnsignedSignatureProperties></xades:UnsignedProperties>";
  }
  return s + "</" + qp + "></ds:Object></ds:Signature>";
}

const std::string kTime = "<xades:SigningTime>2026-01-01T00:00:00Z</xades:SigningTime>";
const std::string kCertV2 = "<xades:SigningCertificateV2/>";
const std::string kFormat = "<xades:DataObjectFormat ObjectReference='#r'/>";
const std::string kTimeStamp = "<xades:SignatureTimeStamp/>";

// The signature has to be the root element of the text, because the root node is what gets
// classified. Mode 1 wants a data object format among the signed properties and mode 0 does not;
// the tests below show the difference.
int Classify(const std::string& xml, int mode = 1) {
  SignedXml document;
  document.LoadXml(CXmlString(xml.c_str()));
  return GetSignatureProfile(document.GetRootNode(), mode);
}

// Each row keeps the same signed base and varies the unsigned properties. No signature time stamp
// gives 2, a time stamp gives 4, validation data on top gives 5 and an archive time stamp on top
// gives 6. References alone (C and X) stay at 4, and an archive time stamp without a signature
// time stamp falls back to 2.
TEST(SignatureProfile, FormsOfTheXadesLevels) {
  struct Case {
    const char* name;
    std::string unsignedProps;
    std::string extraSigned;
    int profile;
  } cases[] = {
      {"BES", "", "", 2},
      {"EPES", "",
       "<xades:SignaturePolicyIdentifier><xades:SignaturePolicyImplied/></xades:SignaturePolicyIdentifier>",
       2},
      {"T", kTimeStamp, "", 4},
      {"C", kTimeStamp + "<xades:CompleteCertificateRefs/><xades:CompleteRevocationRefs/>", "", 4},
      {"X",
       kTimeStamp +
           "<xades:CompleteCertificateRefs/><xades:CompleteRevocationRefs/><xades:SigAndRefsTimeStamp/>",
       "", 4},
      {"XL",
       kTimeStamp +
           "<xades:CompleteCertificateRefs/><xades:CompleteRevocationRefs/><xades:SigAndRefsTimeStamp/>"
           "<xades:CertificateValues/><xades:RevocationValues/>",
       "", 5},
      {"A",
       kTimeStamp + "<xades:CompleteCertificateRefs/><xades:CertificateValues/><xades:RevocationValues/>"
                    "<x141:ArchiveTimeStamp/>",
       "", 6},
      {"1.4.1 validation data", kTimeStamp + "<x141:TimeStampValidationData/>", "", 5},
      {"archive without signature time stamp", "<xades:ArchiveTimeStamp/>", "", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.profile, Classify(XadesSignature(kTime + kCertV2 + c.extraSigned, kFormat, c.unsignedProps)))
        << c.name;
  }
}

// 1 stands for a ds:Signature without qualifying properties in the xades namespace, and 0 for one
// that has them but lacks a required signed property, or for a node that is no ds:Signature at
// all.
TEST(SignatureProfile, IncompleteAndPlainSignatures) {
  EXPECT_EQ(1, Classify("<ds:Signature " + kDs + "><ds:SignedInfo/></ds:Signature>"));
  EXPECT_EQ(1, Classify(XadesSignature(kTime + kCertV2, kFormat, "", "x141")));
  EXPECT_EQ(0, Classify(XadesSignature(kCertV2, kFormat, "")));
  EXPECT_EQ(0, Classify(XadesSignature(kTime, kFormat, "")));
  // The same text gives 0 in mode 1 and 2 in mode 0, as the missing data object format counts only
  // in mode 1.
  EXPECT_EQ(0, Classify(XadesSignature(kTime + kCertV2, "", ""), 1));
  EXPECT_EQ(2, Classify(XadesSignature(kTime + kCertV2, "", ""), 0));
  EXPECT_EQ(2, Classify(XadesSignature(kTime + "<xades:SigningCertificate/>", kFormat, "")));
  // The name alone is not enough: without the ds namespace the element is not a signature.
  EXPECT_EQ(0, Classify("<Signature/>"));
  EXPECT_EQ(0, GetSignatureProfile(CXmlNode(), 1));
}

// The search for qualifying properties must stay inside its own signature. If it ran on in
// document order, the plain first signature would pick up the time-stamped one behind it and give
// 4 instead of 1.
TEST(SignatureProfile, FollowingSignatureDoesNotClassifyThePlainOneBeforeIt) {
  std::string xml = "<root " + kDs + "><ds:Signature><ds:SignedInfo/></ds:Signature>" +
                    XadesSignature(kTime + kCertV2, kFormat, kTimeStamp) + "</root>";
  SignedXml document;
  document.LoadXml(CXmlString(xml.c_str()));
  EXPECT_EQ(1, GetSignatureProfile(document.GetSignatureNode(0), 1));
  EXPECT_EQ(4, GetSignatureProfile(document.GetSignatureNode(1), 1));
}

// One SignedXml goes through all the failing loads. Afterwards it must still hold no document,
// which the 314 errors of the getters show.
TEST(SignedXml, LoadRefusesNonDocuments) {
  SignedXml document;
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"not xml", "hello"},
      {"unclosed", "<root>"},
      {"two roots", "<a/><b/>"},
      {"no root", "<?xml version='1.0'?>"},
  };
  for (const Case& c : cases) {
    ExpectXmlError([&] { document.LoadXml(CXmlString(c.text.c_str())); }, 200, L"");
  }
  ExpectXmlError([&] { document.GetSignatureCount(); }, 314, L"GetImpl() == NULL");
  ExpectXmlError([&] { document.GetSignatureNode(0); }, 314, L"GetImpl() == NULL");
  ExpectXmlError([&] { document.GetSignatures(); }, 314, L"GetImpl() = NULL");
  // A default-constructed string is refused with the same code as the empty text in the table.
  ExpectXmlError([&] { document.LoadXml(CXmlString()); }, 200, L"");
}

// The first text is complete before its zero byte, so the garbage behind it does no harm. The
// second loses its end tag to the zero byte and is refused as the unclosed "<root>".
TEST(SignedXml, LoadDataReadsUpToTheFirstZeroByte) {
  SignedXml document;
  std::string ok = "<root/>";
  ok.push_back('\0');
  ok += "garbage";
  document.LoadData(qorstd::QORByteArray(ok.begin(), ok.end()));
  EXPECT_EQ(0, document.GetSignatureCount());
  std::string cut = "<root>";
  cut.push_back('\0');
  cut += "</root>";
  ExpectXmlError([&] { document.LoadData(qorstd::QORByteArray(cut.begin(), cut.end())); }, 200, L"");
  ExpectXmlError([&] { document.LoadData(qorstd::QORByteArray()); }, 200, L"");
}

TEST(SignedXml, WalkCountsTopLevelSignaturesInDocumentOrder) {
  // The schemas are in place: the empty signatures are refused for what they are.
  signertest::StartEngineWithSchemas();
  std::string xml = "<root " + kDs +
                    "><a><ds:Signature Id='one'><ds:Object><ds:Signature Id='nested'/></ds:Object>"
                    "</ds:Signature></a><!-- c --><b><c><ds:Signature Id='two'/></c></b></root>";
  SignedXml document;
  document.LoadXml(CXmlString(xml.c_str()));
  // Three ds:Signature elements are present but two count: "nested" lies inside "one", and the
  // walk does not descend into a signature it has found. The comment node and the different depths
  // do not disturb the order.
  ASSERT_EQ(2, document.GetSignatureCount());
  CXmlNode second = document.GetSignatureNode(1);
  // Attaching a wrapper to the node it already holds must leave it usable; the Id is read
  // afterwards to prove it.
  second.Attach(second.GetNode());
  EXPECT_STREQ("two", second.GetId().GetChars());
  // An index past the end or below zero gives a null node, not an exception.
  EXPECT_TRUE(document.GetSignatureNode(2).IsNull());
  EXPECT_TRUE(document.GetSignatureNode(-1).IsNull());
  // Each plain signature is parsed when the list is made: these empty ones are refused.
  ExpectXmlError([&] { document.GetSignatures(); }, 273, L"Signature element is not schema valid");

  SignedXml rootSignature;
  rootSignature.LoadXml(CXmlString(("<ds:Signature " + kDs + "/>").c_str()));
  EXPECT_EQ(1, rootSignature.GetSignatureCount());
  // The walk starts at the root element itself, and the node returned is the very one in the tree,
  // not a copy.
  EXPECT_EQ(rootSignature.GetRootNode().GetNode(), rootSignature.GetSignatureNode(0).GetNode());
}

// Without a signing time this signature has profile 0. It still gets a place in the list, unlike
// an empty plain signature, which makes GetSignatures throw; here the 273 comes only when
// verification or schema validation is asked for.
TEST(SignedXml, UnsupportedSignatureRefusesVerificationWith273) {
  SignedXml document;
  document.LoadXml(CXmlString(XadesSignature(kCertV2, kFormat, "").c_str()));
  const auto& signatures = document.GetSignatures();
  ASSERT_EQ(1u, signatures.size());
  Signature& signature = *signatures[0];
  EXPECT_STREQ("S", signature.GetId().GetChars());
  VerifierXml verifier;
  ExpectXmlError([&] { signature.Verify(verifier); }, 273, L"");
  ExpectXmlError([&] { signature.ValidateSchema(signature.GetNode()); }, 273, L"");
  ExpectXmlError([&] { signature.VerifyWithValidationData(verifier, nullptr); }, 273, L"");
  EXPECT_EQ(0, signature.GetFlags());
  EXPECT_FALSE(signature.FindReferencedObject(signature.GetNode()));
  signature.SetVerificationTime(42);
  // The clone takes over the verification time but points to the same tree node, so it depends on
  // the document staying alive.
  auto clone = signature.Clone();
  EXPECT_EQ(42, clone->GetVerificationTime());
  EXPECT_EQ(signature.GetNode(), clone->GetNode());
  // The first child of the root is ds:SignedInfo, and Create answers null for an element that is
  // not a signature.
  EXPECT_EQ(nullptr, Signature::Create(document.GetRootNode().GetNode()->children, 1));
  EXPECT_FALSE(IsSignatureXades(nullptr));
}

// Stands in for a real signer: it either appends an empty signature to the root or throws before
// touching the tree.
class AppendingSigner : public Signer {
 public:
  explicit AppendingSigner(bool fail) : fail_(fail) {}
  int CreateSignature(SignedXml& document) override {
    if (fail_) ThrowXmlException(125, L"refused");
    xmlNodePtr root = xmlDocGetRootElement(document.GetDoc());
    // The prefix differs from the usual "ds" on purpose: the signature is to be found by its
    // namespace.
    xmlNsPtr ns = xmlNewNs(root, BAD_CAST kDSigNamespace, BAD_CAST "ds2");
    xmlNewChild(root, ns, BAD_CAST "Signature", nullptr);
    return 7;
  }

 private:
  bool fail_;
};

// GetSignatures is called before signing so that an empty list already exists. If Sign kept that
// list, the later call would return it empty instead of parsing the new signature and throwing
// 273.
TEST(SignedXml, SignRebuildsTheListOnNextDemand) {
  signertest::StartEngineWithSchemas();
  SignedXml document;
  AppendingSigner signer(false);
  ExpectXmlError([&] { document.Sign(signer); }, 101, L"GetImpl() == NULL");
  document.LoadXml(CXmlString("<?xml version=\"1.0\" encoding=\"UTF-8\"?><root/>"));
  EXPECT_TRUE(document.GetSignatures().empty());
  EXPECT_EQ(7, document.Sign(signer));
  EXPECT_EQ(1, document.GetSignatureCount());
  // The list is made again: the appended (empty) signature is now parsed and refused.
  ExpectXmlError([&] { document.GetSignatures(); }, 273, L"Signature element is not schema valid");
  AppendingSigner failing(true);
  ExpectXmlError([&] { document.Sign(failing); }, 125, L"refused");
  // The refused signing leaves the count at 1, since the signer threw before adding anything.
  EXPECT_EQ(1, document.GetSignatureCount());
}

// "W" and "W-2" are taken, while the attribute spelled iD and the element inside the comment do
// not count, so "W-3" is the first free name. It is then reserved, which makes the next answer
// "W-4". A base that is not in use, such as "z", comes back without a suffix.
TEST(NodeIDDatabase, GeneratesUnusedIds) {
  SignedXml document;
  document.LoadXml(
      CXmlString("<r Id='W'><a id='W-2'/><b ID='x'/><c iD='W-3'/><d xml:id='y'/>"
                 "<!-- <e Id='W-3'/> --></r>"));
  NodeIDDatabase ids;
  ExpectXmlError([&] { ids.GenerateUnusedID(CXmlString("W")); }, 101, L"_ids == NULL");
  ids.CreateIDsDatabase(document.GetDoc());
  EXPECT_STREQ("W-3", ids.GenerateUnusedID(CXmlString("W")).GetChars());
  EXPECT_STREQ("W-4", ids.GenerateUnusedID(CXmlString("W")).GetChars());
  EXPECT_STREQ("x-2", ids.GenerateUnusedID(CXmlString("x")).GetChars());
  EXPECT_STREQ("y-2", ids.GenerateUnusedID(CXmlString("y")).GetChars());
  EXPECT_STREQ("z", ids.GenerateUnusedID(CXmlString("z")).GetChars());
  // A rebuild forgets the reserved Ids.
  ids.CreateIDsDatabase(document.GetDoc());
  EXPECT_STREQ("W-3", ids.GenerateUnusedID(CXmlString("W")).GetChars());
  ExpectXmlError([&] { ids.CreateIDsDatabase(nullptr); }, 101, L"doc == NULL");
  XmlDocPtr empty(xmlNewDoc(BAD_CAST "1.0"));
  ExpectXmlError([&] { ids.CreateIDsDatabase(empty.get()); }, 101, L"node == NULL");
  // After two refused rebuilds the database still answers, instead of throwing the 101 it gives
  // before the first build.
  EXPECT_STREQ("z", ids.GenerateUnusedID(CXmlString("z")).GetChars());
}

}  // namespace
