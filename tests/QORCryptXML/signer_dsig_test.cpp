// The plain XML-DSig signer: placements judged by xmlsec1 and read back by the signature
// class, preconditions and placement failures.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCryptXML/src/xml/SignatureDSig.h"
#include "QORCryptXML/src/xml/SignedXml.h"
#include "QORCryptXML/src/xml/SignerDSig.h"
#include "QORCryptXML/src/xml/VerifierXml.h"
#include "tests/QORCryptXML/signer_support.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Tools.h"

using namespace QORCryptXmlLib;
using signertest::ErrorCode;

namespace {

// The signed part uses a prefix declared on the root, so its canonical form has to bring in that
// inherited namespace. The accented letters and the nested element also test encoding and mixed
// content.
constexpr const char* kDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<doc xmlns:p=\"urn:p\"><p:part Id=\"data\">Příliš <b>žluťoučký</b> kůň</p:part><other/></doc>";

struct Placement {
  const char* name;
  int type;
  const char* uri;
  bool enveloped;        // the reference needs the enveloped-signature transform
  // Without a DTD xmlsec1 doesn't know which attribute is an Id, so it must be told the element
  // name, with its namespace where there is one.
  const char* idAttr;    // xmlsec1's --id-attr for the signed element
  const char* rootName;  // root element name after signing
  int include;           // certificates put into KeyInfo
};

// With an empty URI the enveloping signer moves the content into an Object, which is why xmlsec1
// looks for the Id there. The root placement refers to KeyInfo instead of any document content.
const Placement kPlacements[] = {
    {"detached", kSignatureDetached, "#data", false, "--id-attr:Id urn:p:part", "doc", 1},
    {"enveloping", kSignatureEnveloping, "", false, "--id-attr:Id Object", "Signature", 1},
    {"enveloped", kSignatureEnveloped, "#data", true, "--id-attr:Id urn:p:part", "doc", 2},
    {"root", kSignatureAsRoot, "#KeyInfoId", false, "--id-attr:Id KeyInfo", "Signature", 3},
};

class SignerDSigTest : public ::testing::Test {
 protected:
  void SetUp() override { signertest::StartEngineWithSchemas(); }

  // Sets what every certificate-based test shares and leaves placement and references to the
  // caller. It also resets the certificate option to 1, so another value must be set after this
  // call. The signer receives addresses of fixture members, which outlive it.
  void Configure(SignerDSig& signer) {
    cades_.SetIncludeCertificates(1);
    signer.m_signatureLevel = cptxSignLevelDSig;
    signer.m_signerCades = &cades_;
    signer.m_verifierCades = &chain_.verifier;
  }

