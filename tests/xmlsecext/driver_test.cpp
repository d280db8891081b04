// The signature driver: caller bytes, staged results, split checks, signature as digest,
// end certificates and the RSA-PSS transform, judged by xmlsec1, xmllint and openssl.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>
#include <xmlsec/base64.h>
#include <xmlsec/openssl/app.h>
#include <xmlsec/openssl/crypto.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmltree.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "QORCryptXML/src/xml/XmlLibrary.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Sanitizer.h"
#include "tests/support/Valgrind.h"
#include "tests/xmlsecext/engine_support.h"
#include "xmlsecext/mrv_signatures.h"
#include "xmlsecext/mrv_templates.h"
#include "xmlsecext/mrv_xmldsig.h"

namespace {

using QORCryptXmlLib::XmlDocPtr;
using QORCryptXmlLib::XmlSecDSigCtxPtr;
using QORCryptXmlLib::XmlSecKeysMngrPtr;

// Nodes are looked up by local name together with this URI, so the helpers work for the ds prefix
// of the builders as well as for the default namespace in the xmlsec1 templates.
constexpr const char* kDs = "http://www.w3.org/2000/09/xmldsig#";
// Has a letter outside ASCII and a newline at the end. Both must reach the digest unchanged, so
// any conversion or trimming of the caller's bytes would show.
const std::string kContent = "Ahoj světe: the caller's bytes\n";

// Caller bytes for one URI, owned for the context's use.
class ExternalData {
 public:
  // The URI and the bytes are copied into memory of the record, as the destructor releases the
  // record as a whole. The arguments need not outlive the constructor.
  ExternalData(const char* uri, const std::string& bytes) {
    record_ = mrvXmlSecSignExternalReferenceDataCreate();
    record_->uri = xmlStrdup(BAD_CAST uri);
    record_->data = xmlSecBufferCreate(0);
    xmlSecBufferSetData(record_->data, reinterpret_cast<const xmlSecByte*>(bytes.data()),
                        static_cast<xmlSecSize>(bytes.size()));
    array_[0] = record_;
  }
  ~ExternalData() { mrvXmlSecSignExternalReferenceDataDestroy(record_); }
  // The flag tells the driver to read userData as this array. The context only borrows it, so the
  // object must live until the signing or verifying call is over.
  void Attach(xmlSecDSigCtx* ctx) {
    ctx->flags |= MRV_XMLSEC_DSIG_FLAGS_EXTERNAL_REFERENCE_DATA;
    ctx->userData = array_;
  }

 private:
  mrvXmlSecSignExternalReferenceData* record_;
  // The second slot stays null and ends the list, so the driver needs no separate count.
  mrvXmlSecSignExternalReferenceData* array_[2] = {nullptr, nullptr};
};

// In a detached template the Signature is the root itself, while in the xmlsec1 envelopes it lies
// further down. The root is tried first, then the tree below it.
xmlNodePtr SignatureOf(xmlDocPtr document) {
  xmlNodePtr root = xmlDocGetRootElement(document);
  if (xmlSecCheckNodeName(root, BAD_CAST "Signature", BAD_CAST kDs)) return root;
  return xmlSecFindNode(root, BAD_CAST "Signature", BAD_CAST kDs);
}

// A detached template over "document.txt" made with the builders.
XmlDocPtr DetachedTemplate(xmlSecTransformId signMethod = xmlSecOpenSSLTransformRsaSha256Id) {
  XmlDocPtr document(xmlNewDoc(BAD_CAST "1.0"));
  xmlNodePtr signature =
      mrvXmlSecTmplSignatureCreateNsPref(document.get(), xmlSecTransformExclC14NId, signMethod,
                                         BAD_CAST "Sig", BAD_CAST "ds", BAD_CAST "SigValue");
  // From here on the tree belongs to the document, and the pointers to its nodes stay valid only
  // as long as the document does.
  xmlDocSetRootElement(document.get(), signature);
  // The URI is the link to the caller's bytes: the same text is given to ExternalData, and the
  // driver matches the two.
  xmlSecTmplSignatureAddReference(signature, xmlSecOpenSSLTransformSha256Id, BAD_CAST "r1",
                                  BAD_CAST "document.txt", nullptr);
  xmlNodePtr keyInfo = xmlSecTmplSignatureEnsureKeyInfo(signature, nullptr);
  // Adds an empty certificate element as a placeholder. Signing fills it from the key, and
  // verification against the test root needs that certificate.
  xmlSecTmplX509DataAddCertificate(xmlSecTmplKeyInfoAddX509Data(keyInfo));
  return document;
}

// Gives two answers. The return value tells whether the check could be carried out, and status
// tells its verdict. A wrong signature thus gives 0 with Invalid, while a document that cannot be
// processed gives a negative number.
int Verify(xmlDocPtr document, xmlSecKeysMngrPtr keys, xmlSecDSigStatus* status,
           void (*configure)(xmlSecDSigCtx*) = nullptr, ExternalData* data = nullptr) {
  XmlSecDSigCtxPtr ctx(xmlSecDSigCtxCreate(keys));
  if (data != nullptr) data->Attach(ctx.get());
  // Runs after the caller bytes are attached and before the call, so it can still adjust the
  // context. It is a plain function pointer, so the lambdas passed in cannot capture.
  if (configure != nullptr) configure(ctx.get());
  QORCryptXmlLib::EngineCallScope scope;
  int result = mrvXmlSecDSigCtxVerify(ctx.get(), SignatureOf(document));
  *status = ctx->status;
  // The array belongs to the ExternalData object, so the context must not hold it any longer when
  // it is destroyed at the end of the function.
  ctx->userData = nullptr;
  return result;
}

// The text is returned even when signing failed, so callers have to check *result before they use
// it. The key manager is taken by value and is gone when the function returns.
std::string SignDetached(XmlSecKeysMngrPtr keys, int* result) {
  XmlDocPtr document = DetachedTemplate();
  // Declared before the context and so destroyed after it, which keeps the borrowed bytes alive
  // for as long as the context exists.
  ExternalData data("document.txt", kContent);
  XmlSecDSigCtxPtr ctx(xmlSecDSigCtxCreate(keys.get()));
  data.Attach(ctx.get());
  *result = mrvXmlSecDSigCtxSign(ctx.get(), SignatureOf(document.get()));
  ctx->userData = nullptr;
  return enginetest::Dump(document.get());
}

// An independent value for DigestValue, made directly with OpenSSL. The 0 columns ask for Base64
// without line breaks, so the text can be compared as it is.
std::string Sha256Base64(const std::string& bytes) {
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  xmlChar* text = xmlSecBase64Encode(digest, size, 0);
  std::string encoded(reinterpret_cast<char*>(text));
  xmlFree(text);
  return encoded;
}

// Cuts out what lies between the first from and the next to after it. In \"<a>x</a>\" with \"<a>\"
// and \"</a>\" the start moves from 0 to 3, the end is found at 4, and \"x\" is returned. A marker
// that is not found gives an empty string, the same as empty content.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  std::size_t start = text.find(from);
  if (start == std::string::npos) return "";
  start += from.size();
  std::size_t end = text.find(to, start);
  return end == std::string::npos ? "" : text.substr(start, end - start);
}

