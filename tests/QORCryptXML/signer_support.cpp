/*
 * Gives the tests of signing and verifying XML their common ground: PEM fixtures become
 * certificates, keys and CRLs, a root and an intermediate become a ready verifier, and documents
 * pass between text and libxml2 trees. Results come back as plain values, an exception as its
 * number and an xmlsec1 run as a bool, so that a test can compare them in one expectation.
 */
#include "tests/QORCryptXML/signer_support.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <string>

#include "QORCrypt2/src/x509/CryptKey.h"
#include "QORCrypt2/src/x509/X509Crl.h"
#include "QORCryptXML/src/xml/XmlLibrary.h"
#include "foundation/qorstd/QORException.h"
#include "platform/common/OsslPtr.h"
#include "tests/support/Fixtures.h"

namespace signertest {

void StartEngineWithSchemas() {
  std::string folder = MRV_SCHEMA_DIR;
  // A failed ASSERT returns from this helper and not from the test that called it, and it needs
  // the function to return void.
  ASSERT_EQ(1, QORCryptXmlLib::Initialize(1, std::wstring(folder.begin(), folder.end()).c_str(), 5));
}

QORCrypt2Lib::X509Certificate Certificate(const std::string& name) {
  return QORCrypt2Lib::X509Certificate(mrvtest::ReadText(mrvtest::FixturePath(name + ".pem")).c_str());
}

QORCrypt2Lib::X509Certificate WithKey(const std::string& name) {
  QORCrypt2Lib::X509Certificate certificate = Certificate(name);
  const std::string pem = mrvtest::ReadText(mrvtest::FixturePath(name + ".key"));
  // The BIO reads pem in place, so pem has to outlive it.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  std::unique_ptr<QORCrypt2Lib::CryptKey> wrapped = QORCrypt2Lib::CryptKey::CreateFromPKey(key);
  certificate.SetPrivateKey(wrapped.get());
  EVP_PKEY_free(key);
  return certificate;
}

ChainPolicy::ChainPolicy(int verifyOption, const std::string& crlFile) {
  trust->AddCertificate(Certificate("root"));
  extra->AddCertificate(Certificate("int"));
  policy.ChainBuildMode = 4;
  policy.RevocationOption = QORCrypt2Lib::revOptionNone;
  if (!crlFile.empty()) {
    const std::string pem = mrvtest::ReadText(mrvtest::FixturePath(crlFile));
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509_CRL* crl = PEM_read_bio_X509_CRL(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    // The X509Crl takes over crl, so it is not freed here, unlike the key in WithKey.
    extra->AddCrl(QORCrypt2Lib::X509Crl(crl, QORCrypt2Lib::cptActionTakeOwnership));
    policy.RevocationOption = QORCrypt2Lib::revOptionEndCertificate;
  }
  // The policy gets bare pointers. The stores stay owned by this object and, declared first, are
  // destroyed after policy and verifier.
  policy.TrustStore = trust.get();
  policy.ExtraStore = extra.get();
  verifier.SetVerifyOption(verifyOption);
  verifier.SetChainPolicy(&policy);
}

std::string Dump(xmlDocPtr document) {
  xmlChar* text = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(document, &text, &size, "UTF-8");
  std::string out(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
  xmlFree(text);
  return out;
}

QORCryptXmlLib::XmlDocPtr Parse(const std::string& xml) {
  // Text that is not well-formed gives an empty owner, which the caller has to test.
  return QORCryptXmlLib::XmlDocPtr(
      xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, 0));
}

bool Xmlsec1Verifies(const mrvtest::ScratchDir& dir, const std::string& file, const std::string& extra,
                     std::string* output) {
  int status = -1;
  std::string text = mrvtest::RunCommand(
      "cd " + dir.Path() + " && xmlsec1 --verify --trusted-pem " + mrvtest::FixturePath("root.pem") +
          " --untrusted-pem " + mrvtest::FixturePath("int.pem") + " " + extra + " " + file + " 2>&1",
      &status);
  if (output != nullptr) *output = text;
  return status == 0 && text.find("OK") != std::string::npos;
}

int ErrorCode(const std::function<void()>& action, std::wstring* message) {
  try {
    // An exception of another type passes through to the test.
    action();
  } catch (const qorstd::QORException& e) {
    if (message != nullptr) *message = e.GetMessage();
    return e.GetErrorNumber();
  }
  return 0;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // Changes the first match. Without one the text comes back as it was, so a test has to make sure
  // that its pattern occurs.
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace signertest
