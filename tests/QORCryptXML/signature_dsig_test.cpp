// The XML-DSig signature element: reading, the signer certificate among the KeyInfo
// certificates, and verification (engine verdict, certificate at the verification time
// or at the signature value's proven time).

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/x509/ValidationDataStore.h"
#include "QORCrypt2/src/x509/X509Chain.h"
#include "QORCryptXML/src/xml/SignatureDSig.h"
#include "QORCryptXML/src/xml/SignedXml.h"
#include "QORCryptXML/src/xml/SignerDSig.h"
#include "QORCryptXML/src/xml/VerifierXml.h"
#include "QORCryptXML/src/xml/XmlEncoding.h"
#include "tests/QORCryptXML/signer_support.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Tools.h"
#include "xmlsecext/mrv_signatures.h"

using namespace QORCryptXmlLib;
using signertest::ErrorCode;
using signertest::Replace;

namespace {

// The references in these tests point to the Id "data", so changing the word "Obsah" breaks the
// reference digest.
constexpr const char* kDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><doc><data Id=\"data\">Obsah k podpisu</data></doc>";

// The empty DigestValue, SignatureValue and X509Certificate elements are filled in by xmlsec1 when
// it signs. The reference has no transforms, so the data element is digested in its default
// canonical form.
const char* kTemplate =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><doc><data Id=\"data\">Obsah k podpisu</data>"
    "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
    "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
    "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
    "<Reference URI=\"#data\"><DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
    "<DigestValue/></Reference></SignedInfo><SignatureValue/>"
    "<KeyInfo><X509Data><X509Certificate/></X509Data></KeyInfo></Signature></doc>";

// Shared steps for the tests: SignedBy makes a signed text and VerifyText parses it again from
// scratch, so verification works on the serialised form and not on the signer's own tree. Both use
// chain_, which a test can also adjust before it verifies.
class SignatureDSigTest : public ::testing::Test {
 protected:
  void SetUp() override { signertest::StartEngineWithSchemas(); }

  // A detached signature of our signer over the data element, with the signer's key.
  std::string SignedBy(const std::string& name, int include = 1) {
    SignedXml document;
    document.LoadXml(CXmlString(kDocument));
    QORCrypt2Lib::SignerCades cades(signertest::WithKey(name));
    cades.SetIncludeCertificates(include);
    SignerDSig signer;
    signer.m_signatureLevel = cptxSignLevelDSig;
    signer.m_signatureType = kSignatureDetached;
    // The signer keeps plain pointers, so cades and chain_ must both live until Sign returns.
    signer.m_signerCades = &cades;
    signer.m_verifierCades = &chain_.verifier;
    XmlReference reference;
    reference.SetUri(CXmlString("#data"), false);
    signer.m_references.push_back(reference);
    document.Sign(signer);
    return signertest::Dump(document.GetDoc());
  }

  // The first signature of the text, verified; the code of the outcome.
  int VerifyText(const std::string& text, VerifierXml& verifier, int* flags = nullptr) {
    SignedXml document;
    document.LoadXml(CXmlString(text.c_str()));
    SignatureDSig* signature = nullptr;
    // An error raised while the signatures are read ends the helper here, and the caller's flags
    // then keep their former value.
    int code =
        ErrorCode([&] { signature = dynamic_cast<SignatureDSig*>(document.GetSignatures().at(0).get()); });
    if (code != 0) return code;
    code = ErrorCode([&] { signature->Verify(verifier); });
    // The flags are read after a failed verification too, because they tell which step completed:
    // 0x1 stands for the signature itself and 0x2 for the certificate. A good result has both,
    // 0x3.
    if (flags != nullptr) *flags = signature->GetFlags();
    return code;
  }

