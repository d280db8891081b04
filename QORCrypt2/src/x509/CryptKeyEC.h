#pragma once

#include <openssl/ec.h>

#include "QORCrypt2/src/x509/CryptKey.h"

namespace QORCrypt2Lib {

// An EC key whose ECDSA signing can be routed to a callback.
class CryptKeyEC : public CryptKey {
 public:
  // OpenSSL's sign_sig form: (digest, length, inverse k, r, key) -> new ECDSA_SIG or null.
  using SignCallback = ECDSA_SIG* (*)(const unsigned char*, int, const BIGNUM*, const BIGNUM*, EC_KEY*);

  CryptKeyEC() = default;
  explicit CryptKeyEC(EVP_PKEY* key);

  KeyType GetKeyType() const override;
  std::unique_ptr<CryptKey> Clone() const override;

  EC_KEY* GetKeyEC() const;
  // Rewraps the key with the signing method (see CryptKeyRSA). 107 on an empty key,
  // 101 when OpenSSL refuses the method.
  void SetSignCallback(SignCallback callback);
  SignCallback GetSignCallback() const { return sign_; }

 protected:
  int ExpectedPKeyType() const override { return EVP_PKEY_EC; }

 private:
  SignCallback sign_ = nullptr;
};

}  // namespace QORCrypt2Lib
