// The XAdES signer over caller bytes and the XAdES signature element: forms written and
// verified (BES, EPES, T with a local authority), changes found, the SignedProperties
// reference required, refusals.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <xmlsec/buffer.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/x509/ValidationDataStore.h"
#include "QORCryptXML/src/xml/SignatureXades.h"
#include "QORCryptXML/src/xml/SignedXml.h"
#include "QORCryptXML/src/xml/SignerXades.h"
#include "QORCryptXML/src/xml/VerifierXml.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlProductionPlace.h"
#include "QORTsp2/src/TspClientHttp.h"
#include "httpclient/CurlHttpClient.h"
#include "tests/QORCryptXML/signer_support.h"
#include "tests/QORCryptXML/xml_test_support.h"
#include "tests/peers/PeerProcess.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Sanitizer.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Tools.h"
#include "tests/support/XmlText.h"
#include "xmlsecext/mrv_xmldsig.h"

using namespace QORCryptXmlLib;
using signertest::ErrorCode;
using signertest::Replace;

namespace {

// Signed and verified as these exact bytes. "42" occurs once, so replacing it by "43" changes a
// single byte.
const std::string kContent = "Smlouva o dílo č. 42\nStrana 1\n";
constexpr const char* kTemplate = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root/>";

// A verifier that hands the engine the detached content for its URI.
class ContentVerifier : public VerifierXml {
 public:
  ContentVerifier(QORCrypt2Lib::VerifierCades* cades, const std::string& uri, const std::string& content)
      : VerifierXml(cades), uri_(uri), content_(content) {}
  // The record is left out on purpose: two objects holding the same pointer would both destroy it.
  // The copy starts with a null record_ and builds its own in PrepareDSigCtx.
  ContentVerifier(const ContentVerifier& other)
      : VerifierXml(other), uri_(other.uri_), content_(other.content_) {}
  ~ContentVerifier() override { Release(); }
  // Keeps the derived type in the copy. A clone of the base type would lose the content and this
  // PrepareDSigCtx.
  std::unique_ptr<VerifierXml> Clone() const override { return std::make_unique<ContentVerifier>(*this); }
  void PrepareDSigCtx(xmlSecDSigCtxPtr context) override {
    // A verifier may prepare more than one context, so the record of an earlier call is destroyed
    // before its pointer is overwritten.
    Release();
    record_ = mrvXmlSecSignExternalReferenceDataCreate();
    // The record gets its own copies of the URI and the bytes, so destroying it leaves uri_ and
    // content_ ready for the next call.
    record_->uri = xmlStrdup(BAD_CAST uri_.c_str());
    record_->data = xmlSecBufferCreate(0);
    xmlSecBufferSetData(record_->data, reinterpret_cast<const xmlSecByte*>(content_.data()), content_.size());
    // The second slot stays null, so the list handed over is one record followed by a null.
    array_[0] = record_;
    // The flag is added to those already set. userData points into this object, so the verifier
    // has to live as long as the context uses the list.
    context->flags |= MRV_XMLSEC_DSIG_FLAGS_EXTERNAL_REFERENCE_DATA;
    context->userData = array_;
  }