class Driver : public ::testing::Test {
 protected:
  // Runs before each test of one process, so StartEngine has to cope with an engine that is
  // already running.
  void SetUp() override { enginetest::StartEngine(); }
};

// The bytes reach the digest from memory here, while xmlsec1 later reads the same bytes from a
// file. Agreement between the two shows that the driver digests exactly what the caller gave it.
TEST_F(Driver, DetachedSignatureOverCallerBytesPassesXmlsec1) {
  int result = -1;
  std::string signedXml = SignDetached(enginetest::SigningKeys(), &result);
  ASSERT_EQ(0, result);
  // The reference has no transforms, so its digest must be the plain SHA-256 of the content.
  EXPECT_EQ(Sha256Base64(kContent), Between(signedXml, "<ds:DigestValue>", "</ds:DigestValue>"));
  EXPECT_NE(std::string::npos, signedXml.find("<ds:SignatureValue Id=\"SigValue\">"));
  EXPECT_NE(std::string::npos, signedXml.find("<ds:X509Certificate>"));

  // Our own verification over the same bytes, trusting the test root.
  XmlDocPtr reparsed = enginetest::Parse(signedXml);
  ASSERT_TRUE(reparsed);
  ExternalData data("document.txt", kContent);
  xmlSecDSigStatus status;
  XmlSecKeysMngrPtr trusting = enginetest::TrustingKeys();
  EXPECT_EQ(0, Verify(reparsed.get(), trusting.get(), &status, nullptr, &data));
  EXPECT_EQ(xmlSecDSigStatusSucceeded, status);
  // One more character at the end. The call still returns 0, since the check itself ran, and only
  // the status turns to Invalid.
  ExternalData other("document.txt", kContent + "!");
  EXPECT_EQ(0, Verify(reparsed.get(), trusting.get(), &status, nullptr, &other));
  EXPECT_EQ(xmlSecDSigStatusInvalid, status);

  // Asked for only now, so that the library's own checks above do not depend on the tool.
  MRV_REQUIRE_TOOL("xmlsec1");
  enginetest::ScratchDir dir;
  // The reference names a relative file, which xmlsec1 looks for in its working directory. That is
  // why the command begins with cd.
  dir.Write("document.txt", kContent);
  dir.Write("signed.xml", signedXml);
  // Written after two verifications on this tree, so xmlsec1 also confirms that verifying did not
  // change the document in a way that breaks the signature.
  dir.Write("reparsed.xml", enginetest::Dump(reparsed.get()));
  for (const char* file : {"signed.xml", "reparsed.xml"}) {
    int status = -1;
    std::string output =
        enginetest::Run("cd " + dir.Path() + " && xmlsec1 --verify --store-references --trusted-pem " +
                            mrvtest::FixturePath("root.pem") + " --untrusted-pem " +
                            mrvtest::FixturePath("int.pem") + " " + file,
                        &status);
    EXPECT_EQ(0, status) << output;
    EXPECT_NE(std::string::npos, output.find("OK")) << output;
    // The printed data before digesting must contain the content, which rules out that some other
    // bytes were checked.
    EXPECT_NE(std::string::npos, output.find(kContent)) << output;
  }
}

TEST_F(Driver, ExternalReferenceWithoutCallerBytesFails) {
  XmlDocPtr document = DetachedTemplate();
  XmlSecKeysMngrPtr keys = enginetest::SigningKeys();
  XmlSecDSigCtxPtr ctx(xmlSecDSigCtxCreate(keys.get()));
  // Bytes are attached, but for a URI the template does not use. Signing must then stop with -1
  // and not produce a signature over something else.
  ExternalData wrongUri("other.txt", kContent);
  wrongUri.Attach(ctx.get());
  QORCryptXmlLib::EngineCallScope scope;
  EXPECT_EQ(-1, mrvXmlSecDSigCtxSign(ctx.get(), SignatureOf(document.get())));
  ctx->userData = nullptr;
}

