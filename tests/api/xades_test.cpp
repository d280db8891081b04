// XAdES exports: the detached signature of a PKCS#12, a system ("MY") and a SoftHSM2 key
// judged by xmlsec1, xmllint and openssl, read back through the reading exports; codes.

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <p11-kit/pkcs11.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "MorvaneExt.h"
#include "QORCrypt2/src/pkcs/Pkcs11Manager.h"
#include "QORCryptXML/src/xml/XmlLibrary.h"
#include "platform/certstore/CertStore.h"
#include "platform/common/DataFolders.h"
#include "platform/keystorage/KeyStorageProvider.h"
#include "tests/QORCrypt2/pkcs11store_token.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/support/Fixtures.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/Tools.h"

namespace {

using namespace apitest;

// Signs a small document through the exported XAdES calls and lets independent tools judge the
// result. SignAndJudge does the main work for a given store: it signs, compares the element
// outline, runs xmlsec1, xmllint and openssl in the scratch folder, and passes the signed text to
// ReadBack for the reading exports. The token test signs by itself and watches the login state
// instead. The remaining tests cover refused arguments, damaged schema folders and a signature
// without XAdES properties. The schema folder is library-wide state that some tests move, so each
// fixture's SetUp sets it again.
const std::string kDocument = "Smlouva o dílo\r\nČástka: 1 000 Kč\r\n\x01\x02\xff binary tail";

// Lets a unique_ptr close the handle on every way out, including the early return of a failed
// ASSERT.
struct XadesCloser {
  void operator()(MrvXadesHandle* xades) const { MrvCloseXades(xades); }
};
using Xades = std::unique_ptr<MrvXadesHandle, XadesCloser>;

// The engine reads the schema folder of the build (the library path of the host is not
// the build tree).
void UseBuildSchemas() {
  // MRV_SCHEMA_DIR must end with a separator, because other places here append a file name to it
  // directly. The widening copies char by char, which is right only for an ASCII path.
  const std::string folder = MRV_SCHEMA_DIR;
  ASSERT_EQ(1, QORCryptXmlLib::Initialize(1, std::wstring(folder.begin(), folder.end()).c_str(), 5));
}

// The string is built from the byte range and not from a C string, so a zero byte would not cut it
// short.
std::string Decode(const std::string& base64) {
  const std::vector<std::uint8_t> bytes = FromBase64(base64);
  return std::string(bytes.begin(), bytes.end());
}

// Element names with their identifying attributes, one line per element, indented by depth.
std::string Outline(const std::string& xml) {
  // With XML_PARSE_NONET the parser fetches nothing over the network. Text that does not parse
  // gives a null document, hence an empty outline, and the comparison fails without a crash.
  xmlDocPtr document =
      xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
  std::string out;
  // A std::function, because the lambda has to call itself by name: the loop goes through siblings
  // and the recursion through children.
  std::function<void(xmlNodePtr, int)> walk = [&](xmlNodePtr node, int depth) {
    for (; node != nullptr; node = node->next) {
      // Text nodes are skipped, so neither line breaks between elements nor values such as digests
      // and the signing time reach the outline.
      if (node->type != XML_ELEMENT_NODE) continue;
      out += std::string(2 * depth, ' ');
      // Elements in a default namespace have no prefix and print bare, as Signature does, while
      // xades:Cert keeps its prefix. Namespace declarations are not in the properties list, so
      // they do not show up as attributes.
      if (node->ns != nullptr && node->ns->prefix != nullptr)
        out += std::string(reinterpret_cast<const char*>(node->ns->prefix)) + ":";
      out += reinterpret_cast<const char*>(node->name);
      for (xmlAttrPtr attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
        // libxml2 allocates this string, so it is freed here in each round. It can be null for an
        // attribute with an empty value, which then prints as nothing after the equals sign.
        xmlChar* value = xmlNodeListGetString(document, attribute->children, 1);
        out += std::string(" ") + reinterpret_cast<const char*>(attribute->name) + "=" +
               (value != nullptr ? reinterpret_cast<const char*>(value) : "");
        xmlFree(value);
      }
      out += "\n";
      walk(node->children, depth + 1);
    }
  };
  walk(xmlDocGetRootElement(document), 0);
  xmlFreeDoc(document);
  return out;
}

// The outline fixes the order, nesting and identifiers of the signature but holds no value that
// changes from run to run. The reference to the document has no transforms, so its digest is over
// the raw bytes; the signed properties are canonicalized first.
const char* const kOutline =
    "Signature Id=SignatureId\n"
    "  SignedInfo\n"
    "    CanonicalizationMethod Algorithm=http://www.w3.org/TR/2001/REC-xml-c14n-20010315\n"
    "    SignatureMethod Algorithm=http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\n"
    "    Reference Id=Reference-document.txt Type=http://www.w3.org/2000/09/xmldsig#Object URI=document.txt\n"
    "      DigestMethod Algorithm=http://www.w3.org/2001/04/xmlenc#sha256\n"
    "      DigestValue\n"
    "    Reference Id=Reference-SignedPropertiesId Type=http://uri.etsi.org/01903#SignedProperties "
    "URI=#SignedPropertiesId\n"
    "      Transforms\n"
    "        Transform Algorithm=http://www.w3.org/TR/2001/REC-xml-c14n-20010315\n"
    "      DigestMethod Algorithm=http://www.w3.org/2001/04/xmlenc#sha256\n"
    "      DigestValue\n"
    "  SignatureValue Id=SignatureValueId\n"
    "  KeyInfo Id=KeyInfoId\n"
    "    X509Data\n"
    "      X509Certificate\n"
    "  Object\n"
    "    xades:QualifyingProperties Target=#SignatureId\n"
    "      xades:SignedProperties Id=SignedPropertiesId\n"
    "        xades:SignedSignatureProperties\n"
    "          xades:SigningTime\n"
    "          xades:SigningCertificateV2\n"
    "            xades:Cert\n"
    "              xades:CertDigest\n"
    "                ds:DigestMethod Algorithm=http://www.w3.org/2001/04/xmlenc#sha256\n"
    "                ds:DigestValue\n"
    "        xades:SignedDataObjectProperties\n"
    "          xades:DataObjectFormat ObjectReference=#Reference-document.txt\n"
    "            xades:MimeType\n";

class XadesExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseBuildSchemas();
    folder_ = ScratchFolder("xades");
    WriteFile(folder_ + "/document.txt", kDocument);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // The command runs inside the scratch folder because the signature names its content by the
  // relative URI document.txt, which xmlsec1 looks up from there. Error output is merged in, so a
  // tool's verdict is found on whichever stream it prints it. In a pipeline the merge covers only
  // the last command.
  std::string Run(const std::string& command, int* status = nullptr) const {
    return mrvtest::RunCommand("cd '" + folder_ + "' && " + command + " 2>&1", status);
  }

