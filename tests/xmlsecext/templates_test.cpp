// XAdES template builders: element names, namespaces, attributes, texts and failures;
// xmllint canonicalises what they write.

#include <gtest/gtest.h>
#include <xmlsec/openssl/crypto.h>
#include <xmlsec/templates.h>
#include <xmlsec/transforms.h>
#include <xmlsec/xmltree.h>

#include <string>

#include "tests/xmlsecext/engine_support.h"
#include "xmlsecext/mrv_templates.h"

namespace {

using enginetest::Dump;

constexpr const char* kXades = "http://uri.etsi.org/01903/v1.3.2#";

// Gives each test a fresh document with a Signature root and an Object inside it, the place where
// the XAdES elements are hung.
class Templates : public ::testing::Test {
 protected:
  void SetUp() override {
    enginetest::StartEngine();
    document.reset(xmlNewDoc(BAD_CAST "1.0"));
    // The two names passed at the end are the prefix "ds" and the Id of SignatureValue; the
    // expected texts of the tests depend on both.
    signature = mrvXmlSecTmplSignatureCreateNsPref(document.get(), xmlSecTransformExclC14NId,
                                                   xmlSecOpenSSLTransformRsaSha256Id, BAD_CAST "Sig",
                                                   BAD_CAST "ds", BAD_CAST "SignatureValueId");
    ASSERT_NE(nullptr, signature);
    // Once linked as the root, the signature belongs to the document and is freed with it, so the
    // node pointers of the fixture are plain borrowed ones.
    xmlDocSetRootElement(document.get(), signature);
    object = xmlSecTmplSignatureAddObject(signature, nullptr, nullptr, nullptr);
  }
  // QualifyingProperties moved into the XAdES namespace with the prefix "xades", as the
  // XAdES signer does.
  xmlNodePtr Qualifying() {
    xmlNodePtr qp = mrvXmlSecTmplObjectAddQualifyingProp(object, BAD_CAST "QP", BAD_CAST "#Sig", nullptr);
    // Declaring the namespace does not move the element into it; the xmlSetNs call below does.
    // Both come before any child is added, and the tests then expect the xades prefix on those
    // children.
    EXPECT_EQ(0, mrvXmlSecTmplCreateNewNs(qp, BAD_CAST kXades, BAD_CAST "xades"));
    xmlSetNs(qp, xmlSearchNs(document.get(), qp, BAD_CAST "xades"));
    return qp;
  }
  std::string Text() { return Dump(document.get()); }

