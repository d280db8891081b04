/*
 * Checks the verdicts and log records of XmlSchemaValidator on generated XAdES signatures, with
 * xmllint as an independent second opinion. A Form holds the varying parts of a signature,
 * Signature() puts them into a fixed skeleton, and Cases() pairs such forms with the verdict
 * expected from each validator; several tests walk that list. The fixture points the library at
 * the schema folder and empties the shared log recorder before each test, since the log tests read
 * everything recorded there. Other tests alter the schema files, call the log callbacks directly,
 * or validate what the library's own writers produce.
 */
#include <gtest/gtest.h>
#include <openssl/obj_mac.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCryptXML/src/xml/XmlLibrary.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlDateTime.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlProductionPlace.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlReference.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlSchemaValidator.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlSignaturePolicy.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlSigningCertificate.h"
#include "tests/QORCryptXML/xml_test_support.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Tools.h"
#include "tests/xmlSignatureElements/elements_support.h"

using namespace QORCryptXmlLib;
using elementtest::ParseXml;

namespace {

// The schema folder the build places beside libMorvaneExt.so.
const std::string kSchemaFolder = MRV_SCHEMA_DIR;

// Replacements in the given order.
std::string Replace(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  // The pairs run one after another over the whole text, so a later key is also found in what an
  // earlier pair inserted. Signature() relies on this: {SIGNED} brings in a certificate that still
  // contains {SERIAL}.
  for (const auto& [key, value] : values) {
    // The search goes on behind the inserted value, so a value may contain its own key, as when an
    // element is replaced by itself plus a sibling. A key must not be empty, and one that isn't
    // found changes nothing and raises no error, so keys have to follow edits to the constants
    // below.
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  }
  return text;
}

// The constants from here on are built from one another, and within one source file they are
// initialized from top to bottom. One moved above a constant it uses would read a string that is
// not constructed yet.
const std::string kSha256 = "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>";
// AAAA merely satisfies the base64 type. Schema validation looks at structure and types, so no
// digest or signature here has to be genuine.
const std::string kDigest = kSha256 + "<ds:DigestValue>AAAA</ds:DigestValue>";
const std::string kCanonicalization =
    "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>";
const std::string kStamp =
    kCanonicalization + "<xades:EncapsulatedTimeStamp>AAAA</xades:EncapsulatedTimeStamp>";
// {SERIAL} stays open here and is filled in by Signature(). As kC contains this text too, a form's
// serial appears in its certificate references as well as in its signing certificate.
const std::string kIssuerSerial =
    "<xades:IssuerSerial><ds:X509IssuerName>C=CZ, O=Morvane Test, CN=Morvane Test Intermediate CA"
    "</ds:X509IssuerName><ds:X509SerialNumber>{SERIAL}</ds:X509SerialNumber></xades:IssuerSerial>";
const std::string kSigningCertificate = "<xades:SigningCertificate><xades:Cert><xades:CertDigest>" + kDigest +
                                        "</xades:CertDigest>" + kIssuerSerial +
                                        "</xades:Cert></xades:SigningCertificate>";

// A detached XAdES signature; the placeholders in braces take the varying parts.
const std::string kSkeleton =
    "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" "
    "xmlns:xades=\"http://uri.etsi.org/01903/v1.3.2#\" "
    "xmlns:xades141=\"http://uri.etsi.org/01903/v1.4.1#\" Id=\"S1\">{SIGNED_INFO}"
    "<ds:SignatureValue Id=\"SV1\">AAAA</ds:SignatureValue><ds:KeyInfo><ds:X509Data><ds:X509Certificate>AAAA"
    "</ds:X509Certificate></ds:X509Data></ds:KeyInfo><ds:Object><xades:QualifyingProperties {TARGET}>"
    "<xades:SignedProperties "
    "Id=\"SP1\"><xades:SignedSignatureProperties>{SIGNED}</xades:SignedSignatureProperties>"
    "<xades:SignedDataObjectProperties><xades:DataObjectFormat ObjectReference=\"#Reference-document.txt\">"
    "<xades:MimeType>application/octet-stream</xades:MimeType></xades:DataObjectFormat>"
    "</xades:SignedDataObjectProperties></xades:SignedProperties>{UNSIGNED}</xades:QualifyingProperties></"
    "ds:Object>"
    "</ds:Signature>";
// The first reference points to a detached file that need not exist, because validation does not
// resolve it. Its Id is the target of ObjectReference in the skeleton. One negative case searches
// for the exact text where the first reference ends and the second begins, so the two must stay
// adjacent.
const std::string kSignedInfo =
    "<ds:SignedInfo>" + kCanonicalization +
    "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
    "<ds:Reference Id=\"Reference-document.txt\" Type=\"http://www.w3.org/2000/09/xmldsig#Object\" "
    "URI=\"document.txt\">" +
    kDigest +
    "</ds:Reference><ds:Reference Type=\"http://uri.etsi.org/01903#SignedProperties\" "
    "URI=\"#SP1\"><ds:Transforms>"
    "<ds:Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/></ds:Transforms>" +
    kDigest + "</ds:Reference></ds:SignedInfo>";

// The defaults make a valid signature with a signing time and certificate and no unsigned
// properties. A test changes just the field it is about.
struct Form {
  std::string signedInfo = kSignedInfo;
  // The field holds the whole attribute, so an empty string removes Target instead of leaving it
  // blank.
  std::string target = "Target=\"#S1\"";
  std::string signedProperties =
      "<xades:SigningTime>2024-05-01T10:00:00Z</xades:SigningTime>" + kSigningCertificate;
  std::string unsignedProperties;
  std::string serial = "4096";
};

// {SERIAL} has to come last, because the signed and unsigned parts put in before it bring that
// placeholder with them.
std::string Signature(const Form& form) {
  return Replace(kSkeleton, {{"{SIGNED_INFO}", form.signedInfo},
                             {"{TARGET}", form.target},
                             {"{SIGNED}", form.signedProperties},
                             {"{UNSIGNED}", form.unsignedProperties},
                             {"{SERIAL}", form.serial}});
}

std::string Unsigned(const std::string& properties) {
  return "<xades:UnsignedProperties><xades:UnsignedSignatureProperties>" + properties +
         "</xades:UnsignedSignatureProperties></xades:UnsignedProperties>";
}

// From here to kA each level contains the one before it and appends its own elements: kT is in kC,
// kC in kX, kX in kXL and kXL in kA. A mistake in kT therefore breaks all five forms.
const std::string kT = "<xades:SignatureTimeStamp Id=\"TS1\">" + kStamp + "</xades:SignatureTimeStamp>";
// The two kinds of reference order their children differently, as the schema demands: a CRLRef has
// its digest before the identifier, an OCSPRef has the identifier before the digest.
const std::string kC =
    kT + "<xades:CompleteCertificateRefs><xades:CertRefs><xades:Cert><xades:CertDigest>" + kDigest +
    "</xades:CertDigest>" + kIssuerSerial +
    "</xades:Cert></xades:CertRefs></"
    "xades:CompleteCertificateRefs><xades:CompleteRevocationRefs><xades:CRLRefs>"
    "<xades:CRLRef><xades:DigestAlgAndValue>" +
    kDigest +
    "</xades:DigestAlgAndValue><xades:CRLIdentifier><xades:Issuer>CN=CA</xades:Issuer><xades:IssueTime>"
    "2024-05-01T10:00:00Z</xades:IssueTime><xades:Number>7</xades:Number></xades:CRLIdentifier></"
    "xades:CRLRef>"
    "</"
    "xades:CRLRefs><xades:OCSPRefs><xades:OCSPRef><xades:OCSPIdentifier><xades:ResponderID><xades:ByName>CN="
    "OCSP"
    "</xades:ByName></xades:ResponderID><xades:ProducedAt>2024-05-01T10:00:00Z</xades:ProducedAt>"
    "</xades:OCSPIdentifier><xades:DigestAlgAndValue>" +
    kDigest + "</xades:DigestAlgAndValue></xades:OCSPRef></xades:OCSPRefs></xades:CompleteRevocationRefs>";
const std::string kX = kC + "<xades:SigAndRefsTimeStamp>" + kStamp + "</xades:SigAndRefsTimeStamp>";
// This block is used twice in kA, once directly through kXL and once inside
// TimeStampValidationData.
const std::string kValues =
    "<xades:CertificateValues><xades:EncapsulatedX509Certificate>AAAA</xades:EncapsulatedX509Certificate>"
    "</xades:CertificateValues><xades:RevocationValues><xades:CRLValues><xades:EncapsulatedCRLValue>AAAA"
    "</xades:EncapsulatedCRLValue></xades:CRLValues><xades:OCSPValues><xades:EncapsulatedOCSPValue>AAAA"
    "</xades:EncapsulatedOCSPValue></xades:OCSPValues></xades:RevocationValues>";
const std::string kXL = kX + kValues;
// The elements added here belong to the 1.4.1 namespace, which is why the forms are validated
// against XAdESv141.xsd and not against XAdES.xsd alone.
const std::string kA = kXL + "<xades141:TimeStampValidationData>" + kValues +
                       "</xades141:TimeStampValidationData>" + "<xades141:ArchiveTimeStamp>" + kStamp +
                       "</xades141:ArchiveTimeStamp><xades141:RenewedDigests>" + kSha256 +
                       "<xades141:RecomputedDigestValue "
                       "Order=\"1\">AAAA</xades141:RecomputedDigestValue></xades141:RenewedDigests>";
// Appended to the default signed properties, this lands behind the signing certificate, where the
// schema's sequence expects it.
const std::string kPolicy =
    "<xades:SignaturePolicyIdentifier><xades:SignaturePolicyId><xades:SigPolicyId><xades:Identifier>urn:oid:"
    "1.2.3.4"
    "</xades:Identifier></xades:SigPolicyId><xades:SigPolicyHash>" +
    kDigest +
    "</xades:SigPolicyHash><xades:SigPolicyQualifiers><xades:SigPolicyQualifier><xades:SPURI>http://policy/1"
    "</xades:SPURI></xades:SigPolicyQualifier></xades:SigPolicyQualifiers></xades:SignaturePolicyId>"
    "</xades:SignaturePolicyIdentifier>";
// This replaces the signed properties entirely and contains no {SERIAL}, so the serial of a form
// has no effect on it.
const std::string kV2 =
    "<xades:SigningTime>2024-05-01T10:00:00Z</xades:SigningTime><xades:SigningCertificateV2><xades:Cert>"
    "<xades:CertDigest>" +
    kDigest +
    "</xades:CertDigest><xades:IssuerSerialV2>MAA=</xades:IssuerSerialV2></xades:Cert></"
    "xades:SigningCertificateV2>"
    "<xades:SignaturePolicyIdentifier><xades:SignaturePolicyImplied/></xades:SignaturePolicyIdentifier>"
    "<xades:SignatureProductionPlaceV2><xades:City>Brno</xades:City><xades:StreetAddress>Údolní 1"
    "</xades:StreetAddress><xades:CountryName>CZ</xades:CountryName></xades:SignatureProductionPlaceV2>"
    "<xades:SignerRoleV2><xades:ClaimedRoles><xades:ClaimedRole>jednatel</xades:ClaimedRole></"
    "xades:ClaimedRoles>"
    "</xades:SignerRoleV2>";
// The number lies between 2^152 and 2^160, so it takes 20 bytes, the longest serial RFC 5280
// allows.
const std::string kLongSerial = "123456789012345678901234567890123456789012345678";

// The two verdicts are kept apart because they differ where the validator tolerates an error that
// xmllint reports.
struct Case {
  const char* name;
  Form form;
  bool validator;  // XmlSchemaValidator's verdict
  bool xmllint;    // xmllint's verdict with the same schema
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  // Each case starts from a fresh default Form, so no change leaks into the next one. The change
  // parameter is generic because every lambda has its own type.
  auto add = [&](const char* name, auto change, bool validator, bool xmllint) {
    Form form;
    change(form);
    cases.push_back({name, form, validator, xmllint});
  };
  add(
      "BES", [](Form&) {}, true, true);
  add(
      "EPES", [](Form& f) { f.signedProperties += kPolicy; }, true, true);
  add(
      "T", [](Form& f) { f.unsignedProperties = Unsigned(kT); }, true, true);
  add(
      "C", [](Form& f) { f.unsignedProperties = Unsigned(kC); }, true, true);
  add(
      "X", [](Form& f) { f.unsignedProperties = Unsigned(kX); }, true, true);
  add(
      "XL", [](Form& f) { f.unsignedProperties = Unsigned(kXL); }, true, true);
  add(
      "A", [](Form& f) { f.unsignedProperties = Unsigned(kA); }, true, true);
  add(
      "V2 elements", [](Form& f) { f.signedProperties = kV2; }, true, true);
  // libxml2 refuses integers past 24 digits: a 20-byte serial is tolerated.
  add(
      "48-digit serial", [](Form& f) { f.serial = kLongSerial; }, true, false);
  add(
      "no SignedInfo", [](Form& f) { f.signedInfo = ""; }, false, false);
  add(
      "element before the serial",
      [](Form& f) {
        // The extra KeyName lands between issuer name and serial, inside the very element whose
        // long serial would otherwise be tolerated. The tolerance must not cover this structural
        // error next to it.
        f.serial = kLongSerial;
        f.signedProperties =
            Replace(f.signedProperties, {{"</ds:X509IssuerName>", "</ds:X509IssuerName><ds:KeyName/>"}});
      },
      false, false);
  // A structural error followed by a tolerated one is still an error.
  add(
      "no Target and a long serial",
      [](Form& f) {
        f.target = "";
        f.serial = kLongSerial;
      },
      false, false);
  // Both elements are valid on their own; only their order breaks the schema's sequence.
  add(
      "certificate before time",
      [](Form& f) {
        f.signedProperties =
            kSigningCertificate + "<xades:SigningTime>2024-05-01T10:00:00Z</xades:SigningTime>";
      },
      false, false);
  add(
      "both signing certificates",
      [](Form& f) {
        // The key "SigningCertificate>" matches the start tag and the end tag alike, which turns
        // the element into its V2 form. The issuer serial is dropped because V2 has a different
        // element for it. That second key still contains {SERIAL}, so it matches only because this
        // runs before Signature() fills in the number.
        f.signedProperties += Replace(
            kSigningCertificate, {{"SigningCertificate>", "SigningCertificateV2>"}, {kIssuerSerial, ""}});
      },
      false, false);
  add(
      "reference without digest value",
      [](Form& f) {
        // The key reaches into the start of the next reference, so only the first one loses its
        // value; the second is followed by the end of SignedInfo and doesn't match.
        f.signedInfo =
            Replace(f.signedInfo, {{"<ds:DigestValue>AAAA</ds:DigestValue></ds:Reference><ds:Reference",
                                    "</ds:Reference><ds:Reference"}});
      },
      false, false);
  add(
      "unknown unsigned property", [](Form& f) { f.unsignedProperties = Unsigned("<xades:Unknown/>"); },
      false, false);
  return cases;
}

class SchemaValidatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    elementtest::StartEngine();
    // The path is widened character by character, which is right for ASCII paths only. A failed
    // assertion in SetUp keeps the test body from running.
    ASSERT_EQ(1, Initialize(1, std::wstring(kSchemaFolder.begin(), kSchemaFolder.end()).c_str(), 5));
    xmltest::StartRecording();
    // The recorder is shared by all tests in the process, so leftovers of an earlier test would
    // satisfy Logged() or upset the record counts.
    xmltest::RecordingHost::Get().Clear();
  }
  // A text that does not parse is reported as a test failure and not just returned as false;
  // otherwise a typo in a negative case would pass for a rejection. The document owns the nodes
  // and has to live until the validator returns.
  bool Validate(const std::string& xml, const std::string& schema) {
    XmlDocPtr document = ParseXml(xml);
    EXPECT_TRUE(document) << xml;
    if (!document) return false;
    return XmlSchemaValidator(schema, CXmlNode(xmlDocGetRootElement(document.get())));
  }
  bool Logged(const std::wstring& level, const std::wstring& text) {
    for (const xmltest::Record& record : xmltest::RecordingHost::Get().Records()) {
      if (record.level == level && record.text == text) return true;
    }
    return false;
  }
};

