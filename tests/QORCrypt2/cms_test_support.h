#pragma once

// Shared helpers of the CMS tests: signers from the test PKI, temporary files, and the
// openssl command as the judge of what the CMS code writes.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "QORCrypt2/src/cms/SignedCms.h"
#include "QORCrypt2/src/cms/SignerInfo.h"
#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/x509/CryptKey.h"
#include "QORCrypt2/src/x509/X509Certificate.h"
#include "tests/QORCrypt2/pkcs11store_token.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScratchDir.h"

namespace cmstest {

using Bytes = std::vector<unsigned char>;

// A path in this process's scratch folder, which goes when the process ends.
inline std::string TempPath(const std::string& name) {
  static const mrvtest::ScratchDir scratch("cmstest");
  return scratch.Path(name);
}

inline void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

inline Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A fixture certificate with the private key of name.key attached.
inline QORCrypt2Lib::X509Certificate LoadSigner(const std::string& name) {
  QORCrypt2Lib::X509Certificate certificate(mrvtest::ReadText(mrvtest::FixturePath(name + ".pem")).c_str());
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_file(mrvtest::FixturePath(name + ".key").c_str(), "r"), BIO_free);
  EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>("")) : nullptr;
  std::unique_ptr<QORCrypt2Lib::CryptKey> wrapped = QORCrypt2Lib::CryptKey::CreateFromPKey(key);
  EVP_PKEY_free(key);
  if (wrapped) certificate.SetPrivateKey(wrapped.get());
  return certificate;
}

inline QORCrypt2Lib::X509Certificate LoadCertificate(const std::string& name) {
  return QORCrypt2Lib::X509Certificate(mrvtest::ReadText(mrvtest::FixturePath(name + ".pem")).c_str());
}

// Parameters as a host sets them for an ordinary signature: the signing certificate and
// the signed attributes.
inline QORCrypt2Lib::SignerCms OrdinarySigner(const std::string& name) {
  QORCrypt2Lib::SignerCms signer(LoadSigner(name));
  signer.SetIncludeCertificates(1);
  signer.SetSignedAttributes(1);
  return signer;
}

struct OpensslResult {
  int status = -1;
  std::string output;
};

// openssl cms -verify over a DER signature (with the content file for a detached one).
inline OpensslResult OpensslVerify(const Bytes& signature, const Bytes* content = nullptr,
                                   const std::string& extra = "") {
  static int counter = 0;
  const std::string base = TempPath("verify" + std::to_string(++counter));
  WriteBytes(base + ".der", signature);
  std::string command = "openssl cms -verify -binary -inform DER -in " + base + ".der -CAfile " +
                        mrvtest::FixturePath("chain.pem") + " -out " + base + ".out " + extra;
  if (content != nullptr) {
    WriteBytes(base + ".content", *content);
    command += " -content " + base + ".content";
  }
  OpensslResult result;
  result.output = mrvtest::RunCommand(command + " 2>&1", &result.status);
  result.output += "\n[content out] " + mrvtest::ReadText(base + ".out");
  return result;
}

// openssl cms -cmsout -print of a DER signature.
inline std::string OpensslPrint(const Bytes& signature) {
  static int counter = 0;
  const std::string path = TempPath("print" + std::to_string(++counter) + ".der");
  WriteBytes(path, signature);
  return mrvtest::RunCommand("openssl cms -cmsout -print -inform DER -in " + path + " 2>&1");
}

inline std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

using tokentest::CryptCode;

}  // namespace cmstest
