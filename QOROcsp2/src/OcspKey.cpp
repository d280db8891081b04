/*
 * Ties the shared private-key code to this library: each key hands its base one table of texts,
 * codes and callbacks, so failures reported through it become OcspException.
 */
#include "QOROcsp2/src/OcspKey.h"

#include "QOROcsp2/src/OcspException.h"
#include "platform/common/PrivateKeyRead.h"

namespace QOROcsp2Lib {

namespace {

[[noreturn]] void FailKey(int code, const wchar_t* message) { ThrowOcspException(code, message); }

// Filled by position: two swapped numbers would still compile but report the wrong failure.
const platform::KeyFamilyCodes kOcspKeyCodes = {
    L"OcspKey - pszKey=NULL",
    L"OcspKey - nKeyLength=0",
    L"OcspKey - pBioKey=NULL",
    L"OcspKey - pData=NULL",
    L"OcspKey - nSize<=0",
    126,
    127,
    128,
    112,
    129,
    FailKey,
    OcspWideToNarrow,
};

}  // namespace

qorstd::WipedText OcspWideToNarrow(const wchar_t* text, bool ascii) {
  return platform::WideToCharsetWiped(text, ascii ? "ASCII" : "UTF-8");
}

OcspKey::OcspKey(int type, EVP_PKEY* key) : platform::PrivateKeyFamily(kOcspKeyCodes, type, key) {}

OcspKeyRSA::OcspKeyRSA(EVP_PKEY* key) : OcspKey(EVP_PKEY_RSA, key) {}

OcspKeyEC::OcspKeyEC(EVP_PKEY* key) : OcspKey(EVP_PKEY_EC, key) {}

std::unique_ptr<OcspKey> CreateOcspKey(EVP_PKEY* key) {
  if (key == nullptr) return nullptr;
  // The base id folds aliases into their main type; an RSA-PSS key has its own id and so gives
  // null.
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
      return std::make_unique<OcspKeyRSA>(key);
    case EVP_PKEY_EC:
      return std::make_unique<OcspKeyEC>(key);
    default:
      return nullptr;
  }
}

}  // namespace QOROcsp2Lib
