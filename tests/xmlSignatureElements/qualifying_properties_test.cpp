// Qualifying properties: SignedSignatureProperties written by the signer's flags (judged by
// xmllint against the XAdES schema), read back in schema order and verified against the
// signer certificate; the containers and the unsigned signature properties read from
// hand-written elements.
#include <gtest/gtest.h>
#include <libxml/tree.h>
#include <openssl/obj_mac.h>

#include <string>
#include <vector>

#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/x509/X509Certificate.h"
#include "QORCryptXML/src/xml/SignerXades.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlParser.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlQualifyingProperties.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Tools.h"
#include "tests/xmlSignatureElements/elements_support.h"

using namespace QORCryptXmlLib;
using elementtest::ErrorCode;
using elementtest::FindElement;
using elementtest::ParseXml;

namespace {

// The PEM text lives in a temporary string, so the pointer from c_str() is good only until the
// constructor returns.
QORCrypt2Lib::X509Certificate Load(const std::string& name) {
  return QORCrypt2Lib::X509Certificate(mrvtest::ReadText(mrvtest::FixturePath(name)).c_str());
}

// Local names of the element children of node, in order.
std::vector<std::string> ChildNames(xmlNodePtr node) {
  // A null node gives an empty list instead of a crash, so a missing parent shows up as a failed
  // comparison of names. Text and comment nodes sit in the same sibling chain in libxml2 and are
  // left out by the type check.
  std::vector<std::string> names;
  for (xmlNodePtr child = node == nullptr ? nullptr : node->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) names.emplace_back(reinterpret_cast<const char*>(child->name));
  }
  return names;
}

// Gives an empty parent with the namespace prefixes already declared, which Add needs to hang its
// element under. Tests take a new one for each set of flags, so that FindElement cannot pick up an
// element written by an earlier case.
XmlDocPtr SignedPropertiesDocument() {
  return ParseXml(std::string("<xades:SignedProperties ") + elementtest::kNs + " Id=\"SP\"/>");
}

// The engine is started before each test body, ahead of the first parse or write.
class QualifyingPropertiesTest : public ::testing::Test {
 protected:
  void SetUp() override { elementtest::StartEngine(); }
};

