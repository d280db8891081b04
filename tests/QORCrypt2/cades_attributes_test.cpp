// CAdES attributes: built from values and parsed back, judged against digests and DER
// that the openssl command computes from the same fixture files.
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>

#include "QORCrypt2/src/cms/CadesAttributeSupport.h"
#include "QORCrypt2/src/cms/ContentAttributes.h"
#include "QORCrypt2/src/cms/ReferenceAttributes.h"
#include "QORCrypt2/src/cms/SignaturePolicyAttribute.h"
#include "QORCrypt2/src/cms/SigningCertificateAttribute.h"
#include "QORCrypt2/src/cms/ValueAttributes.h"
#include "tests/QORCrypt2/cms_test_support.h"

namespace {

using namespace cmstest;
using QORCrypt2Lib::X509Certificate;
using QORCrypt2Lib::X509Crl;
using QOROcsp2Lib::OcspResponse;

// openssl dgst -<name> of a fixture file, as bytes.
Bytes OpensslDigest(const std::string& name, const std::string& fixture) {
  const std::string out =
      mrvtest::RunCommand("openssl dgst -" + name + " -r " + mrvtest::FixturePath(fixture) + " 2>&1");
  // With -r the hex digest comes first, followed by a space and the file name, so the text before
  // the first space is the digest.
  const std::string hex = out.substr(0, out.find(' '));
  Bytes bytes;
  // Two hex digits make one byte, "a0" giving 160; the bound i + 1 keeps a single digit left at
  // the end from being read as a pair.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// The fixture has to be DER, since its bytes go to X509Crl as they are and Export() is later
// compared with the same file.
X509Crl LoadCrl(const std::string& fixture) {
  const Bytes der = mrvtest::ReadFile(mrvtest::FixturePath(fixture));
  return X509Crl(der.data(), static_cast<int>(der.size()));
}

// The attribute's value bytes (the DER inside the SET) as openssl asn1parse shows them.
std::string Asn1Parse(const Bytes& der) {
  // Each call writes its own file (attr1.der, attr2.der and so on), so a listing cannot come from
  // an attribute written earlier in the run.
  static int counter = 0;
  const std::string path = TempPath("attr" + std::to_string(++counter) + ".der");
  WriteBytes(path, der);
  return mrvtest::RunCommand("openssl asn1parse -inform DER -i -in " + path + " 2>&1");
}

// Whether a line of an asn1parse listing at that depth shows the text.
bool ShownAtDepth(const std::string& listing, int depth, const std::string& text) {
  // The space after the number keeps depth 1 from matching "d=10". Only lines ended by a newline
  // are looked at.
  const std::string marker = "d=" + std::to_string(depth) + " ";
  std::size_t start = 0;
  for (std::size_t end = listing.find('\n'); end != std::string::npos;
       start = end + 1, end = listing.find('\n', start)) {
    const std::string line = listing.substr(start, end - start);
    if (line.find(marker) != std::string::npos && line.find(text) != std::string::npos) return true;
  }
  return false;
}

// With a null pointer i2d_X509_ATTRIBUTE allocates the buffer itself, which is why it is freed
// here. A failed encoding has a length of zero or less and gives empty bytes.
Bytes AttributeDer(X509_ATTRIBUTE* attribute) {
  unsigned char* der = nullptr;
  const int length = i2d_X509_ATTRIBUTE(attribute, &der);
  Bytes bytes(der, der + (length > 0 ? length : 0));
  OPENSSL_free(der);
  return bytes;
}

// An OCSP response for ee-rsa from openssl ocsp over the intermediate's database.
OcspResponse OpensslOcspResponse() {
  const std::string base = TempPath("ocsp");
  const std::string f = mrvtest::FixtureDir();
  // The first command only writes the request; the second answers it from index.txt and signs with
  // the ocsp key, so it depends on the .req file of the first. Without a nonce the answer does not
  // vary with the request.
  mrvtest::RunCommand("openssl ocsp -no_nonce -issuer " + f + "/int.pem -cert " + f + "/ee-rsa.pem -reqout " +
                      base + ".req 2>&1");
  mrvtest::RunCommand("openssl ocsp -index " + f + "/index.txt -CA " + f + "/int.pem -rsigner " + f +
                      "/ocsp.pem -rkey " + f + "/ocsp.key -reqin " + base + ".req -respout " + base +
                      ".resp -ndays 1 2>&1");
  OcspResponse response;
  response.Decode(mrvtest::ReadFile(base + ".resp"));
  return response;
}

// SHA-1 must give the first version of the attribute (OID ending in 2.12) and the other digests
// the second (2.47). The second version's hash algorithm defaults to SHA-256 and DER leaves a
// default out, so algorithmElement is true only for SHA-384 and SHA-512; the first version has no
// such element.
TEST(CadesAttributes, SigningCertificateVersionByDigest) {
  const X509Certificate signer = LoadCertificate("ee-rsa");
  struct Case {
    int hash;
    const char* oid;
    const char* dgst;
    const char* parsedName;
    bool algorithmElement;
  } cases[] = {{1, "1.2.840.113549.1.9.16.2.12", "sha1", "sha1", false},
               {3, "1.2.840.113549.1.9.16.2.47", "sha256", "SHA256", false},
               {0, "1.2.840.113549.1.9.16.2.47", "sha256", "SHA256", false},  // the certificate's own
               {4, "1.2.840.113549.1.9.16.2.47", "sha384", "sha384", true},
               {5, "1.2.840.113549.1.9.16.2.47", "sha512", "sha512", true}};
  for (const Case& c : cases) {
    QORCrypt2Lib::SigningCertificateAttribute created(signer, c.hash);
    EXPECT_EQ(created.GetOid(), c.oid) << c.dgst;
    // Building from a certificate leaves the identifier list empty. The list is filled by reading
    // an attribute, so the checks below go through a second object made from the first one's
    // X509_ATTRIBUTE.
    EXPECT_TRUE(created.GetIdentifiers().empty());
    const std::string printed = Asn1Parse(AttributeDer(created.GetX509Attr()));
    // Comparing two booleans checks both directions: the algorithm has to be listed when expected
    // and missing when not.
    EXPECT_EQ(printed.find(":" + std::string(c.dgst) + "\n") != std::string::npos, c.algorithmElement)
        << printed;
    QORCrypt2Lib::SigningCertificateAttribute parsed(created.GetX509Attr());
    ASSERT_EQ(parsed.GetIdentifiers().size(), 1u);
    const QORCrypt2Lib::CertificateIdentifier& id = parsed.GetIdentifiers()[0];
    // The comparison depends on letter case: the default algorithm is expected as "SHA256" here,
    // while certificate references expect "sha256" for the same digest.
    EXPECT_EQ(id.HashAlgorithm, c.parsedName);
    EXPECT_EQ(id.HashValue, OpensslDigest(c.dgst, "ee-rsa.der")) << c.dgst;
    // The same serial is read in two forms, 0x1000 as a number and "4096" as decimal text.
    EXPECT_EQ(id.SerialNumber, 0x1000);
    EXPECT_EQ(id.FullSerialNumber, "4096");
    // The issuer of issuerSerial is the certificate's issuer as one directoryName.
    EXPECT_NE(printed.find("cont [ 4 ]"), std::string::npos) << printed;
  }
}

TEST(CadesAttributes, SerialsBeyond32BitsKeepTheWholeValue) {
  const std::string base = TempPath("bigserial");
  int status = -1;
  // The serial has 32 hex digits, far more than an int can hold. Its first digit is 7, so the top
  // bit is clear and the DER integer takes 16 bytes without a leading zero.
  mrvtest::RunCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + base +
                          ".key -out " + base +
                          ".pem -subj /CN=Big -days 2 -set_serial "
                          "0x7123456789abcdef0123456789abcdef 2>&1",
                      &status);
  ASSERT_EQ(status, 0);
  const X509Certificate certificate(mrvtest::ReadText(base + ".pem").c_str());
  // The attribute being read belongs to a temporary that ends with this statement, so the checks
  // below may use only what parsed holds itself.
  QORCrypt2Lib::SigningCertificateAttribute parsed(
      QORCrypt2Lib::SigningCertificateAttribute(certificate, 3).GetX509Attr());
  ASSERT_EQ(parsed.GetIdentifiers().size(), 1u);
  // A serial that does not fit is expected as -1, so code that compares serials needs the decimal
  // text in such cases.
  EXPECT_EQ(parsed.GetIdentifiers()[0].SerialNumber, -1);
  EXPECT_EQ(parsed.GetIdentifiers()[0].FullSerialNumber, certificate.GetSerialNumberStringDec());
}

TEST(CadesAttributes, AttributesReadOnlyTheirOwnType) {
  const X509Certificate signer = LoadCertificate("ee-rsa");
  QORCrypt2Lib::SigningCertificateAttribute signing(signer, 3);
  QORCrypt2Lib::MimeTypeAttribute mime(L"application/pdf");
  // Each reader is given a well-formed attribute of another type and must refuse it with 109, in
  // place of returning an empty result.
  EXPECT_EQ(CryptCode([&] { QORCrypt2Lib::MimeTypeAttribute{signing.GetX509Attr()}; }), 109);
  EXPECT_EQ(CryptCode([&] { QORCrypt2Lib::SigningCertificateAttribute{mime.GetX509Attr()}; }), 109);
  EXPECT_EQ(CryptCode([&] { QORCrypt2Lib::CertificateRefsAttribute{signing.GetX509Attr()}; }), 109);
  EXPECT_EQ(CryptCode([&] { QORCrypt2Lib::RevocationValuesAttribute{mime.GetX509Attr()}; }), 109);
  EXPECT_EQ(CryptCode([&] { QORCrypt2Lib::SignaturePolicyAttribute{mime.GetX509Attr()}; }), 109);
  // Empty input gives 102, a different code from bytes that are present but do not decode. In {1,
  // 2, 3} the length byte claims two content bytes and only one follows.
  EXPECT_EQ(CryptCode([&] { QORCrypt2Lib::SigningCertificateAttribute().Decode({}); }), 102);
  EXPECT_EQ(CryptCode([&] { QORCrypt2Lib::SigningCertificateAttribute().Decode({1, 2, 3}); }), 109);
  EXPECT_EQ(CryptCode([&] { QORCrypt2Lib::SigningCertificateAttribute(X509Certificate(), 3); }), 102);
  // A signing-certificate attribute whose value is no ESS structure reads as no references.
  X509_ATTRIBUTE* other =
      QORCrypt2Lib::CreateSequenceAttribute("1.2.840.113549.1.9.16.2.47", {0x30, 0x03, 0x02, 0x01, 0x05});
  // The value is SEQUENCE { INTEGER 5 }: the OID and the outer tag are right, only the content is
  // not. This case must not throw, unlike a wrong OID.
  QORCrypt2Lib::SigningCertificateAttribute notEss(other);
  EXPECT_TRUE(notEss.GetIdentifiers().empty());
  // Two values are refused. (The NULL value is set without data: with a length OpenSSL
  // keeps an empty string in the NULL value and never frees it.)
  X509_ATTRIBUTE_set1_data(other, V_ASN1_NULL, nullptr, -1);
  // The braces matter: with parentheses the statement would declare a new variable named other and
  // the reading constructor would not run. X509_ATTRIBUTE_set1_data added its value to the SET, so
  // the attribute now has two.
  EXPECT_EQ(CryptCode([&] { QORCrypt2Lib::SigningCertificateAttribute{other}; }), 109);
  X509_ATTRIBUTE_free(other);
  // Decode round trip keeps the references.
  QORCrypt2Lib::SigningCertificateAttribute decoded;
  decoded.Decode(AttributeDer(signing.GetX509Attr()));
  EXPECT_EQ(decoded.GetIdentifiers().size(), 1u);
  // Decode starts from bytes, so there is no caller's X509_ATTRIBUTE to report as the source.
  EXPECT_EQ(decoded.GetSourceX509Attr(), nullptr);
}

// Each text that is not empty adds one qualifier, the URI before the notice, so the rows expect 0,
// 1, 2 and 1. The letter č in one notice checks that text outside ASCII survives the round trip.
TEST(CadesAttributes, SignaturePolicyRoundTrip) {
  const Bytes hash = OpensslDigest("sha256", "ee-rsa.der");
  struct Case {
    const char* uri;
    const wchar_t* notice;
    std::size_t qualifiers;
  } cases[] = {{"", L"", 0},
               {"https://policy.example/p.der", L"", 1},
               {"https://policy.example/p.der", L"Pravidla č. 1", 2},
               {"", L"Notice only", 1}};
  for (const Case& c : cases) {
    QORCrypt2Lib::SignaturePolicyInfo info("1.3.6.1.4.1.80417.7.1", NID_sha256, hash, c.uri, c.notice);
    QORCrypt2Lib::SignaturePolicyAttribute created(info);
    const std::string printed = Asn1Parse(AttributeDer(created.GetX509Attr()));
    QORCrypt2Lib::SignaturePolicyAttribute parsed(created.GetX509Attr());
    EXPECT_EQ(parsed.GetPolicyOid(), "1.3.6.1.4.1.80417.7.1");
    EXPECT_EQ(parsed.GetHashAlgorithm(), NID_sha256);
    EXPECT_EQ(parsed.GetHashValue(), hash);
    ASSERT_EQ(parsed.GetQualifiers().size(), c.qualifiers) << printed;
    // The names openssl prints for both qualifier types begin with id-spq, so its absence shows
    // that no qualifier was written.
    if (c.qualifiers == 0) {
      EXPECT_EQ(printed.find("id-spq"), std::string::npos) << printed;
    }
    if (*c.uri != '\0') {
      EXPECT_EQ(parsed.GetQualifiers()[0].GetKind(), 1);
      EXPECT_EQ(parsed.GetQualifiers()[0].SpUri, c.uri);
    }
    if (*c.notice != L'\0') {
      // The notice is the last qualifier whether or not a URI precedes it, so back() finds it in
      // both cases.
      EXPECT_EQ(parsed.GetQualifiers().back().GetKind(), 2);
      EXPECT_EQ(parsed.GetQualifiers().back().UserNoticeExplicitText, c.notice);
    }
  }
  // A hash shorter than the digest is refused; a longer one gives the digest's size.
  Bytes shortHash(hash.begin(), hash.begin() + 20);
  // The hash is cut to 20 of the 32 bytes SHA-256 needs.
  EXPECT_EQ(CryptCode([&] {
              QORCrypt2Lib::SignaturePolicyAttribute(
                  QORCrypt2Lib::SignaturePolicyInfo("1.2.3", NID_sha256, shortHash));
            }),
            102);
  Bytes longHash = hash;
  longHash.push_back(7);
  QORCrypt2Lib::SignaturePolicyAttribute longer(
      QORCrypt2Lib::SignaturePolicyInfo("1.2.3", NID_sha256, longHash));
  // 33 bytes went in; the extra byte 7 must be gone, leaving the 32 bytes of the original hash.
  EXPECT_EQ(QORCrypt2Lib::SignaturePolicyAttribute(longer.GetX509Attr()).GetHashValue(), hash);
  // A policy without an OID is refused with the same code as a short hash.
  EXPECT_EQ(CryptCode([&] {
              QORCrypt2Lib::SignaturePolicyAttribute(QORCrypt2Lib::SignaturePolicyInfo("", NID_sha256, hash));
            }),
            102);
  EXPECT_EQ(
      CryptCode([&] {
        // The 32 bytes of hash are more than the 16 that MD5 needs, so the refusal with 113 is
        // about the algorithm and not the length.
        QORCrypt2Lib::SignaturePolicyAttribute(QORCrypt2Lib::SignaturePolicyInfo("1.2.3", NID_md5, hash));
      }),
      113);
  // The implied form (NULL) is not read.
  X509_ATTRIBUTE* implied =
      X509_ATTRIBUTE_create(OBJ_txt2nid("1.2.840.113549.1.9.16.2.15"), V_ASN1_NULL, nullptr);
  // The OID is the right one, so 109 here comes from the NULL value. Braces are needed, as
  // parentheses would declare a variable named implied.
  EXPECT_EQ(CryptCode([&] { QORCrypt2Lib::SignaturePolicyAttribute{implied}; }), 109);
  X509_ATTRIBUTE_free(implied);
}

TEST(CadesAttributes, MimeTypeAndContentHints) {
  QORCrypt2Lib::MimeTypeAttribute mime(L"application/pdf");
  const std::string printed = Asn1Parse(AttributeDer(mime.GetX509Attr()));
  // The spaces before the colon are the column padding of asn1parse and are part of the text
  // searched for.
  EXPECT_NE(printed.find("UTF8STRING        :application/pdf"), std::string::npos) << printed;
  EXPECT_EQ(QORCrypt2Lib::MimeTypeAttribute(mime.GetX509Attr()).GetMimeType(), L"application/pdf");
  // The cast picks the text constructor; a bare nullptr would also fit the one that takes an
  // X509_ATTRIBUTE pointer. Null gives 102, while an empty text gives 108.
  EXPECT_EQ(CryptCode([&] { QORCrypt2Lib::MimeTypeAttribute(static_cast<const wchar_t*>(nullptr)); }), 102);
  EXPECT_EQ(CryptCode([&] { QORCrypt2Lib::MimeTypeAttribute(L""); }), 108);

  // ContentHints DER: SEQUENCE { [UTF8String description], OBJECT IDENTIFIER }.
  const auto hints = [](const std::string& description, bool idData) {
    Bytes body;
    // The description is optional in ContentHints, so an empty one leaves the element out instead
    // of writing a zero-length string.
    if (!description.empty()) {
      body.push_back(0x0C);
      body.push_back(static_cast<unsigned char>(description.size()));
      body.insert(body.end(), description.begin(), description.end());
    }
    const Bytes data = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
    const Bytes other = {0x06, 0x03, 0x2A, 0x03, 0x04};
    const Bytes& oid = idData ? data : other;
    body.insert(body.end(), oid.begin(), oid.end());
    Bytes value(body.size() + 2);
    value[0] = 0x30;
    // One length byte is enough only below 128 bytes. The longest description here has 39
    // characters: 2 + 39 for it and 11 for the OID make 52. A much longer row would need the long
    // length form.
    value[1] = static_cast<unsigned char>(body.size());
    std::copy(body.begin(), body.end(), value.begin() + 2);
    return QORCrypt2Lib::CreateSequenceAttribute("1.2.840.113549.1.9.16.2.4", value);
  };
  // The rows expect the type to be the text after "Content-Type:", up to a semicolon or the end,
  // without surrounding blanks. The marker may stand after other text, but its letter case must
  // match, and a type is given only when the content type is id-data.
  struct Case {
    const char* description;
    bool idData;
    const wchar_t* mime;
  } cases[] = {{"Content-Type: text/plain; charset=utf-8", true, L"text/plain"},
               {"Content-Type: text/plain; charset=utf-8", false, L""},
               {"Content-Type:application/vnd.ms-excel", true, L"application/vnd.ms-excel"},
               {"x\tContent-Type: \t image/svg+xml\r\n", true, L"image/svg+xml"},
               {"content-type: text/plain", true, L""},
               {"no marker", true, L""},
               {"", true, L""}};  // contentType only: an empty description
  for (const Case& c : cases) {
    X509_ATTRIBUTE* attribute = hints(c.description, c.idData);
    QORCrypt2Lib::ContentHintAttribute hint(attribute);
    // The source is freed before hint is used, so the getters below must work from what the
    // constructor read.
    X509_ATTRIBUTE_free(attribute);
    EXPECT_EQ(hint.GetMimeType(), c.mime) << c.description;
    // Wide and narrow lengths can be compared because the descriptions are plain ASCII, one byte
    // to a character.
    EXPECT_EQ(hint.GetDescription().size(), std::string(c.description).size());
    EXPECT_EQ(hint.GetContentType(), c.idData ? L"1.2.840.113549.1.7.1" : L"1.2.3.4");
  }
  // Three elements, or a value that is no SEQUENCE, are refused.
  X509_ATTRIBUTE* three = QORCrypt2Lib::CreateSequenceAttribute(
      "1.2.840.113549.1.9.16.2.4", {0x30, 0x0A, 0x0C, 0x01, 'a', 0x06, 0x02, 0x2A, 0x03, 0x05, 0x00, 0x00});
  // Too many elements give 101, while the NULL value further down gives 109. The braces build a
  // temporary from the pointer; parentheses would declare a variable.
  EXPECT_EQ(CryptCode([&] { QORCrypt2Lib::ContentHintAttribute{three}; }), 101);
  X509_ATTRIBUTE_free(three);
  X509_ATTRIBUTE* text =
      X509_ATTRIBUTE_create(OBJ_txt2nid("1.2.840.113549.1.9.16.2.4"), V_ASN1_NULL, nullptr);
  EXPECT_EQ(CryptCode([&] { QORCrypt2Lib::ContentHintAttribute{text}; }), 109);
  X509_ATTRIBUTE_free(text);
}

// The path runs from the end entity to the root, and the files array has the same order, so
// comparing index by index also checks that the attribute keeps the order.
TEST(CadesAttributes, CertificateReferencesOfAPath) {
  const std::vector<X509Certificate> path = {LoadCertificate("ee-rsa"), LoadCertificate("int"),
                                             LoadCertificate("root")};
  const char* files[] = {"ee-rsa.der", "int.der", "root.der"};
  struct Case {
    int hash;
    const char* dgst;
    const char* name;
  } cases[] = {{1, "sha1", "SHA1"}, {3, "sha256", "sha256"}, {5, "sha512", "sha512"}};
  for (const Case& c : cases) {
    QORCrypt2Lib::CertificateRefsAttribute parsed(
        QORCrypt2Lib::CertificateRefsAttribute(path, c.hash).GetX509Attr());
    ASSERT_EQ(parsed.GetIdentifiers().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      // The spelling is compared exactly, and it differs between the digests: "SHA1" but "sha256"
      // and "sha512".
      EXPECT_EQ(parsed.GetIdentifiers()[i].HashAlgorithm, c.name);
      EXPECT_EQ(parsed.GetIdentifiers()[i].HashValue, OpensslDigest(c.dgst, files[i])) << files[i];
    }
    // The intermediate has serial 2 and the root serial 1, which shows that each reference carries
    // its own certificate's serial.
    EXPECT_EQ(parsed.GetIdentifiers()[1].SerialNumber, 2);
    EXPECT_EQ(parsed.GetIdentifiers()[2].SerialNumber, 1);
  }
  // Zero means the certificate's own digest for the signing-certificate attribute; here it is
  // refused, so callers must name a digest.
  EXPECT_EQ(CryptCode([&] { QORCrypt2Lib::CertificateRefsAttribute(path, 0); }), 102);
  EXPECT_EQ(CryptCode([&] { QORCrypt2Lib::CertificateRefsAttribute({}, 3); }), 102);
}

TEST(CadesAttributes, RevocationReferencesPairCrlsAndResponses) {
  const X509Crl intCrl = LoadCrl("int-crl.der");
  const X509Crl rootCrl = LoadCrl("root-crl.der");
  const OcspResponse response = OpensslOcspResponse();
  // The rows cover CRLs alone, as many responses as CRLs, fewer responses than CRLs, and a
  // response without a CRL.
  struct Case {
    std::vector<X509Crl> crls;
    std::vector<OcspResponse> responses;
    std::size_t elements;
  } cases[] = {{{intCrl, rootCrl}, {}, 2},
               {{intCrl, rootCrl}, {response, response}, 2},
               {{intCrl, rootCrl}, {response}, 2},  // unequal counts: element 1 holds the CRL only
               {{}, {response}, 1}};
  for (const Case& c : cases) {
    QORCrypt2Lib::RevocationRefsAttribute created(c.crls, c.responses, 3);
    const std::string printed = Asn1Parse(AttributeDer(created.GetX509Attr()));
    QORCrypt2Lib::RevocationRefsAttribute parsed(created.GetX509Attr());
    ASSERT_EQ(parsed.GetCrlIdentifiers().size(), c.crls.size());
    ASSERT_EQ(parsed.GetOcspIdentifiers().size(), c.responses.size());
    // The CRL list of an element is tagged [0], so one tag is expected for each CRL and none in
    // the row that has only a response.
    EXPECT_EQ(Count(printed, "cont [ 0 ]"), c.crls.size()) << printed;
    if (!c.crls.empty()) {
      const QORCrypt2Lib::CrlIdentifier& first = parsed.GetCrlIdentifiers()[0];
      EXPECT_EQ(first.HashAlgorithm, "sha256");
      EXPECT_EQ(first.HashValue, OpensslDigest("sha256", "int-crl.der"));
      EXPECT_EQ(first.CrlNumber, 0x1000);  // openssl crl -noout -crlnumber
      // ASSERT stops the test when the issuer is missing, while EXPECT on the time lets the other
      // checks go on.
      ASSERT_TRUE(first.Issuer.has_value());
      EXPECT_TRUE(first.IssuedTime.has_value());
    }
    if (!c.responses.empty()) {
      const QORCrypt2Lib::OcspIdentifier& first = parsed.GetOcspIdentifiers()[0];
      ASSERT_TRUE(first.ResponderId.has_value());
      // The responder must be identified by name. Only a part of the name is compared.
      EXPECT_NE(first.ResponderId->Name.find(L"OCSP"), std::wstring::npos);
      EXPECT_EQ(first.ProducedAt, response.GetProducedAt());
      // The reference hashes the inner basic response, not the outer OCSPResponse with its status.
      // Hash 3 is SHA-256, whose 32 bytes fill the digest buffer exactly.
      const Bytes basic = response.GetBasicResponse();
      Bytes digest(32);
      unsigned int length = 0;
      EVP_Digest(basic.data(), basic.size(), digest.data(), &length, EVP_sha256(), nullptr);
      EXPECT_EQ(first.HashValue, digest);
    }
  }
  // With neither CRLs nor responses there is nothing to refer to, and hash 0 is refused just as
  // for certificate references.
  EXPECT_EQ(CryptCode([&] { QORCrypt2Lib::RevocationRefsAttribute({}, {}, 3); }), 102);
  EXPECT_EQ(CryptCode([&] { QORCrypt2Lib::RevocationRefsAttribute({intCrl}, {}, 0); }), 102);
  OcspResponse tryLater;  // OCSPResponse { responseStatus tryLater }
  tryLater.Decode(Bytes{0x30, 0x03, 0x0A, 0x01, 0x03});
  // A tryLater answer has a status but no basic response, so there is nothing to hash or to embed,
  // and both attributes refuse it.
  EXPECT_EQ(CryptCode([&] { QORCrypt2Lib::RevocationRefsAttribute({}, {tryLater}, 3); }), 102);
  EXPECT_EQ(CryptCode([&] { QORCrypt2Lib::RevocationValuesAttribute({}, {tryLater}); }), 102);
  // A response that was never decoded is refused with the same code as one without a basic
  // response.
  OcspResponse empty;
  EXPECT_EQ(CryptCode([&] { QORCrypt2Lib::RevocationRefsAttribute({}, {empty}, 3); }), 102);
}

TEST(CadesAttributes, ACrlWithoutNumberIsReferencedWithoutIt) {
  // A CRL signed by the intermediate without the crlNumber extension.
  std::unique_ptr<BIO, decltype(&BIO_free)> keyFile(
      BIO_new_file(mrvtest::FixturePath("int.key").c_str(), "r"), BIO_free);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(keyFile.get(), nullptr, nullptr, const_cast<char*>(""));
  ASSERT_NE(key, nullptr);
  const X509Certificate issuer = LoadCertificate("int");
  X509_CRL* crl = X509_CRL_new();
  // The version field counts from zero, so 1 means a version 2 CRL.
  X509_CRL_set_version(crl, 1);
  X509_CRL_set_issuer_name(crl, X509_get_subject_name(issuer.GetX509()));
  ASN1_TIME* now = ASN1_TIME_set(nullptr, time(nullptr));
  // The set1 call copies the time, so now can be freed at once.
  X509_CRL_set1_lastUpdate(crl, now);
  ASN1_TIME_free(now);
  // Signing comes after the fields are set because the signature covers them. X509_CRL_sign
  // returns the signature's size, hence the comparison with zero.
  ASSERT_GT(X509_CRL_sign(crl, key, EVP_sha256()), 0);
  EVP_PKEY_free(key);
  // The wrapper takes over the raw CRL, which is why the test does not free crl.
  const X509Crl numberless(crl, QORCrypt2Lib::cptActionTakeOwnership);
  QORCrypt2Lib::RevocationRefsAttribute parsed(
      QORCrypt2Lib::RevocationRefsAttribute({numberless}, {}, 3).GetX509Attr());
  ASSERT_EQ(parsed.GetCrlIdentifiers().size(), 1u);
  // A missing number has to show as an empty optional, so that it cannot be confused with a CRL
  // whose number is 0.
  EXPECT_FALSE(parsed.GetCrlIdentifiers()[0].CrlNumber.has_value());
  EXPECT_TRUE(parsed.GetCrlIdentifiers()[0].Issuer.has_value());
}

TEST(CadesAttributes, ValuesHoldTheFixtureBytes) {
  const std::vector<X509Certificate> path = {LoadCertificate("ee-rsa"), LoadCertificate("int"),
                                             LoadCertificate("root")};
  QORCrypt2Lib::CertificateValuesAttribute certificates(
      QORCrypt2Lib::CertificateValuesAttribute(path).GetX509Attr());
  ASSERT_EQ(certificates.GetCertificates().size(), 3u);
  const char* files[] = {"ee-rsa.der", "int.der", "root.der"};
  // Whole certificates are stored, so the exported bytes must equal the fixture files and keep
  // their order.
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(Bytes(certificates.GetCertificates()[i].Export()),
              mrvtest::ReadFile(mrvtest::FixturePath(files[i])));

  const X509Crl intCrl = LoadCrl("int-crl.der");
  const OcspResponse response = OpensslOcspResponse();
  struct Case {
    std::vector<X509Crl> crls;
    std::vector<OcspResponse> responses;
  } cases[] = {{{intCrl, LoadCrl("root-crl.der")}, {}}, {{}, {response}}, {{intCrl}, {response, response}}};
  for (const Case& c : cases) {
    QORCrypt2Lib::RevocationValuesAttribute created(c.crls, c.responses);
    const std::string printed = Asn1Parse(AttributeDer(created.GetX509Attr()));
    // RevocationValues (depth 3): crlVals [0], ocspVals [1].
    EXPECT_EQ(ShownAtDepth(printed, 3, "cont [ 0 ]"), !c.crls.empty()) << printed;
    EXPECT_EQ(ShownAtDepth(printed, 3, "cont [ 1 ]"), !c.responses.empty()) << printed;
    QORCrypt2Lib::RevocationValuesAttribute parsed(created.GetX509Attr());
    ASSERT_EQ(parsed.GetCrls().size(), c.crls.size());
    ASSERT_EQ(parsed.GetOcspResponses().size(), c.responses.size());
    if (!c.crls.empty()) {
      // Every row that has CRLs puts intCrl first, so index 0 can be compared with one fixed file.
      EXPECT_EQ(Bytes(parsed.GetCrls()[0].Export()), mrvtest::ReadFile(mrvtest::FixturePath("int-crl.der")));
    }
    for (const OcspResponse& read : parsed.GetOcspResponses()) {
      // A basic response carries no outer status, so one read back from the attribute is expected
      // to report 0, successful.
      EXPECT_EQ(read.GetStatus(), 0);
      EXPECT_EQ(read.GetBasicResponse(), response.GetBasicResponse());
    }
  }
  // The vector type is written out because a bare {} could also stand for a null X509_ATTRIBUTE
  // pointer.
  EXPECT_EQ(CryptCode([&] { QORCrypt2Lib::CertificateValuesAttribute(std::vector<X509Certificate>{}); }),
            102);
  EXPECT_EQ(CryptCode([&] { QORCrypt2Lib::RevocationValuesAttribute({}, {}); }), 102);
  // The list is not empty here, but its only response was never decoded, so the refusal has to
  // come from looking at the element.
  EXPECT_EQ(CryptCode([&] { QORCrypt2Lib::RevocationValuesAttribute({}, {OcspResponse()}); }), 102);
}

}  // namespace
