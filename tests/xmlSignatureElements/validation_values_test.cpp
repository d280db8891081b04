/*
 * Parses hand-written certificate, revocation and time-stamp validation elements and compares what
 * the library reads with what the openssl tool reports for the same fixture files. Fixtures are
 * embedded as Base64 with line breaks, so the white space tolerance of the decoder is exercised
 * throughout. The tests separate two kinds of bad input: text that is not Base64 fails the parse,
 * while well-formed Base64 of damaged revocation data is skipped with a logged warning. The last
 * test checks the decoder on its own.
 */
#include <gtest/gtest.h>

#include <string>

#include "QORCryptXML/src/xml/XmlEncoding.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlParser.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlValidationValues.h"
#include "tests/QORCryptXML/xml_test_support.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Tools.h"
#include "tests/xmlSignatureElements/elements_support.h"

using namespace QORCryptXmlLib;
using elementtest::ErrorCode;
using elementtest::ParseXml;

namespace {

std::string Base64Of(const std::string& fixture) {
  std::vector<std::uint8_t> bytes = mrvtest::ReadFile(mrvtest::FixturePath(fixture));
  std::string text;
  XmlBase64Encode(bytes.data(), bytes.size(), text, 1);  // with line breaks, as some writers do
  return text;
}

XmlParser Parser() {
  XmlParser parser = CreateXadesParser();
  return parser;
}

const std::string kNs = elementtest::kNs;

class ValidationValuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    elementtest::StartEngine();
    xmltest::StartRecording();
    // The recording host is reached through a shared accessor, so records of an earlier test are
    // dropped here; otherwise Warnings would count them too.
    xmltest::RecordingHost::Get().Clear();
  }
  // Counts records whose whole text equals the argument, so a message with anything added to it
  // does not match.
  int Warnings(const std::wstring& text) {
    int count = 0;
    for (const xmltest::Record& record : xmltest::RecordingHost::Get().Records()) {
      if (record.text == text) ++count;
    }
    return count;
  }
};

// Of the four children only two yield certificates: the empty value and the unknown element are
// passed over. Document order is kept, so index 0 is ee-rsa and index 1 is int.
TEST_F(ValidationValuesTest, CertificatesReadBackAsOpensslSeesThem) {
  MRV_REQUIRE_TOOL("openssl");
  XmlDocPtr document = ParseXml(
      "<xades:CertificateValues " + kNs + "><xades:EncapsulatedX509Certificate>" + Base64Of("ee-rsa.der") +
      "</xades:EncapsulatedX509Certificate><xades:EncapsulatedX509Certificate/>"
      "<xades:OtherCertificate/><xades:EncapsulatedX509Certificate>" +
      Base64Of("int.der") + "</xades:EncapsulatedX509Certificate></xades:CertificateValues>");
  XmlCertificateValues values;
  values.Parse(xmlDocGetRootElement(document.get()), Parser());
  ASSERT_EQ(2u, values.GetCertificates().size());
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string pem = mrvtest::FixturePath(i == 0 ? "ee-rsa.pem" : "int.pem");
    std::string serial = elementtest::RunChecked("openssl x509 -in " + pem + " -noout -serial");
    // openssl prints the serial as name=value, so everything up to and including the equals sign
    // is cut off. The rest must match the library's hexadecimal form, letter case included.
    EXPECT_EQ(serial.substr(serial.find('=') + 1), values.GetCertificates()[i].GetSerialNumberStringHex());
  }
  XmlDocPtr bad = ParseXml("<xades:CertificateValues " + kNs +
                           "><xades:EncapsulatedX509Certificate>%%%%</xades:EncapsulatedX509Certificate>"
                           "</xades:CertificateValues>");
  EXPECT_EQ(111, ErrorCode([&] { values.Parse(xmlDocGetRootElement(bad.get()), Parser()); }));
}