// The table shows what each flag bit selects: 0x1 SigningTime, 0x2 SigningCertificate, 0x20000
// SigningCertificateV2, 0x4 the policy, and 0x8 to 0x40 the parts of the place. So 0x20003 is
// 0x20000 + 0x2 + 0x1 and gives three children, while 0x20401 also carries 0x400, which adds no
// child here. The children come out in schema order, whatever the numeric order of their bits.
TEST_F(QualifyingPropertiesTest, SignedSignaturePropertiesWrittenByFlags) {
  // The digest is 32 bytes because that is the length of a SHA-256 value. SetSignaturePolicy is
  // handed the address of this object, so it is declared outside the loop and outlives each signer
  // that uses it.
  const QORCrypt2Lib::SignaturePolicyInfo policy("1.2.3.4", NID_sha256, std::vector<unsigned char>(32, 7));
  // Just two parts are filled in; the postal code stays unset, so its absence from the output can
  // be checked later.
  XmlSignatureProductionPlace place;
  place.City = CXmlString("Brno");
  place.CountryName = CXmlString("CZ");
  // The policy rows pin down how flag 0x4 depends on the level. At level 3 a missing policy is
  // error 313; at level 4 the missing policy is passed over and just the time is written; at level
  // 2 the policy is left out even when one is set. Place flags with a null place are no error
  // either: 0x79 then leaves SigningTime alone.
  struct Case {
    const char* name;
    int flags;
    int level;
    bool withPolicy;
    bool withPlace;
    std::vector<std::string> children;
    int code;
  } cases[] = {
      {"signing exports' flags", 0x20401, 2, false, false, {"SigningTime", "SigningCertificateV2"}, 0},
      {"both certificate forms",
       0x20003,
       2,
       false,
       false,
       {"SigningTime", "SigningCertificate", "SigningCertificateV2"},
       0},
      {"policy at level 3", 0x5, 3, true, false, {"SigningTime", "SignaturePolicyIdentifier"}, 0},
      {"policy missing at level 3", 0x5, 3, false, false, {}, 313},
      {"policy missing at level 4", 0x5, 4, false, false, {"SigningTime"}, 0},
      {"policy below level 3", 0x5, 2, true, false, {"SigningTime"}, 0},
      {"place parts", 0x49, 2, false, true, {"SigningTime", "SignatureProductionPlace"}, 0},
      {"place flags without a place", 0x79, 2, false, false, {"SigningTime"}, 0},
      {"everything",
       0x2007F,
       3,
       true,
       true,
       {"SigningTime", "SigningCertificate", "SigningCertificateV2", "SignaturePolicyIdentifier",
        "SignatureProductionPlace"},
       0},
      {"no flags", 0, 4, true, true, {}, 0},
  };
  // The directory macro is joined to the file name with nothing between them, so its value has to
  // end with a path separator.
  const std::string schema = std::string(MRV_SCHEMA_DIR) + "XAdES.xsd";
  mrvtest::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so a policy set for one row cannot leak into the rows that expect
    // none.
    QORCrypt2Lib::SignerCades cades(Load("ee-rsa.pem"));
    if (c.withPolicy) cades.SetSignaturePolicy(&policy);
    SignerXades signer;
    signer.m_signatureLevel = c.level;
    signer.m_xadesFlags = c.flags;
    signer.m_certDigestAlgorithm = 3;
    signer.m_signerCades = &cades;
    signer.m_productionPlace = c.withPlace ? &place : nullptr;

    XmlDocPtr document = SignedPropertiesDocument();
    std::wstring message;
    XmlSignedSignatureProperties properties;
    // ErrorCode runs the lambda and turns a thrown error into its number, with 0 for a call that
    // succeeds, so good and failing rows share one check.
    EXPECT_EQ(c.code,
              ErrorCode([&] { properties.Add(xmlDocGetRootElement(document.get()), signer); }, &message));
    if (c.code != 0) {
      EXPECT_EQ(L"Signature policy is not set.", message);
      // Nothing was written.
      EXPECT_EQ(nullptr, FindElement(document.get(), "SignedSignatureProperties"));
      continue;
    }
    xmlNodePtr written = FindElement(document.get(), "SignedSignatureProperties");
    ASSERT_NE(nullptr, written);
    // Comparing whole vectors checks the order of the children as well as their presence, which
    // matters because the schema defines a sequence.
    EXPECT_EQ(c.children, ChildNames(written));
    if (c.flags == 0x49) {
      EXPECT_EQ("Brno", elementtest::ElementText(document.get(), "City"));
      EXPECT_EQ("CZ", elementtest::ElementText(document.get(), "CountryName"));
      EXPECT_EQ("<none>", elementtest::ElementText(document.get(), "PostalCode"));
    }
    // A machine without xmllint loses just the schema check; the structural checks above have
    // already run for this row, and the loop goes on to the next.
    if (!mrvtest::MissingCommand("xmllint").empty()) continue;
    // Without SigningTime the element is no schema-valid SignedSignatureProperties in 1.3.2.
    if (c.children.empty()) continue;
    // The written element alone becomes the root; the replaced root is the test's to free.
    xmlFreeNode(xmlDocSetRootElement(document.get(), xmlCopyNode(written, 1)));
    elementtest::WriteFile(dir, "ssp.xml", elementtest::SaveXml(document.get()));
    int status = 0;
    // The file name is the same for each row, so the file is overwritten before every run. The
    // option --nonet keeps xmllint from fetching anything over the network, and the exit status
    // carries the verdict.
    const std::string verdict = elementtest::Run(
        "xmllint --noout --nonet --schema " + schema + " " + dir.Path() + "/ssp.xml", &status);
    // The schema lets a signature name its certificate in one form only.
    const bool bothForms = (c.flags & 0x20002) == 0x20002;
    EXPECT_EQ(bothForms, status != 0) << verdict;
  }
}

TEST_F(QualifyingPropertiesTest, AddFailuresOfTheTemplate) {
  SignerXades signer;
  signer.m_xadesFlags = 0x1;
  XmlSignedSignatureProperties properties;
  std::wstring message;
  // With no parent node the insertion itself fails, and the message names the element that could
  // not be added.
  EXPECT_EQ(203, ErrorCode([&] { properties.Add(nullptr, signer); }, &message));
  EXPECT_EQ(L"Failed to insert SignedSignatureProperties element", message);
  // No CAdES parameters to take the certificate from: the template stays as it was.
  signer.m_xadesFlags = 0x2;
  XmlDocPtr document = SignedPropertiesDocument();
  // The failure comes when the certificate is needed, yet the parent must end up without a
  // half-filled SignedSignatureProperties.
  EXPECT_EQ(102, ErrorCode([&] { properties.Add(xmlDocGetRootElement(document.get()), signer); }));
  EXPECT_EQ(nullptr, FindElement(document.get(), "SignedSignatureProperties"));
  // A policy below level 3 is not written, so it needs no parameters.
  signer.m_xadesFlags = 0x5;
  // Reuses the document from the failed call, which works because that call left no element
  // behind.
  EXPECT_EQ(0, ErrorCode([&] { properties.Add(xmlDocGetRootElement(document.get()), signer); }));
}

