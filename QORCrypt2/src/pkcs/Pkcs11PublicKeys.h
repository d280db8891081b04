#pragma once

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>

#include "certmgr/Objects.h"
#include "foundation/qorstd/QORArray.h"

namespace QORCrypt2Lib {

class CryptKey;

// OpenSSL public keys from token objects; the caller owns the result. Failures throw
// CryptException 101/102, or InvalidOperation for an attribute the token did not deliver.
EVP_PKEY* CreateRsaPKey(const QORCertMgrc::RSAPublicKey* publicKey);
EVP_PKEY* CreateEcPKey(const QORCertMgrc::ECPublicKey* publicKey);
RSA* CreatePublicKeyRSA(const qorstd::QORArray<unsigned char>& modulus,
                        const qorstd::QORArray<unsigned char>& exponent);
EC_KEY* CreatePublicKeyEC(const qorstd::QORArray<unsigned char>& parameters,
                          const qorstd::QORArray<unsigned char>& point);

// A token key (Pkcs11KeyRSA or Pkcs11KeyEC) over a public-key object; null for a null
// object or a key type other than RSA and EC.
std::unique_ptr<CryptKey> CreatePkcs11Key(const QORCertMgrc::KeyObject* publicKey);

}  // namespace QORCrypt2Lib