TEST_F(SchemaValidatorTest, SchemaPaths) {
  // The file name is joined on directly, so the configured folder has to end with a slash. A
  // number without a schema gives the bare folder.
  EXPECT_EQ(kSchemaFolder + "xmldsig-core-schema.xsd", GetSchemaPath(0));
  EXPECT_EQ(kSchemaFolder + "XAdES.xsd", GetSchemaPath(1));
  EXPECT_EQ(kSchemaFolder + "XAdESv141.xsd", GetSchemaPath(2));
  EXPECT_EQ(kSchemaFolder, GetSchemaPath(3));
}

TEST_F(SchemaValidatorTest, FormsAndNegativesAgreeWithXmllint) {
  MRV_REQUIRE_TOOL("xmllint");
  mrvtest::ScratchDir dir;
  for (const Case& c : Cases()) {
    const std::string xml = Signature(c.form);
    // The same text goes to both validators, each compared with its own expected verdict, so a
    // change in either of them shows up.
    EXPECT_EQ(c.validator, Validate(xml, GetSchemaPath(kSchemaXades141))) << c.name << "\n" << xml;
    const std::string file = elementtest::WriteFile(dir, "signature.xml", xml);
    // xmllint exits with 0 only for a valid document. The --nonet option keeps it off the network,
    // so the schema's imports must resolve to local files.
    int status = 0;
    std::string output = elementtest::Run(
        "xmllint --noout --nonet --schema " + GetSchemaPath(kSchemaXades141) + " " + file, &status);
    EXPECT_EQ(c.xmllint, status == 0) << c.name << "\n" << output;
  }
}

