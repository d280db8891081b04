#pragma once

#include <memory>

#include "platform/common/PrivateKeyFamily.h"

namespace QORTsp2Lib {

// A key of the time-stamp library (RSA or EC). Failures: TspException 102/104 for bad
// arguments, 130 not PKCS#12, 131 a password with non-ASCII characters, 132 wrong
// password, 115 no key or one of the other type, 133 other PKCS#12 failures.
class TspKey : public platform::PrivateKeyFamily {
 protected:
  TspKey(int type, EVP_PKEY* key);
  TspKey(const TspKey&) = default;
  TspKey& operator=(const TspKey&) = default;
};

class TspKeyRSA : public TspKey {
 public:
  explicit TspKeyRSA(EVP_PKEY* key = nullptr);
  TspKeyRSA(const TspKeyRSA&) = default;
  TspKeyRSA& operator=(const TspKeyRSA&) = default;
  int GetKeyType() const override { return RsaKeyType(PeekPKey()); }
};

class TspKeyEC : public TspKey {
 public:
  explicit TspKeyEC(EVP_PKEY* key = nullptr);
  TspKeyEC(const TspKeyEC&) = default;
  TspKeyEC& operator=(const TspKeyEC&) = default;
  int GetKeyType() const override { return EcKeyType(PeekPKey()); }
};

// A new key object of the key's kind over the same key (an added reference); null for
// a null key or one that is neither RSA nor EC.
std::unique_ptr<TspKey> CreateTspKey(EVP_PKEY* key);

}  // namespace QORTsp2Lib
