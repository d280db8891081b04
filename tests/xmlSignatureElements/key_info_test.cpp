// KeyInfo skeletons written for each content flag set, filled and judged by xmlsec1; X509Data
// names checked against their certificate; KeyValue forms.
#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <string>

#include "QORCrypt2/src/x509/X509Certificate.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlParser.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlKeyInfo.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Tools.h"
#include "tests/xmlSignatureElements/elements_support.h"

using QORCryptXmlLib::CreateDSigParser;
using QORCryptXmlLib::XmlDocPtr;
using QORCryptXmlLib::XmlKeyInfo;
using QORCryptXmlLib::XmlKeyValue;

namespace {

constexpr const char* kDsUri = "http://www.w3.org/2000/09/xmldsig#";

// StartEngine runs before each test body, so a test here can run alone or in another order.
class KeyInfoTest : public ::testing::Test {
 protected:
  void SetUp() override { elementtest::StartEngine(); }
};

// Renders the element children of a node as nested local names, so a structure can be compared
// with one string. Text and comment nodes are skipped and the prefix is left out, because
// child->name holds the local part alone. An X509Data holding a certificate and an issuer element
// gives "X509Certificate X509IssuerSerial" for itself, and its parent shows it as
// "X509Data(X509Certificate X509IssuerSerial)".
std::string Children(xmlNodePtr node) {
  std::string names;
  for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    names += std::string(names.empty() ? "" : " ") + reinterpret_cast<const char*>(child->name);
    const std::string inner = Children(child);
    if (!inner.empty()) names += "(" + inner + ")";
  }
  return names;
}