TEST_F(SchemaValidatorTest, ToleratedAndFailedResultsAreLogged) {
  Form longSerial;
  longSerial.serial = kLongSerial;
  // The tolerated serial leaves a trace at DEBUG level only; the Czech text says that the error
  // was expected and is probably due to an overlong certificate serial.
  EXPECT_TRUE(Validate(Signature(longSerial), GetSchemaPath(kSchemaXades141)));
  EXPECT_TRUE(Logged(
      L"DEBUG", L"XmlSchemaValidator: očekávaná chyba, pravděpodobně příliš dlouhé sériové číslo certu."));
  Form noSignedInfo;
  noSignedInfo.signedInfo = "";
  EXPECT_FALSE(Validate(Signature(noSignedInfo), GetSchemaPath(kSchemaXades141)));
  bool named = false;
  for (const xmltest::Record& record : xmltest::RecordingHost::Get().Records()) {
    // Only the start of the message is compared, because the return code that follows is not fixed
    // here.
    named |= record.level == L"ERROR" &&
             record.text.find(L"XmlSchemaValidator: validace selhala (return code = ") == 0;
  }
  EXPECT_TRUE(named);
  // The missing Target comes first, the refused serial last: the earlier error decides.
  xmltest::RecordingHost::Get().Clear();
  Form both;
  both.target = "";
  both.serial = kLongSerial;
  EXPECT_FALSE(Validate(Signature(both), GetSchemaPath(kSchemaXades141)));
  std::vector<std::wstring> errors;
  for (const xmltest::Record& record : xmltest::RecordingHost::Get().Records()) {
    if (record.level == L"ERROR") errors.push_back(record.text);
  }
  // The count guards the two lookups below. The first two records are the two faults in document
  // order: Target is missing on an element that opens before the serial is reached.
  ASSERT_EQ(3u, errors.size());
  EXPECT_NE(std::wstring::npos, errors[0].find(L"'Target' is required"));
  EXPECT_NE(std::wstring::npos, errors[1].find(L"xs:integer"));
  // A plain XML-DSig signature against the XML-DSig schema.
  const std::string dsig = Replace(Signature(Form()), {{"<ds:Object>", "<ds:Object Id=\"O\">"}});
  // The XML-DSig schema allows foreign content inside ds:Object, so the XAdES properties there do
  // not get in the way.
  EXPECT_TRUE(Validate(dsig, GetSchemaPath(kSchemaXmlDSig)));
}

