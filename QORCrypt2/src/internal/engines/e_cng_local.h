#pragma once

// Internals shared by the units of the "cng" engine.

#include <openssl/ec.h>
#include <openssl/engine.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "QORCrypt2/src/internal/engines/e_cng.h"
#include "platform/keystorage/KeyStorageProvider.h"

namespace QORCrypt2Lib::CngEngine {

// Engine configuration, one per initialised engine (its ex data).
struct CngContext {
  std::optional<std::string> providerName;  // none: the default provider
  std::uint32_t keyType = 1;                // legacy key spec for container lookups
  std::optional<std::string> storeName;     // none: "MY"
  std::uint32_t storeFlags = 0x1C000;       // current user, read-only, existing only
  std::uint32_t lookupMethod = 1;           // 1 subject substring, 2 friendly name, 3 container
};

// One loaded key, owned by the OpenSSL key that carries it in its ex data.
struct CngKey {
  std::unique_ptr<platform::keystorage::KeyStorageProvider> provider;
  std::unique_ptr<platform::keystorage::StorageKey> key;
  std::uint32_t keySpec = 0;
};

// Ex-data indexes, -1 until the first initialisation takes them.
struct ExIndexes {
  int engine = -1;
  int rsa = -1;
  int ec = -1;
};
ExIndexes& Indexes();

CngContext* GetContext(ENGINE* e);
CngKey* GetRsaKey(const RSA* rsa);
CngKey* GetEcKey(const EC_KEY* key);
void FreeKey(CngKey* key);

// Error records of the engine: function code, reason, optional printf-style data.
void RaiseError(int function, int reason, const char* file, int line);
void RaiseErrorData(int function, int reason, const char* file, int line, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 5, 6)))
#endif
    ;
void LoadErrorStrings();
void UnloadErrorStrings();

// Key lookup (e_cng_key.cpp).
std::unique_ptr<CngKey> FindKey(const CngContext& ctx, const char* id);
EVP_PKEY* MakePkey(ENGINE* e, std::unique_ptr<CngKey>& key);

// Method entries (e_cng_rsa.cpp, e_cng_ec.cpp).
int RsaPrivEnc(int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding);
int RsaPrivDec(int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding);
int RsaFinish(RSA* rsa);
int PkeyRsaSign(EVP_PKEY_CTX* ctx, unsigned char* sig, size_t* siglen, const unsigned char* tbs,
                size_t tbslen);
// Sign set-up of RSASSA-PSS keys: a context of a key with PSS restrictions starts from them
// (digest, MGF1 digest, minimum salt), as OpenSSL's own contexts of such keys do.
int PkeyRsaPssSignInit(EVP_PKEY_CTX* ctx);
void EcFinish(EC_KEY* key);
ECDSA_SIG* EcdsaSignSig(const unsigned char* dgst, int dgstLen, const BIGNUM* kinv, const BIGNUM* r,
                        EC_KEY* key);
int EcdsaVerifySig(const unsigned char* dgst, int dgstLen, const ECDSA_SIG* sig, EC_KEY* key);

}  // namespace QORCrypt2Lib::CngEngine

#define CNG_ERR(f, r) ::QORCrypt2Lib::CngEngine::RaiseError((f), (r), OPENSSL_FILE, OPENSSL_LINE)
#define CNG_ERR_DATA(f, r, ...) \
  ::QORCrypt2Lib::CngEngine::RaiseErrorData((f), (r), OPENSSL_FILE, OPENSSL_LINE, __VA_ARGS__)