// Templates signed by xmlsec1 itself, verified by the driver.
TEST_F(Driver, Xmlsec1SignaturesVerify) {
  MRV_REQUIRE_TOOL("xmlsec1");
  // head stops before the Reference and tail begins inside it, with the DigestMethod. Each case
  // supplies the piece in between: the opening tag with its URI, and the transforms.
  const std::string head =
      "<Envelope xmlns:f='http://www.w3.org/2002/06/xmldsig-filter2'><Data "
      "Id='data'>hello</Data><Skip>x</Skip>"
      "<Signature xmlns='http://www.w3.org/2000/09/xmldsig#'><SignedInfo>"
      "<CanonicalizationMethod Algorithm='http://www.w3.org/2001/10/xml-exc-c14n#'/>"
      "<SignatureMethod Algorithm='http://www.w3.org/2001/04/xmldsig-more#rsa-sha256'/>";
  const std::string tail =
      "<DigestMethod "
      "Algorithm='http://www.w3.org/2001/04/xmlenc#sha256'/><DigestValue/></Reference></SignedInfo>"
      "<SignatureValue/><KeyInfo><X509Data><X509Certificate/></X509Data></KeyInfo></Signature></Envelope>";
  struct Case {
    const char* name;
    std::string reference;
  } cases[] = {
      {"enveloped",
       "<Reference URI=''><Transforms><Transform "
       "Algorithm='http://www.w3.org/2000/09/xmldsig#enveloped-signature'/>"
       "</Transforms>"},
      {"xpath2",
       "<Reference URI=''><Transforms><Transform Algorithm='http://www.w3.org/2002/06/xmldsig-filter2'>"
       "<f:XPath Filter='subtract'>/Envelope/Skip | "
       "//*[local-name()='Signature']</f:XPath></Transform></Transforms>"},
      {"exc-c14n",
       "<Reference URI='#data'><Transforms><Transform Algorithm='http://www.w3.org/2001/10/xml-exc-c14n#'/>"
       "</Transforms>"},
  };
  enginetest::ScratchDir dir;
  for (const Case& c : cases) {
    std::string tmpl = dir.Write(std::string(c.name) + ".xml", head + c.reference + tail);
    std::string out = dir.Path() + "/" + c.name + "-signed.xml";
    int status = -1;
    // The key file is followed by its certificate after a comma, which lets xmlsec1 fill the empty
    // X509Certificate. The Id attribute of Data is named for the case that refers to \"#data\".
    std::string output = enginetest::Run(
        "xmlsec1 --sign --id-attr:Id Data --privkey-pem " + mrvtest::FixturePath("ee-rsa.key") + "," +
            mrvtest::FixturePath("ee-rsa.pem") + " --output " + out + " " + tmpl,
        &status);
    ASSERT_EQ(0, status) << c.name << output;
    XmlDocPtr document = enginetest::Parse(mrvtest::ReadText(out));
    ASSERT_TRUE(document) << c.name;
    const xmlChar* ids[] = {BAD_CAST "Id", nullptr};
    // Without a DTD libxml2 does not treat Id as an identifier. Registering it in the parsed tree
    // is what makes \"#data\" resolve during verification.
    xmlSecAddIDs(document.get(), xmlDocGetRootElement(document.get()), ids);
    xmlSecDSigStatus verdict;
    XmlSecKeysMngrPtr trusting = enginetest::TrustingKeys();
    EXPECT_EQ(0, Verify(document.get(), trusting.get(), &verdict)) << c.name;
    EXPECT_EQ(xmlSecDSigStatusSucceeded, verdict) << c.name;
    // The end certificate without any trust store.
    XmlSecKeysMngrPtr empty(xmlSecKeysMngrCreate());
    ASSERT_EQ(0, xmlSecOpenSSLAppDefaultKeysMngrInit(empty.get()));
    // The value is assigned and not added with |=, so it replaces the flags the context was
    // created with. With it the signature passes although no root is known.
    EXPECT_EQ(0, Verify(document.get(), empty.get(), &verdict,
                        [](xmlSecDSigCtx* ctx) { ctx->keyInfoReadCtx.flags = 0x30001; }))
        << c.name;
    EXPECT_EQ(xmlSecDSigStatusSucceeded, verdict) << c.name;
  }
}

