/*
 * Fits the shared private-key code to this library's error codes and exception type, and picks the
 * key class that suits an OpenSSL key.
 */
#include "QORTsp2/src/TspKey.h"

#include "QORTsp2/src/TspException.h"
#include "QORTsp2/src/TspUtils.h"

namespace QORTsp2Lib {

namespace {

[[noreturn]] void FailKey(int code, const wchar_t* message) { ThrowTspException(code, message); }

// The values are matched to the struct's fields by position, so their order must follow its
// declaration.
const platform::KeyFamilyCodes kTspKeyCodes = {
    L"TspKey - pszKey=NULL",
    L"TspKey - nKeyLength=0",
    L"TspKey - pBioKey=NULL",
    L"TspKey - pData=NULL",
    L"TspKey - nSize<=0",
    130,
    131,
    132,
    115,
    133,
    FailKey,
    TspWideToNarrow,
};

}  // namespace

TspKey::TspKey(int type, EVP_PKEY* key) : platform::PrivateKeyFamily(kTspKeyCodes, type, key) {}

TspKeyRSA::TspKeyRSA(EVP_PKEY* key) : TspKey(EVP_PKEY_RSA, key) {}

TspKeyEC::TspKeyEC(EVP_PKEY* key) : TspKey(EVP_PKEY_EC, key) {}

std::unique_ptr<TspKey> CreateTspKey(EVP_PKEY* key) {
  if (key == nullptr) return nullptr;
  // An RSA-PSS key has a type id of its own and therefore gives null.
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
      return std::make_unique<TspKeyRSA>(key);
    case EVP_PKEY_EC:
      return std::make_unique<TspKeyEC>(key);
    default:
      return nullptr;
  }
}

}  // namespace QORTsp2Lib
