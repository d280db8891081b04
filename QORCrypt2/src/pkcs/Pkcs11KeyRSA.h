#pragma once

#include <memory>
#include <string>
#include <vector>

#include "QORCrypt2/src/pkcs/Pkcs11Key.h"
#include "QORCrypt2/src/x509/CryptKeyRSA.h"

namespace QORCrypt2Lib {

// An RSA key on a token: OpenSSL holds the public part, private operations reach the
// token through the key's callbacks.
class Pkcs11KeyRSA : public Pkcs11Key, public CryptKeyRSA {
 public:
  explicit Pkcs11KeyRSA(const QORCertMgrc::RSAPublicKey* publicKey);
  // Over an existing OpenSSL key, sharing the context (the clone).
  Pkcs11KeyRSA(std::shared_ptr<Pkcs11KeyContext> context, EVP_PKEY* key);
  ~Pkcs11KeyRSA() override;

  std::unique_ptr<CryptKey> Clone() const override;

  // hashName as CryptHash names it; padding 1 (PKCS#1 v1.5) or 6 (PSS).
  qorstd::QORArray<unsigned char> Sign(const std::string& hashName, const std::vector<unsigned char>& digest,
                                       int padding);
  // padding 1 (PKCS#1 v1.5) or 4 (OAEP).
  qorstd::QORArray<unsigned char> Decrypt(const std::vector<unsigned char>& input, int padding);

 private:
  void InstallHooks();
};

}  // namespace QORCrypt2Lib