// Text edits of a good signature, applied in order.
std::string Edit(std::string text, const std::vector<std::pair<std::string, std::string>>& edits) {
  for (const auto& [from, to] : edits) {
    std::size_t at = text.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return text;
}

// A signature the driver made, edited to show one failure stage at a time.
TEST_F(Driver, StagedResults) {
  int result = -1;
  const std::string good = SignDetached(enginetest::SigningKeys(), &result);
  ASSERT_EQ(0, result);
  // The values are cut out of the signed text because the edits below need them as search strings.
  std::string digest = Between(good, "<ds:DigestValue>", "</ds:DigestValue>");
  std::string value = Between(good, "<ds:SignatureValue Id=\"SigValue\">", "</ds:SignatureValue>");
  std::string flipped = value;
  // Changes one character into another that is surely different and still belongs to the Base64
  // alphabet. Decoding therefore works and only the signature check fails, unlike \"!!!!\", which
  // gives -12.
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  // Replacing this content with nothing leaves an empty KeyInfo, from which no key can be read.
  std::string keyInfo = Between(good, "<ds:KeyInfo>", "</ds:KeyInfo>");
  // A proper SHA-256 value of other content: it has the right length and encoding, so only the
  // comparison can reject it.
  const std::string wrongDigest = Sha256Base64("other");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> edits;
    bool external;  // caller bytes attached
    int result;
    xmlSecDSigStatus status;
  } cases[] = {
      {"valid", {}, true, 0, xmlSecDSigStatusSucceeded},
      {"wrong signature value", {{value, flipped}}, true, 0, xmlSecDSigStatusInvalid},
      {"signature value not Base64", {{value, "!!!!"}}, true, -12, xmlSecDSigStatusUnknown},
      {"wrong digest", {{digest, wrongDigest}}, true, 0, xmlSecDSigStatusInvalid},
      {"no caller bytes", {}, false, -8, xmlSecDSigStatusUnknown},
      {"wrong digest and no key", {{digest, wrongDigest}, {keyInfo, ""}}, true, -7, xmlSecDSigStatusUnknown},
      {"no SignedInfo",
       {{"<ds:SignedInfo>", "<ds:Other>"}, {"</ds:SignedInfo>", "</ds:Other>"}},
       true,
       -3,
       xmlSecDSigStatusUnknown},
      {"no SignatureValue",
       {{"<ds:SignatureValue Id=\"SigValue\">", "<ds:Value>"}, {"</ds:SignatureValue>", "</ds:Value>"}},
       true,
       -4,
       xmlSecDSigStatusUnknown},
      {"bad Manifest",
       {{"</ds:KeyInfo>", "</ds:KeyInfo><ds:Object><ds:Manifest><ds:Foo/></ds:Manifest></ds:Object>"}},
       true,
       -5,
       xmlSecDSigStatusUnknown},
      {"no Reference",
       {{"<ds:Reference ", "<ds:Referenc "}, {"</ds:Reference>", "</ds:Referenc>"}},
       true,
       -6,
       xmlSecDSigStatusUnknown},
      {"unexpected element",
       {{"</ds:KeyInfo>", "</ds:KeyInfo><ds:Foo/>"}},
       true,
       -1,
       xmlSecDSigStatusUnknown},
  };
  for (const Case& c : cases) {
    // Each case starts again from the good text, so the changes do not add up from case to case.
    XmlDocPtr document = enginetest::Parse(Edit(good, c.edits));
    ASSERT_TRUE(document) << c.name;
    ExternalData data("document.txt", kContent);
    xmlSecDSigStatus status;
    XmlSecKeysMngrPtr keys = enginetest::TrustingKeys();
    // The case with a wrong digest and no key expects -7. The lack of a key is thus reported ahead
    // of the digest, which alone would give 0 with Invalid.
    EXPECT_EQ(c.result, Verify(document.get(), keys.get(), &status, nullptr, c.external ? &data : nullptr))
        << c.name;
    EXPECT_EQ(c.status, status) << c.name;
  }
  // Not a Signature element.
  XmlDocPtr other = enginetest::Parse("<a xmlns='http://www.w3.org/2000/09/xmldsig#'/>");
  XmlSecDSigCtxPtr ctx(xmlSecDSigCtxCreate(nullptr));
  QORCryptXmlLib::EngineCallScope scope;
  EXPECT_EQ(-2, mrvXmlSecDSigCtxVerify(ctx.get(), xmlDocGetRootElement(other.get())));
}

TEST_F(Driver, KeyValueIsSkippedOnRequest) {
  // A KeyValue-only KeyInfo with a wrong digest: without the skip the key is found and the
  // reference is invalid; with it no key is found (-7).
  XmlSecKeysMngrPtr keys = enginetest::SigningKeys();
  std::string rsaValue;
  {
    XmlDocPtr tmpl = DetachedTemplate();
    xmlNodePtr ki = xmlSecFindNode(xmlDocGetRootElement(tmpl.get()), BAD_CAST "KeyInfo", BAD_CAST kDs);
    // The builder put X509Data here. It is taken out and freed by hand, since unlinking alone does
    // not release a node, so that KeyValue becomes the only source of a key.
    xmlNodePtr x509 = xmlFirstElementChild(ki);
    xmlUnlinkNode(x509);
    xmlFreeNode(x509);
    xmlSecTmplKeyInfoAddKeyValue(ki);
    ExternalData data("document.txt", kContent);
    XmlSecDSigCtxPtr ctx(xmlSecDSigCtxCreate(keys.get()));
    data.Attach(ctx.get());
    ASSERT_EQ(0, mrvXmlSecDSigCtxSign(ctx.get(), SignatureOf(tmpl.get())));
    ctx->userData = nullptr;
    rsaValue = enginetest::Dump(tmpl.get());
  }
  std::string digest = Between(rsaValue, "<ds:DigestValue>", "</ds:DigestValue>");
  std::string broken = rsaValue;
  // With a wrong digest the two runs can be told apart by their result: a key that was found leads
  // to 0 with Invalid, a key that was not found to -7.
  broken.replace(broken.find(digest), digest.size(), Sha256Base64("other"));
  XmlDocPtr document = enginetest::Parse(broken);
  ExternalData data("document.txt", kContent);
  // This manager holds no keys, so a key that is found can only have come from the KeyValue in the
  // document.
  XmlSecKeysMngrPtr empty(xmlSecKeysMngrCreate());
  ASSERT_EQ(0, xmlSecOpenSSLAppDefaultKeysMngrInit(empty.get()));
  xmlSecDSigStatus status;
  EXPECT_EQ(0, Verify(document.get(), empty.get(), &status, nullptr, &data));
  EXPECT_EQ(xmlSecDSigStatusInvalid, status);
  // The same document, bytes and manager as before; only the flags differ. The change from 0 to -7
  // is therefore the effect of the skip.
  EXPECT_EQ(-7, Verify(
                    document.get(), empty.get(), &status,
                    [](xmlSecDSigCtx* ctx) { ctx->keyInfoReadCtx.flags = 0x30001; }, &data));
}