// Takes a KeyInfo through a full round trip: the library writes the skeleton, xmlsec1 signs and
// verifies the document, and a second XmlKeyInfo reads the filled result.
TEST_F(KeyInfoTest, SkeletonsOfEachFlagSetAreFilledAndVerifiedByXmlsec1) {
  MRV_REQUIRE_TOOL("xmlsec1");
  MRV_REQUIRE_TOOL("openssl");
  // The skeleton is what Children returns before signing, while certificates counts what the
  // reader finds after signing, so the two can differ.
  struct Case {
    int flags;
    const char* skeleton;
    std::size_t certificates;
  };
  // The rows show how the bits combine: 0x01 gives KeyValue, 0x02 KeyName, 0x04 X509Data, and
  // inside X509Data 0x10 gives the certificate, 0x20 the issuer and serial, 0x40 the subject name.
  // So 0x54 is 0x04 + 0x10 + 0x40. The inner bits need their container: 0x11 has no 0x04 and
  // yields KeyValue alone. 0x1F7 is 0x77 + 0x180 and must give the same skeleton as 0x77.
  const Case cases[] = {
      {0x14, "X509Data(X509Certificate)", 1},
      {0x34, "X509Data(X509Certificate X509IssuerSerial)", 1},
      {0x54, "X509Data(X509Certificate X509SubjectName)", 1},
      {0x74, "X509Data(X509Certificate X509IssuerSerial X509SubjectName)", 1},
      {0x01, "KeyValue", 0},
      {0x03, "KeyName KeyValue", 0},
      {0x77, "KeyName KeyValue X509Data(X509Certificate X509IssuerSerial X509SubjectName)", 1},
      {0x24, "X509Data", 1},  // no certificate element: the engine fills X509Data itself
      {0x11, "KeyValue", 0},  // a certificate needs X509Data
      {0x1F7, "KeyName KeyValue X509Data(X509Certificate X509IssuerSerial X509SubjectName)", 1},  // high bits
  };
  // Keeps openssl's "serial=" in front of the hex digits; the comparison below adds the same
  // prefix to the library's value.
  const std::string serial =
      elementtest::RunChecked("openssl x509 -noout -serial -in " + mrvtest::FixturePath("ee-rsa.pem"));
  for (const Case& c : cases) {
    // A new directory per case keeps a signed.xml of an earlier flag set from being read in place
    // of this one.
    mrvtest::ScratchDir dir;
    // The template has no KeyInfo yet. Its DigestValue and SignatureValue are left empty for
    // xmlsec1 to fill, and the Reference "#o" points at the Object with that Id.
    XmlDocPtr document = elementtest::ParseXml(
        std::string("<ds:Signature xmlns:ds=\"") + kDsUri +
        "\"><ds:SignedInfo><ds:CanonicalizationMethod "
        "Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/><ds:SignatureMethod "
        "Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/><ds:Reference URI=\"#o\">"
        "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue/>"
        "</ds:Reference></ds:SignedInfo><ds:SignatureValue/><ds:Object "
        "Id=\"o\">data</ds:Object></ds:Signature>");
    XmlKeyInfo writer;
    writer.AddKeyInfoNode(xmlDocGetRootElement(document.get()), c.flags, "signing key", "KeyInfoId");
    xmlNodePtr keyInfo = elementtest::FindElement(document.get(), "KeyInfo");
    // Children reads node->children at once, so a missing KeyInfo has to end the test here.
    ASSERT_NE(keyInfo, nullptr);
    EXPECT_EQ(Children(keyInfo), c.skeleton) << std::hex << c.flags;
    EXPECT_EQ(elementtest::ElementAttribute(document.get(), "KeyInfo", "Id"), "KeyInfoId");

    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpMemory(document.get(), &text, &size);
    // The text is copied with its explicit size before xmlFree releases the buffer that libxml2
    // allocated.
    elementtest::WriteFile(dir, "template.xml", std::string(reinterpret_cast<const char*>(text), size));
    xmlFree(text);
    // The certificate follows the key after a comma, which gives xmlsec1 the data for the X509Data
    // elements. With no DTD in the document, --id-attr has to declare Id as an ID attribute, or
    // "#o" would not resolve.
    elementtest::RunChecked("cd " + dir.Path() + " && xmlsec1 --sign --privkey-pem " +
                            mrvtest::FixturePath("ee-rsa.key") + "," + mrvtest::FixturePath("ee-rsa.pem") +
                            " --id-attr:Id Object --output signed.xml template.xml 2>&1");
    int status = -1;
    // Run hands back the exit status instead of ending the test, so a failure can be reported with
    // the flags and the tool's output. The certificate is passed explicitly because some flag sets
    // put none in the document.
    const std::string verdict = elementtest::Run(
        "cd " + dir.Path() + " && xmlsec1 --verify --pubkey-cert-pem " + mrvtest::FixturePath("ee-rsa.pem") +
            " --trusted-pem " + mrvtest::FixturePath("root.pem") + " --untrusted-pem " +
            mrvtest::FixturePath("int.pem") + " --id-attr:Id Object signed.xml 2>&1",
        &status);
    EXPECT_EQ(status, 0) << std::hex << c.flags << verdict;

    XmlDocPtr signedDocument = elementtest::ParseXml(mrvtest::ReadText(dir.Path() + "/signed.xml"));
    XmlKeyInfo reader;
    // The node belongs to signedDocument, which stays alive until the end of the case and is
    // dumped again below if a check fails.
    reader.Parse(elementtest::FindElement(signedDocument.get(), "KeyInfo"), CreateDSigParser());
    const auto certificates = reader.GetCertificates();
    // Must stop on a mismatch, as certificates[0] is read next. For 0x24 the count is 1 although
    // the skeleton had no certificate element.
    ASSERT_EQ(certificates.size(), c.certificates) << std::hex << c.flags;
    if (c.certificates == 1) {
      EXPECT_EQ("serial=" + certificates[0].GetSerialNumberStringHex(), serial);
    }
    std::wstring message;
    // The names xmlsec1 wrote beside the certificate must agree with it. Flag sets that carry no
    // certificate are expected to pass as well, with code 0.
    const int code = elementtest::ErrorCode([&] { reader.VerifyX509Data(); }, &message);
    EXPECT_EQ(code, 0) << std::hex << c.flags << " "
                       << elementtest::Dump(elementtest::FindElement(signedDocument.get(), "KeyInfo"));
    // The signing key is RSA, so wherever KeyValue was asked for the RSA form must be present;
    // first holds the modulus.
    if ((c.flags & 0x01) != 0) {
      ASSERT_NE(reader.GetKeyValue().GetRSAKeyValue(), nullptr) << std::hex << c.flags;
      EXPECT_FALSE(reader.GetKeyValue().GetRSAKeyValue()->first.IsEmpty());
    }
  }
}