 private:
  void Release() {
    if (record_ != nullptr) mrvXmlSecSignExternalReferenceDataDestroy(record_);
    // Resetting the pointer makes a second Release harmless, as when the destructor follows one
    // made by PrepareDSigCtx.
    record_ = nullptr;
  }
  std::string uri_;
  std::string content_;
  mrvXmlSecSignExternalReferenceData* record_ = nullptr;
  mrvXmlSecSignExternalReferenceData* array_[2] = {nullptr, nullptr};
};

class SignerXadesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One time stamp authority serves the whole suite, since it runs as a peer of its own. A test
    // chooses its behaviour by the query of the URL and not by restarting it.
    tsa_ = new mrvtest::HttpPeer({"--tsa-config", mrvtest::FixturePath("tsa.cnf")});
  }
  static void TearDownTestSuite() {
    delete tsa_;
    tsa_ = nullptr;
  }
  void SetUp() override {
    // Google Test builds a new fixture object for every test, so a signer, an address or a policy
    // changed by one test does not reach the next.
    signertest::StartEngineWithSchemas();
    http_.ConnectTimeout = mrvtest::Scaled(http_.ConnectTimeout);
    // client_ points at http_, and cades_ is given client_ below. The members are declared in that
    // order, so what is pointed at is destroyed after what points at it.
    client_.m_pClient = &http_;
    const std::string url = tsa_->Url("/tsa");
    client_.m_wszTsaAddress.assign(url.begin(), url.end());
    client_.m_eHashAlg = QORTsp2Lib::tspHashSHA256;
    cades_.SetIncludeCertificates(1);
    cades_.SetTspClient(&client_);
  }

  // Signs the content as "document.txt" into the template; adjust changes the signer.
  std::string Sign(int level, int flags, const std::function<void(SignerXades&)>& adjust = {}) {
    // Document and signer are new on each call, while cades_ and chain_ are shared with the test.
    // Settings made on cades_ before the call, such as a policy, therefore take part in the
    // signature.
    SignedXml document;
    document.LoadXml(CXmlString(kTemplate));
    SignerXades signer;
    signer.m_signerCades = &cades_;
    signer.m_verifierCades = &chain_.verifier;
    signer.m_signatureType = kSignatureAsRoot;
    signer.m_signatureLevel = level;
    signer.m_xadesFlags = flags;
    signer.m_signKeyInfo = false;
    XmlReference reference;
    reference.SetUri(CXmlString("document.txt"), false);
    reference.GetDataObjectFormat().MimeType = CXmlString("text/plain");
    signer.m_references.push_back(reference);
    // The URI has to equal that of the reference: it is what ties these bytes to it, so no file
    // named document.txt is needed for signing.
    signer.AddExternalReferenceData(
        {CXmlString("document.txt"),
         qorstd::QORByteArray(std::vector<unsigned char>(kContent.begin(), kContent.end()))});
    // Runs after all defaults are in place and just before signing, so it can replace any of them,
    // the references and the external data included.
    if (adjust) adjust(signer);
    document.Sign(signer);
    return signertest::Dump(document.GetDoc());
  }

  // The code of verifying the text's signature at the form, with the content given.
  int VerifyAt(const std::string& text, int form, const std::string& content = kContent, int* flags = nullptr,
               signertest::ChainPolicy* chain = nullptr) {
    // The text is parsed afresh, so what is judged is the serialized signature and not nodes left
    // over from signing.
    SignedXml document;
    document.LoadXml(CXmlString(text.c_str()));
    SignatureXades* signature = nullptr;
    int code =
        ErrorCode([&] { signature = dynamic_cast<SignatureXades*>(document.GetSignatures().at(0).get()); });
    // Reading the signature can already be refused, and that code is returned in the same way as
    // one from Verify. A document without a signature makes at(0) throw std::out_of_range, which
    // ErrorCode does not catch, so the test fails.
    if (code != 0) return code;
    // The cast gives null when the signature was read as another type. -1 keeps that apart from 0,
    // which means verified.
    if (signature == nullptr) return -1;
    ContentVerifier verifier(&(chain != nullptr ? *chain : chain_).verifier, "document.txt", content);
    verifier.m_xadesType = form;
    code = ErrorCode([&] { signature->Verify(verifier); });
    // Filled after a failed Verify too, but left untouched by the two returns above, so the caller
    // initializes it.
    if (flags != nullptr) *flags = signature->GetFlags();
    return code;
  }

  static mrvtest::HttpPeer* tsa_;
  QORHttpClientLib::CurlHttpClient http_;
  QORTsp2Lib::TspClientHttp client_;
  // The default signer. Tests that need another certificate assign a new SignerCades, which drops
  // the settings made in SetUp.
  QORCrypt2Lib::SignerCades cades_{signertest::WithKey("ee-rsa")};
  signertest::ChainPolicy chain_;
};

mrvtest::HttpPeer* SignerXadesTest::tsa_ = nullptr;