// In split mode the references are not digested here. The caller brings records of what was
// digested elsewhere, and the driver compares each with the Reference in the document.
TEST_F(Driver, SplitVerificationComparesPreDigestedRecords) {
  int result = -1;
  std::string good = SignDetached(enginetest::SigningKeys(), &result);
  ASSERT_EQ(0, result);
  XmlDocPtr document = enginetest::Parse(good);
  // The record is made from the very Reference that is verified, so it matches until a case edits
  // it.
  xmlNodePtr reference =
      xmlSecFindNode(xmlDocGetRootElement(document.get()), BAD_CAST "Reference", BAD_CAST kDs);
  ASSERT_NE(nullptr, reference);

  // Does one full verification with a fresh record. The edit is applied before the record goes
  // into the list, so the driver sees the changed version.
  auto verifyWith = [&](void (*edit)(mrvXmlSecSplitVerifyReferenceData*), xmlSecDSigStatus* status) {
    mrvXmlSecSplitVerifyReferenceData* record =
        mrvXmlSecSplitVerifyReferenceDataCreateFromReferenceNode(reference);
    EXPECT_NE(nullptr, record);
    edit(record);
    xmlSecPtrListPtr list = xmlSecPtrListCreate(mrvXmlSecSplitVerifyReferenceDataListId);
    // Ownership passes on in steps: the list takes the record, and the context then takes the
    // list. That is why nothing is freed in this function.
    xmlSecPtrListAdd(list, record);
    XmlSecKeysMngrPtr keys = enginetest::TrustingKeys();
    // Set up on the stack and not through the smart pointer, because it has to be ended with
    // mrvXmlSecDSigCtxFinalize, which goes with the list in userData.
    xmlSecDSigCtx ctx;
    xmlSecDSigCtxInitialize(&ctx, keys.get());
    // No caller bytes are attached in this test. With this flag the driver reads userData as the
    // list of records.
    ctx.flags |= MRV_XMLSEC_DSIG_FLAGS_SPLIT_VERIFY;
    ctx.userData = list;  // the context owns the list from now on
    QORCryptXmlLib::EngineCallScope scope;
    int verdict = mrvXmlSecDSigCtxVerify(&ctx, SignatureOf(document.get()));
    *status = ctx.status;
    // The status has to be copied out before this call, as the context must not be read
    // afterwards.
    mrvXmlSecDSigCtxFinalize(&ctx);
    return verdict;
  };
  xmlSecDSigStatus status;
  EXPECT_EQ(0, verifyWith([](mrvXmlSecSplitVerifyReferenceData*) {}, &status));
  EXPECT_EQ(xmlSecDSigStatusSucceeded, status);
  // Only the digest in the record differs from the one in the document: the reference is
  // recognised but does not hold, so the result is 0 with Invalid. The old text is freed and
  // replaced by an xmlStrdup copy, as the record owns its strings.
  EXPECT_EQ(0, verifyWith(
                   [](mrvXmlSecSplitVerifyReferenceData* r) {
                     xmlFree(r->digestValue);
                     r->digestValue = xmlStrdup(BAD_CAST "AAAA");
                   },
                   &status));
  EXPECT_EQ(xmlSecDSigStatusInvalid, status);
  // One transform more than the Reference has. The record no longer describes that reference,
  // which is a failed step, -8, and not a verdict.
  EXPECT_EQ(-8, verifyWith(
                    [](mrvXmlSecSplitVerifyReferenceData* r) {
                      xmlSecPtrListAdd(r->transforms,
                                       xmlStrdup(BAD_CAST "http://www.w3.org/2001/10/xml-exc-c14n#"));
                    },
                    &status));
}

TEST(SplitRecords, EqualityIgnoresTheDigestValueOnly) {
  enginetest::StartEngine();
  XmlDocPtr document = enginetest::Parse(
      "<Reference xmlns='http://www.w3.org/2000/09/xmldsig#' URI='#a' Id='r'><Transforms>"
      "<Transform Algorithm='t1'/><Transform Algorithm='t2'/></Transforms>"
      "<DigestMethod Algorithm='d'/><DigestValue>AAAA</DigestValue></Reference>");
  xmlNodePtr node = xmlDocGetRootElement(document.get());
  // Two records from one node are separate copies, so changing a string in b leaves a as it was.
  mrvXmlSecSplitVerifyReferenceData* a = mrvXmlSecSplitVerifyReferenceDataCreateFromReferenceNode(node);
  mrvXmlSecSplitVerifyReferenceData* b = mrvXmlSecSplitVerifyReferenceDataCreateFromReferenceNode(node);
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(2u, xmlSecPtrListGetSize(a->transforms));
  EXPECT_STREQ("AAAA", reinterpret_cast<const char*>(a->digestValue));
  // An attribute that is absent becomes null and not an empty string.
  EXPECT_EQ(nullptr, a->type);
  xmlFree(b->digestValue);
  b->digestValue = xmlStrdup(BAD_CAST "BBBB");
  // The answer has three values: 1 for equal, 0 for different, -1 for a null argument. It must be
  // compared with 1, since -1 would count as true in a plain condition.
  EXPECT_EQ(1, mrvXmlSecSplitVerifyReferenceDataEqual(a, b));
  // a has no type and b now has one. A single field other than the digest is enough to make the
  // records differ.
  b->type = xmlStrdup(BAD_CAST "urn:type");
  EXPECT_EQ(0, mrvXmlSecSplitVerifyReferenceDataEqual(a, b));
  EXPECT_EQ(-1, mrvXmlSecSplitVerifyReferenceDataEqual(a, nullptr));
  // These records were not handed to a list or a context, so the test has to destroy them itself.
  mrvXmlSecSplitVerifyReferenceDataDestroy(a);
  mrvXmlSecSplitVerifyReferenceDataDestroy(b);

  QORCryptXmlLib::EngineCallScope scope;
  // This Reference has a digest value but no DigestMethod. No partly filled record comes back,
  // only null.
  XmlDocPtr bad = enginetest::Parse(
      "<Reference xmlns='http://www.w3.org/2000/09/xmldsig#'><DigestValue>AAAA</DigestValue></Reference>");
  EXPECT_EQ(nullptr,
            mrvXmlSecSplitVerifyReferenceDataCreateFromReferenceNode(xmlDocGetRootElement(bad.get())));
}

