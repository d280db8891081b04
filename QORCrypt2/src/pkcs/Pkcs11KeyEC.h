#pragma once

#include <memory>
#include <vector>

#include "QORCrypt2/src/pkcs/Pkcs11Key.h"
#include "QORCrypt2/src/x509/CryptKeyEC.h"

namespace QORCrypt2Lib {

// An EC key on a token: ECDSA signatures reach the token through the key's callback.
class Pkcs11KeyEC : public Pkcs11Key, public CryptKeyEC {
 public:
  explicit Pkcs11KeyEC(const QORCertMgrc::ECPublicKey* publicKey);
  Pkcs11KeyEC(std::shared_ptr<Pkcs11KeyContext> context, EVP_PKEY* key);
  ~Pkcs11KeyEC() override;

  std::unique_ptr<CryptKey> Clone() const override;

  // The token's signature: r and s of equal length, concatenated.
  qorstd::QORArray<unsigned char> Sign(const std::vector<unsigned char>& digest);

 private:
  void InstallHooks();
};

}  // namespace QORCrypt2Lib
