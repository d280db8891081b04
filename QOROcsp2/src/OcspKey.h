#pragma once

#include <memory>

#include "foundation/qorstd/Wiped.h"
#include "platform/common/PrivateKeyFamily.h"

namespace QOROcsp2Lib {

// A key of the OCSP library (RSA or EC). Failures: OcspException 102/104 for bad
// arguments, 126 not PKCS#12, 127 a password with non-ASCII characters, 128 wrong
// password, 112 no key or one of the other type, 129 other PKCS#12 failures.
class OcspKey : public platform::PrivateKeyFamily {
 protected:
  OcspKey(int type, EVP_PKEY* key);
  OcspKey(const OcspKey&) = default;
  OcspKey& operator=(const OcspKey&) = default;
};

class OcspKeyRSA : public OcspKey {
 public:
  explicit OcspKeyRSA(EVP_PKEY* key = nullptr);
  OcspKeyRSA(const OcspKeyRSA&) = default;
  OcspKeyRSA& operator=(const OcspKeyRSA&) = default;
  int GetKeyType() const override { return RsaKeyType(PeekPKey()); }
};

class OcspKeyEC : public OcspKey {
 public:
  explicit OcspKeyEC(EVP_PKEY* key = nullptr);
  OcspKeyEC(const OcspKeyEC&) = default;
  OcspKeyEC& operator=(const OcspKeyEC&) = default;
  int GetKeyType() const override { return EcKeyType(PeekPKey()); }
};

// A new key object of the key's kind over the same key (an added reference); null for
// a null key or one that is neither RSA nor EC.
std::unique_ptr<OcspKey> CreateOcspKey(EVP_PKEY* key);

// A password for key files: iconv into "ASCII" (ascii set) or the narrow set, wiped when
// released; "" for null or empty text and for any character the target set lacks.
qorstd::WipedText OcspWideToNarrow(const wchar_t* text, bool ascii);

}  // namespace QOROcsp2Lib
