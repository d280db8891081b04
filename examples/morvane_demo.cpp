// End to end over the library's components: open a PKCS#12 key store, pick the signing
// certificate and its key, sign a document (detached PKCS#7, SHA-256), verify the
// signature, and validate the signer's certification path with CRLs.
//
//   morvane_demo <fixtures folder> [document]
// The PKCS#12 password comes from MRV_DEMO_P12_PASSWORD, as UTF-8 text: other bytes end the
// demo with a message, never an empty password.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "QORCrypt2/src/pkcs/X509MemoryStore.h"
#include "QORCrypt2/src/x509/CryptKey.h"
#include "QORCrypt2/src/x509/X509CertificateVerify.h"
#include "QORCrypt2/src/x509/X509Chain.h"
#include "QORCrypt2/src/x509/X509ChainPolicy.h"
#include "QORCrypt2/src/x509/X509Crl.h"
#include "foundation/qorstd/Convert.h"
#include "foundation/qorstd/QORException.h"
#include "opensslext/qor_pkcs7.h"

using namespace QORCrypt2Lib;

namespace {

std::vector<unsigned char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Narrow(const std::wstring& text) { return qorstd::WideToUtf8(text); }

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct Pkcs7Free {
  void operator()(PKCS7* p) const { PKCS7_free(p); }
};
struct X509StackFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};

void PrintCertificate(const X509Certificate& cert) {
  std::printf("  %s\n    serial %s, %s, expires in %.0f days%s\n",
              Narrow(cert.GetSubjectString(0)).c_str(), cert.GetSerialNumberStringHex().c_str(),
              cert.GetSignatureAlgName().c_str(), cert.GetTimeToExpiration() / 86400.0,
              cert.HasQualifiedQcStatement() ? ", qualified" : "");
}

int Run(const std::string& fixtures, const std::string& documentPath) {
  const char* password = std::getenv("MRV_DEMO_P12_PASSWORD");
  if (!password) throw std::runtime_error("set MRV_DEMO_P12_PASSWORD to the PKCS#12 password");

  // 1. The key store.
  auto p12 = ReadFile(fixtures + "/ee-rsa.p12");
  if (!qorstd::IsUnicodeText(std::string_view(password)))
    throw std::runtime_error("MRV_DEMO_P12_PASSWORD is not UTF-8 text");
  const qorstd::WipedWideText widePassword = qorstd::ToWideWiped(password, "UTF-8");
  X509MemoryStore keyStore(p12.data(), static_cast<int>(p12.size()), widePassword.c_str());
  auto certificates = keyStore.GetCertificates();
  std::printf("Key store ee-rsa.p12: %zu certificates\n", certificates.size());
  X509Certificate signer;
  bool found = false;
  std::unique_ptr<STACK_OF(X509), X509StackFree> issuers(sk_X509_new_null());
  for (std::size_t i = 0; i < certificates.size(); ++i) {
    X509Certificate cert = certificates.At(i);
    PrintCertificate(cert);
    if (!found && !cert.IsCA() && keyStore.FindPrivateKey(cert, true)) {
      signer = cert;
      found = true;
    } else if (cert.IsCA() && !cert.IsSelfSigned()) {
      sk_X509_push(issuers.get(), X509_dup(cert.GetX509()));  // carried in the signature
    }
  }
  if (!found) throw std::runtime_error("no certificate with a private key");
  std::printf("Signing certificate: %s\n", Narrow(signer.GetSubjectString(0)).c_str());

  // 2. Sign the document: detached PKCS#7 SignedData, SHA-256.
  std::vector<unsigned char> document =
      documentPath.empty() ? std::vector<unsigned char>{'H', 'e', 'l', 'l', 'o', '\n'} : ReadFile(documentPath);
  std::unique_ptr<BIO, BioFree> data(BIO_new_mem_buf(document.data(), static_cast<int>(document.size())));
  EVP_PKEY* key = signer.GetPrivateKey()->GetEvpPKey();
  std::unique_ptr<PKCS7, Pkcs7Free> signature(QOR_PKCS7_Sign(signer.GetX509(), key, issuers.get(), data.get(),
                                                             PKCS7_BINARY | PKCS7_DETACHED, EVP_sha256(),
                                                             nullptr, nullptr));
  if (!signature) throw std::runtime_error("signing failed");
  unsigned char* der = nullptr;
  int derLength = i2d_PKCS7(signature.get(), &der);
  std::string outPath = fixtures + "/demo-signature.p7s";
  std::ofstream(outPath, std::ios::binary).write(reinterpret_cast<char*>(der), derLength);
  OPENSSL_free(der);
  std::printf("Signed %zu bytes: %d-byte PKCS#7 signature written to %s\n", document.size(), derLength,
              outPath.c_str());

  // 3. Verify it against the test root.
  std::unique_ptr<STACK_OF(X509), X509StackFree> trusted(sk_X509_new_null());
  auto rootDer = ReadFile(fixtures + "/root.der");
  X509Certificate root(rootDer.data(), static_cast<int>(rootDer.size()));
  sk_X509_push(trusted.get(), X509_dup(root.GetX509()));
  std::unique_ptr<BIO, BioFree> again(BIO_new_mem_buf(document.data(), static_cast<int>(document.size())));
  int verified = QOR_PKCS7_Verify(nullptr, nullptr, signature.get(), again.get(), trusted.get(), nullptr,
                                  PKCS7_BINARY, nullptr);
  std::printf("Signature verification: %s (%d)\n", verified == 0 ? "valid" : "INVALID", verified);

  // 4. Validate the signer's certification path with the CAs' CRLs.
  X509MemoryStore trustStore;
  trustStore.AddCertificate(root);
  X509MemoryStore extraStore;
  auto intDer = ReadFile(fixtures + "/int.der");
  extraStore.AddCertificate(X509Certificate(intDer.data(), static_cast<int>(intDer.size())));
  for (const char* name : {"/int-crl.der", "/root-crl.der"}) {
    auto crl = ReadFile(fixtures + name);
    extraStore.AddCrl(X509Crl(crl.data(), static_cast<int>(crl.size())));
  }
  X509ChainPolicy policy;
  policy.SetTrustStore(&trustStore);
  policy.SetExtraStore(&extraStore);
  policy.RevocationOption = revOptionNotSelfSigned;
  policy.ChainBuildMode = 4;  // validation data supplied here; nothing fetched online
  std::unique_ptr<X509Chain> path;
  VerifyCertificate(signer, cptVerifyWholeChain, 0, nullptr, &policy, &path);
  std::printf("Certification path: valid, %zu certificates, revocation checked with CRLs\n",
              path ? path->GetElements().size() : std::size_t{0});
  return verified == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <fixtures folder> [document]\n", argv[0]);
    return 2;
  }
  try {
    return Run(argv[1], argc > 2 ? argv[2] : "");
  } catch (const qorstd::QORException& e) {
    std::fprintf(stderr, "error: %s\n", Narrow(e.GetFullDescription()).c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
  }
  return 1;
}