  QORCrypt2Lib::SignerCades cades_{signertest::WithKey("ee-rsa")};
  signertest::ChainPolicy chain_;
};

TEST_F(SignerDSigTest, PlacementsVerifyWithXmlsec1AndReadBack) {
  MRV_REQUIRE_TOOL("xmlsec1");
  for (const Placement& p : kPlacements) {
    SCOPED_TRACE(p.name);
    SignedXml document;
    document.LoadXml(CXmlString(kDocument));
    SignerDSig signer;
    Configure(signer);
    signer.m_signatureType = p.type;
    signer.m_signKeyInfo = false;
    cades_.SetIncludeCertificates(p.include);
    XmlReference reference;
    reference.SetUri(CXmlString(p.uri), false);
    // The enveloped transform must come before canonicalization: it removes the signature from the
    // selected nodes, which is no longer possible once they have been turned into bytes.
    if (p.enveloped) reference.AddTransform(kTransformEnveloped);
    reference.AddTransform(kTransformC14N);
    signer.m_references.push_back(reference);
    ASSERT_EQ(0, document.Sign(signer));
    // Signing empties the reference list, so a signer used again needs its references added anew.
    EXPECT_TRUE(signer.m_references.empty());
    EXPECT_STREQ(p.rootName, reinterpret_cast<const char*>(document.GetRootElement()->name));

    mrvtest::ScratchDir dir;
    const std::string text = signertest::Dump(document.GetDoc());
    std::ofstream(dir.Path("signed.xml")) << text;
    std::string output;
    EXPECT_TRUE(signertest::Xmlsec1Verifies(dir, "signed.xml", p.idAttr, &output)) << output << text;
    std::ofstream(dir.Path("changed.xml")) << signertest::Replace(text, "kůň", "kun");
    // In the root placement only KeyInfo is signed, so changed document text breaks no digest and
    // a refusal can't be expected.
    if (p.type != kSignatureAsRoot) {
      EXPECT_FALSE(signertest::Xmlsec1Verifies(dir, "changed.xml", p.idAttr)) << "content change";
    }

    // Reading the written text again shows that the signature survives serialisation and doesn't
    // depend on state left in the signer's tree.
    SignedXml reread;
    reread.LoadXml(CXmlString(text.c_str()));
    const auto& signatures = reread.GetSignatures();
    ASSERT_EQ(1u, signatures.size());
    auto* dsig = dynamic_cast<SignatureDSig*>(signatures[0].get());
    ASSERT_NE(nullptr, dsig);
    EXPECT_STREQ("SignatureId", dsig->GetId().GetChars());
    // The end entity's certificate, also when the chain stands beside it.
    EXPECT_TRUE(dsig->GetSigningCertificateFromKeyInfo() == signertest::Certificate("ee-rsa"));
    // Option 1 stores the signer's certificate alone, while 2 and 3 both lead to three
    // certificates with these test files.
    EXPECT_EQ(p.include == 1 ? 1u : 3u, dsig->GetKeyInfo().GetCertificates().size());
    VerifierXml verifier(&chain_.verifier);
    EXPECT_EQ(0, ErrorCode([&] { dsig->Verify(verifier); }));
    EXPECT_EQ(0x3, dsig->GetFlags());
    ASSERT_NE(nullptr, dsig->GetChain());
  }
}

TEST_F(SignerDSigTest, EnvelopingWithEmptyUriMovesTheContentIntoAnObject) {
  SignedXml document;
  // "Object" is taken: the next free Id is used.
  document.LoadXml(CXmlString("<doc><x Id=\"Object\">a</x><y>b</y></doc>"));
  SignerDSig signer;
  Configure(signer);
  signer.m_signatureType = kSignatureEnveloping;
  signer.m_signKeyInfo = false;
  XmlReference reference;
  // An empty URI would normally mean the whole document. In the enveloping placement the signer
  // rewrites it to the Id of the Object it creates.
  reference.SetUri(CXmlString(""), false);
  signer.m_references.push_back(reference);
  ASSERT_EQ(0, document.Sign(signer));
  const std::string text = signertest::Dump(document.GetDoc());
  // The children of doc move directly into the Object and the doc element itself is not carried
  // along. Reusing the Id "Object" would leave the new reference with two possible targets, so a
  // number is added.
  EXPECT_NE(std::string::npos, text.find("<Object Id=\"Object-2\"><x Id=\"Object\">a</x><y>b</y></Object>"))
      << text;
  EXPECT_NE(std::string::npos, text.find("URI=\"#Object-2\"")) << text;
}

// Each case starts from a signer set up for a detached signature and spoils one thing. The cases
// cover checks of the settings as well as failures that appear only when the signature's place or
// the referenced element is looked up.
TEST_F(SignerDSigTest, RefusalsBeforeAndDuringPlacement) {
  struct Case {
    const char* name;
    std::function<void(SignerDSig&)> setUp;
    const char* document;
    int code;
    // Null means that only the error code is compared.
    const wchar_t* message;
  };
  // The lambdas in the table hold references or addresses of these objects, so they must be
  // declared before it and outlive the loop.
  QORCrypt2Lib::SignerCades withoutKey(signertest::Certificate("ee-rsa"));
  QORCrypt2Lib::SignerCades withoutCertificate;
  QORCrypt2Lib::SignerCades pssKey(signertest::WithKey("ee-pss"));
  const Case cases[] = {
      {"level 0", [](SignerDSig& s) { s.m_signatureLevel = 0; }, kDocument, 102,
       L"m_signatureLevel == cptxSignLevelUnknown"},
      {"level 2", [](SignerDSig& s) { s.m_signatureLevel = 2; }, kDocument, 102,
       L"m_signatureLevel != cptxSignLevelDSig"},
      {"no verifier", [](SignerDSig& s) { s.m_verifierCades = nullptr; }, kDocument, 102,
       L"m_signerCades == NULL || m_verifierCades == NULL"},
      {"no key", [&](SignerDSig& s) { s.m_signerCades = &withoutKey; }, kDocument, 106, nullptr},
      {"RSA-PSS key", [&](SignerDSig& s) { s.m_signerCades = &pssKey; }, kDocument, 106,
       L"RSA-PSS keys cannot make XML signatures (no RSA-PSS signature method)."},
      {"no certificate", [&](SignerDSig& s) { s.m_signerCades = &withoutCertificate; }, kDocument, 105,
       nullptr},
      {"hmac without key", [](SignerDSig& s) { s.m_signatureMethod = 7; }, kDocument, 102,
       L"HMac key is not set, see method SetHMac()."},
      {"detached at the root", [](SignerDSig& s) { s.m_signatureType = kSignatureDetached; },
       "<doc Id=\"r\"/>", 260, nullptr},
      {"enveloped matching none",
       [](SignerDSig& s) {
         // The location must match exactly one element. The name "nothing" matches none in this
         // document.
         s.m_signatureType = kSignatureEnveloped;
         s.m_signatureLocation = CXmlString("nothing");
       },
       kDocument, 102, L"XPath expression specifying the location of the <ds:Signature/> matched 0 elements"},
      {"enveloped matching two",
       [](SignerDSig& s) {
         s.m_signatureType = kSignatureEnveloped;
         // Both children of doc match this path, the signed part and the element called other,
         // hence the 2 in the message.
         s.m_signatureLocation = CXmlString("/doc/*");
       },
       kDocument, 102, L"XPath expression specifying the location of the <ds:Signature/> matched 2 elements"},
      {"missing element",
       [](SignerDSig& s) {
         s.m_signatureType = kSignatureDetached;
         s.m_references.front().SetUri(CXmlString("#missing"), false);
       },
       kDocument, 308, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignedXml document;
    document.LoadXml(CXmlString(c.document));
    SignerDSig signer;
    Configure(signer);
    signer.m_signatureType = kSignatureDetached;
    XmlReference reference;
    // The one-element document has only the Id "r". Pointing its reference there makes the case
    // fail for its placement, because a detached signature can't stand beside the root, and not
    // for a missing element.
    reference.SetUri(
        CXmlString(std::string(c.document).find("Id=\"r\"") != std::string::npos ? "#r" : "#data"), false);
    signer.m_references.push_back(reference);
    // Runs last so that a case can override any of the defaults above, including the reference
    // just added.
    c.setUp(signer);
    std::wstring message;
    EXPECT_EQ(c.code, ErrorCode([&] { document.Sign(signer); }, &message));
    if (c.message != nullptr) {
      EXPECT_EQ(c.message, message);
    }
  }
}

// A shared key replaces the certificate here, so the common setup is left out and neither a signer
// nor a verifier object is given. The general refusal of missing ones must therefore not apply to
// HMAC methods.
TEST_F(SignerDSigTest, HmacSignatureVerifiesWithXmlsec1) {
  MRV_REQUIRE_TOOL("xmlsec1");
  const std::string secret = "a shared secret of the test";
  // The signer is given a raw pointer, so this owner has to stay alive until Sign has returned.
  XmlSecBufferPtr key(xmlSecBufferCreate(0));
  xmlSecBufferSetData(key.get(), reinterpret_cast<const xmlSecByte*>(secret.data()), secret.size());
  SignedXml document;
  document.LoadXml(CXmlString(kDocument));
  SignerDSig signer;
  signer.m_signatureLevel = cptxSignLevelDSig;
  signer.m_signatureMethod = 7;  // hmac-sha256: no certificate needed
  signer.m_signatureType = kSignatureDetached;
  signer.m_keyInfoContent = 0;
  signer.m_signKeyInfo = false;
  signer.SetHMac(key.get());
  XmlReference reference;
  reference.SetUri(CXmlString("#data"), false);
  signer.m_references.push_back(reference);
  ASSERT_EQ(0, document.Sign(signer));
  mrvtest::ScratchDir dir;
  std::ofstream(dir.Path("signed.xml")) << signertest::Dump(document.GetDoc());
  // The file must hold exactly the bytes of the secret. A line break at the end would become part
  // of the key and verification would fail.
  std::ofstream(dir.Path("key.bin")) << secret;
  int status = -1;
  const std::string output = mrvtest::RunCommand("cd " + dir.Path() +
                                                     " && xmlsec1 --verify --hmackey key.bin --id-attr:Id "
                                                     "urn:p:part signed.xml 2>&1",
                                                 &status);
  EXPECT_EQ(0, status) << output;
}

}  // namespace