// Threads share the parsed schema; each validation has its own context.
TEST_F(SchemaValidatorTest, ThreadsShareTheCachedSchema) {
  // The list is built before the threads start and is only read afterwards, so it needs no lock.
  const std::vector<Case> cases = Cases();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        // Threads 0 and 2 take the even cases, 1 and 3 the odd ones. Every case is thus validated
        // by two threads, five times each, with valid and invalid documents running side by side.
        for (std::size_t i = t % 2; i < cases.size(); i += 2) {
          XmlDocPtr document = ParseXml(Signature(cases[i].form));
          if (!document ||
              XmlSchemaValidator(GetSchemaPath(kSchemaXades141),
                                 CXmlNode(xmlDocGetRootElement(document.get()))) != cases[i].validator) {
            // A document that fails to parse counts as wrong too, so it can't slip by unnoticed.
            ++wrong;
          }
        }
      }
    });
  }
  // All threads must be joined before the counter is read, and before the variables they captured
  // by reference go out of scope.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, wrong.load());
}

TEST_F(SchemaValidatorTest, MissingSchemaGivesFalse) {
  EXPECT_FALSE(Validate(Signature(Form()), kSchemaFolder + "missing/XAdESv141.xsd"));
  EXPECT_TRUE(Logged(L"ERROR", L"XmlSchemaValidator: validace selhala (return code = -1)"));
  // An empty node gives false as well, even though the schema itself can be loaded.
  EXPECT_FALSE(XmlSchemaValidator(GetSchemaPath(kSchemaXades141), CXmlNode()));
}

