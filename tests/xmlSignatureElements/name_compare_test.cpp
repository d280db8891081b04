/*
 * Checks whether a distinguished name given as text matches the issuer or subject of a
 * certificate. The text passes through Wide into CompareIssuer or CompareSubject, and it comes
 * from hand-written tables, from openssl or from a document signed by xmlsec1. The steps below the
 * comparison are also tested directly: SplitNameComponents cuts the text at separators, then
 * ParseNameComponents turns the pieces into pairs of attribute OID and plain value. A text may
 * name just some of the certificate's attributes, in another order, but what it names must be
 * there. The multi-valued test creates its own certificate; the others that need one load
 * ee-rsa.pem.
 */
#include <gtest/gtest.h>

#include <string>

#include "QORCrypt2/src/x509/X509Certificate.h"
#include "QORCryptXML/src/xml/XmlEncoding.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlSigningCertificate.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlX509Certificate.h"
#include "foundation/qorstd/Convert.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Tools.h"
#include "tests/xmlSignatureElements/elements_support.h"

using namespace QORCryptXmlLib;
namespace names = QORCryptXmlLib::XmlX509Certificate;

namespace {

QORCrypt2Lib::X509Certificate Load(const std::string& path) {
  return QORCrypt2Lib::X509Certificate(mrvtest::ReadText(path).c_str());
}

// The literals and tool output are UTF-8, so letters such as "á" need a real decoding rather than
// a widening of single bytes.
std::wstring Wide(const std::string& utf8) { return qorstd::ConvertToWide(utf8.c_str(), 0, "UTF-8"); }

// What openssl prints after "issuer=" or "subject=".
std::string OpensslName(const std::string& pem, const std::string& which, const std::string& options) {
  // The status is checked without ending the helper, which returns a string and so cannot use
  // ASSERT.
  int status = 0;
  std::string text =
      elementtest::Run("openssl x509 -in " + pem + " -noout -" + which + " -nameopt " + options, &status);
  EXPECT_EQ(0, status) << text;
  // Cuts after the first "=", so "issuer=CN=A,O=B" gives "CN=A,O=B". Without any "=" the position
  // is npos, npos + 1 wraps to 0, and the whole text is kept.
  std::size_t equals = text.find('=');
  text = text.substr(equals + 1);
  // The line end would otherwise become part of the last attribute's value.
  TrimRight(text, "\r\n");
  return text;
}

// Malformed texts must give false rather than an exception. Spelling of the type matters: "CN" and
// "commonName" are known, "cn" is not, and the "OID." prefix counts in capitals only. A blank
// after a comma is dropped, but one before it stays in the value and breaks the match. In the hex
// row, 0C is the tag, the next 0C the length 12, and the twelve bytes after it spell the value.
TEST(NameCompare, IssuerTextsOfTheTable) {
  const QORCrypt2Lib::X509Certificate certificate = Load(mrvtest::FixturePath("ee-rsa.pem"));
  // The issuer is C=CZ, O=Morvane Test, CN=Morvane Test Intermediate CA.
  struct Case {
    const char* text;
    bool match;
  } cases[] = {
      {"CN=Morvane Test Intermediate CA, O=Morvane Test, C=CZ", true},
      {"C=CZ,O=Morvane Test,CN=Morvane Test Intermediate CA", true},
      {"CN=Morvane Test Intermediate CA", true},
      {"CN=Morvane Test Intermediate CA, OU=Unit", false},
      {"OID.2.5.4.3=Morvane Test Intermediate CA", true},
      {"oid.2.5.4.3=Morvane Test Intermediate CA", false},
      {"2.5.4.10=Morvane Test", true},
      {"cn=Morvane Test Intermediate CA", false},
      {"commonName=Morvane Test Intermediate CA", true},
      {"O=\"Morvane Test\"", true},
      {"O=Morvane\\20Test", true},
      {"O=Morvane\\ Test", true},
      // A DER UTF8String "Morvane Test".
      {"O=#0C0C4D6F7276616E652054657374", true},
      {"O=#zz", false},
      {"O=#0C0", false},
      {"O=#", false},
      {"CN=Morvane Test Intermediate CA , C=CZ", false},
      {"CN=Morvane Test Intermediate CA,", false},
      {"O=\"Morvane Test", false},
      {"O=Morvane Test\\", false},
      {"C=CZ,,O=Morvane Test", false},
      {"Morvane Test", false},
      {"X-Unknown=Morvane Test", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.match, names::CompareIssuer(certificate, Wide(c.text))) << c.text;
  }
}

TEST(NameCompare, SubjectWithAliasesEscapesAndQuotedCommas) {
  const QORCrypt2Lib::X509Certificate certificate = Load(mrvtest::FixturePath("ee-rsa.pem"));
  // CN=Jan Novák, SN=Novák, GN=Jan, serialNumber=PNOCZ-1001 under C=CZ, O=Morvane Test.
  EXPECT_TRUE(names::CompareSubject(certificate, Wide("G=Jan, SN=Nov\\C3\\A1k, SERIALNUMBER=PNOCZ-1001")));
  EXPECT_TRUE(names::CompareSubject(certificate, Wide("givenname=Jan, surname=Novák, CN=Jan Novák")));
  // "S" is not taken as surname although "SN" is, and the next line shows that values are compared
  // with case.
  EXPECT_FALSE(names::CompareSubject(certificate, Wide("S=Novák")));
  EXPECT_FALSE(names::CompareSubject(certificate, Wide("CN=jan novák")));
  EXPECT_FALSE(names::CompareIssuer(certificate, Wide("CN=Jan Novák")));

  std::vector<std::string> components;
  // Splitting removes the quotes but leaves the backslash, which is undone later in
  // ParseNameComponents: "A\, B" becomes "A, B" there. The comma inside quotes does not split, so
  // two components result.
  ASSERT_TRUE(names::SplitNameComponents("O=\"Example, Inc.\", CN=A\\, B", ",", components));
  ASSERT_EQ(2u, components.size());
  EXPECT_EQ("O=Example, Inc.", components[0]);
  EXPECT_EQ("CN=A\\, B", components[1]);
  qorstd::QORVector<names::NamePair> pairs;
  ASSERT_TRUE(names::ParseNameComponents(components, pairs));
  EXPECT_EQ("Example, Inc.", pairs[0].second);
  EXPECT_EQ("A, B", pairs[1].second);
  // Emptied so that index 0 is the new entry.
  pairs.clear();
  // The two escaped bytes C5 99 together form one UTF-8 letter, so escapes have to be joined as
  // bytes before decoding. The type is stored as its OID, not as "CN".
  ASSERT_TRUE(names::ParseNameComponents({"CN=\\C5\\99"}, pairs));
  EXPECT_EQ("ř", pairs[0].second);
  EXPECT_EQ("2.5.4.3", pairs[0].first);
}

TEST(NameCompare, NamesOtherToolsWrite) {
  MRV_REQUIRE_TOOL("openssl");
  const std::string pem = mrvtest::FixturePath("ee-rsa.pem");
  const QORCrypt2Lib::X509Certificate certificate = Load(pem);
  // RFC 2253 texts with and without non-ASCII bytes escaped, the library's own form, and others.
  for (const char* options :
       {"RFC2253", "RFC2253,-esc_msb",
        "esc_2253,esc_ctrl,esc_msb,use_quote,utf8,dump_unknown,dump_der,sep_comma_plus_space",
        "esc_2253,utf8,sep_comma_plus"}) {
    EXPECT_TRUE(names::CompareIssuer(certificate, Wide(OpensslName(pem, "issuer", options)))) << options;
    EXPECT_TRUE(names::CompareSubject(certificate, Wide(OpensslName(pem, "subject", options)))) << options;
  }
}

// The names xmlsec1 writes into X509IssuerSerial and X509SubjectName when it signs (it fills
// one empty template element per X509Data).
TEST(NameCompare, NamesXmlsec1Writes) {
  MRV_REQUIRE_TOOL("xmlsec1");
  mrvtest::ScratchDir dir;
  const std::string templ = elementtest::WriteFile(
      dir, "template.xml",
      "<doc><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
      "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
      "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
      "<Reference URI=\"\"><Transforms><Transform "
      "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/></Transforms>"
      "<DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><DigestValue/></Reference>"
      "</SignedInfo><SignatureValue/><KeyInfo><X509Data><X509SubjectName/></X509Data>"
      "<X509Data><X509IssuerSerial/></X509Data></KeyInfo></Signature></doc>");
  const std::string signedPath = dir.Path("signed.xml");
  elementtest::RunChecked("xmlsec1 --sign --privkey-pem " + mrvtest::FixturePath("ee-rsa.key") + "," +
                          mrvtest::FixturePath("ee-rsa.pem") + " --output " + signedPath + " " + templ);
  // These tests have no fixture, so the engine is started by hand before the first XML call.
  elementtest::StartEngine();
  XmlDocPtr written = elementtest::ParseXml(mrvtest::ReadText(signedPath));
  ASSERT_TRUE(written);
  const std::string issuer = elementtest::ElementText(written.get(), "X509IssuerName");
  const std::string subject = elementtest::ElementText(written.get(), "X509SubjectName");
  // xmlsec1 writes non-ASCII letters as escaped UTF-8 bytes (Nov\C3\A1k).
  EXPECT_NE(std::string::npos, subject.find("\\C3\\A1")) << subject;
  const QORCrypt2Lib::X509Certificate certificate = Load(mrvtest::FixturePath("ee-rsa.pem"));
  EXPECT_TRUE(names::CompareIssuer(certificate, Wide(issuer))) << issuer;
  EXPECT_TRUE(names::CompareSubject(certificate, Wide(subject))) << subject;
  // The subject text must not pass as issuer, which shows that the two matches above are not
  // accepted for just any name.
  EXPECT_FALSE(names::CompareIssuer(certificate, Wide(subject))) << subject;
}

TEST(NameCompare, MultiValuedEntriesInEitherSpelling) {
  MRV_REQUIRE_TOOL("openssl");
  mrvtest::ScratchDir dir;
  const std::string pem = dir.Path("multi.pem");
  int status = 0;
  // With -multivalue-rdn the "+" puts O and OU into one entry of the name. The certificate is
  // self-signed, so its issuer is this same subject.
  std::string output =
      elementtest::Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + dir.Path("multi.key") +
                           " -out " + pem + " -days 2 -multivalue-rdn -subj '/C=CZ/O=Org+OU=Unit/CN=Multi'",
                       &status);
  ASSERT_EQ(0, status) << output;
  const QORCrypt2Lib::X509Certificate certificate = Load(pem);
  // The library's own issuer text joins the entry's parts with " + ".
  const std::string own = CertificateIssuerText(certificate);
  EXPECT_NE(std::string::npos, own.find(" + ")) << own;
  EXPECT_TRUE(names::CompareIssuer(certificate, Wide(own))) << own;
  EXPECT_TRUE(names::CompareIssuer(certificate, Wide(OpensslName(pem, "issuer", "RFC2253"))));
  // Parts joined by "+" may be swapped, and C may be left out. One wrong part is enough to refuse,
  // even though OU matches in the next line.
  EXPECT_TRUE(names::CompareIssuer(certificate, Wide("OU=Unit+O=Org, CN=Multi")));
  EXPECT_FALSE(names::CompareIssuer(certificate, Wide("OU=Unit+O=Other")));
  // A quoted or escaped "+" stays in the value.
  std::vector<std::string> components;
  ASSERT_TRUE(names::SplitNameComponents("O=\"a+b\",CN=c\\+d", ",", components));
  EXPECT_EQ((std::vector<std::string>{"O=a+b", "CN=c\\+d"}), components);
}

