/*
 * These helpers prepare signed XML, time-stamp tokens and verifiers for the time-stamp tests by
 * driving external tools in a scratch folder. One path writes an unsigned template, lets xmlsec1
 * sign it and parses the result; another has openssl answer a time-stamp query and returns the
 * token as Base64. The fixture shares one authority process across a suite and wires a fresh
 * client to it before each test.
 */
#include "tests/xmlSignatureElements/stamp_support.h"

#include <cstdint>
#include <vector>

#include "QORCryptXML/src/xml/XmlEncoding.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Sanitizer.h"
#include "tests/xmlSignatureElements/elements_support.h"

namespace elementtest {

std::string StampTemplate(const char* c14n) {
  // DigestValue and SignatureValue stay empty because xmlsec1 fills them in. The
  // enveloped-signature transform keeps the signature out of its own digest, since the reference
  // with the empty URI covers the whole document.
  return std::string(
             "<Doc xmlns:foo=\"urn:foo\"><foo:data>payload</foo:data><ds:Signature "
             "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"SignatureId\"><ds:SignedInfo>"
             "<ds:CanonicalizationMethod Algorithm=\"") +
         c14n +
         "\"/><ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
         "<ds:Reference URI=\"\"><ds:Transforms><ds:Transform "
         "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/></ds:Transforms>"
         "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue/>"
         "</ds:Reference></ds:SignedInfo><ds:SignatureValue Id=\"SignatureValueId\"/><ds:Object>"
         "<xades:QualifyingProperties xmlns:xades=\"http://uri.etsi.org/01903/v1.3.2#\" "
         "Target=\"#SignatureId\"><xades:UnsignedProperties><xades:UnsignedSignatureProperties/>"
         "</xades:UnsignedProperties></xades:QualifyingProperties></ds:Object></ds:Signature></Doc>";
}

QORCryptXmlLib::XmlDocPtr SignStampTemplate(const mrvtest::ScratchDir& dir, const char* c14n) {
  WriteFile(dir, "template.xml", StampTemplate(c14n));
  RunChecked("cd " + dir.Path() + " && xmlsec1 --sign --privkey-pem " + mrvtest::FixturePath("ee-rsa.key") +
             " --output signed.xml template.xml");
  return ParseXml(mrvtest::ReadText(dir.Path() + "/signed.xml"));
}

std::string TokenBase64(const mrvtest::ScratchDir& dir, const std::string& data, const std::string& offset,
                        const std::string& name) {
  WriteFile(dir, name + ".bin", data);
  // The prefix goes before the reply command only, so an offset such as "-1h" shifts the token's
  // time while the query is made at the real time.
  const std::string faketime = offset.empty() ? "" : "faketime -f '" + offset + "' ";
  RunChecked("cd " + dir.Path() + " && openssl ts -query -sha256 -cert -data " + name + ".bin -out " + name +
             ".tsq && " + faketime + "openssl ts -reply -config " + mrvtest::FixturePath("tsa.cnf") +
             " -queryfile " + name + ".tsq -token_out -out " + name + ".der 2>&1");
  const std::vector<std::uint8_t> der = mrvtest::ReadFile(dir.Path() + "/" + name + ".der");
  std::string base64;
  QORCryptXmlLib::XmlBase64Encode(der.data(), der.size(), base64, 0);
  return base64;
}

TestChainPolicy::TestChainPolicy() {
  trust->AddCertificate(
      QORCrypt2Lib::X509Certificate(mrvtest::ReadText(mrvtest::FixturePath("root.pem")).c_str()));
  extra->AddCertificate(
      QORCrypt2Lib::X509Certificate(mrvtest::ReadText(mrvtest::FixturePath("int.pem")).c_str()));
  // The policy takes raw pointers into stores that this object owns, and the verifier takes the
  // address of the policy member. Members are destroyed in reverse order, so the verifier goes
  // first and the stores last.
  policy.ChainBuildMode = 4;
  policy.RevocationOption = QORCrypt2Lib::revOptionNone;
  policy.TrustStore = trust.get();
  policy.ExtraStore = extra.get();
  verifier.SetVerifyOption(QORCrypt2Lib::VerifierCms::cptVerifyWholeChain);
  verifier.SetChainPolicy(&policy);
}

mrvtest::HttpPeer* TimeStampAuthorityTest::tsa_ = nullptr;

void TimeStampAuthorityTest::SetUpTestSuite() {
  tsa_ = new mrvtest::HttpPeer({"--tsa-config", mrvtest::FixturePath("tsa.cnf")});
}

void TimeStampAuthorityTest::TearDownTestSuite() {
  delete tsa_;
  tsa_ = nullptr;
}

void TimeStampAuthorityTest::SetUp() {
  StartEngine();
  http_.ConnectTimeout = mrvtest::Scaled(http_.ConnectTimeout);
  // The client is handed the address of http_, which is declared before it and so is destroyed
  // after it.
  client_.m_pClient = &http_;
  const std::string url = tsa_->Url("/tsa");
  // Copying char by char into a wide string is enough here because the URL is plain ASCII.
  client_.m_wszTsaAddress.assign(url.begin(), url.end());
  client_.m_eHashAlg = QORTsp2Lib::tspHashSHA256;
}

}  // namespace elementtest