TEST_F(SignerXadesTest, FormsAreWrittenClassifiedAndVerified) {
  // The policy digest is 32 filler bytes, the length of a SHA-256 digest. cades_ is given the
  // address of this local, so the pointer is set back to null before the test ends.
  const QORCrypt2Lib::SignaturePolicyInfo policy(
      "1.2.3.4.5", NID_sha256, std::vector<unsigned char>(32, 0x5A), "http://127.0.0.1/policy.pdf");
  struct Case {
    const char* name;
    int level;
    // The flags differ by single bits: 0x20405 is 0x20401 plus 0x4, which asks for the policy, and
    // 0x30401 is 0x20401 plus 0x10000, which asks for the unsigned containers. In the flags after
    // verification T adds 0x8 to the 0x3 of the others, giving 0xB.
    int flags;
    bool withPolicy;
    int profile;  // GetSignatureProfile, mode 1
    int form;     // verified at
    int verifiedFlags;
  } cases[] = {
      {"BES", cptxSignLevelXadesB, 0x20401, false, 2, cptxXadesTypeBES, 0x3},
      {"EPES", cptxSignLevelXadesEpes, 0x20405, true, 2, 3, 0x3},
      {"T", cptxSignLevelXadesT, 0x30401, false, 4, cptxXadesTypeT, 0xB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set or cleared in each round, so that the policy of EPES does not carry over into T.
    cades_.SetSignaturePolicy(c.withPolicy ? &policy : nullptr);
    std::string text;
    std::wstring message;
    ASSERT_EQ(0, ErrorCode([&] { text = Sign(c.level, c.flags); }, &message))
        << std::string(message.begin(), message.end());
    SignedXml document;
    document.LoadXml(CXmlString(text.c_str()));
    // BES and EPES share profile 2 here, so the profile alone does not tell them apart. The search
    // for the policy element below does, and comparing two bools also catches a policy written
    // where none was asked for.
    EXPECT_EQ(c.profile, GetSignatureProfile(document.GetSignatureNode(0), 1));
    EXPECT_EQ(c.withPolicy, text.find("SignaturePolicyIdentifier") != std::string::npos);
    if (c.level == cptxSignLevelXadesT) {
      EXPECT_NE(std::string::npos, text.find("<xades:SignatureTimeStamp Id=\"Timestamp-SignatureId\">"))
          << text;
    }
    int flags = 0;
    EXPECT_EQ(0, VerifyAt(text, c.form, kContent, &flags));
    EXPECT_EQ(c.verifiedFlags, flags);
    // A changed content byte, a changed signing time, a changed signature value.
    EXPECT_EQ(321, VerifyAt(text, c.form, Replace(kContent, "42", "43")));
    // The opening tag has 19 characters, so time is the start of the date and time + 3 the last
    // digit of the year: 2031 becomes 2030, and 2030 becomes 2031. The value remains a readable
    // date, which leaves the digest of SignedProperties as what fails.
    const std::size_t time = text.find("<xades:SigningTime>") + 19;
    std::string changedTime = text;
    changedTime[time + 3] = changedTime[time + 3] == '0' ? '1' : '0';
    EXPECT_EQ(321, VerifyAt(changedTime, c.form));
    // The opening tag has 38 characters, so 40 reaches the third character after it, beyond a line
    // break that may stand first. One base64 letter is put for another, so the value still
    // decodes. The digests are untouched, and the code is 312 instead of 321.
    const std::size_t value = text.find("<SignatureValue Id=\"SignatureValueId\">") + 40;
    std::string changedValue = text;
    changedValue[value] = changedValue[value] == 'A' ? 'B' : 'A';
    EXPECT_EQ(312, VerifyAt(changedValue, cptxXadesTypeBES));
  }
  cades_.SetSignaturePolicy(nullptr);
  // A form that asks for a time stamp the signature does not carry.
  EXPECT_EQ(322, VerifyAt(Sign(cptxSignLevelXadesB, 0x20401), cptxXadesTypeT));
  // Level 3 needs a policy when asked to write it; without the flag it signs.
  EXPECT_EQ(313, ErrorCode([&] { Sign(cptxSignLevelXadesEpes, 0x20405); }));
  // 0x20401 lacks the 0x4 bit, so the missing policy is no obstacle and no policy element is
  // written.
  EXPECT_EQ(std::string::npos, Sign(cptxSignLevelXadesEpes, 0x20401).find("SignaturePolicyIdentifier"));
  // Level 2 with 0x10000: the two containers only.
  const std::string containers = Sign(cptxSignLevelXadesB, 0x30401);
  EXPECT_NE(std::string::npos, containers.find("<xades:UnsignedProperties>")) << containers;
  // The self-closed form shows that the container is empty. The test of renewed digests replaces
  // exactly this text.
  EXPECT_NE(std::string::npos, containers.find("<xades:UnsignedSignatureProperties/>")) << containers;
  EXPECT_EQ(std::string::npos, containers.find("SignatureTimeStamp")) << containers;
}

TEST_F(SignerXadesTest, PlacementsInADocumentPassXmlsec1) {
  MRV_REQUIRE_TOOL("xmlsec1");
  struct Case {
    const char* name;
    int type;
    const char* uri;
    // Adds the enveloped transform. It is needed where the signature is placed inside the element
    // it signs: without it the digest would cover the signature, whose value is not known when the
    // digest is made.
    bool enveloped;
  } cases[] = {
      {"detached", kSignatureDetached, "#data", false},
      {"enveloping", kSignatureEnveloping, "", false},
      {"enveloped", kSignatureEnveloped, "#data", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignedXml document;
    document.LoadXml(CXmlString("<doc><data Id=\"data\">Obsah <b>dokumentu</b></data></doc>"));
    SignerXades signer;
    signer.m_signerCades = &cades_;
    signer.m_verifierCades = &chain_.verifier;
    signer.m_signatureType = c.type;
    // m_signatureLevel is left at the signer's default. The profile check further down expects
    // that to give the basic form.
    signer.m_xadesFlags = 0x20401;
    signer.m_signKeyInfo = false;
    XmlReference reference;
    reference.SetUri(CXmlString(c.uri), false);
    if (c.enveloped) reference.AddTransform(kTransformEnveloped);
    reference.GetDataObjectFormat().MimeType = CXmlString("text/xml");
    signer.m_references.push_back(reference);
    ASSERT_EQ(0, ErrorCode([&] { document.Sign(signer); }));
    mrvtest::ScratchDir dir;
    const std::string text = signertest::Dump(document.GetDoc());
    std::ofstream(dir.Path("signed.xml")) << text;
    std::string output;
    // xmlsec1 has no schema here to tell it which attributes are IDs. Every element that a "#..."
    // reference may name has to be declared, or the reference would not resolve.
    EXPECT_TRUE(signertest::Xmlsec1Verifies(dir, "signed.xml",
                                            "--id-attr:Id data --id-attr:Id Object --id-attr:Id "
                                            "http://uri.etsi.org/01903/v1.3.2#:SignedProperties",
                                            &output))
        << output << text;
    // The dumped text is read again, so the library judges the same bytes as xmlsec1 did.
    SignedXml reread;
    reread.LoadXml(CXmlString(text.c_str()));
    EXPECT_EQ(kProfileXadesBasic, GetSignatureProfile(reread.GetSignatureNode(0), 1));
    auto* signature = dynamic_cast<SignatureXades*>(reread.GetSignatures().at(0).get());
    ASSERT_NE(nullptr, signature);
    // The plain verifier is enough: the references stay inside the document, so there is no
    // outside content to hand over.
    VerifierXml verifier(&chain_.verifier);
    verifier.m_xadesType = cptxXadesTypeBES;
    EXPECT_EQ(0, ErrorCode([&] { signature->Verify(verifier); }));
  }
}

TEST_F(SignerXadesTest, TimeStampTokenPassesOpenssl) {
  MRV_REQUIRE_TOOL("openssl");
  const std::string text = Sign(cptxSignLevelXadesT, 0x30401);
  SignedXml document;
  document.LoadXml(CXmlString(text.c_str()));
  auto* signature = dynamic_cast<SignatureXades*>(document.GetSignatures().at(0).get());
  ASSERT_NE(nullptr, signature);
  const auto& stamps = signature->GetQualifyingProperties()
                           .UnsignedProperties.UnsignedSignatureProperties.GetSignatureTimeStamps();
  // Has to stop the test on failure, because stamps[0] is used from here on.
  ASSERT_EQ(1u, stamps.size());
  mrvtest::ScratchDir dir;
  // The token covers the canonical form of the SignatureValue element, not the decoded signature
  // bytes. openssl hashes this file and compares the result with the imprint in the token, so an
  // error in the canonical form would show here.
  const std::vector<unsigned char> data = stamps[0].GetCanonicalizedSignatureValueNode(*signature);
  // The stream is a temporary and closes at the end of the statement, so the file is complete
  // before openssl reads it. Binary mode keeps the bytes as they are.
  std::ofstream(dir.Path("data.bin"), std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  const auto& token = stamps[0].GetTokenBytes();
  std::ofstream(dir.Path("token.der"), std::ios::binary)
      .write(reinterpret_cast<const char*>(token.data()), static_cast<std::streamsize>(token.size()));
  // -token_in tells openssl that the file holds a bare token and not a whole time stamp response.
  // The search for the text replaces a check of the exit status.
  const std::string output =
      mrvtest::RunCommand("openssl ts -verify -data " + dir.Path("data.bin") + " -in " +
                          dir.Path("token.der") + " -token_in -CAfile " + mrvtest::FixturePath("root.pem") +
                          " -untrusted " + mrvtest::FixturePath("int.pem") + " 2>&1");
  EXPECT_NE(std::string::npos, output.find("Verification: OK")) << output;

  // With validation data: the certificate is judged at the token's time.
  ContentVerifier verifier(&chain_.verifier, "document.txt", kContent);
  verifier.m_xadesType = cptxXadesTypeT;
  // Left empty: the test adds no validation data of its own.
  QORCrypt2Lib::ValidationDataStore store;
  EXPECT_EQ(0, ErrorCode([&] { signature->VerifyWithValidationData(verifier, &store); }));
  EXPECT_EQ(stamps[0].GetTime(), signature->GetVerificationTime());
  EXPECT_EQ(0xB, signature->GetFlags());
}

// The authority answers according to the query with a token that must not be accepted. The refusal
// has to come while signing, so that no signature carrying such a token is handed out.
TEST_F(SignerXadesTest, UnsoundTimeStampTokensAreRefused) {
  struct Case {
    const char* query;
    int code;
  } cases[] = {{"forge=swap", 122}, {"flip=1", 122}, {"nocert=1", 120}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string url = tsa_->Url(std::string("/tsa?") + c.query);
    // cades_ was given a pointer to client_ in SetUp, so changing the address here is enough to
    // redirect it.
    client_.m_wszTsaAddress.assign(url.begin(), url.end());
    std::string text;
    EXPECT_EQ(c.code, ErrorCode([&] { text = Sign(cptxSignLevelXadesT, 0x30401); }));
    // Sign threw before the assignment, so text still has its initial value.
    EXPECT_EQ("", text);
  }
}

TEST_F(SignerXadesTest, CertificateVerdicts) {
  struct Case {
    const char* signer;
    const char* crl;
    int code;
  } cases[] = {{"ee-revoked", "int-crl.pem", 149}, {"ee-expired", "", 118}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signer);
    // The new signer has none of the settings from SetUp, so the certificates are switched on
    // again. No time stamp client is needed at level B.
    cades_ = QORCrypt2Lib::SignerCades(signertest::WithKey(c.signer));
    cades_.SetIncludeCertificates(1);
    // A CRL file turns on the revocation check of the end certificate. With "" it stays off, so
    // the expired certificate is judged by its validity period.
    signertest::ChainPolicy chain(2, c.crl);
    // Sign runs outside ErrorCode and against chain_, so signing with these certificates has to
    // succeed. The verdict falls in verification, which uses the local chain with its CRL.
    EXPECT_EQ(c.code,
              VerifyAt(Sign(cptxSignLevelXadesB, 0x20401), cptxXadesTypeBES, kContent, nullptr, &chain));
  }
}

// Both altered texts keep matching digests and a matching signature value. What refuses them is
// the check of structure: 313 when nothing signs the SignedProperties, 317 when their Id names two
// elements.
TEST_F(SignerXadesTest, SignedPropertiesMustBeSignedOnceAndResolveToTheSignature) {
  MRV_REQUIRE_TOOL("xmlsec1");
  const std::string text = Sign(cptxSignLevelXadesB, 0x20401);
  // The SignedProperties reference dropped and the signature made again by xmlsec1.
  const std::size_t from = text.find("<Reference Id=\"Reference-SignedPropertiesId\"");
  // "</Reference>" has 12 characters, so to is the position just after the element, and joining
  // the text before from with the text from to on removes it whole.
  const std::size_t to = text.find("</Reference>", from) + 12;
  // Comes before the substr calls, which would throw for npos.
  ASSERT_NE(std::string::npos, from);
  mrvtest::ScratchDir dir;
  // xmlsec1 runs inside dir and reads the detached reference as a file, so the content has to lie
  // there under its URI.
  std::ofstream(dir.Path("document.txt")) << kContent;
  std::ofstream(dir.Path("template.xml")) << text.substr(0, from) + text.substr(to);
  int status = -1;
  // --sign computes the digests and the value anew, with the key that belongs to the certificate
  // in the text. Without this step the removed reference would show as a wrong signature value.
  const std::string output =
      mrvtest::RunCommand("cd " + dir.Path() + " && xmlsec1 --sign --privkey-pem " +
                              mrvtest::FixturePath("ee-rsa.key") + " --output resigned.xml template.xml 2>&1",
                          &status);
  ASSERT_EQ(0, status) << output;
  EXPECT_EQ(313, VerifyAt(mrvtest::ReadText(dir.Path("resigned.xml")), cptxXadesTypeBES));
  // The signed Id carried twice in the signature.
  EXPECT_EQ(317, VerifyAt(Replace(text, "</Signature>",
                                  "<Object><x Id=\"SignedPropertiesId\"/></Object></Signature>"),
                          cptxXadesTypeBES));
}

TEST_F(SignerXadesTest, KeyInfoReferenceAndRefusals) {
  const std::string text = Sign(cptxSignLevelXadesB, 0x20401, [](SignerXades& s) { s.m_signKeyInfo = true; });
  const std::size_t data = text.find("URI=\"document.txt\"");
  const std::size_t keyInfo = text.find("URI=\"#KeyInfoId\"");
  const std::size_t signedProperties = text.find("URI=\"#SignedPropertiesId\"");
  // The order in the text is the order of the references: data, KeyInfo, SignedProperties. A
  // KeyInfo reference that is missing gives npos, the largest value, and fails the second
  // comparison.
  EXPECT_LT(data, keyInfo);
  EXPECT_LT(keyInfo, signedProperties);
  // The signer adds this format for its own KeyInfo reference. The test sets a MIME type,
  // text/plain, for the document alone.
  EXPECT_NE(std::string::npos, text.find("<xades:DataObjectFormat ObjectReference=\"#Reference-KeyInfoId\">\n"
                                         "<xades:MimeType>application/xml</xades:MimeType>"))
      << text;
  EXPECT_EQ(0, VerifyAt(text, cptxXadesTypeBES));

  // External data for URIs that resolve inside the document is refused before signing.
  for (const char* uri : {"", "#SignedPropertiesId"}) {
    SignerXades signer;
    std::wstring message;
    EXPECT_EQ(102, ErrorCode(
                       [&] {
                         signer.AddExternalReferenceData({CXmlString(uri), qorstd::QORByteArray()});
                       },
                       &message))
        << uri;
    // A refused entry must not stay behind, where a later signing with the same signer would find
    // it.
    EXPECT_TRUE(signer.m_externalData.empty());
  }
  // Levels outside 2..4, and a key the RSA method cannot use.
  for (int level : {0, 1, 5}) {
    EXPECT_EQ(102, ErrorCode([&] { Sign(level, 0x20401); })) << level;
  }
  cades_ = QORCrypt2Lib::SignerCades(signertest::WithKey("ee-ec"));
  cades_.SetIncludeCertificates(1);
  EXPECT_EQ(224, ErrorCode([&] { Sign(cptxSignLevelXadesB, 0x20401); }));
}

// Every Id attribute of the document, and the ObjectReference of each data object format.
struct IdsOfDocument {
  std::vector<std::string> ids;
  std::vector<std::string> objectReferences;
};

IdsOfDocument ReadIds(const std::string& text) {
  IdsOfDocument read;
  XmlDocPtr document = signertest::Parse(text);
  // A lambda cannot call itself by its own name without a declared type, hence std::function. walk
  // has to be captured by reference, since it is still being initialized when the capture is made.
  std::function<void(xmlNodePtr)> walk = [&](xmlNodePtr node) {
    // Siblings are taken by the loop and children by recursion, and an element's own attributes
    // are read before its children. The lists therefore come out in document order, which the
    // expected values rely on.
    for (; node != nullptr; node = node->next) {
      if (node->type != XML_ELEMENT_NODE) continue;
      for (const char* name : {"Id", "ObjectReference"}) {
        // xmlGetProp returns an allocated copy, or null when the attribute is absent. The owner
        // frees it.
        XmlCharPtr value(xmlGetProp(node, BAD_CAST name));
        if (!value) continue;
        (name[0] == 'I' ? read.ids : read.objectReferences)
            .push_back(reinterpret_cast<const char*>(value.get()));
      }
      walk(node->children);
    }
  };
  // A text that does not parse leaves both lists empty, so the comparison in the test fails.
  if (document) walk(xmlDocGetRootElement(document.get()));
  return read;
}

// Reference Ids made from names that meet each other, the library's own Ids or Ids of the
// signed document: each stays unique (the later one takes "-2"), so the schema takes the
// signature, every data object format names its own reference, and xmlsec1 verifies.
TEST_F(SignerXadesTest, ReferenceIdsStayUniqueInTheDocument) {
  MRV_REQUIRE_TOOL("xmlsec1");
  MRV_REQUIRE_TOOL("xmllint");
  struct Case {
    const char* name;
    const char* document;  // null: the signature is the document
    // The reference Id is "Reference-" and the name, with "#" dropped and unsuitable characters
    // made "_". The space and the dash both become "_", so both names give Reference-a_b.pdf and
    // the second gets "-2". "SignedPropertiesId" takes the Id the library's own reference would
    // have had, and that one moves to "-2".
    std::vector<std::string> uris;
    std::vector<std::string> ids;  // every Id of the signed document, in document order
    std::vector<std::string> objectReferences;
  } cases[] = {
      {"content named like the signed properties",
       nullptr,
       {"SignedPropertiesId"},
       {"SignatureId", "Reference-SignedPropertiesId", "Reference-SignedPropertiesId-2", "SignatureValueId",
        "KeyInfoId", "SignedPropertiesId"},
       {"#Reference-SignedPropertiesId"}},
      {"two names for one Id",
       nullptr,
       {"a b.pdf", "a\u2013b.pdf"},
       {"SignatureId", "Reference-a_b.pdf", "Reference-a_b.pdf-2", "Reference-SignedPropertiesId",
        "SignatureValueId", "KeyInfoId", "SignedPropertiesId"},
       {"#Reference-a_b.pdf", "#Reference-a_b.pdf-2"}},
      {"an Id the document holds",
       "<doc><data Id=\"data\">Obsah</data><note Id=\"Reference-data\"/></doc>",
       {"#data"},
       {"data", "SignatureId", "Reference-data-2", "Reference-SignedPropertiesId", "SignatureValueId",
        "KeyInfoId", "SignedPropertiesId", "Reference-data"},
       {"#Reference-data-2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mrvtest::ScratchDir dir;
    SignedXml document;
    document.LoadXml(CXmlString(c.document != nullptr ? c.document : kTemplate));
    SignerXades signer;
    signer.m_signerCades = &cades_;
    signer.m_verifierCades = &chain_.verifier;
    // With a document of its own the signature goes inside the signed element, so the Ids of that
    // document surround those of the signature. The note stands after the signature, so an Id
    // further on in the document counts as taken too.
    signer.m_signatureType = c.document != nullptr ? kSignatureEnveloped : kSignatureAsRoot;
    signer.m_xadesFlags = 0x20401;
    signer.m_signKeyInfo = false;
    for (const std::string& uri : c.uris) {
      XmlReference reference;
      reference.SetUri(CXmlString(uri.c_str()), false);
      reference.GetDataObjectFormat().MimeType = CXmlString("text/plain");
      if (c.document != nullptr) reference.AddTransform(kTransformEnveloped);
      signer.m_references.push_back(reference);
      // A "#" URI resolves inside the document, and external data for such a URI would be refused
      // with 102.
      if (uri[0] == '#') continue;
      signer.AddExternalReferenceData(
          {CXmlString(uri.c_str()),
           qorstd::QORByteArray(std::vector<unsigned char>(kContent.begin(), kContent.end()))});
      // xmlsec1 looks for the detached file in dir, so the file name is the URI itself, space and
      // dash included.
      std::ofstream(dir.Path(uri)) << kContent;
    }
    ASSERT_EQ(0, ErrorCode([&] { document.Sign(signer); }));
    const std::string text = signertest::Dump(document.GetDoc());
    const IdsOfDocument read = ReadIds(text);
    EXPECT_EQ(c.ids, read.ids) << text;
    EXPECT_EQ(c.objectReferences, read.objectReferences) << text;

    std::ofstream(dir.Path("signed.xml")) << text;
    std::string output;
    EXPECT_TRUE(signertest::Xmlsec1Verifies(
        dir, "signed.xml",
        "--id-attr:Id data --id-attr:Id http://uri.etsi.org/01903/v1.3.2#:SignedProperties", &output))
        << output;
    // The schema describes a signature. A document with doc as its root would fail it whatever the
    // Ids are.
    if (c.document != nullptr) continue;
    int status = -1;
    output = mrvtest::RunCommand(std::string("xmllint --noout --nonet --schema ") + MRV_SCHEMA_DIR +
                                     "XAdESv141.xsd " + dir.Path("signed.xml") + " 2>&1",
                                 &status);
    EXPECT_EQ(0, status) << output;
  }
}

TEST_F(SignerXadesTest, RenewedDigestsAreReadWithTheSignatureAndVerified) {
  MRV_REQUIRE_TOOL("xmlsec1");
  MRV_REQUIRE_TOOL("openssl");
  MRV_REQUIRE_TOOL("xmllint");
  // Level 2 with 0x10000 leaves an empty UnsignedSignatureProperties to fill.
  const std::string text = Sign(cptxSignLevelXadesB, 0x30401);
  mrvtest::ScratchDir dir;
  std::ofstream(dir.Path("document.txt")) << kContent;
  std::ofstream(dir.Path("signed.xml")) << text;
  const std::string idAttr = "--id-attr:Id http://uri.etsi.org/01903/v1.3.2#:SignedProperties";
  std::string output;
  // --store-references makes xmlsec1 print the bytes it digested, from which PreDigestData takes
  // one block for each reference.
  ASSERT_TRUE(signertest::Xmlsec1Verifies(dir, "signed.xml", "--store-references " + idAttr, &output))
      << output;
  // The SignedProperties reference (the second) renewed with SHA-512 over the bytes xmlsec1 digests.
  const std::vector<std::string> blocks = xmltest::PreDigestData(output);
  ASSERT_EQ(2u, blocks.size()) << output;
  // blocks[1] is the SignedProperties reference, after the detached document in blocks[0]. Order
  // in the XML counts from 1, so the same reference is Order 2 below.
  std::ofstream(dir.Path("signed-properties.bin"), std::ios::binary) << blocks[1];
  const std::string sha512 = mrvtest::RunCommand("openssl dgst -sha512 -binary " +
                                                 dir.Path("signed-properties.bin") + " | base64 -w0");
  // A SHA-512 digest is 64 bytes, which base64 writes as 22 groups of 4, so 88 characters. -w0
  // leaves out the line break that would make it 89. An error message in place of the digest would
  // be caught here.
  ASSERT_EQ(88u, sha512.size()) << sha512;
  // DigestMethod is unprefixed: the signature's default namespace, XML-DSig.
  auto renewed = [&](const std::string& method, const std::string& order, const std::string& value) {
    // The unsigned properties lie outside what the signature covers, so they can be filled in
    // after signing without breaking a digest or the value.
    return Replace(text, "<xades:UnsignedSignatureProperties/>",
                   "<xades:UnsignedSignatureProperties><xades141:RenewedDigests "
                   "xmlns:xades141=\"http://uri.etsi.org/01903/v1.4.1#\"><DigestMethod Algorithm=\"" +
                       method + "\"/><xades141:RecomputedDigestValue Order=\"" + order + "\">" + value +
                       "</xades141:RecomputedDigestValue></xades141:RenewedDigests>"
                       "</xades:UnsignedSignatureProperties>");
  };
  const std::string sha512Uri = "http://www.w3.org/2001/04/xmlenc#sha512";
  const std::string good = renewed(sha512Uri, "2", sha512);
  // Replace returns its input when the pattern is absent. Without this check the tests below could
  // run on a signature without any renewed digest.
  ASSERT_NE(text, good);

  // A valid XAdES 1.4.1 signature, still accepted by xmlsec1.
  std::ofstream(dir.Path("renewed.xml")) << good;
  int status = -1;
  output = mrvtest::RunCommand(std::string("xmllint --noout --nonet --schema ") + MRV_SCHEMA_DIR +
                                   "XAdESv141.xsd " + dir.Path("renewed.xml") + " 2>&1",
                               &status);
  EXPECT_EQ(0, status) << output;
  EXPECT_TRUE(signertest::Xmlsec1Verifies(dir, "renewed.xml", idAttr, &output)) << output;

  // Read with the signature: the renewed digest is there with its method and order.
  SignedXml document;
  document.LoadXml(CXmlString(good.c_str()));
  SignatureXades* signature = nullptr;
  std::wstring message;
  ASSERT_EQ(
      0, ErrorCode([&] { signature = dynamic_cast<SignatureXades*>(document.GetSignatures().at(0).get()); },
                   &message))
      << std::string(message.begin(), message.end());
  ASSERT_NE(nullptr, signature);
  const auto& digests =
      signature->GetQualifyingProperties().UnsignedProperties.UnsignedSignatureProperties.GetRenewedDigests();
  ASSERT_EQ(1u, digests.size());
  // 5 is the number the library gives the method read from the SHA-512 URI.
  EXPECT_EQ(5, digests[0].GetDigestAlgorithm());
  ASSERT_EQ(1u, digests[0].GetValues().size());
  EXPECT_EQ(2, digests[0].GetValues()[0].GetOrder());

  struct Case {
    const char* name;
    std::string text;
    // 101 stands for a renewed digest that does not hold, though the signature itself is
    // unchanged. The changed value swaps one base64 letter and still decodes to 64 bytes. Under
    // the SHA-256 URI the same 64 bytes cannot match, since that method yields 32.
    int code;
  } cases[] = {
      {"renewed digest", good, 0},
      {"changed value", renewed(sha512Uri, "2", (sha512[0] == 'A' ? "B" : "A") + sha512.substr(1)), 101},
      // The detached data: nothing outside the document is read for it.
      {"detached data reference", renewed(sha512Uri, "1", sha512), 101},
      {"value of another method", renewed("http://www.w3.org/2001/04/xmlenc#sha256", "2", sha512), 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.code, VerifyAt(c.text, cptxXadesTypeBES));
  }
}

}  // namespace

namespace {

std::vector<unsigned char> Sha(const EVP_MD* md, const std::string& content) {
  // Has room for the longest digest OpenSSL makes. The result is cut to the length EVP_Digest
  // reports.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(content.data(), content.size(), digest, &length, md, nullptr);
  return std::vector<unsigned char>(digest, digest + length);
}

}  // namespace

TEST_F(SignerXadesTest, ADigestOfTheBytesSignsAsTheBytesDo) {
  const auto byDigest = [](int algorithm, const EVP_MD* md) {
    // Captures by value, because the returned function runs inside Sign, after the parameters of
    // byDigest are gone.
    return [algorithm, md](SignerXades& signer) {
      // Sign has already registered the bytes for this URI. They are removed so that the digest is
      // all the signer has to work from.
      signer.m_externalData.clear();
      signer.AddExternalReferenceDigest({CXmlString("document.txt"), algorithm, Sha(md, kContent)});
    };
  };
  const std::string bytes = Sign(cptxSignLevelXadesB, 0x20401);
  // The number and the OpenSSL method have to agree: 3 goes with SHA-256 and 1, further down, with
  // SHA-1.
  const std::string digest = Sign(cptxSignLevelXadesB, 0x20401, byDigest(3, EVP_sha256()));
  // Two signings differ in some values even for equal input, so those are masked and the rest has
  // to be identical.
  EXPECT_EQ(mrvtest::MaskPerSigningValues(bytes), mrvtest::MaskPerSigningValues(digest));
  // The verifier still gets the full content, which shows that the digest handed in was that of
  // the bytes.
  EXPECT_EQ(0, VerifyAt(digest, cptxXadesTypeBES));

  // A digest by another method than the reference's, or for a reference that transforms
  // the bytes, cannot stand for them.
  const int refused = ErrorCode([&] { Sign(cptxSignLevelXadesB, 0x20401, byDigest(1, EVP_sha1())); });
  // The code itself is left open. What counts is that there is a refusal, and that the case with a
  // transform below gives the same one.
  EXPECT_NE(0, refused);
  EXPECT_EQ(refused, ErrorCode([&] {
              Sign(cptxSignLevelXadesB, 0x20401, [&](SignerXades& signer) {
                byDigest(3, EVP_sha256())(signer);
                // With a transform the reference digests the transformed bytes, which cannot be
                // worked out from a digest of the original ones.
                signer.m_references.front().AddTransform(kTransformC14N);
              });
            }));
  for (const char* uri : {"", "#SignedPropertiesId"}) {
    SignerXades signer;
    EXPECT_EQ(102, ErrorCode([&] {
                signer.AddExternalReferenceDigest({CXmlString(uri), 3, Sha(EVP_sha256(), "")});
              }))
        << uri;
  }
}

namespace {

// Every caller text the XAdES signer writes is refused with 102 before anything is signed
// when it holds a character XML 1.0 does not allow or is no UTF-8 at all.
TEST_F(SignerXadesTest, CallerTextsMustBeXmlText) {
  XmlSignatureProductionPlace place;
  place.City = CXmlString("Žilina");
  place.CountryName = CXmlString("SK");
  // The signer keeps a pointer to place, so place has to live until Sign has finished. It is
  // declared in the test body for that reason.
  const auto withPlace = [&](SignerXades& signer) { signer.m_productionPlace = &place; };
  // Sound texts, the non-BMP one included, sign.
  std::string text;
  ASSERT_EQ(0, ErrorCode([&] {
              // 0x20579 is 0x20401 with 0x178 added. With these flags the production place and the
              // description are written, as the searches below show.
              text = Sign(cptxSignLevelXadesB, 0x20579, [&](SignerXades& signer) {
                withPlace(signer);
                // The four bytes are the UTF-8 form of U+1F600, a character outside the BMP that
                // XML 1.0 allows. The search below expects the bytes themselves and not a
                // character reference.
                signer.m_references.front().GetDataObjectFormat().Description =
                    CXmlString("smlouva \xF0\x9F\x98\x80");
              });
            }));
  EXPECT_NE(text.find("<xades:City>Žilina</xades:City>"), std::string::npos) << text;
  EXPECT_NE(text.find("smlouva \xF0\x9F\x98\x80</xades:Description>"), std::string::npos) << text;
  EXPECT_EQ(0, VerifyAt(text, cptxXadesTypeBES));

  using Adjust = std::function<void(SignerXades&, const char*)>;
  const struct {
    const char* name;
    Adjust adjust;
  } places[] = {
      {"data object description",
       [](SignerXades& s, const char* t) {
         s.m_references.front().GetDataObjectFormat().Description = CXmlString(t);
       }},
      {"MIME type",
       [](SignerXades& s, const char* t) {
         s.m_references.front().GetDataObjectFormat().MimeType = CXmlString(t);
       }},
      {"encoding",
       [](SignerXades& s, const char* t) {
         s.m_references.front().GetDataObjectFormat().Encoding = CXmlString(t);
       }},
      {"object identifier",
       [](SignerXades& s, const char* t) {
         s.m_references.front().GetDataObjectFormat().ObjectIdentifier.Identifier = CXmlString(t);
       }},
      {"signature Id", [](SignerXades& s, const char* t) { s.m_signatureId = CXmlString(t); }},
      {"production place city",
       [&](SignerXades& s, const char* t) {
         // Changes the shared place, which keeps the bad city afterwards. The one case that
         // follows does not point its signer at it, so its result does not depend on this.
         place.City = CXmlString(t);
         s.m_productionPlace = &place;
       }},
      {"reference URI",
       [](SignerXades& s, const char* t) {
         s.m_references.front().SetUri(CXmlString(t), false);
         // The data registered for document.txt would no longer belong to any reference. Without
         // it the refusal has to come from the check of the reference's own URI.
         s.m_externalData.clear();
       }},
  };
  for (const auto& where : places) {
    // Two control characters, U+FFFE and U+FFFF, then byte runs that are no UTF-8: F4 90 80 80
    // would be U+110000, above the last code point, ED A0 80 the surrogate U+D800, and C0 AF an
    // overlong "/". The closing z also ends the hex escape, which a letter up to f would lengthen.
    for (const char* bad : {"a\x01z", "a\x1Fz", "a\xEF\xBF\xBEz", "a\xEF\xBF\xBFz", "a\xF4\x90\x80\x80z",
                            "a\xED\xA0\x80z", "a\xC0\xAFz"}) {
      std::wstring message;
      EXPECT_EQ(
          102, ErrorCode(
                   [&] { Sign(cptxSignLevelXadesB, 0x20579, [&](SignerXades& s) { where.adjust(s, bad); }); },
                   &message))
          << where.name << " " << bad;
      // 102 is used for other refusals too, such as a level outside the range, so the message has
      // to show that the text was the reason.
      EXPECT_NE(message.find(L"XML 1.0"), std::wstring::npos) << where.name;
    }
  }
  // External data whose URI no reference names is refused where it is handed over.
  SignerXades signer;
  EXPECT_EQ(102, ErrorCode([&] {
              signer.AddExternalReferenceData({CXmlString("doc\x0B.txt"), qorstd::QORByteArray()});
            }));
  EXPECT_EQ(
      102, ErrorCode([&] {
        // The digest itself is sound, so the refusal can come from nothing but U+FFFF in the URI.
        signer.AddExternalReferenceDigest({CXmlString("doc\xEF\xBF\xBF.txt"), 3, Sha(EVP_sha256(), "")});
      }));
}

}  // namespace
