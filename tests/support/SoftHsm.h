#pragma once

#include <string>

namespace mrvtest {

// A SoftHSM2 token in a temporary folder for one test. The constructor writes a
// softhsm2.conf there (its token folder inside it), points SOFTHSM2_CONF of this
// process at it and initialises a token; the destructor restores SOFTHSM2_CONF and
// removes the folder. Create it before the code under test loads the module (the
// module reads SOFTHSM2_CONF when it is initialised), and have one at a time.
// Failures throw std::runtime_error with the tool's output.
class SoftHsm {
 public:
  struct Options {
    std::string label = "MorvaneTest";
    std::string soPin = "12345678";
    std::string userPin = "1234";
  };

  SoftHsm();
  explicit SoftHsm(Options options);
  ~SoftHsm();
  SoftHsm(const SoftHsm&) = delete;
  SoftHsm& operator=(const SoftHsm&) = delete;

  static std::string ModulePath() { return "/usr/lib/softhsm/libsofthsm2.so"; }

  // Imports a key pair from an unencrypted PKCS#8 PEM key file (softhsm2-util
  // --import makes the private and the public key object).
  void ImportKey(const std::string& pkcs8PemPath, const std::string& idHex, const std::string& label) const;
  // Writes a certificate object from a DER file (pkcs11-tool --write-object).
  void ImportCertificate(const std::string& derPath, const std::string& idHex,
                         const std::string& label) const;
  // Both, under one id and label: what a signing token holds.
  void ImportKeyAndCertificate(const std::string& pkcs8PemPath, const std::string& certDerPath,
                               const std::string& idHex, const std::string& label) const;

  // Lists the token's objects after a user login (pkcs11-tool -O).
  std::string ListObjects() const;

  unsigned long Slot() const { return slot_; }
  const std::string& Folder() const { return folder_; }
  const std::string& ConfigPath() const { return config_; }
  const std::string& Label() const { return options_.label; }
  const std::string& SoPin() const { return options_.soPin; }
  const std::string& UserPin() const { return options_.userPin; }

 private:
  Options options_;
  std::string folder_;
  std::string config_;
  unsigned long slot_ = 0;
  bool hadConfig_ = false;
  std::string savedConfig_;
};

}  // namespace mrvtest