TEST_F(KeyInfoTest, NamesBesideEachCertificateAreCompared) {
  MRV_REQUIRE_TOOL("openssl");
  const std::string pem = mrvtest::FixturePath("ee-rsa.pem");
  // The -w0 option keeps base64 on one line, so the text can be placed in the element as it is.
  const std::string base64 =
      elementtest::RunChecked("openssl x509 -outform DER -in " + pem + " | base64 -w0");
  const std::string subject =
      elementtest::RunChecked("openssl x509 -noout -subject -nameopt RFC2253 -in " + pem);
  const std::string issuer =
      elementtest::RunChecked("openssl x509 -noout -issuer -nameopt RFC2253 -in " + pem);
  // Seven characters, "serial=", are cut off, and the hex digits become the decimal number that
  // X509SerialNumber holds: "serial=1F" gives "1F" and then "31". std::stoull throws for a serial
  // above 64 bits, so the fixture's serial has to fit.
  const std::string serialHex = elementtest::RunChecked("openssl x509 -noout -serial -in " + pem).substr(7);
  const std::string serial = std::to_string(std::stoull(serialHex, nullptr, 16));
  const std::string certificate = "<ds:X509Certificate>" + base64 + "</ds:X509Certificate>";
  auto subjectName = [](const std::string& name) {
    return "<ds:X509SubjectName>" + name + "</ds:X509SubjectName>";
  };
  auto issuerSerial = [](const std::string& name, const std::string& number) {
    return "<ds:X509IssuerSerial><ds:X509IssuerName>" + name + "</ds:X509IssuerName><ds:X509SerialNumber>" +
           number + "</ds:X509SerialNumber></ds:X509IssuerSerial>";
  };
  // The cuts follow the length of openssl's prefixes: "subject=" has 8 characters, "issuer=" has
  // 7.
  const std::string goodSubject = subjectName(subject.substr(8));
  const std::string goodIssuer = issuerSerial(issuer.substr(7), serial);
  const std::string badSubject = subjectName("CN=Someone Else,O=Morvane Test,C=CZ");
  // The three mismatches share error code 325, so the message is what tells which comparison
  // failed.
  const std::wstring subjectMessage =
      L"SubjectName uvedeny v X509Data se neshoduje s uvedenym v prilozenem certifikatu.";
  const std::wstring issuerMessage =
      L"IssuerName uvedeny v X509Data se neshoduje s uvedenym v prilozenem certifikatu.";
  const std::wstring serialMessage =
      L"IssuerSerial uvedeny v X509Data se neshoduje s uvedenym v prilozenem certifikatu.";
  struct Case {
    std::string content;
    std::wstring message;  // empty: passes
  };
  // The check starts at a certificate and looks at the elements after it. The serial is compared
  // as text, not as a number: for a serial of 31, "031", "31 " and "32" are all refused. With a
  // wrong subject ahead of a good issuer, the subject's message is reported.
  const Case cases[] = {
      {certificate + goodIssuer + goodSubject, L""},
      {certificate + goodSubject + goodIssuer, L""},
      {certificate + badSubject + goodIssuer, subjectMessage},
      {certificate + issuerSerial(issuer.substr(7), "0" + serial), serialMessage},
      {certificate + issuerSerial(issuer.substr(7), serial + " "), serialMessage},
      {certificate + issuerSerial(issuer.substr(7), std::to_string(std::stoull(serial) + 1)), serialMessage},
      {certificate + issuerSerial("CN=Other CA,C=CZ", serial), issuerMessage},
      {badSubject + certificate, L""},                                     // before the certificate
      {certificate + "<ds:X509SKI>AAAA</ds:X509SKI>" + badSubject, L""},   // the look stopped
      {certificate + goodSubject + goodIssuer + badSubject, L""},          // at most two siblings
      {certificate + "<ds:X509SubjectName/><ds:X509IssuerSerial/>", L""},  // empty template names
      {"<ds:X509Certificate/>" + goodSubject, subjectMessage},             // no certificate to name
  };
  for (const Case& c : cases) {
    XmlDocPtr document = elementtest::ParseXml(std::string("<ds:KeyInfo xmlns:ds=\"") + kDsUri +
                                               "\"><ds:KeyName>k</ds:KeyName><ds:X509Data>" + c.content +
                                               "</ds:X509Data></ds:KeyInfo>");
    ASSERT_TRUE(document) << c.content;
    XmlKeyInfo keyInfo;
    keyInfo.Parse(xmlDocGetRootElement(document.get()), CreateDSigParser());
    std::wstring message;
    const int code = elementtest::ErrorCode([&] { keyInfo.VerifyX509Data(); }, &message);
    EXPECT_EQ(code, c.message.empty() ? 0 : 325) << c.content;
    EXPECT_EQ(message, c.message) << c.content;
  }
  // Only non-empty certificates are kept; KeyName and RetrievalMethod are ignored.
  XmlDocPtr document = elementtest::ParseXml(
      std::string("<ds:KeyInfo xmlns:ds=\"") + kDsUri +
      "\"><ds:KeyName>k</ds:KeyName><ds:RetrievalMethod URI=\"#x\"/><ds:X509Data><ds:X509Certificate/>" +
      certificate + "</ds:X509Data><ds:X509Data>" + certificate + "</ds:X509Data></ds:KeyInfo>");
  // Three certificate elements stand in two X509Data elements and one of them is empty, so two
  // remain. They are the same certificate, which shows that duplicates are kept.
  XmlKeyInfo keyInfo;
  keyInfo.Parse(xmlDocGetRootElement(document.get()), CreateDSigParser());
  EXPECT_EQ(keyInfo.GetCertificates().size(), 2u);
  EXPECT_EQ(keyInfo.GetKeyValue().GetRSAKeyValue(), nullptr);
  XmlDocPtr bad = elementtest::ParseXml(std::string("<ds:X509Data xmlns:ds=\"") + kDsUri +
                                        "\"><ds:X509Certificate>!!!!</ds:X509Certificate></ds:X509Data>");
  // Errors differ by cause: 111 for text that is not base64, 314 for a null node and also for
  // VerifyNames on an object that was never parsed.
  QORCryptXmlLib::XmlX509Data data;
  EXPECT_EQ(elementtest::ErrorCode([&] { data.Parse(xmlDocGetRootElement(bad.get()), CreateDSigParser()); }),
            111);
  EXPECT_EQ(elementtest::ErrorCode([&] { data.Parse(nullptr, CreateDSigParser()); }), 314);
  EXPECT_EQ(elementtest::ErrorCode([&] { QORCryptXmlLib::XmlX509Data().VerifyNames(); }), 314);
  // A null node is refused even on an object that has already been parsed successfully.
  EXPECT_EQ(elementtest::ErrorCode([&] { keyInfo.Parse(nullptr, CreateDSigParser()); }), 314);
}