TEST_F(ValidationValuesTest, RevocationValuesSkipDamagedDer) {
  MRV_REQUIRE_TOOL("openssl");
  const std::string damaged = "MIIBAAAAAAAAAAAA";  // Base64 of bytes that are no CRL or response
  // The damaged value comes before the good CRL but after the good OCSP response, so skipping is
  // tested in both positions. The empty OCSP value at the end must add neither a response nor a
  // second warning.
  XmlDocPtr document = ParseXml(
      "<xades:RevocationValues " + kNs + "><xades:CRLValues><xades:EncapsulatedCRLValue>" + damaged +
      "</xades:EncapsulatedCRLValue><xades:EncapsulatedCRLValue>" + Base64Of("int-crl.der") +
      "</xades:EncapsulatedCRLValue></xades:CRLValues><xades:OCSPValues><xades:EncapsulatedOCSPValue>" +
      Base64Of("ocsp-ee-rvk.der") + "</xades:EncapsulatedOCSPValue><xades:EncapsulatedOCSPValue>" + damaged +
      "</xades:EncapsulatedOCSPValue><xades:EncapsulatedOCSPValue/></xades:OCSPValues></"
      "xades:RevocationValues>");
  XmlRevocationValues values;
  values.Parse(xmlDocGetRootElement(document.get()), Parser());
  ASSERT_EQ(1u, values.GetCrls().size());
  ASSERT_EQ(1u, values.GetOcspResponses().size());
  EXPECT_EQ(1, Warnings(L"Parsing CRL value failed"));
  EXPECT_EQ(1, Warnings(L"Parsing OCSP value failed"));

  const std::string crl = mrvtest::FixturePath("int-crl.der");
  const std::string lastUpdate =
      elementtest::RunChecked("openssl crl -inform DER -in " + crl + " -noout -lastupdate");
  // openssl prints a readable date, which the date tool turns into seconds since 1970 for
  // comparison with the library's number.
  EXPECT_EQ(std::stoll(elementtest::RunChecked("date -u -d '" + lastUpdate.substr(lastUpdate.find('=') + 1) +
                                               "' +%s")),
            values.GetCrls()[0].GetThisUpdate());
  std::string number = elementtest::RunChecked("openssl crl -inform DER -in " + crl + " -noout -crlnumber");
  number = number.substr(number.find('=') + 1);
  // openssl gives the CRL number in hexadecimal and the library in decimal, so both are turned
  // into integers first; hexadecimal 10 and decimal 16 would compare equal.
  EXPECT_EQ(std::stoll(number, nullptr, 16), std::stoll(values.GetCrls()[0].GetCrlNumberStringDec()));

  const std::string ocsp = mrvtest::FixturePath("ocsp-ee-rvk.der");
  const std::string text = elementtest::RunChecked("openssl ocsp -respin " + ocsp + " -resp_text -noverify");
  // The label "Produced At: " is 13 characters long. The text therefore starts 13 past the label's
  // position and runs up to the next line end, with those 13 subtracted from the length.
  const std::string producedAt =
      text.substr(text.find("Produced At: ") + 13,
                  text.find('\n', text.find("Produced At: ")) - text.find("Produced At: ") - 13);
  EXPECT_EQ(std::stoll(elementtest::RunChecked("date -u -d '" + producedAt + "' +%s")),
            values.GetOcspResponses()[0].GetProducedAt());
  std::size_t statuses = 0;
  // openssl prints one status line for each single response, so counting the label gives the
  // expected number. Each search starts one past the previous hit, so the loop moves on.
  for (std::size_t at = text.find("Cert Status:"); at != std::string::npos;
       at = text.find("Cert Status:", at + 1))
    ++statuses;
  EXPECT_EQ(statuses, values.GetOcspResponses()[0].GetSingleResponses().size());

  XmlDocPtr notBase64 =
      ParseXml("<xades:RevocationValues " + kNs +
               "><xades:CRLValues><xades:EncapsulatedCRLValue>AB=CD</xades:EncapsulatedCRLValue>"
               "</xades:CRLValues></xades:RevocationValues>");
  // Padding in the middle is not valid Base64, so this fails with 111 instead of being skipped
  // like the damaged values above.
  EXPECT_EQ(111, ErrorCode([&] { values.Parse(xmlDocGetRootElement(notBase64.get()), Parser()); }));
}

