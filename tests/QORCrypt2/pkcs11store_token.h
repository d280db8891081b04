#pragma once

// Shared set-up of the PKCS#11 store and token key tests: a SoftHSM2 token with the
// test PKI's RSA (id 01) and EC (id 02) key pairs and certificates, loaded through the
// PKCS#11 manager, and helpers that check signatures with the openssl command.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/dialogs/Pkcs11PinDialog.h"
#include "QORCrypt2/src/pkcs/Pkcs11Manager.h"
#include "QORCrypt2/src/pkcs/X509Pkcs11Store.h"
#include "QORCrypt2/src/x509/CryptKey.h"
#include "QORCrypt2/src/x509/X509Certificate.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SoftHsm.h"

namespace tokentest {

inline const wchar_t* ModulePath() { return L"/usr/lib/softhsm/libsofthsm2.so"; }

// The PIN the host callback answers; empty makes the callback refuse.
inline std::string& CallbackPin() {
  static std::string pin;
  return pin;
}

inline std::int32_t AnswerPin(std::int32_t, std::int32_t, const char** text, std::uint32_t* length, void*,
                              void*) {
  if (CallbackPin().empty()) return 1;
  *text = CallbackPin().c_str();
  *length = static_cast<std::uint32_t>(CallbackPin().size());
  return 0;
}

inline QORCrypt2Lib::X509Certificate LoadCertificate(const std::string& name) {
  auto der = mrvtest::ReadFile(mrvtest::FixturePath(name));
  return QORCrypt2Lib::X509Certificate(der.data(), static_cast<int>(der.size()));
}

// A path in this process's scratch folder, which goes when the process ends.
inline std::string TempPath(const std::string& name) {
  static const mrvtest::ScratchDir scratch("tokentest");
  return scratch.Path(name);
}

inline void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// EVP_DigestSign with SHA-256; padding is an RSA padding for RSA keys, 0 for EC.
inline std::vector<unsigned char> DigestSign(EVP_PKEY* key, const std::string& data, int padding = 0) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_PKEY_CTX* keyContext = nullptr;
  if (EVP_DigestSignInit(context.get(), &keyContext, EVP_sha256(), nullptr, key) != 1) return {};
  if (padding != 0) {
    if (EVP_PKEY_CTX_set_rsa_padding(keyContext, padding) != 1) return {};
    if (padding == RSA_PKCS1_PSS_PADDING &&
        EVP_PKEY_CTX_set_rsa_pss_saltlen(keyContext, RSA_PSS_SALTLEN_DIGEST) != 1)
      return {};
  }
  std::size_t size = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (EVP_DigestSign(context.get(), nullptr, &size, bytes, data.size()) != 1) return {};
  std::vector<unsigned char> signature(size);
  if (EVP_DigestSign(context.get(), signature.data(), &size, bytes, data.size()) != 1) return {};
  signature.resize(size);
  return signature;
}

// openssl dgst -sha256 -verify with the public key of a fixture certificate.
inline bool OpensslVerifies(const std::string& certificate, const std::string& data,
                            const std::vector<unsigned char>& signature, const std::string& options = "") {
  const std::string dataPath = TempPath("data"), signaturePath = TempPath("sig"),
                    keyPath = TempPath("pub.pem");
  std::ofstream(dataPath, std::ios::binary) << data;
  WriteBytes(signaturePath, signature);
  int status = -1;
  mrvtest::RunCommand(
      "openssl x509 -in " + mrvtest::FixturePath(certificate) + " -pubkey -noout > " + keyPath, &status);
  if (status != 0) return false;
  const std::string out = mrvtest::RunCommand("openssl dgst -sha256 -verify " + keyPath + " " + options +
                                                  " -signature " + signaturePath + " " + dataPath + " 2>&1",
                                              &status);
  return status == 0 && out.find("Verified OK") != std::string::npos;
}

class TokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    hsm_ = std::make_unique<mrvtest::SoftHsm>();
    hsm_->ImportKeyAndCertificate(mrvtest::FixturePath("ee-rsa.key"), mrvtest::FixturePath("ee-rsa.der"),
                                  "01", "rsa");
    hsm_->ImportKeyAndCertificate(mrvtest::FixturePath("ee-ec.key"), mrvtest::FixturePath("ee-ec.der"), "02",
                                  "ec");
    ASSERT_TRUE(QORCrypt2Lib::InitializePkcs11(ModulePath(), nullptr));
    CallbackPin() = hsm_->UserPin();
    QORCrypt2Lib::Pkcs11PinDialog::SetDefaultCallback(AnswerPin);
  }
  void TearDown() override {
    QORCrypt2Lib::Pkcs11PinDialog::SetDefaultCallback(nullptr);
    EXPECT_TRUE(QORCrypt2Lib::FinalizePkcs11());
    hsm_.reset();
  }

  // An opened store and a certificate of the fixtures with its token key attached.
  QORCrypt2Lib::X509Certificate AttachedCertificate(QORCrypt2Lib::X509Pkcs11Store& store,
                                                    const std::string& name) {
    EXPECT_TRUE(store.Open());
    QORCrypt2Lib::X509Certificate certificate = LoadCertificate(name);
    store.AttachPrivateKey(certificate);
    return certificate;
  }

  std::unique_ptr<mrvtest::SoftHsm> hsm_;
};

// The code of the CryptException a call throws, or -1.
template <typename Call>
int CryptCode(Call call) {
  try {
    call();
  } catch (const QORCrypt2Lib::CryptException& exception) {
    return exception.GetErrorNumber();
  } catch (...) {
    return -2;
  }
  return -1;
}

}  // namespace tokentest