// Aliases map to one fixed spelling and unknown types come back unchanged: "Cn" stays "Cn", and
// resolving it then fails. A dotted OID needs no table entry and is accepted as it stands.
TEST(NameCompare, AttributeTypesAndValues) {
  EXPECT_EQ("GN", names::MapAttributeType("G"));
  EXPECT_EQ("serialNumber", names::MapAttributeType("SerialNumber"));
  EXPECT_EQ("title", names::MapAttributeType("T"));
  EXPECT_EQ("1.2.3", names::MapAttributeType("OID.1.2.3"));
  EXPECT_EQ("Cn", names::MapAttributeType("Cn"));
  std::string oid;
  EXPECT_TRUE(names::ResolveAttributeType("OID.1.3.6.1.4.1.80417.99", oid));
  EXPECT_EQ("1.3.6.1.4.1.80417.99", oid);
  EXPECT_FALSE(names::ResolveAttributeType("", oid));
  EXPECT_FALSE(names::ResolveAttributeType("Cn", oid));
  std::string value;
  EXPECT_TRUE(names::ParseAttributeValue("#", value));
  EXPECT_EQ("#", value);
  // Tag 13, length 02, then bytes 43 44, which are "CD". A lone "#" above has no hex digits and is
  // kept as plain text.
  EXPECT_TRUE(names::ParseAttributeValue("#13024344", value));  // PrintableString "CD"
  EXPECT_EQ("CD", value);
  EXPECT_TRUE(names::ParseAttributeValue("#16026162", value));  // IA5String "ab"
  EXPECT_EQ("ab", value);
  EXPECT_FALSE(names::ParseAttributeValue("#0400", value));  // empty OCTET STRING
}

}  // namespace