// Compares two routes to one value: the driver's signature-as-digest mode, and openssl hashing the
// SignedInfo that xmlsec1 reports for an ordinary signature over the same template and content.
TEST_F(Driver, SignatureAsDigestIsTheDigestOfTheSignedInfoXmlsec1Signs) {
  XmlSecKeysMngrPtr keys = enginetest::SigningKeys();
  XmlDocPtr document = DetachedTemplate();
  ExternalData data("document.txt", kContent);
  XmlSecDSigCtxPtr ctx(xmlSecDSigCtxCreate(keys.get()));
  data.Attach(ctx.get());
  // The flag goes on the transform context and not on the signature context. SignatureValue then
  // receives the digest of the canonical SignedInfo in place of an RSA signature.
  ctx->transformCtx.flags |= MRV_XMLSEC_TRANSFORMCTX_FLAGS_SIGNATURE_AS_DIGEST;
  ASSERT_EQ(0, mrvXmlSecDSigCtxSign(ctx.get(), SignatureOf(document.get())));
  ctx->userData = nullptr;
  std::string asDigest = Between(enginetest::Dump(document.get()), "<ds:SignatureValue Id=\"SigValue\">",
                                 "</ds:SignatureValue>");

  // Verification reads it back the same way.
  xmlSecDSigStatus status;
  // The verifying context needs the same flag. Without it the digest in SignatureValue would be
  // taken for an RSA signature and fail.
  EXPECT_EQ(0, Verify(
                   document.get(), keys.get(), &status,
                   [](xmlSecDSigCtx* c) {
                     c->transformCtx.flags |= MRV_XMLSEC_TRANSFORMCTX_FLAGS_SIGNATURE_AS_DIGEST;
                   },
                   &data));
  EXPECT_EQ(xmlSecDSigStatusSucceeded, status);

  MRV_REQUIRE_TOOL("xmlsec1");
  int result = -1;
  // A second, ordinary signature from the same builder and bytes. Its SignedInfo is the same as
  // the first one's, so their digests can be compared.
  std::string signedXml = SignDetached(enginetest::SigningKeys(), &result);
  ASSERT_EQ(0, result);
  enginetest::ScratchDir dir;
  dir.Write("document.txt", kContent);
  dir.Write("signed.xml", signedXml);
  int exitStatus = -1;
  // --store-signatures prints the bytes that went into the signature, that is the SignedInfo in
  // canonical form.
  std::string output =
      enginetest::Run("cd " + dir.Path() + " && xmlsec1 --verify --store-signatures --trusted-pem " +
                          mrvtest::FixturePath("root.pem") + " --untrusted-pem " +
                          mrvtest::FixturePath("int.pem") + " signed.xml",
                      &exitStatus);
  ASSERT_EQ(0, exitStatus) << output;
  // The line breaks next to the markers belong to the tool's output and not to the data. They are
  // part of the search strings because one extra byte would give another digest.
  std::string signedInfo =
      Between(output, "== PreSigned data - start buffer:\n", "\n== PreSigned data - end buffer");
  ASSERT_FALSE(signedInfo.empty()) << output;
  dir.Write("signedinfo.bin", signedInfo);
  std::string dgst = enginetest::Run(
      "openssl dgst -sha256 -binary " + dir.Path() + "/signedinfo.bin | base64 -w0", &exitStatus);
  EXPECT_EQ(dgst, asDigest);
}

TEST(EndCertificate, TheCertificateThatIssuedNoOther) {
  // The caller owns the certificate that is returned. It does not depend on the BIO, which is
  // released at once.
  auto load = [](const char* name) {
    BIO* bio = BIO_new_file(mrvtest::FixturePath(name).c_str(), "r");
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return cert;
  };
  X509* root = load("root.pem");
  X509* intermediate = load("int.pem");
  X509* ee = load("ee-rsa.pem");
  X509* ec = load("ee-ec.pem");
  // The same three certificates in four orders. The answer must follow from who issued whom and
  // not from the position in the stack.
  std::vector<std::vector<X509*>> orders = {
      {root, intermediate, ee}, {ee, intermediate, root}, {intermediate, ee, root}, {root, ee, intermediate}};
  for (const auto& order : orders) {
    STACK_OF(X509)* stack = sk_X509_new_null();
    // Pushing stores the bare pointer and takes no reference. sk_X509_free below therefore
    // releases the stack alone, and the certificates can be used in the next round.
    for (X509* cert : order) sk_X509_push(stack, cert);
    // Compared as pointers: the function returns an element of the stack and not a copy, so there
    // is nothing to free.
    EXPECT_EQ(ee, mrvXmlSecOpenSSLX509StoreGetEndCert(stack));
    sk_X509_free(stack);
  }
  STACK_OF(X509)* unrelated = sk_X509_new_null();
  sk_X509_push(unrelated, ec);
  sk_X509_push(unrelated, ee);
  // Neither of the two issued the other, so both would qualify. The one that was pushed first is
  // returned.
  EXPECT_EQ(ec, mrvXmlSecOpenSSLX509StoreGetEndCert(unrelated));
  sk_X509_push(unrelated, intermediate);
  sk_X509_push(unrelated, root);
  sk_X509_free(unrelated);
  STACK_OF(X509)* pair = sk_X509_new_null();
  sk_X509_push(pair, intermediate);
  sk_X509_push(pair, root);
  // The intermediate is an issuer in general, but it issued nothing in this stack, while the root
  // issued the intermediate. Only the certificates present count.
  EXPECT_EQ(intermediate, mrvXmlSecOpenSSLX509StoreGetEndCert(pair));
  sk_X509_free(pair);
  {
    QORCryptXmlLib::EngineCallScope scope;
    EXPECT_EQ(nullptr, mrvXmlSecOpenSSLX509StoreGetEndCert(nullptr));
  }
  // Done once at the end, when the stacks that borrowed these pointers are gone.
  for (X509* cert : {root, intermediate, ee, ec}) X509_free(cert);
}

