/*
 * Builds RSA keys whose private operations reach the token by two routes. OpenSSL calls go through
 * the callbacks set in InstallHooks, with the context attached to the RSA for them to look up.
 * Sign and Decrypt skip OpenSSL's RSA methods and pass the key object straight to the token
 * functions.
 */
#include "QORCrypt2/src/pkcs/Pkcs11KeyRSA.h"

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/OpenSslOwners.h"
#include "QORCrypt2/src/pkcs/Pkcs11KeyCallbacks.h"
#include "QORCrypt2/src/pkcs/Pkcs11PublicKeys.h"

namespace QORCrypt2Lib {

Pkcs11KeyRSA::Pkcs11KeyRSA(const QORCertMgrc::RSAPublicKey* publicKey)
    : Pkcs11Key(publicKey), CryptKeyRSA(EvpPkeyOwner(CreateRsaPKey(publicKey)).get()) {
  InstallHooks();
}

Pkcs11KeyRSA::Pkcs11KeyRSA(std::shared_ptr<Pkcs11KeyContext> context, EVP_PKEY* key)
    : Pkcs11Key(std::move(context)), CryptKeyRSA(key) {
  InstallHooks();
}

Pkcs11KeyRSA::~Pkcs11KeyRSA() = default;

void Pkcs11KeyRSA::InstallHooks() {
  SetPrivateEncryptCallback(RSAPrivateEncryptCallback);
  SetPrivateDecryptCallback(RSAPrivateDecryptCallback);
  // Installing rewraps the RSA, so the context goes onto the final one.
  if (!AttachContext(GetRSA(), context_)) ThrowCryptException(101, L"");
}

std::unique_ptr<CryptKey> Pkcs11KeyRSA::Clone() const {
  if (GetEvpPKey() == nullptr) return nullptr;
  // The clone shares context_, and with it one key object and one exception holder; its
  // constructor runs InstallHooks again for the RSA it holds.
  return std::make_unique<Pkcs11KeyRSA>(context_, GetEvpPKey());
}

qorstd::QORArray<unsigned char> Pkcs11KeyRSA::Sign(const std::string& hashName,
                                                   const std::vector<unsigned char>& digest, int padding) {
  return TokenSignRsa(GetKeyObject(), hashName, digest, padding);
}

qorstd::QORArray<unsigned char> Pkcs11KeyRSA::Decrypt(const std::vector<unsigned char>& input, int padding) {
  return TokenDecryptRsa(GetKeyObject(), input, padding);
}

}  // namespace QORCrypt2Lib
