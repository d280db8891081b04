/*
 * Checks how the signer's certificate is recorded in SigningCertificate and SigningCertificateV2
 * and how it is recognized again. Add writes the element from a signer, and openssl supplies the
 * expected digest and issuer name; Parse then reads the element back and Verify compares it with a
 * certificate. Other tests edit the written nodes or build the XML by hand to reach damaged and
 * unusual input. Structural errors appear in Parse, whereas a digest that cannot be used appears
 * in Verify.
 */
#include <gtest/gtest.h>
#include <openssl/objects.h>

#include <string>

#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/x509/X509Certificate.h"
#include "QORCryptXML/src/xml/XmlEncoding.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlParser.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlSigningCertificate.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Tools.h"
#include "tests/xmlSignatureElements/elements_support.h"

using namespace QORCryptXmlLib;
using elementtest::ErrorCode;
using elementtest::FindElement;
using elementtest::ParseXml;

namespace {

// The constructor is given the file as PEM text, not its path.
QORCrypt2Lib::X509Certificate Load(const std::string& name) {
  return QORCrypt2Lib::X509Certificate(mrvtest::ReadText(mrvtest::FixturePath(name)).c_str());
}

// The base class provides document_ and parent_. Add writes below parent_, and the tests then find
// the new nodes by name in document_.
class SigningCertificateTest : public elementtest::SignedPropertiesTest {};

TEST_F(SigningCertificateTest, WrittenCertMatchesOpenssl) {
  MRV_REQUIRE_TOOL("openssl");
  const std::string pem = mrvtest::FixturePath("ee-rsa.pem");
  QORCrypt2Lib::SignerCades signer(Load("ee-rsa.pem"));
  XmlSigningCertificate element;
  // The last argument selects the digest: in these tests 3 gives SHA-256 and 1 gives SHA-1.
  element.Add(parent_, signer, 3);

  // The option -w0 stops base64 from breaking lines, so its output can be compared directly with
  // the element text.
  EXPECT_EQ(elementtest::RunChecked("openssl x509 -in " + pem +
                                    " -outform DER | openssl dgst -sha256 -binary | base64 -w0"),
            elementtest::ElementText(document_.get(), "DigestValue"));
  EXPECT_EQ("http://www.w3.org/2001/04/xmlenc#sha256",
            elementtest::ElementAttribute(document_.get(), "DigestMethod", "Algorithm"));
  // The options fix the escaping and the separator of comma and space. Since dn_rev is not among
  // them, the parts stay in the certificate's own order, and Add is expected to write the same.
  std::string issuer = elementtest::RunChecked(
      "openssl x509 -in " + pem +
      " -noout -issuer -nameopt "
      "esc_2253,esc_ctrl,esc_msb,use_quote,utf8,dump_unknown,dump_der,sep_comma_plus_space");
  // The output begins with a label and an equals sign. Cutting at the first one keeps those inside
  // the name.
  EXPECT_EQ(issuer.substr(issuer.find('=') + 1), elementtest::ElementText(document_.get(), "X509IssuerName"));
  EXPECT_EQ(signer.GetCertificate().GetSerialNumberStringDec(),
            elementtest::ElementText(document_.get(), "X509SerialNumber"));
  // Add writes no URI attribute on Cert.
  EXPECT_EQ("<none>", elementtest::ElementAttribute(document_.get(), "Cert", "URI"));

  XmlSigningCertificate read;
  read.Parse(FindElement(document_.get(), "SigningCertificate"), CreateXadesParser());
  ASSERT_EQ(1u, read.GetCerts().size());
  EXPECT_TRUE(read.Verify(Load("ee-rsa.pem")));
  EXPECT_FALSE(read.Verify(Load("ee-ec.pem")));
}

// The digest and issuer stay as Add wrote them, so a refusal can come only from the text of the
// serial number.
TEST_F(SigningCertificateTest, SerialTextMustBeTheDecimalItself) {
  QORCrypt2Lib::SignerCades signer(Load("ee-rsa.pem"));
  XmlSigningCertificate element;
  element.Add(parent_, signer, 1);
  EXPECT_EQ("http://www.w3.org/2000/09/xmldsig#sha1",
            elementtest::ElementAttribute(document_.get(), "DigestMethod", "Algorithm"));
  xmlNodePtr serialNode = FindElement(document_.get(), "X509SerialNumber");
  const std::string serial = signer.GetCertificate().GetSerialNumberStringDec();
  // The first variant has the same numeric value and the others differ by a space alone. All three
  // must fail, so the serial number is compared as text, without trimming or conversion.
  for (const std::string& written : {"0" + serial, " " + serial, serial + " "}) {
    // Overwrites the content left by the previous pass, so the changes do not add up.
    xmlNodeSetContent(serialNode, BAD_CAST written.c_str());
    XmlSigningCertificate read;
    read.Parse(FindElement(document_.get(), "SigningCertificate"), CreateXadesParser());
    EXPECT_FALSE(read.Verify(Load("ee-rsa.pem"))) << "[" << written << "]";
  }
}

// The V2 form is written without issuer and serial number, so recognition rests on the certificate
// digest.
TEST_F(SigningCertificateTest, V2CarriesTheDigestOnly) {
  QORCrypt2Lib::SignerCades signer(Load("ee-rsa.pem"));
  XmlSigningCertificateV2 element;
  // SHA-224 has no digest of its own here: SHA-1.
  element.Add(parent_, signer, 2);
  EXPECT_EQ(nullptr, FindElement(document_.get(), "IssuerSerialV2"));
  EXPECT_EQ(nullptr, FindElement(document_.get(), "IssuerSerial"));
  EXPECT_EQ("http://www.w3.org/2000/09/xmldsig#sha1",
            elementtest::ElementAttribute(document_.get(), "DigestMethod", "Algorithm"));
  // SHA-1 has 20 bytes, which Base64 writes as 7 groups of 4 characters, 28 in all.
  EXPECT_EQ(28u, elementtest::ElementText(document_.get(), "DigestValue").size());
  XmlSigningCertificateV2 read;
  read.Parse(FindElement(document_.get(), "SigningCertificateV2"), CreateXadesParser());
  ASSERT_EQ(1u, read.GetCerts().size());
  // A missing IssuerSerialV2 is read as null and not as an error, and Verify below still accepts
  // the certificate.
  EXPECT_TRUE(read.GetCerts()[0].IssuerSerialV2.IsNull());
  EXPECT_TRUE(read.Verify(Load("ee-rsa.pem")));
  EXPECT_FALSE(read.Verify(Load("int.pem")));

  // The signing exports' case: a SHA-256 signer certificate gets a SHA-256 digest.
  XmlDocPtr second = ParseXml(std::string("<xades:SignedSignatureProperties ") + elementtest::kNs + "/>");
  XmlSigningCertificateV2().Add(xmlDocGetRootElement(second.get()), signer, 3);
  EXPECT_EQ("http://www.w3.org/2001/04/xmlenc#sha256",
            elementtest::ElementAttribute(second.get(), "DigestMethod", "Algorithm"));
  // SHA-256 has 32 bytes, which take 11 groups of 4 characters, 44 in all.
  EXPECT_EQ(44u, elementtest::ElementText(second.get(), "DigestValue").size());
}

// IssuerSerial (RFC 5035) made by openssl asn1parse -genconf, Base64.
std::string IssuerSerialV2(const mrvtest::ScratchDir& dir, const std::string& generalNames,
                           const std::string& serial) {
  // The generalNames lines become the [names] section, so a caller decides how many names there
  // are and of which type. A directory name refers to the [name] section, which is present in the
  // file whether it is used or not.
  const std::string config =
      "asn1=SEQUENCE:issuerSerial\n[issuerSerial]\nissuer=SEQUENCE:names\nserial=INTEGER:" + serial +
      "\n[names]\n" + generalNames +
      "\n[name]\nc=SET:c\no=SET:o\ncn=SET:cn\n[c]\nv=SEQUENCE:c_v\n[c_v]\nt=OID:countryName\nv="
      "PRINTABLESTRING:CZ\n"
      "[o]\nv=SEQUENCE:o_v\n[o_v]\nt=OID:organizationName\nv=UTF8String:Morvane Test\n[cn]\nv=SEQUENCE:cn_v\n"
      "[cn_v]\nt=OID:commonName\nv=UTF8String:Morvane Test Intermediate CA\n";
  const std::string file = elementtest::WriteFile(dir, "issuer-serial.cnf", config);
  // base64 runs only if asn1parse has succeeded, so an older is.der cannot be encoded by mistake
  // after a failure.
  return elementtest::RunChecked("openssl asn1parse -genconf " + file + " -noout -out " + dir.Path("is.der") +
                                 " && base64 -w0 " + dir.Path("is.der"));
}

TEST_F(SigningCertificateTest, IssuerSerialV2FromOpenssl) {
  MRV_REQUIRE_TOOL("openssl");
  mrvtest::ScratchDir dir;
  const QORCrypt2Lib::X509Certificate certificate = Load("ee-rsa.pem");
  // openssl prints a label, an equals sign and bare hexadecimal digits. The 0x added below makes
  // the INTEGER field of the configuration read them as hexadecimal.
  std::string serialHex =
      elementtest::RunChecked("openssl x509 -in " + mrvtest::FixturePath("ee-rsa.pem") + " -noout -serial");
  serialHex = "0x" + serialHex.substr(serialHex.find('=') + 1);
  // Tag 4 is the directoryName choice of GeneralName. It is tagged explicitly because a Name is
  // itself a CHOICE, while the URI in tag 6 is a plain string and can be tagged implicitly.
  const std::string directory = "dn=EXP:4,SEQUENCE:name";
  // The issuer must consist of exactly one GeneralName, and that one must be a directory name. A
  // second name and a lone URI both give 109, with different messages. A wrong serial number is no
  // reading error: Parse succeeds and Verify answers false.
  struct Case {
    std::string names;
    std::string serial;
    int code;
    bool match;
  } cases[] = {
      {directory, serialHex, 0, true},
      {directory, "0x1234", 0, false},
      {directory + "\nuri=IMP:6,IA5STRING:http://x", serialHex, 109, false},
      {"uri=IMP:6,IA5STRING:http://x", serialHex, 109, false},
  };
  QORCrypt2Lib::SignerCades signer(certificate);
  XmlSigningCertificateV2 element;
  element.Add(parent_, signer, 3);
  xmlNodePtr cert = FindElement(document_.get(), "Cert");
  // Add does not write this element, so it is put in by hand in the namespace of Cert. It starts
  // empty and gets its content from the cases below.
  xmlNodePtr issuerSerial = xmlNewTextChild(cert, cert->ns, BAD_CAST "IssuerSerialV2", BAD_CAST "");
  for (const Case& c : cases) {
    // xmlNodeSetContent copies the text, so the temporary string may go away after the call.
    xmlNodeSetContent(issuerSerial, BAD_CAST IssuerSerialV2(dir, c.names, c.serial).c_str());
    XmlSigningCertificateV2 read;
    std::wstring message;
    EXPECT_EQ(
        c.code,
        ErrorCode(
            [&] { read.Parse(FindElement(document_.get(), "SigningCertificateV2"), CreateXadesParser()); },
            &message))
        << c.names;
    if (c.code != 0) {
      // Both failures share one code, so the message is what tells the wrong count from the wrong
      // type.
      EXPECT_NE(std::wstring::npos, message.find(c.names == directory + "\nuri=IMP:6,IA5STRING:http://x"
                                                     ? L"Wrong number of items"
                                                     : L"Incorrect type of GeneralName"));
      continue;
    }
    // The digest matches in both rows that get here. The false result for 0x1234 shows that a
    // present IssuerSerialV2 must match as well.
    EXPECT_EQ(c.match, read.Verify(certificate)) << c.serial;
  }
  // The same IssuerSerial in BER with an indefinite length reads alike.
  {
    qorstd::QORByteArray der;
    XmlBase64Decode(IssuerSerialV2(dir, directory, serialHex), der);
    // The header is the tag and the length. A length byte below 0x80 is the length itself, 2 bytes
    // in all; otherwise its low 7 bits count the length bytes that follow, so 0x81 means a header
    // of 3 bytes.
    const std::size_t headerSize = der[1] < 0x80 ? 2 : 2 + (der[1] & 0x7F);
    qorstd::QORByteArray ber(der.begin() + static_cast<std::ptrdiff_t>(headerSize), der.end());
    // Tag 0x30 with length 0x80 opens a SEQUENCE of indefinite length, which the two zero bytes
    // appended below must close. The inner elements keep their definite lengths.
    ber.insert(ber.begin(), {0x30, 0x80});
    ber.push_back(0);
    ber.push_back(0);
    std::string text;
    XmlBase64Encode(ber, text, 0);
    xmlNodeSetContent(issuerSerial, BAD_CAST text.c_str());
    XmlSigningCertificateV2 read;
    read.Parse(FindElement(document_.get(), "SigningCertificateV2"), CreateXadesParser());
    EXPECT_TRUE(read.Verify(certificate));
  }
  // Text that is not Base64 gives 111. Text that can be decoded but is no complete IssuerSerial
  // gives 109, and so does empty content.
  const struct {
    const char* content;
    int code;
  } damaged[] = {{"MAA=", 109}, {"", 109}, {"not base64!", 111}, {"MAMCAQE=", 109}};
  for (const auto& d : damaged) {
    xmlNodeSetContent(issuerSerial, BAD_CAST d.content);
    XmlSigningCertificateV2 read;
    EXPECT_EQ(d.code, ErrorCode([&] {
                read.Parse(FindElement(document_.get(), "SigningCertificateV2"), CreateXadesParser());
              }))
        << d.content;
  }
}

TEST_F(SigningCertificateTest, ReadingRulesAndSeveralCerts) {
  const std::string ns = elementtest::kNs;
  // The digest is inserted unchecked and issuerSerial is whole markup or nothing, so the same
  // helper also builds the faulty entries below.
  auto cert = [](const std::string& digestUri, const std::string& digest, const std::string& issuerSerial) {
    return "<xades:Cert><xades:CertDigest><ds:DigestMethod Algorithm=\"" + digestUri +
           "\"/><ds:DigestValue>" + digest + "</ds:DigestValue></xades:CertDigest>" + issuerSerial +
           "</xades:Cert>";
  };
  const QORCrypt2Lib::X509Certificate certificate = Load("ee-rsa.pem");
  const std::string serial = certificate.GetSerialNumberStringDec();
  const std::string issuer =
      "<xades:IssuerSerial><ds:X509IssuerName>CN=Morvane Test Intermediate CA, O=Morvane "
      "Test, C=CZ</ds:X509IssuerName><ds:X509SerialNumber>" +
      serial + "</ds:X509SerialNumber></xades:IssuerSerial>";
  // The true digest of the certificate, so the entries that carry it match whichever URI they
  // name, as long as the URI is read as SHA-1.
  const std::string sha1 = elementtest::RunChecked("openssl x509 -in " + mrvtest::FixturePath("ee-rsa.pem") +
                                                   " -outform DER | openssl dgst -sha1 -binary | base64 -w0");
  // An unregistered digest URI reads as SHA-1; the first Cert is of another certificate.
  XmlDocPtr document =
      ParseXml("<xades:SigningCertificate " + ns + ">" +
               cert("http://www.w3.org/2000/09/xmldsig#sha1", "AAAAAAAAAAAAAAAAAAAAAAAAAAA=", issuer) +
               cert("urn:unregistered-digest", sha1, issuer) + "<xades:Other/>" +
               cert("urn:x", sha1, issuer) + "</xades:SigningCertificate>");
  XmlSigningCertificate read;
  read.Parse(xmlDocGetRootElement(document.get()), CreateXadesParser());
  // Three Cert elements are written but two are read: xades:Other ends the run, and the Cert after
  // it is left out.
  ASSERT_EQ(2u, read.GetCerts().size());
  EXPECT_EQ(1, read.GetCerts()[1].CertDigest.DigestAlgorithm);
  // The first entry has a digest that does not match, and the second one does. One matching entry
  // is enough, wherever it stands.
  EXPECT_TRUE(read.Verify(certificate));

  const std::string noSerial =
      "<xades:IssuerSerial><ds:X509IssuerName>CN=x</ds:X509IssuerName></xades:IssuerSerial>";
  // In SigningCertificate both CertDigest and a complete IssuerSerial are required, whereas V2 may
  // go without the issuer. A missing part of Cert gives 315, a missing serial number inside
  // IssuerSerial 313, and a DigestMethod without Algorithm 272.
  struct Case {
    std::string xml;
    int code;
    const wchar_t* message;
  } cases[] = {
      {cert("urn:x", sha1, noSerial), 313, L"Element X509SerialNumber is missing."},
      {cert("urn:x", sha1, ""), 315, L"Neznamy element"},
      {"<xades:Cert><xades:CertDigest><ds:DigestMethod/><ds:DigestValue/></xades:CertDigest>" + issuer +
           "</xades:Cert>",
       272, nullptr},
      {"<xades:Cert>" + issuer + "</xades:Cert>", 315, L"Neznamy element"},
  };
  for (const Case& c : cases) {
    XmlDocPtr bad = ParseXml("<xades:SigningCertificate " + ns + ">" + c.xml + "</xades:SigningCertificate>");
    XmlSigningCertificate failing;
    std::wstring message;
    EXPECT_EQ(c.code, ErrorCode([&] { failing.Parse(xmlDocGetRootElement(bad.get()), CreateXadesParser()); },
                                &message))
        << c.xml;
    // A null message means that the code alone is compared.
    if (c.message != nullptr) {
      EXPECT_EQ(c.message, message);
    }
  }
  // A digest value that is no Base64 cannot be compared.
  XmlDocPtr badDigest = ParseXml("<xades:SigningCertificate " + ns + ">" + cert("urn:x", "", issuer) +
                                 "</xades:SigningCertificate>");
  XmlSigningCertificate unusable;
  // Parse accepts the empty digest value, so an object that was read without an error can still
  // throw on Verify.
  unusable.Parse(xmlDocGetRootElement(badDigest.get()), CreateXadesParser());
  EXPECT_EQ(111, ErrorCode([&] { unusable.Verify(certificate); }));
  // The digest is as unusable as before, yet the code is 101 and not 111: the empty certificate is
  // refused before the digest is decoded.
  EXPECT_EQ(101, ErrorCode([&] { unusable.Verify(QORCrypt2Lib::X509Certificate()); }));
}

}  // namespace