// Pins down the order of the checks in Verify as well as their error numbers: signing time first
// (277), then presence of a certificate reference (313), then the match of each reference (318),
// and the policy asked for by form 3 (319).
TEST_F(QualifyingPropertiesTest, WrittenPropertiesVerifyAgainstTheSigner) {
  const QORCrypt2Lib::X509Certificate rsa = Load("ee-rsa.pem");
  const QORCrypt2Lib::X509Certificate ec = Load("ee-ec.pem");
  QORCrypt2Lib::SignerCades rsaSigner(rsa);
  QORCrypt2Lib::SignerCades ecSigner(ec);
  const QORCrypt2Lib::SignaturePolicyInfo policy("1.2.3.4", NID_sha256, std::vector<unsigned char>(32, 7));
  rsaSigner.SetSignaturePolicy(&policy);

  // Properties of the given flags for rsa; extra references by other signers appended.
  auto build = [&](int flags, int level, const QORCrypt2Lib::SignerCades* v1,
                   const QORCrypt2Lib::SignerCades* v2) {
    XmlDocPtr document = SignedPropertiesDocument();
    SignerXades signer;
    signer.m_signatureLevel = level;
    signer.m_xadesFlags = flags;
    signer.m_certDigestAlgorithm = 3;
    signer.m_signerCades = &rsaSigner;
    XmlSignedSignatureProperties().Add(xmlDocGetRootElement(document.get()), signer);
    xmlNodePtr written = FindElement(document.get(), "SignedSignatureProperties");
    if (v1 != nullptr) XmlSigningCertificate().Add(written, *v1, 3);
    if (v2 != nullptr) XmlSigningCertificateV2().Add(written, *v2, 3);
    return document;
  };
  // Verify takes the form by address, and a null pointer asks for no particular form.
  const int form3 = 3;
  const int form2 = 2;
  // A right reference does not make up for a wrong one: "first form wrong" has a matching V2
  // reference and still gives 318. A row with neither a time nor a right reference gives 277, so
  // the time is judged before the certificate.
  struct Case {
    const char* name;
    XmlDocPtr document;
    const int* form;
    int code;
  } cases[] = {
      {"signing exports' flags", build(0x20401, 2, nullptr, nullptr), &form2, 0},
      {"both forms, both match", build(0x20003, 2, nullptr, nullptr), nullptr, 0},
      {"no signing time", build(0x20000, 2, nullptr, nullptr), nullptr, 277},
      {"no signing time, wrong reference", build(0x0, 2, nullptr, &ecSigner), nullptr, 277},
      {"no certificate reference", build(0x1, 2, nullptr, nullptr), nullptr, 313},
      {"first form wrong", build(0x1, 2, &ecSigner, &rsaSigner), nullptr, 318},
      {"second form wrong", build(0x3, 2, nullptr, &ecSigner), nullptr, 318},
      {"form 3 without policy", build(0x3, 2, nullptr, nullptr), &form3, 319},
      {"form 3 with policy", build(0x7, 3, nullptr, nullptr), &form3, 0},
      {"form 2 without policy", build(0x3, 2, nullptr, nullptr), &form2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmlSignedSignatureProperties read;
    read.Parse(FindElement(c.document.get(), "SignedSignatureProperties"), CreateXadesParser());
    EXPECT_EQ(c.code, ErrorCode([&] { read.Verify(rsa, c.form); }));
    // A copy judges alike.
    XmlSignedSignatureProperties copy;
    // Declared first and assigned afterwards, so that the assignment operator is exercised and not
    // the copy constructor.
    copy = read;
    EXPECT_EQ(c.code, ErrorCode([&] { copy.Verify(rsa, c.form); }));
  }
  // The EC certificate is not the one the rsa properties name.
  XmlSignedSignatureProperties read;
  // The first row has a signing time and a reference to the RSA certificate, so the certificate
  // mismatch is the one thing left to fail.
  read.Parse(FindElement(cases[0].document.get(), "SignedSignatureProperties"), CreateXadesParser());
  EXPECT_EQ(318, ErrorCode([&] { read.Verify(ec, nullptr); }));
}

TEST_F(QualifyingPropertiesTest, SignedSignaturePropertiesReadInSchemaOrder) {
  const std::string ns = elementtest::kNs;
  // SigningCertificateV2 before SigningTime: the certificate is read, the time is out of order.
  XmlDocPtr outOfOrder = ParseXml(
      "<xades:SignedSignatureProperties " + ns +
      "><xades:SigningCertificateV2><xades:Cert><xades:CertDigest><ds:DigestMethod "
      "Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue>AAAA</ds:DigestValue>"
      "</xades:CertDigest></xades:Cert></xades:SigningCertificateV2>"
      "<xades:SigningTime>2024-05-01T10:00:00Z</xades:SigningTime></xades:SignedSignatureProperties>");
  XmlSignedSignatureProperties properties;
  properties.Parse(xmlDocGetRootElement(outOfOrder.get()), CreateXadesParser());
  // Reading goes forward through the expected sequence and does not turn back: once
  // SigningCertificateV2 is taken, a later SigningTime is no longer looked for.
  EXPECT_EQ(1u, properties.SigningCertificateV2.GetCerts().size());
  EXPECT_FALSE(properties.SigningTime.IsSet());
  EXPECT_TRUE(properties.SigningCertificate.IsNull());
  // The made-up digest would not match either, but the unset time is reported first.
  EXPECT_EQ(277, ErrorCode([&] { properties.Verify(Load("ee-rsa.pem"), nullptr); }));

  // Every child in order, with a comment and text between them; an unknown element ends the reading.
  XmlDocPtr full = ParseXml(
      "<xades:SignedSignatureProperties " + ns +
      " Id=\"SSP\"><xades:SigningTime>2024-05-01T10:00:00Z</xades:SigningTime><!-- c -->\n"
      "<xades:SignaturePolicyIdentifier><xades:SignaturePolicyImplied/></xades:SignaturePolicyIdentifier>"
      "<xades:SignatureProductionPlace><xades:City>Praha</xades:City></xades:SignatureProductionPlace>"
      "<xades:SignatureProductionPlaceV2><xades:City>Brno</xades:City><xades:StreetAddress>Hlavni 1"
      "</xades:StreetAddress></xades:SignatureProductionPlaceV2>"
      "<xades:SignerRole><xades:ClaimedRoles><xades:ClaimedRole>ucetni</xades:ClaimedRole>"
      "</xades:ClaimedRoles></xades:SignerRole><xades:Unknown/>"
      "<xades:SignerRoleV2><xades:ClaimedRoles><xades:ClaimedRole>x</xades:ClaimedRole></xades:ClaimedRoles>"
      "</xades:SignerRoleV2></xades:SignedSignatureProperties>");
  // The same object is parsed again, so what the first document left in it must be gone; the empty
  // certificate list below shows that.
  properties.Parse(xmlDocGetRootElement(full.get()), CreateXadesParser());
  EXPECT_STREQ("SSP", properties.GetId().GetChars());
  // 2024-05-01T10:00:00Z in Unix seconds: 1714521600 for midnight plus 36000 for ten hours.
  EXPECT_EQ(1714557600, properties.SigningTime.GetValue());
  EXPECT_TRUE(properties.SigningCertificateV2.GetCerts().empty());
  EXPECT_TRUE(properties.SignaturePolicyIdentifier.Implied);
  EXPECT_STREQ("Praha", properties.SignatureProductionPlace.City.GetChars());
  EXPECT_STREQ("Hlavni 1", properties.SignatureProductionPlaceV2.StreetAddress.GetChars());
  EXPECT_STREQ("ucetni", properties.SignerRole.Role.GetChars());
  // This element is valid by itself but stands after the unknown one, where reading has already
  // stopped.
  EXPECT_TRUE(properties.SignerRoleV2.IsNull());

  // Clear empties the values and keeps the binding.
  properties.Clear();
  EXPECT_FALSE(properties.SigningTime.IsSet());
  EXPECT_FALSE(properties.SignaturePolicyIdentifier.Implied);
  EXPECT_TRUE(properties.SignatureProductionPlace.City.IsEmpty());
  // IsNull tells whether the object is bound to an element, not whether it holds values.
  EXPECT_FALSE(properties.IsNull());

  EXPECT_EQ(314, ErrorCode([&] { properties.Parse(nullptr, CreateXadesParser()); }));
}

TEST_F(QualifyingPropertiesTest, ContainersReadTheirHalves) {
  const std::string ns = elementtest::kNs;
  // The halves declare no prefixes themselves; they parse because the root they are pasted into
  // carries the declarations.
  const std::string signedHalf =
      "<xades:SignedProperties Id=\"SP\"><xades:SignedSignatureProperties><xades:SigningTime>"
      "2024-05-01T10:00:00Z</xades:SigningTime></xades:SignedSignatureProperties>"
      "<xades:SignedDataObjectProperties><xades:DataObjectFormat ObjectReference=\"#r\"><xades:MimeType>"
      "text/plain</xades:MimeType></xades:DataObjectFormat></xades:SignedDataObjectProperties>"
      "</xades:SignedProperties>";
  const std::string unsignedHalf =
      "<xades:UnsignedProperties><xades:UnsignedSignatureProperties><xades:SignatureTimeStamp/>"
      "</xades:UnsignedSignatureProperties></xades:UnsignedProperties>";
  // The halves are read in sequence too, so a signed half after the unsigned one is not picked up.
  // In the last row hasUnsigned is false because the UnsignedProperties element is empty: the flag
  // stands for a time stamp found, not for the element.
  struct Case {
    const char* name;
    std::string xml;
    const char* target;
    bool hasSigned;
    bool hasUnsigned;
  } cases[] = {
      {"both halves",
       "<xades:QualifyingProperties " + ns + " Target=\"#S\">" + signedHalf + unsignedHalf +
           "</xades:QualifyingProperties>",
       "#S", true, true},
      {"unsigned half first",
       "<xades:QualifyingProperties " + ns + ">" + unsignedHalf + signedHalf +
           "</xades:QualifyingProperties>",
       nullptr, false, true},
      {"signed half only",
       "<xades:QualifyingProperties " + ns + " Target=\"\">" + signedHalf + "</xades:QualifyingProperties>",
       "", true, false},
      {"halves of another namespace",
       "<xades:QualifyingProperties " + ns +
           "><ds:SignedProperties/><xades:UnsignedProperties/>"
           "</xades:QualifyingProperties>",
       nullptr, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmlDocPtr document = ParseXml(c.xml);
    XmlQualifyingProperties properties;
    properties.Parse(xmlDocGetRootElement(document.get()), CreateXadesParser());
    // An absent Target attribute is a null string and an empty one is "", and the two must stay
    // distinct.
    if (c.target == nullptr) {
      EXPECT_EQ(nullptr, properties.Target.Get());
    } else {
      EXPECT_STREQ(c.target, properties.Target.GetChars());
    }
    EXPECT_EQ(c.hasSigned, !properties.SignedProperties.IsNull());
    const XmlSignedProperties& half = properties.SignedProperties;
    EXPECT_EQ(c.hasSigned, half.SignedSignatureProperties.SigningTime.IsSet());
    EXPECT_EQ(c.hasSigned ? 1u : 0u, half.SignedDataObjectProperties.GetDataObjectFormats().size());
    // An empty SignatureTimeStamp element still counts as one entry.
    EXPECT_EQ(c.hasUnsigned ? 1u : 0u,
              properties.UnsignedProperties.UnsignedSignatureProperties.GetSignatureTimeStamps().size());

    // Copies are whole; a parse of the copy's other document starts afresh.
    XmlQualifyingProperties copy(properties);
    EXPECT_EQ(properties.Target, copy.Target);
    EXPECT_EQ(c.hasSigned, copy.SignedProperties.SignedSignatureProperties.SigningTime.IsSet());
    // The last row has neither signing time nor time stamps, so anything found after this parse
    // would be left over from the copied object.
    XmlDocPtr empty = ParseXml(cases[3].xml);
    copy.Parse(xmlDocGetRootElement(empty.get()), CreateXadesParser());
    EXPECT_FALSE(copy.SignedProperties.SignedSignatureProperties.SigningTime.IsSet());
    EXPECT_TRUE(copy.UnsignedProperties.UnsignedSignatureProperties.GetSignatureTimeStamps().empty());
  }
  XmlQualifyingProperties properties;
  // Each container checks its own argument, so the halves are also called directly and not just
  // through their parent.
  EXPECT_EQ(314, ErrorCode([&] { properties.Parse(nullptr, CreateXadesParser()); }));
  EXPECT_EQ(314, ErrorCode([&] { properties.SignedProperties.Parse(nullptr, CreateXadesParser()); }));
  EXPECT_EQ(314, ErrorCode([&] { properties.UnsignedProperties.Parse(nullptr, CreateXadesParser()); }));
}

}  // namespace