  signertest::ChainPolicy chain_;
};

// The signature comes from another implementation, so a mistake shared by this library's signer
// and verifier can't hide here.
TEST_F(SignatureDSigTest, Xmlsec1SignatureVerifiesAndChangesAreFound) {
  MRV_REQUIRE_TOOL("xmlsec1");
  mrvtest::ScratchDir dir;
  std::ofstream(dir.Path("template.xml")) << kTemplate;
  int status = -1;
  // The folder change lets the short file names resolve, and 2>&1 puts xmlsec1's error text into
  // the output shown on failure. The certificates listed after the key are the ones xmlsec1 can
  // write into KeyInfo.
  const std::string output = mrvtest::RunCommand(
      "cd " + dir.Path() + " && xmlsec1 --sign --id-attr:Id data --privkey-pem " +
          mrvtest::FixturePath("ee-rsa.key") + "," + mrvtest::FixturePath("ee-rsa.pem") + "," +
          mrvtest::FixturePath("int.pem") + " --output signed.xml template.xml 2>&1",
      &status);
  ASSERT_EQ(0, status) << output;
  const std::string signedText = mrvtest::ReadText(dir.Path("signed.xml"));

  VerifierXml verifier(&chain_.verifier);
  int flags = 0;
  EXPECT_EQ(0, VerifyText(signedText, verifier, &flags));
  EXPECT_EQ(0x3, flags);

  // A changed content byte: the reference digest; a changed signature value: the value.
  EXPECT_EQ(321, VerifyText(Replace(signedText, "Obsah", "Obsaz"), verifier));
  // The tag is 16 characters long, so adding 20 lands on the fifth character after it, well inside
  // the Base64 text.
  const std::size_t at = signedText.find("<SignatureValue>") + 20;
  std::string changedValue = signedText;
  // Writing A, or B where A already stands, always changes the value and keeps it valid Base64.
  // The failure then comes from the signature check and not from decoding.
  changedValue[at] = changedValue[at] == 'A' ? 'B' : 'A';
  EXPECT_EQ(312, VerifyText(changedValue, verifier, &flags));
  EXPECT_EQ(0x2, flags) << "the certificate step still completes";

  // Skipping certificates: both bits, no chain.
  VerifierXml skipping(&chain_.verifier);
  skipping.m_bSkipCertificateVerification = true;
  SignedXml document;
  document.LoadXml(CXmlString(signedText.c_str()));
  auto* signature = dynamic_cast<SignatureDSig*>(document.GetSignatures().at(0).get());
  ASSERT_NE(nullptr, signature);
  // The end entity's certificate although the intermediate's stands beside it.
  EXPECT_TRUE(signature->GetSigningCertificateFromKeyInfo() == signertest::Certificate("ee-rsa"));
  EXPECT_EQ(0, ErrorCode([&] { signature->Verify(skipping); }));
  EXPECT_EQ(0x3, signature->GetFlags());
  // No chain object exists after skipping, so callers must test this pointer even when
  // verification succeeded and both flags are set.
  EXPECT_EQ(nullptr, signature->GetChain());
}

TEST_F(SignatureDSigTest, CertificateVerdicts) {
  struct Case {
    const char* name;
    const char* signer;
    int verifyOption;
    const char* crl;
    int code;
  } cases[] = {
      {"whole chain", "ee-rsa", 2, "", 0},
      {"issuer found in the extra store", "ee-rsa", 1, "", 0},
      {"option 0 as 1", "ee-rsa", 0, "", 0},
      {"expired", "ee-expired", 2, "", 118},
      {"revoked", "ee-revoked", 2, "int-crl.pem", 149},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case verifies under its own policy and revocation list, while SignedBy still signs with
    // the fixture's chain_. That is how an expired or revoked certificate can produce a signature
    // here and be refused only at verification.
    signertest::ChainPolicy chain(c.verifyOption, c.crl);
    VerifierXml verifier(&chain.verifier);
    int flags = 0;
    EXPECT_EQ(c.code, VerifyText(SignedBy(c.signer), verifier, &flags));
    // In the failing cases the signature value is still correct, so 0x1 stays set and only the
    // certificate bit 0x2 is missing.
    EXPECT_EQ(c.code == 0 ? 0x3 : 0x1, flags);
  }
  // A verifier certificate that is not in KeyInfo: its key does not verify, the
  // signature value failure wins over the certificate's 139.
  QORCrypt2Lib::VerifierCades other = chain_.verifier;
  other.AddSignerCertificate(signertest::Certificate("ee-qc"));
  VerifierXml verifier(&other);
  EXPECT_EQ(312, VerifyText(SignedBy("ee-rsa"), verifier));
  // Without a chain policy no certificate is verified.
  QORCrypt2Lib::VerifierCades noPolicy;
  VerifierXml plain(&noPolicy);
  // The same signer gave 118 in the table above. The result 0 therefore shows that the policy, and
  // not the signature, decides about expiry.
  EXPECT_EQ(0, VerifyText(SignedBy("ee-expired"), plain));
}

// One parsed signature is verified several times while the proven time changes. The steps depend
// on each other through the verifier's time and the store, so their order matters.
TEST_F(SignatureDSigTest, ProofOfExistenceDecidesTheCertificateTime) {
  const std::string text = SignedBy("ee-expired");
  SignedXml document;
  document.LoadXml(CXmlString(text.c_str()));
  auto* signature = dynamic_cast<SignatureDSig*>(document.GetSignatures().at(0).get());
  ASSERT_NE(nullptr, signature);
  const QORCrypt2Lib::X509Certificate expired = signertest::Certificate("ee-expired");
  // The verifier gets the address of chain_.verifier, so the SetVerifyTime calls below reach it
  // without building a new one.
  VerifierXml verifier(&chain_.verifier);
  // The signature value proven to exist while the certificate was valid: accepted.
  chain_.verifier.SetVerifyTime(expired.GetNotBefore() + 60);
  QORCrypt2Lib::ValidationDataStore store;
  EXPECT_EQ(0, ErrorCode([&] { signature->VerifyWithValidationData(verifier, &store); }));
  EXPECT_EQ(expired.GetNotBefore() + 60, signature->GetVerificationTime());
  // Only the signature bit is expected on this route, even though the call succeeded. A caller
  // must not demand 0x3 here as after a plain Verify.
  EXPECT_EQ(0x1, signature->GetFlags());
  // An earlier proof in the caller's store wins over the verifier's time.
  qorstd::QORByteArray value = signature->GetSignatureValueBytes();
  // The proof is filed under the raw bytes of the signature value. Its time, 30 seconds after the
  // start of validity, differs from the 60 used before, so the next check can tell which source
  // was taken.
  store.AddDataPOE(std::vector<unsigned char>(value.begin(), value.end()), expired.GetNotBefore() + 30);
  // Zero takes the fixed time away, so the certificate's time must now come from the store or,
  // failing that, from the present.
  chain_.verifier.SetVerifyTime(0);
  EXPECT_EQ(0, ErrorCode([&] { signature->VerifyWithValidationData(verifier, &store); }));
  EXPECT_EQ(expired.GetNotBefore() + 30, signature->GetVerificationTime());
  // Proven only now: expired.
  QORCrypt2Lib::ValidationDataStore empty;
  // A separate store is needed, because the first one holds a proof for this very signature value
  // and would make the expired certificate pass again.
  EXPECT_EQ(118, ErrorCode([&] { signature->VerifyWithValidationData(verifier, &empty); }));
  // A missing store and a verifier without its settings object are both argument errors, 102, and
  // not verification results.
  EXPECT_EQ(102, ErrorCode([&] { signature->VerifyWithValidationData(verifier, nullptr); }));
  VerifierXml noCades;
  EXPECT_EQ(102, ErrorCode([&] { signature->Verify(noCades); }));
}

// The signer refuses RSA-PSS keys, so the test builds such a signature itself: it swaps the
// algorithm names in a finished signature, which makes the old value wrong, and then replaces that
// value. The data element is never touched, so its digest stays correct.
TEST_F(SignatureDSigTest, RsaPssSignatureVerifies) {
  MRV_REQUIRE_TOOL("openssl");
  MRV_REQUIRE_TOOL("xmllint");
  // Our signature with the PSS method put in, its SignedInfo signed again by openssl.
  std::string text = Replace(SignedBy("ee-rsa"), "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256",
                             MRV_XMLSEC_HREF_RSA_PSS_SHA256);
  // The document must name the same canonical form that xmllint produces below, or the signed
  // bytes would differ. The search text runs on into the SignatureMethod tag so that only the
  // canonicalization method of SignedInfo can match.
  text = Replace(text, "http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>\n<SignatureMethod",
                 "http://www.w3.org/2001/10/xml-exc-c14n#\"/>\n<SignatureMethod");
  const std::size_t from = text.find("<SignedInfo>");
  // The end tag is 13 characters long, so this index points just past it.
  const std::size_t to = text.find("</SignedInfo>") + 13;
  mrvtest::ScratchDir dir;
  // The bare start tag, 12 characters, is cut off and replaced by one that declares the namespace.
  // Inside the document SignedInfo inherits it from Signature, but alone in a file it would lose
  // it and canonicalize to other bytes.
  std::ofstream(dir.Path("signedinfo.xml"))
      << "<SignedInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\">" + text.substr(from + 12, to - from - 12);
  int status = -1;
  // The salt length of 32 equals the size of a SHA-256 digest. The Base64 output is kept on one
  // line so that it can be put straight into the element.
  const std::string value =
      mrvtest::RunCommand("xmllint --exc-c14n " + dir.Path("signedinfo.xml") +
                              " | openssl dgst -sha256 -sign " + mrvtest::FixturePath("ee-rsa.key") +
                              " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 | base64 -w0",
                          &status);
  ASSERT_EQ(0, status) << value;
  // The search goes on to the next closing bracket because the start tag may carry attributes such
  // as an Id.
  const std::size_t valueFrom = text.find(">", text.find("<SignatureValue")) + 1;
  const std::size_t valueTo = text.find("</SignatureValue>");
  text.replace(valueFrom, valueTo - valueFrom, value);
  VerifierXml verifier(&chain_.verifier);
  int flags = 0;
  EXPECT_EQ(0, VerifyText(text, verifier, &flags));
  EXPECT_EQ(0x3, flags);
}

// A reference by Id says nothing certain when two elements carry that Id, since the verified
// element need not be the one the reader uses. Such documents must fail with 317 although the
// signed element is unchanged.
TEST_F(SignatureDSigTest, ReferencedIdsMustBeUnique) {
  const std::string text = SignedBy("ee-rsa");
  VerifierXml verifier(&chain_.verifier);
  EXPECT_EQ(0, VerifyText(text, verifier));
  // A second element with the referenced Id, before or after the signed one.
  EXPECT_EQ(317, VerifyText(Replace(text, "<doc>", "<doc><data Id=\"data\">Jiný obsah</data>"), verifier));
  // The lower-case attribute id counts as well, even on an unrelated element that follows the
  // signature.
  EXPECT_EQ(317, VerifyText(Replace(text, "</doc>", "<x id=\"data\"/></doc>"), verifier));
  // A DTD that declares another attribute as the ID of the same value.
  const std::string dtd =
      Replace(text, "<doc>", "<!DOCTYPE doc [<!ATTLIST other key ID #IMPLIED>]><doc><other key=\"data\"/>");
  // Cutting the text at the DOCTYPE drops the XML declaration. The parser then assumes UTF-8,
  // which fits this content.
  EXPECT_EQ(317, VerifyText(dtd.substr(dtd.find("<!DOCTYPE")), verifier));
}

// Tests which structures the constructor accepts, without verifying anything. AAAA is enough for
// the digest and signature value because it is well-formed Base64.
TEST_F(SignatureDSigTest, ParsingRules) {
  const std::string head = "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">";
  const std::string signedInfo =
      "<SignedInfo><CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
      "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
      "<Reference URI=\"#o\"><DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
      "<DigestValue>AAAA</DigestValue></Reference></SignedInfo><SignatureValue>AAAA</SignatureValue>";
  const std::string manifest =
      "<Manifest><Reference URI=\"#m\"><DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
      "<DigestValue>AAAA</DigestValue></Reference></Manifest>";
  struct Case {
    const char* name;
    std::string xml;
    int code;
    // Number of manifests expected after reading. An Object that begins with SignatureProperties
    // gives 0, even when a Manifest follows them.
    std::size_t manifests;
  } cases[] = {
      {"SignedInfo and SignatureValue only", head + signedInfo + "</Signature>", 0, 0},
      {"Object without KeyInfo, with a manifest",
       head + signedInfo + "<Object>" + manifest + "</Object></Signature>", 0, 1},
      {"two manifests in one Object",
       head + signedInfo + "<Object>" + manifest + Replace(manifest, "<Manifest>", "<Manifest Id=\"own\">") +
           "</Object></Signature>",
       0, 2},
      {"properties before a manifest",
       head + signedInfo +
           "<Object><SignatureProperties><SignatureProperty Target=\"#x\"><p:a "
           "xmlns:p=\"urn:p\"/></SignatureProperty>"
           "</SignatureProperties>" +
           manifest + "</Object></Signature>",
       0, 0},
      {"no SignatureValue",
       Replace(head + signedInfo + "</Signature>", "<SignatureValue>AAAA</SignatureValue>", ""), 273, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto document = signertest::Parse(c.xml);
    ASSERT_TRUE(document);
    std::unique_ptr<SignatureDSig> signature;
    EXPECT_EQ(c.code, ErrorCode([&] {
                signature = std::make_unique<SignatureDSig>(xmlDocGetRootElement(document.get()));
              }));
    // The pointer stays null only when the constructor threw, which is the case expecting 273, so
    // there is nothing further to look at.
    if (!signature) continue;
    ASSERT_EQ(c.manifests, signature->GetManifests().size());
    if (c.manifests > 0) {
      // This Manifest has no Id attribute in the XML but still reports one, while the second
      // manifest below keeps the Id it was given.
      EXPECT_STREQ("Manifest-m", signature->GetManifests()[0].GetId().GetChars());
    }
    if (c.manifests > 1) {
      EXPECT_STREQ("own", signature->GetManifests()[1].GetId().GetChars());
    }
    // None of these signatures has a KeyInfo. That is accepted while reading and becomes error 139
    // only when the signer's certificate is asked for.
    EXPECT_EQ(139, ErrorCode([&] { signature->GetSigningCertificateFromKeyInfo(); }));
  }
  EXPECT_EQ(314, ErrorCode([] { SignatureDSig signature(nullptr); }));
}

TEST_F(SignatureDSigTest, SignerCertificateChoiceAmongKeyInfoCertificates) {
  // Builds a signature whose KeyInfo holds the named certificates in the given order. The order
  // matters, because the cases below test which of them is chosen.
  auto keyInfo = [](const std::vector<std::string>& names) {
    std::string certificates;
    for (const std::string& name : names) {
      qorstd::QORByteArray der = signertest::Certificate(name).Export();
      std::string text;
      XmlBase64Encode(der, text, 0);
      certificates += "<X509Certificate>" + text + "</X509Certificate>";
    }
    return "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
           "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
           "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
           "<Reference URI=\"\"><DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
           "<DigestValue>AAAA</DigestValue></Reference></SignedInfo><SignatureValue>AAAA</SignatureValue>"
           "<KeyInfo><X509Data>" +
           certificates + "</X509Data></KeyInfo></Signature>";
  };
  // The expected results fit one rule: the first certificate that did not issue another one in the
  // list. With root, int and ee-rsa the first two are issuers, leaving ee-rsa. Of two end entities
  // the first wins, and a lone root is its own answer. Two copies of root each count as the
  // other's issuer, so none is left and the result is 139.
  struct Case {
    std::vector<std::string> names;
    const char* expected;  // null: 139
  } cases[] = {
      {{"int", "ee-rsa"}, "ee-rsa"},  {{"root", "int", "ee-rsa"}, "ee-rsa"},
      {{"ee-ec", "ee-rsa"}, "ee-ec"}, {{"root"}, "root"},
      {{"root", "root"}, nullptr},    {{"root", "int"}, "int"},
  };
  for (const Case& c : cases) {
    auto document = signertest::Parse(keyInfo(c.names));
    SignatureDSig signature(xmlDocGetRootElement(document.get()));
    if (c.expected == nullptr) {
      EXPECT_EQ(139, ErrorCode([&] { signature.GetSigningCertificateFromKeyInfo(); }));
      continue;
    }
    EXPECT_TRUE(signature.GetSigningCertificateFromKeyInfo() == signertest::Certificate(c.expected))
        << c.expected;
    // Cached: the same object again.
    EXPECT_EQ(&signature.GetSigningCertificateFromKeyInfo(), &signature.GetSigningCertificateFromKeyInfo());
  }
  // More certificates than are compared pairwise: refused.
  std::vector<std::string> many(kMaxKeyInfoCertificates + 1, "ee-rsa");
  // One certificate more than the limit. They are all the same end entity, and the expected code
  // 200 differs from the 139 for no match, so the failure is clearly due to the count.
  auto document = signertest::Parse(keyInfo(many));
  // Reading the signature still succeeds with too many certificates; the limit applies when the
  // signer is looked up.
  SignatureDSig signature(xmlDocGetRootElement(document.get()));
  EXPECT_EQ(200, ErrorCode([&] { signature.GetSigningCertificateFromKeyInfo(); }));
}

}  // namespace