TEST_F(KeyInfoTest, KeyValueForms) {
  struct Case {
    std::string content;
    int code;
    std::wstring message;
  };
  // Modulus must come first and Exponent after it. With the order swapped, the reader meets
  // Exponent where it wants Modulus and reports the modulus as missing. An Exponent without the ds
  // prefix is in no namespace and does not count. The DSA form is accepted with P alone.
  const Case cases[] = {
      {"<ds:DSAKeyValue><ds:P>AA==</ds:P></ds:DSAKeyValue>", 0, L""},
      {"<ds:RSAKeyValue><ds:Modulus>MMMM</ds:Modulus><ds:Exponent>AQAB</ds:Exponent></ds:RSAKeyValue>", 0,
       L""},
      {"<ds:RSAKeyValue><ds:Exponent>AQAB</ds:Exponent><ds:Modulus>MMMM</ds:Modulus></ds:RSAKeyValue>", 313,
       L"RSAKeyModulus element missing."},
      {"<ds:RSAKeyValue><ds:Modulus>MMMM</ds:Modulus></ds:RSAKeyValue>", 313,
       L"RSAKeyValue element missing."},
      {"<ds:RSAKeyValue><ds:Modulus>MMMM</ds:Modulus><Exponent>AQAB</Exponent></ds:RSAKeyValue>", 313,
       L"RSAKeyValue element missing."},
      {"", 315, L"Unknown element."},
      {"<ds:ECKeyValue/>", 315, L"Unknown element."},
  };
  for (const Case& c : cases) {
    XmlDocPtr document = elementtest::ParseXml(std::string("<ds:KeyValue xmlns:ds=\"") + kDsUri + "\">" +
                                               c.content + "</ds:KeyValue>");
    XmlKeyValue value;
    std::wstring message;
    EXPECT_EQ(elementtest::ErrorCode(
                  [&] { value.Parse(xmlDocGetRootElement(document.get()), CreateDSigParser()); }, &message),
              c.code)
        << c.content;
    EXPECT_EQ(message, c.message) << c.content;
    if (c.code == 0) {
      EXPECT_EQ(value.IsDSAKeyValue(), c.content.find("DSA") != std::string::npos);
      // Reads the values through a copy, so the copy constructor has to carry over both the kind
      // of key and its content. The values stay as base64 text: "MMMM" comes back undecoded.
      const XmlKeyValue copy(value);
      if (!copy.IsDSAKeyValue()) {
        ASSERT_NE(copy.GetRSAKeyValue(), nullptr);
        EXPECT_STREQ(copy.GetRSAKeyValue()->first.GetChars(), "MMMM");
        EXPECT_STREQ(copy.GetRSAKeyValue()->second.GetChars(), "AQAB");
      }
    }
  }
  XmlKeyValue value;
  EXPECT_EQ(elementtest::ErrorCode([&] { value.Parse(nullptr, CreateDSigParser()); }), 314);
}

}  // namespace