TEST(DigestHref, SignatureAlgorithmsToDigests) {
  // A null digest means that the algorithm has no mapping and null is expected. The digest URI
  // cannot be made by cutting the signature URI: rsa-sha256 lives under xmldsig-more but its
  // digest under xmlenc, while sha384 keeps xmldsig-more.
  struct Case {
    const char* signature;
    const char* digest;
  } cases[] = {
      {"http://www.w3.org/2000/09/xmldsig#rsa-sha1", "http://www.w3.org/2000/09/xmldsig#sha1"},
      {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256", "http://www.w3.org/2001/04/xmlenc#sha256"},
      {MRV_XMLSEC_HREF_RSA_PSS_SHA256, "http://www.w3.org/2001/04/xmlenc#sha256"},
      {"http://www.w3.org/2001/04/xmldsig-more#hmac-sha384", "http://www.w3.org/2001/04/xmldsig-more#sha384"},
      {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha512", "http://www.w3.org/2001/04/xmlenc#sha512"},
      {"http://www.w3.org/2001/04/xmldsig-more#rsa-md5", "http://www.w3.org/2001/04/xmldsig-more#md5"},
      {"http://www.w3.org/2001/04/xmldsig-more#rsa-ripemd160", nullptr},
      {"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256", nullptr},
  };
  for (const Case& c : cases) {
    const xmlChar* digest = mrvXmlSecGetDigestHrefFromSignatureHref(BAD_CAST c.signature);
    if (c.digest == nullptr) {
      EXPECT_EQ(nullptr, digest) << c.signature;
    } else {
      EXPECT_STREQ(c.digest, reinterpret_cast<const char*>(digest)) << c.signature;
    }
  }
  QORCryptXmlLib::EngineCallScope scope;
  EXPECT_EQ(nullptr, mrvXmlSecGetDigestHrefFromSignatureHref(nullptr));
}

// First gets the digest that has to be signed out of the driver and confirms it with xmllint and
// openssl. Then openssl signs that digest in three ways, and the driver verifies each signature in
// the same document.
TEST_F(Driver, RsaPssSignaturesFromOpensslVerify) {
  // The lookup goes by URI and usage, as it does when a SignatureMethod is read. It must lead to
  // the driver's own transform.
  EXPECT_EQ(mrvXmlSecOpenSSLTransformRsaPssSha256Id,
            xmlSecTransformIdListFindByHref(xmlSecTransformIdsGet(), BAD_CAST MRV_XMLSEC_HREF_RSA_PSS_SHA256,
                                            xmlSecTransformUsageSignatureMethod));
  XmlSecKeysMngrPtr keys = enginetest::SigningKeys();
  XmlDocPtr document = DetachedTemplate(mrvXmlSecOpenSSLTransformRsaPssSha256Id);
  ExternalData data("document.txt", kContent);
  {
    // The signature-as-digest reading gives the digest openssl signs.
    XmlSecDSigCtxPtr ctx(xmlSecDSigCtxCreate(keys.get()));
    // The context borrows the bytes only within this block. They are used again by the
    // verifications in the loop below.
    data.Attach(ctx.get());
    ctx->transformCtx.flags |= MRV_XMLSEC_TRANSFORMCTX_FLAGS_SIGNATURE_AS_DIGEST;
    ASSERT_EQ(0, mrvXmlSecDSigCtxSign(ctx.get(), SignatureOf(document.get())));
    ctx->userData = nullptr;
  }
  // The node is kept, because each case below writes its signature into it.
  xmlNodePtr value =
      xmlSecFindNode(xmlDocGetRootElement(document.get()), BAD_CAST "SignatureValue", BAD_CAST kDs);
  xmlChar* digestText = xmlNodeGetContent(value);
  std::string digestBase64(reinterpret_cast<char*>(digestText));
  // xmlNodeGetContent returns a copy the caller has to free, so it is turned into a string first.
  xmlFree(digestText);
  MRV_REQUIRE_TOOL("openssl");
  MRV_REQUIRE_TOOL("xmllint");

  enginetest::ScratchDir dir;
  // xmllint canonicalises the SignedInfo on its own; its digest is the one signed.
  xmlNodePtr signedInfo =
      xmlSecFindNode(xmlDocGetRootElement(document.get()), BAD_CAST "SignedInfo", BAD_CAST kDs);
  XmlDocPtr alone(xmlNewDoc(BAD_CAST "1.0"));
  xmlNodePtr copy = xmlDocCopyNode(signedInfo, alone.get(), 1);
  xmlDocSetRootElement(alone.get(), copy);
  // The copy uses a prefix that may be declared on an element above it. This makes sure that the
  // declaration is present in the new document, which xmllint has to read on its own.
  xmlReconciliateNs(alone.get(), copy);
  std::string signedInfoFile = dir.Write("signedinfo.xml", enginetest::Dump(alone.get()));
  int status = -1;
  // The exclusive form is used because the template names exclusive canonicalisation for the
  // SignedInfo. Any other mode could yield different bytes and another digest.
  std::string c14nDigest = enginetest::Run(
      "xmllint --exc-c14n " + signedInfoFile + " | openssl dgst -sha256 -binary | base64 -w0", &status);
  ASSERT_EQ(digestBase64, c14nDigest);
  std::string digestFile = dir.Path() + "/digest.bin";
  // openssl expects the raw digest and not its Base64 text. printf %s adds no newline that could
  // end up in the input.
  enginetest::Run("printf %s " + digestBase64 + " | base64 -d > " + digestFile, &status);

  // Both salt lengths must pass, so verification cannot insist on a salt as long as the digest.
  // The third signature is made with the same key over the same digest, and only its padding is
  // wrong for this method.
  struct Case {
    const char* name;
    std::string options;
    xmlSecDSigStatus expected;
  } cases[] = {
      {"PSS salt 32", "-pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:32", xmlSecDSigStatusSucceeded},
      {"PSS salt 20", "-pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:20", xmlSecDSigStatusSucceeded},
      {"PKCS#1 v1.5", "", xmlSecDSigStatusInvalid},
  };
  for (const Case& c : cases) {
    // pkeyutl signs the digest as given and does not hash it again; the digest option only tells
    // it which algorithm made it.
    std::string signature =
        enginetest::Run("openssl pkeyutl -sign -inkey " + mrvtest::FixturePath("ee-rsa.key") + " -in " +
                            digestFile + " -pkeyopt digest:sha256 " + c.options + " | base64 -w0",
                        &status);
    ASSERT_EQ(0, status) << signature;
    // Replaces the previous value. SignedInfo is not touched, so the digest signed by openssl
    // stays the right one for each case.
    xmlNodeSetContent(value, BAD_CAST signature.c_str());
    xmlSecDSigStatus verdict;
    EXPECT_EQ(0, Verify(document.get(), keys.get(), &verdict, nullptr, &data)) << c.name;
    EXPECT_EQ(c.expected, verdict) << c.name;
  }
}

TEST_F(Driver, RsaPssKeyFilesAreRefusedCleanly) {
  QORCryptXmlLib::EngineCallScope scope;
  // The fixture is a key restricted to RSA-PSS. Loading must give null, so the caller learns here
  // and not while signing that the key cannot be used.
  xmlSecKeyPtr key = xmlSecOpenSSLAppKeyLoad(mrvtest::FixturePath("ee-pss.key").c_str(),
                                             xmlSecKeyDataFormatPem, nullptr, nullptr, nullptr);
  EXPECT_EQ(nullptr, key);
  // Runs only if the expectation above failed, so that a key returned against expectation does not
  // leak as well.
  if (key != nullptr) xmlSecKeyDestroy(key);
}

TEST(EngineLifecycle, SigningWorksAfterEachRestart) {
  // The second round is the real test: Finalize has taken the engine down, and Initialize must
  // register the driver's transforms again.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(1, QORCryptXmlLib::Initialize(1, L"/lib/schemas/", 5));
    // Checked after each start, because a lookup that fails here would later show up only as an
    // unknown signature method.
    EXPECT_EQ(
        mrvXmlSecOpenSSLTransformRsaPssSha256Id,
        xmlSecTransformIdListFindByHref(xmlSecTransformIdsGet(), BAD_CAST MRV_XMLSEC_HREF_RSA_PSS_SHA256,
                                        xmlSecTransformUsageSignatureMethod));
    {
      int result = -1;
      // The key manager and the context made for this call are destroyed before Finalize below, so
      // no engine object outlives the engine.
      SignDetached(enginetest::SigningKeys(), &result);
      EXPECT_EQ(0, result) << round;
    }
    ASSERT_EQ(1, QORCryptXmlLib::Finalize(5));
  }
}

}  // namespace