TEST_F(ValidationValuesTest, TimeStampValidationDataReadsInOrder) {
  const std::string certificates = "<xades:CertificateValues><xades:EncapsulatedX509Certificate>" +
                                   Base64Of("int.der") +
                                   "</xades:EncapsulatedX509Certificate></xades:CertificateValues>";
  const std::string revocation = "<xades:RevocationValues><xades:CRLValues><xades:EncapsulatedCRLValue>" +
                                 Base64Of("int-crl.der") +
                                 "</xades:EncapsulatedCRLValue></xades:CRLValues></xades:RevocationValues>";
  // Certificates are expected first and revocation values after them, and either may be absent.
  // Once revocation values were read, later certificates are ignored, which gives 0 and 1 for the
  // reversed order. An unknown element in front hides the certificates behind it, giving 0 and 0.
  struct Case {
    std::string body;
    std::size_t certificates;
    std::size_t crls;
  } cases[] = {
      {certificates + revocation, 1, 1},       {revocation, 0, 1},
      {revocation + certificates, 0, 1},       {certificates, 1, 0},
      {"<xades:Other/>" + certificates, 0, 0},
  };
  for (const Case& c : cases) {
    XmlDocPtr document = ParseXml("<xades141:TimeStampValidationData " + kNs + ">" + c.body +
                                  "</xades141:TimeStampValidationData>");
    XmlValidationData data;
    data.Parse(xmlDocGetRootElement(document.get()), Parser());
    EXPECT_EQ(c.certificates, data.GetCertificateValues().GetCertificates().size()) << c.body;
    EXPECT_EQ(c.crls, data.GetRevocationValues().GetCrls().size()) << c.body;
  }
  XmlValidationData data;
  EXPECT_EQ(314, ErrorCode([&] { data.Parse(nullptr, Parser()); }));
  XmlCompleteCertificateRefs refs;
  XmlDocPtr document = ParseXml("<xades:CompleteCertificateRefs " + kNs +
                                " Id=\"r1\"><xades:CertRefs/></xades:CompleteCertificateRefs>");
  refs.Parse(xmlDocGetRootElement(document.get()), Parser());
  EXPECT_STREQ("r1", refs.GetId().GetChars());
  XmlCompleteRevocationRefs revocationRefs;
  EXPECT_EQ(314, ErrorCode([&] { revocationRefs.Parse(nullptr, Parser()); }));
}

TEST_F(ValidationValuesTest, StrictBase64OfEncapsulatedValues) {
  // White space is ignored and the remaining characters must form whole groups of four with
  // padding only at the end. "AAE=" gives 2 bytes and "AA==" gives 1, whereas "AAE" has three
  // characters and "AAEC=" five, so both are refused. Empty text is valid and gives no bytes.
  struct Case {
    const char* text;
    int code;
    std::size_t bytes;
  } cases[] = {
      {"AAEC", 0, 3},   {" AA\nEC\r\n", 0, 3}, {"AAE=", 0, 2},    {"AA==", 0, 1},
      {"", 0, 0},       {" \n ", 0, 0},        {"AAE", 111, 0},   {"AA=C", 111, 0},
      {"A===", 111, 0}, {"AA!C", 111, 0},      {"AAEC=", 111, 0},
  };
  for (const Case& c : cases) {
    qorstd::QORByteArray out;
    EXPECT_EQ(c.code, ErrorCode([&] { DecodeEncapsulatedBase64(CXmlString(c.text), out); })) << c.text;
    // The size is checked for the failing rows as well: a refused text must leave no partly
    // decoded bytes in the output.
    EXPECT_EQ(c.bytes, out.size()) << c.text;
  }
}

}  // namespace