  // Signs the document with the store's ee-rsa key and judges the result; returns the XML.
  std::string SignAndJudge(MrvStoreHandle* store) {
    char* out = nullptr;
    // Base64 carries the content through the C string parameter unchanged, although it holds CRLF,
    // control bytes and 0xFF, which is not valid UTF-8.
    const std::string content = Base64Of(std::vector<std::uint8_t>(kDocument.begin(), kDocument.end()));
    EXPECT_EQ(MRV_OK, MrvSignXadesDetached(1, store, FixtureText("ee-rsa.pem").c_str(), content.c_str(),
                                           L"document.txt", &out));
    const std::string signed64 = TakeText(out);
    const std::string xml = Decode(signed64);
    // The position must be 0, so nothing, not even a byte order mark, may stand before the XML
    // declaration.
    EXPECT_EQ(0u, xml.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Signature xmlns=")) << xml;
    EXPECT_EQ(kOutline, Outline(xml));
    EXPECT_NE(std::string::npos,
              xml.find("<Reference Id=\"Reference-document.txt\" "
                       "Type=\"http://www.w3.org/2000/09/xmldsig#Object\" URI=\"document.txt\">"));
    EXPECT_NE(std::string::npos, xml.find("<xades:MimeType>application/octet-stream</xades:MimeType>"));
    WriteFile(folder_ + "/signed.xml", xml);

    int status = -1;
    // Only the root is trusted and the intermediate is merely offered. The signer's certificate
    // has to come from KeyInfo, so this checks the embedded certificate and its chain as well as
    // the signature.
    const std::string verify = Run("xmlsec1 --verify --trusted-pem " + mrvtest::FixturePath("root.pem") +
                                       " --untrusted-pem " + mrvtest::FixturePath("int.pem") + " signed.xml",
                                   &status);
    EXPECT_EQ(0, status) << verify;
    EXPECT_NE(std::string::npos, verify.find("OK")) << verify;
    // With --nonet the schema's imports must resolve without the network.
    const std::string schema =
        Run(std::string("xmllint --noout --nonet --schema ") + MRV_SCHEMA_DIR + "XAdESv141.xsd signed.xml",
            &status);
    EXPECT_EQ(0, status) << schema;
    // openssl computes the digest from the file, independently of the library. The option -w0
    // keeps base64 from adding line breaks, so the output can be put between the tags as it is.
    const std::string digest = Run("openssl dgst -sha256 -binary document.txt | base64 -w0");
    EXPECT_NE(std::string::npos, xml.find("<DigestValue>" + digest + "</DigestValue>")) << digest;

    // One changed content byte: xmlsec1 refuses.
    std::string changed = kDocument;
    // Index 3 is the 'o' of "Smlouva": 0x6F becomes 0x6E, an 'n'. The length stays the same, so
    // only the digest can reveal the change.
    changed[3] ^= 0x01;
    WriteFile(folder_ + "/document.txt", changed);
    const std::string refused = Run("xmlsec1 --verify --trusted-pem " + mrvtest::FixturePath("root.pem") +
                                        " --untrusted-pem " + mrvtest::FixturePath("int.pem") + " signed.xml",
                                    &status);
    EXPECT_NE(0, status) << refused;
    EXPECT_NE(std::string::npos, refused.find("FAIL")) << refused;
    // The original content goes back, so the folder again matches signed.xml.
    WriteFile(folder_ + "/document.txt", kDocument);

    // The reading exports take Base64, so they get the exact text that the signing call returned
    // and not the decoded XML.
    ReadBack(signed64, digest);
    return xml;
  }

  static void ReadBack(const std::string& signed64, const std::string& digest) {
    MrvXadesHandle* opened = nullptr;
    // A failed ASSERT leaves only ReadBack; the caller goes on, with the failure recorded.
    ASSERT_EQ(MRV_OK, MrvOpenXades(signed64.c_str(), &opened));
    Xades xades(opened);
    std::uint32_t count = 0;
    EXPECT_EQ(MRV_OK, MrvGetXadesCountSignatures(xades.get(), &count));
    EXPECT_EQ(1u, count);
    // Starts at -1, which is no expected answer, so the check for 1 also shows that the call wrote
    // its output.
    std::int32_t profile = -1;
    EXPECT_EQ(MRV_OK, MrvGetXadesSignatureProfile(xades.get(), 0, &profile));
    EXPECT_EQ(1, profile);
    char* name = nullptr;
    EXPECT_EQ(MRV_OK, MrvGetXadesSignatureSignedDataHashAlgName(xades.get(), 0, &name));
    EXPECT_EQ("sha256", TakeText(name));
    char* value = nullptr;
    EXPECT_EQ(MRV_OK, MrvGetXadesSignatureSignedDataHashValue(xades.get(), 0, &value));
    // The digest from openssl is already Base64, the form in which this export gives the value, so
    // the two texts compare directly.
    EXPECT_EQ(digest, TakeText(value));
    char* der = nullptr;
    std::int32_t length = 0;
    EXPECT_EQ(MRV_OK, MrvGetXadesSignatureCertificateDer(xades.get(), 0, &der, &length));
    const std::vector<std::uint8_t> expected = mrvtest::ReadFile(mrvtest::FixturePath("ee-rsa.der"));
    EXPECT_EQ(expected, TakeBytes(der, length));
    char* pem = nullptr;
    EXPECT_EQ(MRV_OK, MrvGetXadesSignatureCertificatePem(xades.get(), 0, &pem));
    EXPECT_EQ(FixtureText("ee-rsa.pem"), TakeText(pem));
    MrvCertificateHandle* handle = nullptr;
    EXPECT_EQ(MRV_OK, MrvGetXadesSignatureCertificate(xades.get(), 0, &handle));
    Certificate certificate(handle);
    Certificate fixture = LoadPem("ee-rsa.pem");
    // The return code says only that the comparison ran; the answer is in equal, which starts at 0
    // so that an unwritten output fails.
    std::int32_t equal = 0;
    EXPECT_EQ(MRV_OK, MrvCompareCertificate(certificate.get(), fixture.get(), &equal));
    EXPECT_EQ(1, equal);
  }

  std::string folder_;
};

TEST_F(XadesExportsTest, Pkcs12StoreSignatureIsJudgedAndReadBack) {
  MRV_REQUIRE_TOOL("xmlsec1");
  MRV_REQUIRE_TOOL("xmllint");
  MRV_REQUIRE_TOOL("openssl");
  Store store = OpenPkcs12("ee-rsa.p12");
  SignAndJudge(store.get());
}

TEST_F(XadesExportsTest, SystemStoreSignatureIsJudgedAndReadBack) {
  MRV_REQUIRE_TOOL("xmlsec1");
  MRV_REQUIRE_TOOL("xmllint");
  MRV_REQUIRE_TOOL("openssl");
  const std::string root = ScratchFolder("stores");
  // Moves the current user's stores to a scratch folder, so the test does not touch the real "MY"
  // store of the account that runs it.
  platform::SetStoresRoot(platform::Scope::CurrentUser, root);
  {
    auto folder = platform::certstore::CertStore::Open("MY", {});
    ASSERT_NE(folder, nullptr);
    const std::vector<std::uint8_t> der = mrvtest::ReadFile(mrvtest::FixturePath("ee-rsa.der"));
    platform::certstore::Thumbprint thumbprint{};
    ASSERT_TRUE(folder->Add(der, &thumbprint));
    // The thumbprint ties the key to the certificate added just above. Without the import the
    // store would hold a certificate that cannot sign.
    ASSERT_TRUE(folder->ImportPrivateKey(
        thumbprint, mrvtest::ReadText(mrvtest::FixturePath("ee-rsa.key")),
        {"xades-key", std::string(platform::keystorage::kFileKeyStorageProviderName), 0, 2}));
    MrvStoreHandle* opened = nullptr;
    // Opened again by name through the export, so the signing call finds certificate and key the
    // way a host would, not through the folder object used to fill the store.
    ASSERT_EQ(MRV_OK, MrvOpenWinCertStore(L"MY", 0, &opened));
    Store store(opened);
    SignAndJudge(store.get());
  }
  // The inner block has ended by now, so both views of the store are closed before their folder is
  // deleted.
  platform::SetStoresRoot(platform::Scope::CurrentUser, {});
  std::filesystem::remove_all(root);
}

class XadesTokenTest : public tokentest::TokenTest {
 protected:
  void SetUp() override {
    // The base fixture goes first, as it sets up the token part; the schemas are added after it.
    tokentest::TokenTest::SetUp();
    UseBuildSchemas();
  }
  // Whether the selected card's session is logged in.
  static bool LoggedIn() {
    const QORCertMgrc::SessionInfo info =
        QORCrypt2Lib::Pkcs11Manager::GetInstance().GetSelectedCard().GetSession().GetSessionInfo();
    // PKCS#11 has two public session states, read-only and read-write, in which nobody is logged
    // in. Any other state counts as logged in here.
    return info.state != CKS_RO_PUBLIC_SESSION && info.state != CKS_RW_PUBLIC_SESSION;
  }
};

TEST_F(XadesTokenTest, TokenKeySignsAndEveryPathLogsOut) {
  MRV_REQUIRE_TOOL("xmlsec1");
  MrvStoreHandle* opened = nullptr;
  ASSERT_EQ(MRV_OK, MrvOpenPkcs11CertStore(&opened));
  Store store(opened);
  const std::string content = Base64Of(std::vector<std::uint8_t>(kDocument.begin(), kDocument.end()));
  char* out = nullptr;
  ASSERT_EQ(MRV_OK, MrvSignXadesDetached(1, store.get(), FixtureText("ee-rsa.pem").c_str(), content.c_str(),
                                         L"document.txt", &out));
  // Signing with a token key needs a login, and the export must end it again before it returns.
  EXPECT_FALSE(LoggedIn());
  // This fixture derives from the token test and has no scratch folder of its own, so the test
  // makes one and removes it.
  const std::string folder = ScratchFolder("xades-token");
  WriteFile(folder + "/document.txt", kDocument);
  WriteFile(folder + "/signed.xml", Decode(TakeText(out)));
  int status = -1;
  const std::string verify = mrvtest::RunCommand("cd '" + folder + "' && xmlsec1 --verify --trusted-pem " +
                                                     mrvtest::FixturePath("root.pem") + " --untrusted-pem " +
                                                     mrvtest::FixturePath("int.pem") + " signed.xml 2>&1",
                                                 &status);
  EXPECT_EQ(0, status) << verify;
  std::filesystem::remove_all(folder);
  // Profile 2 is refused after the key was attached: the token is logged out again.
  out = nullptr;
  // The code has its top bit set and does not fit a signed 32-bit literal; the cast gives the
  // negative number that the export returns.
  EXPECT_EQ(static_cast<std::int32_t>(0x87880066u),
            MrvSignXadesDetached(2, store.get(), FixtureText("ee-rsa.pem").c_str(), content.c_str(),
                                 L"document.txt", &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_FALSE(LoggedIn());
  // An EC key: the RSA signature method cannot use it.
  EXPECT_EQ(static_cast<std::int32_t>(0x878800E0u),
            MrvSignXadesDetached(1, store.get(), FixtureText("ee-ec.pem").c_str(), content.c_str(),
                                 L"document.txt", &out));
  // Here the signing itself fails, later than the profile refusal above, and the logout has to
  // happen on this path too.
  EXPECT_FALSE(LoggedIn());
}

TEST_F(XadesExportsTest, Codes) {
  Store store = OpenPkcs12("ee-rsa.p12");
  const std::string certificate = FixtureText("ee-rsa.pem");
  const std::string content = Base64Of({1, 2, 3});
  char* out = nullptr;
  // The rows differ from an accepted call in one argument each. A URI that starts with '#' would
  // point into the signature document and not at detached content, and 0xD800 is a lone surrogate,
  // which has no UTF-8 form.
  struct Case {
    const char* name;
    std::int32_t profile;
    const wchar_t* uri;
    std::int32_t code;
  } cases[] = {
      {"profile 2", 2, L"document.txt", static_cast<std::int32_t>(0x87880066u)},
      {"profile 0", 0, L"document.txt", static_cast<std::int32_t>(0x87880066u)},
      {"empty URI", 1, L"", static_cast<std::int32_t>(0x87880066u)},
      {"same-document URI", 1, L"#SignedPropertiesId", static_cast<std::int32_t>(0x87880066u)},
      {"URI that does not convert", 1, L"bad\xD800name", static_cast<std::int32_t>(0x87880066u)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.code,
              MrvSignXadesDetached(c.profile, store.get(), certificate.c_str(), content.c_str(), c.uri, &out))
        << c.name;
    // The output pointer is shared by all rows and starts null, so a refused call that left a
    // buffer in it would show here.
    EXPECT_EQ(nullptr, out) << c.name;
  }
  // From here one pointer at a time is null. A missing text or output gives the parameter code,
  // while a missing store gives the handle code.
  EXPECT_EQ(MRV_NTE_INVALID_PARAMETER,
            MrvSignXadesDetached(1, store.get(), nullptr, content.c_str(), L"document.txt", &out));
  EXPECT_EQ(MRV_NTE_INVALID_PARAMETER,
            MrvSignXadesDetached(1, store.get(), certificate.c_str(), nullptr, L"document.txt", &out));
  EXPECT_EQ(MRV_NTE_INVALID_PARAMETER,
            MrvSignXadesDetached(1, store.get(), certificate.c_str(), content.c_str(), nullptr, &out));
  EXPECT_EQ(MRV_NTE_INVALID_PARAMETER, MrvSignXadesDetached(1, store.get(), certificate.c_str(),
                                                            content.c_str(), L"document.txt", nullptr));
  EXPECT_EQ(MRV_NTE_INVALID_HANDLE,
            MrvSignXadesDetached(1, nullptr, certificate.c_str(), content.c_str(), L"document.txt", &out));

  MrvXadesHandle* xades = nullptr;
  EXPECT_EQ(MRV_NTE_INVALID_PARAMETER, MrvOpenXades(nullptr, &xades));
  // The text is valid padded Base64, so only the null output pointer is left to refuse.
  EXPECT_EQ(MRV_NTE_INVALID_PARAMETER, MrvOpenXades("PHIvPg==", nullptr));
  // Three characters without padding are not a whole Base64 group, so decoding fails before any
  // XML is parsed. The next call decodes well but holds no XML and gives a different code.
  EXPECT_EQ(static_cast<std::int32_t>(0x8781006Fu), MrvOpenXades("QUJ", &xades));
  EXPECT_EQ(nullptr, xades);
  EXPECT_EQ(static_cast<std::int32_t>(0x878800C8u),
            MrvOpenXades(Base64Of({'n', 'o', 't', ' ', 'x'}).c_str(), &xades));
  EXPECT_EQ(nullptr, xades);

  // A closed handle and a handle of another kind.
  ASSERT_EQ(MRV_OK, MrvOpenXades(Base64Of({'<', 'r', '/', '>'}).c_str(), &xades));
  // Starts at 7 so that the expected 0 must have been written by the call. A well-formed document
  // without a signature opens and simply counts none.
  std::uint32_t count = 7;
  EXPECT_EQ(MRV_OK, MrvGetXadesCountSignatures(xades, &count));
  EXPECT_EQ(0u, count);
  char* text = nullptr;
  // Unlike the count, reading a certificate needs a signature at the index, and here even index 0
  // has none.
  EXPECT_EQ(static_cast<std::int32_t>(0x8788008Au), MrvGetXadesSignatureCertificatePem(xades, 0, &text));
  EXPECT_EQ(MRV_NTE_INVALID_PARAMETER, MrvGetXadesCountSignatures(xades, nullptr));
  EXPECT_EQ(MRV_OK, MrvCloseXades(xades));
  // The second close gives an error code: a closed handle is recognized and not closed twice. The
  // getter below refuses it in the same way.
  EXPECT_EQ(MRV_NTE_INVALID_HANDLE, MrvCloseXades(xades));
  EXPECT_EQ(MRV_NTE_INVALID_HANDLE, MrvGetXadesCountSignatures(xades, &count));
  // The store is still open, so this handle is live but of another kind; the cast gets it past the
  // compiler and the library has to notice.
  EXPECT_EQ(MRV_NTE_INVALID_HANDLE,
            MrvGetXadesCountSignatures(reinterpret_cast<MrvXadesHandle*>(store.get()), &count));
}

// A host that gives its home folder without the closing '/' points the library at the
// folder above it, where no schemas lie: signing still works, and reading a signature
// says, in the log and in the code's message, which schema file was looked for.
TEST_F(XadesExportsTest, MissingSchemaFileIsNamed) {
  Store store = OpenPkcs12("ee-rsa.p12");
  const std::string content = Base64Of(std::vector<std::uint8_t>(kDocument.begin(), kDocument.end()));
  // Without the closing '/' the last part is dropped: the home ".../home" makes the library look
  // in ".../schemas", a folder that does not exist.
  const std::string home = folder_ + "/home";
  std::filesystem::create_directory(home);
  ASSERT_EQ(MRV_OK, MrvInitializeLibrary(std::wstring(home.begin(), home.end()).c_str()));
  mrvtest::LogRecorder recorder;
  ASSERT_EQ(MRV_OK, MrvInitializeLogging(recorder.Table()));
  char* out = nullptr;
  ASSERT_EQ(MRV_OK, MrvSignXadesDetached(1, store.get(), FixtureText("ee-rsa.pem").c_str(), content.c_str(),
                                         L"document.txt", &out));
  const std::string signed64 = TakeText(out);
  MrvXadesHandle* xades = nullptr;
  // Opening works without the schemas, since they are needed only when a signature is read. The
  // failure therefore appears at the certificate call below.
  ASSERT_EQ(MRV_OK, MrvOpenXades(signed64.c_str(), &xades));
  char* pem = nullptr;
  const std::int32_t code = MrvGetXadesSignatureCertificatePem(xades, 0, &pem);
  EXPECT_EQ(static_cast<std::int32_t>(0x87880111u), code);
  EXPECT_EQ(nullptr, pem);
  EXPECT_EQ(MRV_OK, MrvCloseXades(xades));
  wchar_t* text = nullptr;
  // The successful close in between has not cleared the detail of the failure, so the message can
  // still name the file.
  ASSERT_EQ(MRV_OK, MrvGetErrorMessage(code, 0, &text));
  // The expected path lies beside home and not inside it, which is what the cut-off last part
  // leads to.
  const std::string missing = folder_ + "/schemas/XAdESv141.xsd";
  const std::wstring wideMissing(missing.begin(), missing.end());
  const std::wstring message = TakeWideText(text);
  // The narrowing in the failure text drops the upper bits of each character. It serves only for
  // printing; the comparison is done on wide text.
  EXPECT_NE(std::wstring::npos, message.find(L"QORCryptXML:")) << std::string(message.begin(), message.end());
  EXPECT_NE(std::wstring::npos, message.find(wideMissing)) << std::string(message.begin(), message.end());
  EXPECT_TRUE(recorder.Has(L"ERROR XmlSchemaValidator: Cannot open the schema file " + wideMissing));
  // The library was given the recorder's table, so logging is switched off while the recorder
  // still exists.
  EXPECT_EQ(MRV_OK, MrvInitializeLogging(nullptr));
  // With the schemas in place the same signature reads. The message belongs to the last
  // failure only: after another one the code has the table's text alone.
  UseBuildSchemas();
  ASSERT_EQ(MRV_OK, MrvOpenXades(signed64.c_str(), &xades));
  ASSERT_EQ(MRV_OK, MrvGetXadesSignatureCertificatePem(xades, 0, &pem));
  EXPECT_EQ(FixtureText("ee-rsa.pem"), TakeText(pem));
  EXPECT_EQ(MRV_OK, MrvCloseXades(xades));
  // A deliberate failure of another kind, which replaces the stored detail about the schema file.
  EXPECT_EQ(static_cast<std::int32_t>(0x878800C8u), MrvOpenXades(Base64Of({'n', 'o', 't'}).c_str(), &xades));
  ASSERT_EQ(MRV_OK, MrvGetErrorMessage(code, 0, &text));
  // The code is the same one as before, but the text no longer holds a path: the detail goes with
  // the last failure and not with the code.
  EXPECT_EQ(L"QORCryptXML:Struktura elementu neodpovídá schématu.", TakeWideText(text));
}

// Every schema file the XAdES schema reaches must open before the first check; each one that
// is missing or unreadable (a folder or a dangling link in its place) is named in the code's
// message, and a sound signature is never called invalid for it. With every file in place
// the same signature reads. Each row has a schema folder of its own (a schema once parsed is
// kept for its path); one has a space in its path, which libxml2 escapes in the names it
// resolves.
TEST_F(XadesExportsTest, EveryImportedSchemaFileMustOpen) {
  Store store = OpenPkcs12("ee-rsa.p12");
  const std::string content = Base64Of(std::vector<std::uint8_t>(kDocument.begin(), kDocument.end()));
  char* out = nullptr;
  ASSERT_EQ(MRV_OK, MrvSignXadesDetached(1, store.get(), FixtureText("ee-rsa.pem").c_str(), content.c_str(),
                                         L"document.txt", &out));
  // One signature serves all rows, so a different outcome can come only from the schema folder.
  const std::string signed64 = TakeText(out);
  namespace fs = std::filesystem;
  enum class Damage { kNone, kMissing, kFolder, kDanglingLink };
  // The home name is both the folder and the trace label, so it has to be unique for each row.
  struct Case {
    const char* home;
    const char* file;  // the damaged file
    Damage damage;
  };
  const Case cases[] = {
      {"top-missing", "XAdESv141.xsd", Damage::kMissing},
      {"xades-missing", "XAdES.xsd", Damage::kMissing},
      {"dsig-missing", "xmldsig-core-schema.xsd", Damage::kMissing},
      {"xades-folder", "XAdES.xsd", Damage::kFolder},
      {"dsig-dangling", "xmldsig-core-schema.xsd", Damage::kDanglingLink},
      {"with space", "XAdES.xsd", Damage::kMissing},
      {"all-present", "", Damage::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home);
    // Here the path ends with '/', so the library looks for schemas inside this home, unlike in
    // the test before.
    const std::string home = folder_ + "/" + c.home + "/";
    fs::create_directories(home + "schemas");
    for (const char* file : {"XAdESv141.xsd", "XAdES.xsd", "xmldsig-core-schema.xsd"})
      fs::copy_file(std::string(MRV_SCHEMA_DIR) + file, home + "schemas/" + file);
    const std::string damaged = home + "schemas/" + c.file;
    // The file goes first, because neither a folder nor a link can be created under a name in use.
    // The undamaged row has an empty file name, so its path is the schemas folder itself, which
    // must not be removed.
    if (c.damage != Damage::kNone) fs::remove(damaged);
    if (c.damage == Damage::kFolder) fs::create_directory(damaged);
    // The target gone.xsd is not created, so the name exists in the folder but opening it fails.
    if (c.damage == Damage::kDanglingLink) fs::create_symlink(home + "schemas/gone.xsd", damaged);
    ASSERT_EQ(MRV_OK, MrvInitializeLibrary(std::wstring(home.begin(), home.end()).c_str()));

    MrvXadesHandle* opened = nullptr;
    ASSERT_EQ(MRV_OK, MrvOpenXades(signed64.c_str(), &opened));
    Xades xades(opened);
    char* pem = nullptr;
    // The first call that needs the schemas, and so the one that reports the damage; opening the
    // signature succeeds in every row.
    const std::int32_t code = MrvGetXadesSignatureCertificatePem(xades.get(), 0, &pem);
    if (c.damage == Damage::kNone) {
      EXPECT_EQ(MRV_OK, code);
      EXPECT_EQ(FixtureText("ee-rsa.pem"), TakeText(pem));
      // A second reading export on the same handle shows that the schemas stay usable after the
      // first check.
      char* value = nullptr;
      EXPECT_EQ(MRV_OK, MrvGetXadesSignatureSignedDataHashValue(xades.get(), 0, &value));
      EXPECT_FALSE(TakeText(value).empty());
      continue;
    }
    // All kinds of damage, in the top file or in an imported one, give the same code; only the
    // message tells which file it was.
    EXPECT_EQ(static_cast<std::int32_t>(0x87880111u), code);
    EXPECT_EQ(nullptr, pem);
    wchar_t* text = nullptr;
    ASSERT_EQ(MRV_OK, MrvGetErrorMessage(code, 0, &text));
    const std::wstring message = TakeWideText(text);
    const std::string narrow(message.begin(), message.end());
    // The path is compared in its plain form. For the home "with space" the message must show a
    // real space and not the escaped form.
    EXPECT_NE(std::wstring::npos,
              message.find(L"Cannot open the schema file " + std::wstring(damaged.begin(), damaged.end())))
        << narrow;
    // A schema that cannot be opened says nothing about the signature, so the message must not
    // call the signature invalid.
    EXPECT_EQ(std::wstring::npos, message.find(L"not schema valid")) << narrow;
  }
}

TEST_F(XadesExportsTest, PlainSignatureAndIndexes) {
  MRV_REQUIRE_TOOL("xmlsec1");
  // A template for xmlsec1, which fills in the empty digest, signature value and certificate. The
  // reference points at the data element by its Id, and there are no qualifying properties, so the
  // result is a plain XML signature.
  const std::string tmpl =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><doc><data Id=\"d\">x</data>"
      "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
      "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
      "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
      "<Reference URI=\"#d\"><DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
      "<DigestValue/></Reference></SignedInfo><SignatureValue/>"
      "<KeyInfo><X509Data><X509Certificate/></X509Data></KeyInfo></Signature></doc>";
  WriteFile(folder_ + "/template.xml", tmpl);
  int status = -1;
  // Nothing in the document declares Id as an identifier. The --id-attr option does so for the
  // data element, so that the reference "#d" can be resolved.
  const std::string output =
      Run("xmlsec1 --sign --id-attr:Id data --privkey-pem " + mrvtest::FixturePath("ee-rsa.key") + "," +
              mrvtest::FixturePath("ee-rsa.pem") + " --output plain.xml template.xml",
          &status);
  ASSERT_EQ(0, status) << output;
  const std::string plain = mrvtest::ReadText(folder_ + "/plain.xml");
  MrvXadesHandle* opened = nullptr;
  ASSERT_EQ(MRV_OK,
            MrvOpenXades(Base64Of(std::vector<std::uint8_t>(plain.begin(), plain.end())).c_str(), &opened));
  Xades xades(opened);
  std::uint32_t count = 0;
  EXPECT_EQ(MRV_OK, MrvGetXadesCountSignatures(xades.get(), &count));
  EXPECT_EQ(1u, count);
  std::int32_t profile = -1;
  EXPECT_EQ(MRV_OK, MrvGetXadesSignatureProfile(xades.get(), 0, &profile));
  // Profile 0 stands for a signature without XAdES properties; the signature still counts as one
  // above.
  EXPECT_EQ(0, profile);
  char* text = nullptr;
  std::int32_t length = 0;
  // The signature does carry a certificate and a digest, yet the reading exports refuse them
  // because the XAdES properties are missing.
  const std::int32_t notXades = static_cast<std::int32_t>(0x878800C1u);
  EXPECT_EQ(notXades, MrvGetXadesSignatureCertificateDer(xades.get(), 0, &text, &length));
  EXPECT_EQ(notXades, MrvGetXadesSignatureCertificatePem(xades.get(), 0, &text));
  EXPECT_EQ(notXades, MrvGetXadesSignatureSignedDataHashAlgName(xades.get(), 0, &text));
  EXPECT_EQ(notXades, MrvGetXadesSignatureSignedDataHashValue(xades.get(), 0, &text));
  const std::int32_t outOfRange = static_cast<std::int32_t>(0x87880067u);
  // With one signature only index 0 exists: 1 lies just past the end, and -1 must not be taken for
  // a large unsigned index.
  for (std::int32_t index : {1, -1}) {
    EXPECT_EQ(outOfRange, MrvGetXadesSignatureCertificateDer(xades.get(), index, &text, &length)) << index;
    EXPECT_EQ(outOfRange, MrvGetXadesSignatureSignedDataHashValue(xades.get(), index, &text)) << index;
    // The profile call behaves differently: it accepts a bad index and answers 0. A 0 therefore
    // does not prove that the signature exists; the count does.
    EXPECT_EQ(MRV_OK, MrvGetXadesSignatureProfile(xades.get(), index, &profile)) << index;
    EXPECT_EQ(0, profile);
  }
  MrvCertificateHandle* certificate = nullptr;
  // An index out of range must leave the handle null, so there is nothing to close afterwards.
  EXPECT_EQ(outOfRange, MrvGetXadesSignatureCertificate(xades.get(), 1, &certificate));
  EXPECT_EQ(nullptr, certificate);
}

}  // namespace