namespace {

// The two start-up rounds above, in a child process under valgrind.
TEST(EngineLifecycle, RestartsCleanUnderValgrind) {
  // The child is this same program. The variable set in the command below stops it from starting a
  // further child.
  if (std::getenv("MRV_ENGINE_CHILD") != nullptr) GTEST_SKIP() << "already in a child";
  if (mrvtest::kAddressSanitizer) GTEST_SKIP() << mrvtest::kNoValgrindUnderAsan;
  MRV_REQUIRE_TOOL("valgrind");
  int status = -1;
  // The path with the parent's process number leads to the running test binary, wherever it is
  // installed. /proc/self would not do, as it would point to whichever program opens it.
  const std::string out = mrvtest::RunCommand(
      "MRV_ENGINE_CHILD=1 " + mrvtest::ValgrindCommand() + " /proc/" + std::to_string(::getpid()) +
          "/exe --gtest_filter=EngineLifecycle.SigningWorksAfterEachRestart 2>&1",
      &status);
  EXPECT_EQ(0, status) << out;
  // An exit code of 0 is not enough, because a filter that matches nothing also succeeds. The
  // count shows that the one test really ran.
  EXPECT_NE(std::string::npos, out.find("[  PASSED  ] 1 test")) << out;
  // The phrases ending in \"lost in\" match valgrind's single loss records. The summary writes a
  // colon after \"lost\" and appears even with zero bytes, so it is not mistaken for a leak.
  for (const char* problem :
       {"Invalid read", "Invalid write", "Invalid free", "Mismatched free", "uninitialised value",
        "definitely lost in", "indirectly lost in", "possibly lost in"}) {
    EXPECT_EQ(std::string::npos, out.find(problem)) << problem << "\n" << out;
  }
}

}  // namespace
