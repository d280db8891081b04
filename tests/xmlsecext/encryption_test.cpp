// XML Encryption of a document node under a certificate's key: xmlsec1 --decrypt opens it,
// and Decrypt restores the node with the private key.

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <xmlsec/openssl/crypto.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmlenc.h>

#include <string>

#include "QORCrypt2/src/x509/CryptKey.h"
#include "QORCrypt2/src/x509/X509Certificate.h"
#include "QORCryptXML/src/xml/SignedXml.h"
#include "tests/support/Fixtures.h"
#include "tests/xmlsecext/engine_support.h"

namespace {

using namespace QORCryptXmlLib;

// An EncryptedData template with an RSA-OAEP EncryptedKey whose KeyInfo is empty.
xmlNodePtr EncryptionTemplate(xmlDocPtr document) {
  // The new node belongs to the document but is not linked into its tree. Until an Encrypt call
  // succeeds it has to be freed separately, as the refusal test does with its own template.
  xmlNodePtr data = xmlSecTmplEncDataCreate(document, xmlSecOpenSSLTransformDes3CbcId, nullptr,
                                            xmlSecTypeEncElement, nullptr, nullptr);
  // Encryption writes its output into an existing CipherValue, so the data and the encrypted key
  // below each get an empty one.
  xmlSecTmplEncDataEnsureCipherValue(data);
  xmlNodePtr keyInfo = xmlSecTmplEncDataEnsureKeyInfo(data, nullptr);
  xmlNodePtr encryptedKey =
      xmlSecTmplKeyInfoAddEncryptedKey(keyInfo, xmlSecOpenSSLTransformRsaOaepId, nullptr, nullptr, nullptr);
  xmlSecTmplEncDataEnsureCipherValue(encryptedKey);
  xmlSecTmplEncDataEnsureKeyInfo(encryptedKey, nullptr);
  return data;
}

// Each OpenSSL object is released once the next step has used it. The CryptKey is destroyed on
// return while the certificate lives on, so this relies on SetPrivateKey not holding on to the raw
// pointer.
QORCrypt2Lib::X509Certificate CertificateWithKey() {
  QORCrypt2Lib::X509Certificate certificate(mrvtest::ReadText(mrvtest::FixturePath("ee-rsa.pem")).c_str());
  BIO* bio = BIO_new_file(mrvtest::FixturePath("ee-rsa.key").c_str(), "r");
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  std::unique_ptr<QORCrypt2Lib::CryptKey> key = QORCrypt2Lib::CryptKey::CreateFromPKey(pkey);
  EVP_PKEY_free(pkey);
  certificate.SetPrivateKey(key.get());
  return certificate;
}

TEST(XmlEncryption, EncryptedNodeOpensWithXmlsec1AndDecrypt) {
  enginetest::StartEngine();
  SignedXml document;
  document.LoadXml(CXmlString("<root><secret attr='1'>Tajné údaje</secret><open/></root>"));
  xmlNodePtr secret = xmlFirstElementChild(document.GetRootElement());
  QORCrypt2Lib::X509Certificate certificate = CertificateWithKey();

  xmlNodePtr tmpl = EncryptionTemplate(document.GetDoc());
  // The template's type is Element, so the whole secret node is replaced, not just its content.
  // The secret pointer must not be used after this call.
  ASSERT_EQ(0, document.Encrypt(certificate, tmpl, secret));
  std::string encrypted = enginetest::Dump(document.GetDoc());
  // The ASCII prefix is enough to find the plaintext, however the accented letters are written.
  EXPECT_EQ(std::string::npos, encrypted.find("Tajn"));
  EXPECT_NE(std::string::npos, encrypted.find("EncryptedData"));
  // The KeyName added for the call is gone again.
  EXPECT_EQ(std::string::npos, encrypted.find("autoNamedKey"));

  MRV_REQUIRE_TOOL("xmlsec1");
  enginetest::ScratchDir dir;
  std::string file = dir.Write("encrypted.xml", encrypted);
  // Starting at -1 means a status that was never set cannot pass as success.
  int status = -1;
  std::string output = enginetest::Run(
      "xmlsec1 --decrypt --privkey-pem " + mrvtest::FixturePath("ee-rsa.key") + " " + file, &status);
  EXPECT_EQ(0, status) << output;
  // The input quotes the attribute with single quotes, but libxml2 serializes it with double
  // quotes.
  EXPECT_NE(std::string::npos, output.find("<secret attr=\"1\">Tajné údaje</secret>")) << output;

  // EncryptedData now stands where secret was, as the first element under root, so it is looked up
  // afresh.
  xmlNodePtr data = xmlFirstElementChild(document.GetRootElement());
  ASSERT_EQ(0, document.Decrypt(certificate, data));
  std::string decrypted = enginetest::Dump(document.GetDoc());
  // Matching from root to its end tag also proves that the node returned to its place before its
  // sibling.
  EXPECT_NE(std::string::npos, decrypted.find("<root><secret attr=\"1\">Tajné údaje</secret><open/></root>"))
      << decrypted;
}

TEST(XmlEncryption, RefusesMissingNodesAndTemplatesWithoutEncryptedKey) {
  enginetest::StartEngine();
  SignedXml document;
  document.LoadXml(CXmlString("<root><secret/></root>"));
  QORCrypt2Lib::X509Certificate certificate = CertificateWithKey();
  xmlNodePtr secret = xmlFirstElementChild(document.GetRootElement());
  EXPECT_EQ(-1, document.Encrypt(certificate, nullptr, secret));
  xmlNodePtr bare = xmlSecTmplEncDataCreate(document.GetDoc(), xmlSecOpenSSLTransformDes3CbcId, nullptr,
                                            xmlSecTypeEncElement, nullptr, nullptr);
  // This template has neither CipherValue nor KeyInfo, so there is no EncryptedKey to carry the
  // session key.
  EXPECT_EQ(-1, document.Encrypt(certificate, bare, secret));
  xmlFreeNode(bare);
  // The node is still a plain element, not EncryptedData, so Decrypt has nothing to open.
  EXPECT_EQ(-1, document.Decrypt(certificate, secret));
  EXPECT_NE(std::string::npos, enginetest::Dump(document.GetDoc()).find("<secret/>"));
}

}  // namespace