// The files a schema reaches are read before libxml2 parses it: a location that would go
// over the network and a file that declares an external entity are refused and named, with
// nothing fetched or substituted; internal entities (as the W3C's own file has) are kept.
TEST_F(SchemaValidatorTest, ImportedFilesMustBeLocalWithoutExternalEntities) {
  mrvtest::ScratchDir dir;
  const std::string dsig = mrvtest::ReadText(kSchemaFolder + "xmldsig-core-schema.xsd");
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  // withDoctype cuts the file right after this declaration, since XML wants the declaration first
  // and the DOCTYPE behind it. If the file began differently, the cut would fall in the wrong
  // place, so the test stops here.
  ASSERT_EQ(0u, dsig.find(declaration));
  auto withDoctype = [&](const std::string& entity) {
    return declaration + "<!DOCTYPE schema [" + entity + "]>" + dsig.substr(declaration.size());
  };
  struct Case {
    const char* name;
    const char* file;  // replaced in the folder's copy
    std::string text;
    std::string named;  // the file the failure names; empty: the element is valid
    // Null for the case that is expected to be valid, which leaves the loop body before the reason
    // is used.
    const wchar_t* reason;
  };
  const std::string xades = mrvtest::ReadText(kSchemaFolder + "XAdES.xsd");
  const Case cases[] = {
      {"remote import", "XAdES.xsd",
       Replace(xades, {{"schemaLocation=\"xmldsig-core-schema.xsd\"",
                        "schemaLocation=\"http://127.0.0.1:9/xmldsig-core-schema.xsd\""}}),
       "http://127.0.0.1:9/xmldsig-core-schema.xsd", L" (not a local file)"},
      {"external entity", "xmldsig-core-schema.xsd",
       withDoctype("<!ENTITY outside SYSTEM \"/etc/hostname\">"), "xmldsig-core-schema.xsd",
       L" (it declares an external entity)"},
      {"external parameter entity", "xmldsig-core-schema.xsd",
       withDoctype("<!ENTITY % outside SYSTEM \"/etc/hostname\">"), "xmldsig-core-schema.xsd",
       L" (it declares an external entity)"},
      {"internal entity", "xmldsig-core-schema.xsd",
       withDoctype("<!ENTITY dsig 'http://www.w3.org/2000/09/xmldsig#'>"), "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder, so none meets a file altered by another.
    const std::string folder = dir.Path(c.name) + "/";
    std::filesystem::create_directories(folder);
    // All three files are needed, because the schemas import one another by relative name. The
    // altered text is written afterwards: copy_file fails when its target already exists.
    for (const char* file : {"XAdESv141.xsd", "XAdES.xsd", "xmldsig-core-schema.xsd"})
      std::filesystem::copy_file(kSchemaFolder + file, folder + file);
    elementtest::WriteFile(dir, std::string(c.name) + "/" + c.file, c.text);
    XmlDocPtr document = ParseXml(Signature(Form()));
    ASSERT_TRUE(document);
    std::wstring failure;
    const bool valid = XmlSchemaValidator(folder + "XAdESv141.xsd",
                                          CXmlNode(xmlDocGetRootElement(document.get())), &failure);
    if (c.named.empty()) {
      EXPECT_TRUE(valid) << std::string(failure.begin(), failure.end());
      continue;
    }
    EXPECT_FALSE(valid);
    // A local file is expected with its full path, a remote one exactly as the import names it.
    const std::string named = c.named.find("http:") == 0 ? c.named : folder + c.named;
    EXPECT_EQ(L"Cannot open the schema file " + std::wstring(named.begin(), named.end()) + c.reason, failure);
  }
}

TEST_F(SchemaValidatorTest, IdValueMessagesAreNotLogged) {
  // The callback is called with a printf-style format and arguments, as libxml2 would do it. This
  // first message complains about an xs:ID value and must leave no record, so the two calls after
  // it give records 0 and 1, both without the final line break.
  SchemaErrorCallback(nullptr, "Element '%s': '%s' is not a valid value of the atomic type 'xs:ID'.\n",
                      "Reference", "a:b");
  SchemaErrorCallback(nullptr, "Element '%s': missing child.\n", "Signature");
  SchemaWarningCallback(nullptr, "%s\n", "a warning");
  std::vector<xmltest::Record> records = xmltest::RecordingHost::Get().Records();
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ(L"ERROR", records[0].level);
  EXPECT_EQ(L"Element 'Signature': missing child.", records[0].text);
  EXPECT_EQ(L"WARN", records[1].level);
  EXPECT_EQ(L"a warning", records[1].text);
  // Messages are cut at 1023 bytes.
  xmltest::RecordingHost::Get().Clear();
  // One-byte characters make the byte limit and the length of the recorded text the same number:
  // 3000 go in, 1023 come out.
  SchemaErrorCallback(nullptr, "%s", std::string(3000, 'x').c_str());
  ASSERT_EQ(1u, xmltest::RecordingHost::Get().Records().size());
  EXPECT_EQ(1023u, xmltest::RecordingHost::Get().Records()[0].text.size());
}

// What the library's writers produce passes the schema without any tolerated error.
TEST_F(SchemaValidatorTest, LibraryWrittenPropertiesAreSchemaValid) {
  MRV_REQUIRE_TOOL("xmllint");
  // SignedInfo starts without references and the signed properties start empty; the writers below
  // fill both in.
  const std::string skeleton =
      Replace(kSkeleton, {{"{SIGNED_INFO}", "<ds:SignedInfo>" + kCanonicalization +
                                                "<ds:SignatureMethod Algorithm=\"http://www.w3.org/"
                                                "2001/04/xmldsig-more#rsa-sha256\"/></ds:SignedInfo>"},
                          {"{TARGET}", "Target=\"#S1\""},
                          {"{SIGNED}", ""},
                          {"{UNSIGNED}", ""}});
  // The fixed DataObjectFormat is taken out as well, since one is written further down and its
  // ObjectReference must match the new reference.
  XmlDocPtr document =
      ParseXml(Replace(skeleton, {{"<xades:DataObjectFormat ObjectReference=\"#Reference-document.txt\">"
                                   "<xades:MimeType>application/octet-stream</xades:MimeType>"
                                   "</xades:DataObjectFormat>",
                                   ""}}));
  ASSERT_TRUE(document);
  xmlNodePtr signedInfo = elementtest::FindElement(document.get(), "SignedInfo");
  xmlNodePtr properties = elementtest::FindElement(document.get(), "SignedSignatureProperties");
  xmlNodePtr dataObjects = elementtest::FindElement(document.get(), "SignedDataObjectProperties");

  XmlReference reference;
  // A slash, a colon and a space are not allowed in an xs:ID, so the written Id cannot carry this
  // name unchanged and still pass.
  reference.SetUri(CXmlString("dir/contract:2024 v1.txt"), false);
  reference.AddTransform(kTransformC14N);
  reference.AddReferenceNode(signedInfo);
  XmlReference signedPropertiesReference;
  signedPropertiesReference.SetUri(CXmlString("#SP1"), false);
  signedPropertiesReference.SetType(kReferenceSignedProperties);
  signedPropertiesReference.AddReferenceNode(signedInfo);

  // The Add calls follow the schema's sequence: time, certificate, policy, place.
  XmlSigningTime().Add(properties, false);
  QORCrypt2Lib::SignerCades signer(
      QORCrypt2Lib::X509Certificate(mrvtest::ReadText(mrvtest::FixturePath("ee-rsa.pem")).c_str()));
  XmlSigningCertificateV2().Add(properties, signer, 3);
  // The hash value has 32 bytes to fit the length of SHA-256.
  QORCrypt2Lib::SignaturePolicyInfo policy("1.2.3.4", NID_sha256, std::vector<unsigned char>(32, 7));
  XmlSignaturePolicyIdentifier().Add(properties, &policy);
  XmlSignatureProductionPlace place;
  place.City = CXmlString("Brno");
  place.CountryName = CXmlString("CZ");
  place.Add(properties, 0x48);

  XmlDataObjectFormat format;
  format.Description = CXmlString("Smlouva");
  format.ObjectIdentifier.Identifier = CXmlString("urn:oid:1.2.3");
  for (int i = 0; i < 12; ++i) {
    format.ObjectIdentifier.DocumentationReferences.push_back(
        CXmlString(("http://d/" + std::to_string(i)).c_str()));
  }
  format.MimeType = CXmlString("application/octet-stream");
  format.Encoding = CXmlString("http://www.w3.org/2000/09/xmldsig#base64");
  // The Id comes from the same object that was written into SignedInfo, so ObjectReference names
  // an existing reference.
  format.Add(dataObjects, reference.GetId(), 0xF00);

  mrvtest::ScratchDir dir;
  // libxml2 allocates the buffer; it is copied by its reported size and must then be released with
  // xmlFree.
  xmlChar* text = nullptr;
  int size = 0;
  xmlDocDumpMemory(document.get(), &text, &size);
  const std::string written(reinterpret_cast<char*>(text), static_cast<std::size_t>(size));
  xmlFree(text);
  const std::string file = elementtest::WriteFile(dir, "written.xml", written);
  int status = 0;
  std::string output = elementtest::Run(
      "xmllint --noout --nonet --schema " + GetSchemaPath(kSchemaXades141) + " " + file, &status);
  // xmllint has no tolerance for long serials, so its approval shows that the validator below is
  // not just overlooking something. It reads the serialized text, while the validator gets the
  // tree in memory as the writers left it.
  EXPECT_EQ(0, status) << output << "\n" << written;
  EXPECT_TRUE(
      XmlSchemaValidator(GetSchemaPath(kSchemaXades141), CXmlNode(xmlDocGetRootElement(document.get()))));
}

// The W3C schema as Apache Santuario ships it (Debian's libxml-security-java, fetched at
// test time and never installed or kept) must give the same verdicts as ours.
TEST_F(SchemaValidatorTest, SameVerdictsWithTheW3cSchemaFile) {
  MRV_REQUIRE_TOOL("apt-get");
  MRV_REQUIRE_TOOL("dpkg-deb");
  MRV_REQUIRE_TOOL("unzip");
  mrvtest::ScratchDir dir;
  int status = 0;
  std::string output =
      elementtest::Run("cd " + dir.Path() + " && timeout 120 apt-get download libxml-security-java", &status);
  // Only a failed download, including one cut off after 120 seconds, skips the test. Once the
  // package is there, a failing step is a real failure.
  if (status != 0) GTEST_SKIP() << "libxml-security-java could not be fetched: " << output;
  // Our two XAdES schemas are copied beside the W3C file so that their relative import picks up
  // that file instead of ours. The package is only unpacked, not installed.
  output = elementtest::Run(
      "cd " + dir.Path() + " && dpkg-deb -x libxml-security-java_*.deb deb && mkdir w3c && cp " +
          GetSchemaPath(kSchemaXades) + " " + GetSchemaPath(kSchemaXades141) +
          " w3c/ && unzip -p deb/usr/share/java/xmlsec.jar bindings/schemas/xmldsig-core-schema.xsd "
          "> w3c/xmldsig-core-schema.xsd",
      &status);
  ASSERT_EQ(0, status) << output;
  // The trailing slash is kept because the file names are joined on directly.
  const std::string w3c = dir.Path("w3c/");
  for (const Case& c : Cases()) {
    const std::string xml = Signature(c.form);
    // The two verdicts are compared with each other and not with the expected one, which the
    // xmllint test already covers. The second comparison uses the XML-DSig schema on its own.
    EXPECT_EQ(Validate(xml, GetSchemaPath(kSchemaXades141)), Validate(xml, w3c + "XAdESv141.xsd")) << c.name;
    EXPECT_EQ(Validate(xml, GetSchemaPath(kSchemaXmlDSig)), Validate(xml, w3c + "xmldsig-core-schema.xsd"))
        << c.name;
  }
}

}  // namespace
