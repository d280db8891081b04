/*
 * Builds EC keys that sign on the token. Both constructors set up the context base first and the
 * OpenSSL key second, because InstallHooks needs both to join them.
 */
#include "QORCrypt2/src/pkcs/Pkcs11KeyEC.h"

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/OpenSslOwners.h"
#include "QORCrypt2/src/pkcs/Pkcs11KeyCallbacks.h"
#include "QORCrypt2/src/pkcs/Pkcs11PublicKeys.h"

namespace QORCrypt2Lib {

// The temporary owner frees its EVP_PKEY as soon as the base is built, so CryptKeyEC has to keep
// its own hold on the key.
Pkcs11KeyEC::Pkcs11KeyEC(const QORCertMgrc::ECPublicKey* publicKey)
    : Pkcs11Key(publicKey), CryptKeyEC(EvpPkeyOwner(CreateEcPKey(publicKey)).get()) {
  InstallHooks();
}

Pkcs11KeyEC::Pkcs11KeyEC(std::shared_ptr<Pkcs11KeyContext> context, EVP_PKEY* key)
    : Pkcs11Key(std::move(context)), CryptKeyEC(key) {
  InstallHooks();
}

Pkcs11KeyEC::~Pkcs11KeyEC() = default;

void Pkcs11KeyEC::InstallHooks() {
  SetSignCallback(ECDSASignCallback);
  // Throwing here ends the construction, so no key object exists without an attached context.
  if (!AttachContext(GetKeyEC(), context_)) ThrowCryptException(101, L"");
}

std::unique_ptr<CryptKey> Pkcs11KeyEC::Clone() const {
  if (GetEvpPKey() == nullptr) return nullptr;
  return std::make_unique<Pkcs11KeyEC>(context_, GetEvpPKey());
}

qorstd::QORArray<unsigned char> Pkcs11KeyEC::Sign(const std::vector<unsigned char>& digest) {
  return TokenSignEc(GetKeyObject(), digest);
}

}  // namespace QORCrypt2Lib
