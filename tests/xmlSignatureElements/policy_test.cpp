/*
 * Writes and reads the signature policy identifier of a XAdES signature. A policy with an OID and
 * a hash goes through Add into XML and back through Parse, with openssl supplying the expected
 * digest; other input either becomes SignaturePolicyImplied or is refused. Reading is then tested
 * on hand-written bodies, where the order of children decides between success and an error code.
 */
#include <gtest/gtest.h>
#include <openssl/obj_mac.h>

#include <string>

#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCryptXML/src/xml/XmlEncoding.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlParser.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlSignaturePolicy.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Tools.h"
#include "tests/xmlSignatureElements/elements_support.h"

using namespace QORCryptXmlLib;
using elementtest::ErrorCode;
using elementtest::FindElement;
using elementtest::ParseXml;

namespace {

// The base fixture supplies document_ and parent_, the element that a policy can be added to.
class PolicyTest : public elementtest::SignedPropertiesTest {};

// The digest is computed outside the library, so the written DigestValue and algorithm URI are
// checked against an independent source.
TEST_F(PolicyTest, ExplicitPolicyWithTheHashOpensslComputes) {
  MRV_REQUIRE_TOOL("openssl");
  mrvtest::ScratchDir dir;
  const std::string policyFile = elementtest::WriteFile(dir, "policy.der", "signature policy document");
  // nid is what the library receives, tool the matching openssl option, uri the algorithm that
  // must appear in DigestMethod.
  struct Case {
    int nid;
    const char* tool;
    const char* uri;
  } cases[] = {
      {NID_sha256, "sha256", "http://www.w3.org/2001/04/xmlenc#sha256"},
      {NID_sha1, "sha1", "http://www.w3.org/2000/09/xmldsig#sha1"},
      {NID_sha512, "sha512", "http://www.w3.org/2001/04/xmlenc#sha512"},
  };
  for (const Case& c : cases) {
    int status = 0;
    std::string base64 = elementtest::Run(
        std::string("openssl dgst -") + c.tool + " -binary " + policyFile + " | base64 -w0", &status);
    ASSERT_EQ(0, status) << base64;
    // Decoded to raw bytes because SignaturePolicyInfo takes the hash itself; Add has to encode it
    // again.
    qorstd::QORByteArray bytes;
    XmlBase64Decode(base64, bytes);
    std::vector<unsigned char> hash(bytes.begin(), bytes.end());

    XmlDocPtr document = ParseXml(std::string("<xades:SignedSignatureProperties ") + elementtest::kNs + "/>");
    QORCrypt2Lib::SignaturePolicyInfo policy("1.2.3.4", c.nid, hash);
    XmlSignaturePolicyIdentifier identifier;
    identifier.Add(xmlDocGetRootElement(document.get()), &policy);
    // Add puts "urn:oid:" before the dotted number, and reading keeps that prefix.
    EXPECT_EQ("urn:oid:1.2.3.4", elementtest::ElementText(document.get(), "Identifier"));
    // The encoded hash must have no line breaks. SHA-512 gives 64 bytes and so 88 characters, long
    // enough for a wrapping encoder to be noticed.
    EXPECT_EQ(base64, elementtest::ElementText(document.get(), "DigestValue"));
    // xmlGetProp returns a buffer the caller has to free, and Adopt hands it over to uri.
    CXmlString uri =
        CXmlString::Adopt(xmlGetProp(FindElement(document.get(), "DigestMethod"), BAD_CAST "Algorithm"));
    EXPECT_STREQ(c.uri, uri.GetChars());

    XmlSignaturePolicyIdentifier read;
    read.Parse(FindElement(document.get(), "SignaturePolicyIdentifier"), CreateXadesParser());
    EXPECT_FALSE(read.Implied);
    EXPECT_STREQ("urn:oid:1.2.3.4", read.SignaturePolicyId.SigPolicyId.Identifier.GetChars());
    EXPECT_STREQ(base64.c_str(), read.SignaturePolicyId.SigPolicyHash.DigestValue.GetChars());
  }
}

// Covers a policy that is only implied, then two that Add must refuse.
TEST_F(PolicyTest, ImpliedAndRefusedPolicies) {
  std::vector<unsigned char> hash(32, 0xAB);
  QORCrypt2Lib::SignaturePolicyInfo noOid("", NID_sha256, hash);
  XmlSignaturePolicyIdentifier identifier;
  identifier.Add(parent_, &noOid);
  EXPECT_NE(nullptr, FindElement(document_.get(), "SignaturePolicyImplied"));
  EXPECT_EQ(nullptr, FindElement(document_.get(), "SignaturePolicyId"));

  // A separate document, since the first one already holds a SignaturePolicyImplied that would
  // satisfy the check.
  XmlDocPtr second = ParseXml(std::string("<xades:SignedSignatureProperties ") + elementtest::kNs + "/>");
  XmlSignaturePolicyIdentifier none;
  none.Add(xmlDocGetRootElement(second.get()), nullptr);
  EXPECT_NE(nullptr, FindElement(second.get(), "SignaturePolicyImplied"));

  XmlDocPtr third = ParseXml(std::string("<xades:SignedSignatureProperties ") + elementtest::kNs + "/>");
  QORCrypt2Lib::SignaturePolicyInfo md5("1.2.3.4", NID_md5, std::vector<unsigned char>(16, 1));
  // This refusal is a CryptException from the crypto library, so it is caught by its own type to
  // read number 113. The missing hash below is reported through ErrorCode as 102.
  try {
    identifier.Add(xmlDocGetRootElement(third.get()), &md5);
    ADD_FAILURE() << "an unmapped digest was written";
  } catch (const QORCrypt2Lib::CryptException& e) {
    EXPECT_EQ(113, e.GetErrorNumber());
  }
  QORCrypt2Lib::SignaturePolicyInfo noHash("1.2.3.4", NID_sha256, std::vector<unsigned char>());
  EXPECT_EQ(102, ErrorCode([&] { identifier.Add(xmlDocGetRootElement(third.get()), &noHash); }));
  // Neither refusal may leave a partly built identifier under the parent, so the checks have to
  // come before the element is attached.
  EXPECT_EQ(nullptr, FindElement(third.get(), "SignaturePolicyIdentifier"));
}

TEST_F(PolicyTest, ReadingRules) {
  const std::string ns = elementtest::kNs;
  const std::string hash =
      "<xades:SigPolicyHash><ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
      "<ds:DigestValue>AAAA</ds:DigestValue></xades:SigPolicyHash>";
  const std::string id =
      "<xades:SigPolicyId><xades:Identifier>urn:oid:1.2.3</xades:Identifier></xades:SigPolicyId>";
  const std::string transforms =
      "<ds:Transforms><ds:Transform "
      "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></ds:Transforms>";
  const std::string qualifiers =
      "<xades:SigPolicyQualifiers><xades:SigPolicyQualifier><xades:SPUserNotice><xades:ExplicitText>first "
      "notice"
      "</xades:ExplicitText></xades:SPUserNotice></xades:SigPolicyQualifier><xades:SigPolicyQualifier>"
      "<xades:SPURI>http://policy/1</xades:SPURI></"
      "xades:SigPolicyQualifier><xades:SigPolicyQualifier><xades:SPURI>"
      "http://policy/2</xades:SPURI></xades:SigPolicyQualifier></xades:SigPolicyQualifiers>";
  // SigPolicyId must come first with SigPolicyHash directly after it; Transforms between them give
  // 315, as does leaving either one out. Qualifiers may follow the hash, but an empty
  // SigPolicyQualifiers element gives 231.
  struct Case {
    std::string body;
    int code;
  } cases[] = {
      {"<xades:SignaturePolicyImplied/>", 0},
      {"", 315},
      {"<xades:Other/>", 315},
      {"<xades:SignaturePolicyId>" + id + hash + "</xades:SignaturePolicyId>", 0},
      {"<xades:SignaturePolicyId>" + id + transforms + hash + "</xades:SignaturePolicyId>", 315},
      {"<xades:SignaturePolicyId>" + hash + "</xades:SignaturePolicyId>", 315},
      {"<xades:SignaturePolicyId>" + id + "</xades:SignaturePolicyId>", 315},
      {"<xades:SignaturePolicyId>" + id + hash + qualifiers + "</xades:SignaturePolicyId>", 0},
      {"<xades:SignaturePolicyId>" + id + hash + "<xades:SigPolicyQualifiers/></xades:SignaturePolicyId>",
       231},
  };
  for (const Case& c : cases) {
    XmlDocPtr document = ParseXml("<xades:SignaturePolicyIdentifier " + ns + ">" + c.body +
                                  "</xades:SignaturePolicyIdentifier>");
    XmlSignaturePolicyIdentifier read;
    EXPECT_EQ(c.code,
              ErrorCode([&] { read.Parse(xmlDocGetRootElement(document.get()), CreateXadesParser()); }))
        << c.body;
    // After an error the content of read is not examined.
    if (c.code != 0) continue;
    EXPECT_EQ(c.body == "<xades:SignaturePolicyImplied/>", read.Implied);
    if (c.body.find("SigPolicyQualifiers") != std::string::npos) {
      EXPECT_STREQ("http://policy/1", read.SignaturePolicyId.SigPolicyQualifiers.SPURI.GetChars());
      EXPECT_STREQ("first notice", read.SignaturePolicyId.SigPolicyQualifiers.SPUserNotice.GetChars());
    }
  }
}

}  // namespace