  QORCryptXmlLib::XmlDocPtr document;
  xmlNodePtr signature = nullptr;
  xmlNodePtr object = nullptr;
};

TEST_F(Templates, SignatureValueIdIsOptional) {
  EXPECT_NE(std::string::npos, Text().find("<ds:SignatureValue Id=\"SignatureValueId\"/>"));
  // Built in the same document but never linked into its tree, so the test has to free it itself.
  xmlNodePtr plain =
      mrvXmlSecTmplSignatureCreateNsPref(document.get(), xmlSecTransformInclC14NId,
                                         xmlSecOpenSSLTransformRsaSha256Id, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, plain);
  xmlNodePtr value =
      xmlSecFindChild(plain, BAD_CAST "SignatureValue", BAD_CAST "http://www.w3.org/2000/09/xmldsig#");
  ASSERT_NE(nullptr, value);
  // With a null Id no attribute is written at all, not an empty one.
  EXPECT_EQ(nullptr, value->properties);
  xmlFreeNode(plain);
  // A missing canonicalisation method makes the builder fail with a null pointer.
  EXPECT_EQ(nullptr,
            mrvXmlSecTmplSignatureCreateNsPref(document.get(), nullptr, xmlSecOpenSSLTransformRsaSha256Id,
                                               nullptr, nullptr, nullptr));
}

// Builds one tree from the top down, each builder taking the node returned by an earlier one as
// its parent, then looks for pieces of the serialised text. The pieces show that XAdES elements
// get the xades prefix while the digest and X.509 elements borrowed from XML signatures keep ds.
TEST_F(Templates, QualifyingPropertiesTree) {
  xmlNodePtr qp = Qualifying();
  xmlNodePtr signedProperties = mrvXmlSecTmplQualPropAddSignedProp(qp, BAD_CAST "SP");
  xmlNodePtr ssp = mrvXmlSecTmplSignedPropAddSignedSignProp(signedProperties);
  ASSERT_NE(nullptr, mrvXmlSecTmplSignedPropAddSigningTime(ssp, BAD_CAST "2026-12-16T08:00:00Z"));
  xmlNodePtr v2 = mrvXmlSecTmplSignedPropAddSigningCertV2(ssp);
  ASSERT_NE(nullptr, mrvXmlSecTmplSigningCertificateV2AddCert(
                         v2, BAD_CAST "http://www.w3.org/2001/04/xmlenc#sha256", BAD_CAST "AAAA"));
  // The older certificate form also takes an issuer name and serial number, which end up in
  // IssuerSerial beside the digest. The bare ampersand in the name must come out escaped as &amp;.
  xmlNodePtr v1 = mrvXmlSecTmplSignedPropAddSigningCert(ssp);
  ASSERT_NE(nullptr, mrvXmlSecTmplSigningCertificateAddCert(
                         v1, BAD_CAST "http://www.w3.org/2000/09/xmldsig#sha1", BAD_CAST "BBBB",
                         BAD_CAST "CN=Root & Co", BAD_CAST "4096"));
  xmlNodePtr sdop = mrvXmlSecTmplSignedPropAddSignedDataObjectProp(signedProperties);
  // Zeroed first, so every member not set below is null or 0. The count has to agree with the
  // number of array entries filled in.
  mrvXmlSecXadesObjectIdentifierData oid{};
  oid.identifier = BAD_CAST "urn:oid:1.2.3";
  oid.documentationReferences[0] = BAD_CAST "http://example.test/doc";
  oid.documentationReferenceCount = 1;
  ASSERT_NE(nullptr, mrvXmlSecTmplSignedPropAddDataObjFormat(sdop, BAD_CAST "#r1", BAD_CAST "Text", &oid,
                                                             BAD_CAST "text/plain", nullptr));
  xmlNodePtr unsignedProperties = mrvXmlSecTmplQualPropAddUnsignedProp(qp, nullptr);
  xmlNodePtr usp = mrvXmlSecTmplUnsignedPropAddUnsignedSignProp(unsignedProperties);
  ASSERT_NE(nullptr, mrvXmlSecTmplSignatureTimeStamp(usp, BAD_CAST "TS", BAD_CAST "#SignatureValueId",
                                                     BAD_CAST "MIIB"));

  std::string text = Text();
  // The line feeds are part of the expectation: the builders put one after a start tag that has
  // child elements and one after each child. Changing that layout breaks these texts.
  const char* expected[] = {
      "<xades:QualifyingProperties xmlns:xades=\"http://uri.etsi.org/01903/v1.3.2#\" Id=\"QP\" "
      "Target=\"#Sig\">",
      "<xades:SignedProperties Id=\"SP\">",
      "<xades:SigningTime>2026-12-16T08:00:00Z</xades:SigningTime>",
      "<xades:CertDigest>\n<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>\n"
      "<ds:DigestValue>AAAA</ds:DigestValue>\n</xades:CertDigest>",
      "<xades:IssuerSerial>\n<ds:X509IssuerName>CN=Root &amp; Co</ds:X509IssuerName>\n"
      "<ds:X509SerialNumber>4096</ds:X509SerialNumber>\n</xades:IssuerSerial>",
      "<xades:DataObjectFormat ObjectReference=\"#r1\">\n<xades:Description>Text</xades:Description>\n"
      "<xades:ObjectIdentifier>\n<xades:Identifier>urn:oid:1.2.3</xades:Identifier>\n"
      "<xades:DocumentationReferences>\n<xades:DocumentationReference>http://example.test/doc"
      "</xades:DocumentationReference>\n</xades:DocumentationReferences>\n</xades:ObjectIdentifier>\n"
      "<xades:MimeType>text/plain</xades:MimeType>\n</xades:DataObjectFormat>",
      "<xades:UnsignedProperties>",
      "<xades:SignatureTimeStamp "
      "Id=\"TS\">\n<xades:EncapsulatedTimeStamp>MIIB</xades:EncapsulatedTimeStamp>\n"
      "</xades:SignatureTimeStamp>",
  };
  for (const char* piece : expected) EXPECT_NE(std::string::npos, text.find(piece)) << piece << "\n" << text;
  // The closing quote limits the search to an attribute value ending in this reference. The Id of
  // SignatureValue has no # before it and so cannot match.
  EXPECT_EQ(std::string::npos, text.find("#SignatureValueId\""));  // the time stamp's URI is not written
}

// Covers the last argument of the builder, the namespace. When it is null the new element inherits
// the ds namespace of the Object; when it is given the element goes into that one.
TEST_F(Templates, QualifyingPropertiesWithoutNamespaceTakeTheObjects) {
  xmlNodePtr qp = mrvXmlSecTmplObjectAddQualifyingProp(object, nullptr, BAD_CAST "#Sig", nullptr);
  ASSERT_NE(nullptr, qp);
  ASSERT_NE(nullptr, qp->ns);
  EXPECT_STREQ("http://www.w3.org/2000/09/xmldsig#", reinterpret_cast<const char*>(qp->ns->href));
  EXPECT_NE(std::string::npos, Text().find("<ds:QualifyingProperties Target=\"#Sig\"/>"));
  // The target is required, unlike the Id, which is null in the successful calls here too.
  EXPECT_EQ(nullptr, mrvXmlSecTmplObjectAddQualifyingProp(object, nullptr, nullptr, nullptr));
  // A namespace given: the element is put into it.
  xmlNodePtr inXades =
      mrvXmlSecTmplObjectAddQualifyingProp(object, nullptr, BAD_CAST "#Sig", BAD_CAST kXades);
  ASSERT_NE(nullptr, inXades);
  EXPECT_STREQ(kXades, reinterpret_cast<const char*>(inXades->ns->href));
  EXPECT_EQ(nullptr, mrvXmlSecTmplQualPropAddSignedProp(nullptr, nullptr));
}

// Covers the optional parts of three builders: what they leave out, what they refuse and what they
// return when there is nothing to add.
TEST_F(Templates, ProductionPlacePolicyAndObjectIdentifier) {
  xmlNodePtr ssp =
      mrvXmlSecTmplSignedPropAddSignedSignProp(mrvXmlSecTmplQualPropAddSignedProp(Qualifying(), nullptr));
  // With no part of the place given, the builder returns the parent itself and adds nothing, so a
  // non-null result does not prove that a new element exists. One part is enough to create the
  // element, as the next call shows.
  EXPECT_EQ(ssp, mrvXmlSecTmplSignedPropAddSignProdPlace(ssp, nullptr, nullptr, nullptr, nullptr));
  ASSERT_NE(nullptr, mrvXmlSecTmplSignedPropAddSignProdPlace(ssp, nullptr, nullptr, nullptr,
                                                             BAD_CAST "Česká republika"));
  // A second argument of 0 asks for an implied policy, and the remaining arguments must be
  // ignored. The counts 3 and 2 come with null arrays, so a builder that read them would follow a
  // null pointer.
  ASSERT_NE(nullptr, mrvXmlSecTmplSignedPropAddSignPolId(ssp, 0, BAD_CAST "ignored", nullptr, nullptr, 3,
                                                         nullptr, 2, nullptr));
  const xmlChar* transforms[] = {BAD_CAST "http://www.w3.org/TR/2001/REC-xml-c14n-20010315"};
  const xmlChar* qualifiers[] = {BAD_CAST "q1", BAD_CAST "q2"};
  // The digest value is passed as "abc&amp;" and expected unchanged in the output: the reference
  // is resolved to a plain ampersand and escaped again on writing. Taken literally it would appear
  // as "abc&amp;amp;".
  ASSERT_NE(nullptr,
            mrvXmlSecTmplSignedPropAddSignPolId(ssp, 1, BAD_CAST "urn:oid:1.2", BAD_CAST "urn:digest",
                                                BAD_CAST "abc&amp;", 1, transforms, 2, qualifiers));
  std::string text = Text();
  EXPECT_NE(
      std::string::npos,
      text.find("<xades:SignatureProductionPlace>\n<xades:CountryName>Česká republika</xades:CountryName>\n"
                "</xades:SignatureProductionPlace>"));
  EXPECT_NE(std::string::npos,
            text.find("<xades:SignaturePolicyIdentifier>\n<xades:SignaturePolicyImplied/>\n"
                      "</xades:SignaturePolicyIdentifier>"));
  EXPECT_NE(
      std::string::npos,
      text.find(
          "<xades:SigPolicyId>\n<xades:Identifier>urn:oid:1.2</xades:Identifier>\n</xades:SigPolicyId>\n"
          "<ds:Transforms>\n<ds:Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
          "\n</ds:Transforms>\n<xades:SigPolicyHash>\n<ds:DigestMethod Algorithm=\"urn:digest\"/>\n"
          "<ds:DigestValue>abc&amp;</ds:DigestValue>\n</xades:SigPolicyHash>\n<xades:SigPolicyQualifiers>"
          "\n<xades:SigPolicyQualifier>q1</xades:SigPolicyQualifier>"))
      << text;

  // An identifier structure without its identifier is refused, and the failure carries through to
  // the DataObjectFormat builder that uses it.
  mrvXmlSecXadesObjectIdentifierData noIdentifier{};
  EXPECT_EQ(nullptr, mrvXmlSecTmplAddObjectIdentifier(ssp, &noIdentifier));
  EXPECT_EQ(nullptr, mrvXmlSecTmplSignedPropAddDataObjFormat(ssp, BAD_CAST "#r", nullptr, &noIdentifier,
                                                             nullptr, nullptr));
  mrvXmlSecXadesObjectIdentifierData bare{};
  bare.identifier = BAD_CAST "urn:oid:9";
  xmlNodePtr identifier = mrvXmlSecTmplAddObjectIdentifier(ssp, &bare);
  ASSERT_NE(nullptr, identifier);
  // With a reference count of 0 the DocumentationReferences wrapper is left out as well, not
  // written empty.
  EXPECT_EQ(nullptr, xmlSecFindChild(identifier, BAD_CAST "DocumentationReferences", BAD_CAST kXades));
}

TEST_F(Templates, ContentResolvesOnlyPredefinedEntitiesAndCharacterReferences) {
  xmlNodePtr ssp =
      mrvXmlSecTmplSignedPropAddSignedSignProp(mrvXmlSecTmplQualPropAddSignedProp(Qualifying(), nullptr));
  // Resolved are the five predefined entities and numeric references to allowed characters: &#x41;
  // is 65, "A", and &#66; is "B". Left as typed are unknown names, a bare ampersand, and numbers
  // that are no XML character: 0, the surrogate D800, and 110000, one past the highest code point
  // 10FFFF.
  struct Case {
    const char* in;
    const char* content;  // the element's text after the builder
  } cases[] = {
      {"a &amp; b", "a & b"}, {"&lt;&gt;&quot;&apos;", "<>\"'"},
      {"A & B", "A & B"},     {"&x; stays", "&x; stays"},
      {"&#x41;&#66;", "AB"},  {"&#0; &#xD800;", "&#0; &#xD800;"},
      {"tail &", "tail &"},   {"&#x110000;", "&#x110000;"},
  };
  for (const Case& c : cases) {
    mrvXmlSecXadesObjectIdentifierData oid{};
    oid.identifier = BAD_CAST c.in;
    xmlNodePtr node = mrvXmlSecTmplAddObjectIdentifier(ssp, &oid);
    ASSERT_NE(nullptr, node) << c.in;
    xmlChar* content = xmlNodeGetContent(node->children->next);  // Identifier after the line feed
    EXPECT_STREQ(c.content, reinterpret_cast<const char*>(content)) << c.in;
    // xmlNodeGetContent returns a copy that belongs to the caller.
    xmlFree(content);
  }
  // "As text" keeps the reference itself.
  xmlNodePtr time = mrvXmlSecTmplSignedPropAddSigningTime(ssp, BAD_CAST "&amp;");
  xmlChar* content = xmlNodeGetContent(time);
  EXPECT_STREQ("&amp;", reinterpret_cast<const char*>(content));
  xmlFree(content);

  // Placed after the checks above, which need no outside program and so have already run.
  MRV_REQUIRE_TOOL("xmllint");
  enginetest::ScratchDir dir;
  std::string file = dir.Write("t.xml", Text());
  int status = -1;
  std::string c14n = enginetest::Run("xmllint --c14n " + file, &status);
  EXPECT_EQ(0, status) << c14n;
  // An unresolved "&x;" has to be written with its ampersand escaped. Left bare it would refer to
  // an undeclared entity, and xmllint would not accept the document.
  EXPECT_NE(std::string::npos, c14n.find("<xades:Identifier>&amp;x; stays</xades:Identifier>")) << c14n;
}

// A SignatureTimeStamp needs both the reference and the time stamp, although only the latter is
// written; the Id may be null. EncapsulatedTimeStamp can also be built on its own, with an Id and
// an encoding.
TEST_F(Templates, TimeStampElements) {
  xmlNodePtr usp = mrvXmlSecTmplUnsignedPropAddUnsignedSignProp(
      mrvXmlSecTmplQualPropAddUnsignedProp(Qualifying(), nullptr));
  EXPECT_EQ(nullptr, mrvXmlSecTmplSignatureTimeStamp(usp, nullptr, nullptr, BAD_CAST "MIIB"));
  EXPECT_EQ(nullptr, mrvXmlSecTmplSignatureTimeStamp(usp, nullptr, BAD_CAST "#x", nullptr));
  xmlNodePtr encapsulated =
      mrvXmlSecTmplEncapsulatedTimeStamp(usp, BAD_CAST "E1", BAD_CAST "urn:der", BAD_CAST "MIIC");
  ASSERT_NE(nullptr, encapsulated);
  EXPECT_NE(
      std::string::npos,
      Text().find(
          "<xades:EncapsulatedTimeStamp Id=\"E1\" Encoding=\"urn:der\">MIIC</xades:EncapsulatedTimeStamp>"));
  // The namespace helper returns a status and not a node: 0 on success, as Qualifying expects, and
  // -1 when the node or the namespace name is missing.
  EXPECT_EQ(-1, mrvXmlSecTmplCreateNewNs(nullptr, BAD_CAST kXades, nullptr));
  EXPECT_EQ(-1, mrvXmlSecTmplCreateNewNs(usp, nullptr, nullptr));
}

}  // namespace
