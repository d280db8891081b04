/*
 * Wraps an EC key and can route its ECDSA signing to a callback. SetSignCallback duplicates the
 * EC_KEY, gives the duplicate the shared method table and swaps it in as the held key; Clone
 * repeats that for the new object when a callback is recorded.
 */
#include "QORCrypt2/src/x509/CryptKeyEC.h"

#include <mutex>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/OpenSslOwners.h"

namespace QORCrypt2Lib {

namespace {

// The process-wide signing table, made on first use and never freed (see CryptKeyRSA).
struct EcMethodTable {
  // Held while the table is created and while its sign entries are written.
  std::mutex mutex;
  EC_KEY_METHOD* sign = nullptr;
};

EcMethodTable& Table() {
  static EcMethodTable table;
  return table;
}

}  // namespace

CryptKeyEC::CryptKeyEC(EVP_PKEY* key) : CryptKey(key, EVP_PKEY_EC) {}

// Borrowed from the held EVP_PKEY: the pointer must not be used after the key is freed or
// replaced.
EC_KEY* CryptKeyEC::GetKeyEC() const {
  EVP_PKEY* key = GetEvpPKey();
  return key != nullptr ? const_cast<EC_KEY*>(EVP_PKEY_get0_EC_KEY(key)) : nullptr;
}

CryptKey::KeyType CryptKeyEC::GetKeyType() const {
  const EC_KEY* ec = GetKeyEC();
  if (ec == nullptr) return cptKeyNone;
  const bool hasPrivate = EC_KEY_get0_private_key(ec) != nullptr;
  const bool hasPublic = EC_KEY_get0_public_key(ec) != nullptr;
  if (hasPrivate && hasPublic) return cptKeyEcPair;
  if (hasPrivate) return cptKeyEcPrivate;
  if (hasPublic) return cptKeyEcPublic;
  return cptKeyNone;
}

void CryptKeyEC::SetSignCallback(SignCallback callback) {
  const EC_KEY* ec = GetKeyEC();
  if (ec == nullptr) ThrowCryptException(107, L"");
  EcMethodTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  const EC_KEY_METHOD* current = EC_KEY_get_method(ec);
  if (current == nullptr) current = EC_KEY_get_default_method();
  if (table.sign == nullptr) {
    table.sign = EC_KEY_METHOD_new(current);
    if (table.sign == nullptr) ThrowCryptException(101, L"");
  }
  int (*sign)(int, const unsigned char*, int, unsigned char*, unsigned int*, const BIGNUM*, const BIGNUM*,
              EC_KEY*) = nullptr;
  int (*signSetup)(EC_KEY*, BN_CTX*, BIGNUM**, BIGNUM**) = nullptr;
  // The existing sign and setup entries are read first and written back unchanged, so only
  // sign_sig differs.
  EC_KEY_METHOD_get_sign(current, &sign, &signSetup, nullptr);
  // OpenSSL's own ECDSA sign entry reaches the callback through sign_sig.
  EC_KEY_METHOD_set_sign(table.sign, sign, signSetup, callback);

  // OpenSSL 3.0 only calls a custom method of a key that carried it when it was put
  // into its EVP_PKEY: the key is rewrapped.
  EcKeyOwner copy(EC_KEY_dup(ec));
  if (!copy || EC_KEY_set_method(copy.get(), table.sign) != 1) ThrowCryptException(101, L"");
  EvpPkeyOwner wrapped(EVP_PKEY_new());
  if (!wrapped || EVP_PKEY_assign_EC_KEY(wrapped.get(), copy.get()) != 1) ThrowCryptException(101, L"");
  // The EVP_PKEY owns the duplicate now; keeping it in the guard as well would free it twice.
  copy.release();
  // This frees the old key, and ec with it. The callback is recorded only afterwards, so a throw
  // above leaves both the held key and sign_ as they were.
  AdoptPKey(wrapped.release());
  sign_ = callback;
}

std::unique_ptr<CryptKey> CryptKeyEC::Clone() const {
  EVP_PKEY* key = GetEvpPKey();
  if (key == nullptr || EVP_PKEY_id(key) != EVP_PKEY_EC) return nullptr;
  // Without a callback the clone shares this EVP_PKEY; with one it ends up holding its own
  // duplicate.
  auto clone = std::make_unique<CryptKeyEC>(key);
  if (sign_ != nullptr) clone->SetSignCallback(sign_);
  return clone;
}

}  // namespace QORCrypt2Lib
