#pragma once

#include <openssl/rsa.h>

#include "QORCrypt2/src/x509/CryptKey.h"
#include "foundation/qorstd/QORArray.h"

namespace QORCrypt2Lib {

// An RSA key. Its private-encrypt and private-decrypt operations can be routed to
// callbacks (a key on a token): OpenSSL still does padding and encoding and calls the
// callback where it would use the private exponent.
class CryptKeyRSA : public CryptKey {
 public:
  // OpenSSL's RSA method form: (input length, input, output of RSA_size bytes, key,
  // padding) -> bytes written, or -1.
  using PrivateCallback = int (*)(int, const unsigned char*, unsigned char*, RSA*, int);

  CryptKeyRSA() = default;
  // One more reference to an RSA key; any other key leaves this one empty.
  explicit CryptKeyRSA(EVP_PKEY* key);

  KeyType GetKeyType() const override;
  std::unique_ptr<CryptKey> Clone() const override;

  // The RSA inside the key (borrowed), or null.
  RSA* GetRSA() const;
  // Installing a hook rewraps the key: OpenSSL 3.0 only calls a custom method of a key
  // that carried it when it was put into its EVP_PKEY. 107 on an empty key, 101 when
  // OpenSSL refuses the method.
  void SetPrivateEncryptCallback(PrivateCallback callback);
  void SetPrivateDecryptCallback(PrivateCallback callback);
  PrivateCallback GetPrivateEncryptCallback() const { return privateEncrypt_; }
  PrivateCallback GetPrivateDecryptCallback() const { return privateDecrypt_; }

  virtual qorstd::QORByteArray PrivateDecrypt(const unsigned char* data, int length, int padding);
  virtual qorstd::QORByteArray PrivateDecrypt(const qorstd::QORByteArray& data, int padding);
  virtual qorstd::QORByteArray PublicDecrypt(const unsigned char* data, int length, int padding);
  virtual qorstd::QORByteArray PublicDecrypt(const qorstd::QORByteArray& data, int padding);
  virtual qorstd::QORByteArray PublicEncrypt(const unsigned char* data, int length, int padding);
  virtual qorstd::QORByteArray PublicEncrypt(const qorstd::QORByteArray& data, int padding);

 protected:
  int ExpectedPKeyType() const override { return EVP_PKEY_RSA; }
  // Copies the recorded callbacks onto another key of this kind (used by Clone).
  void InstallCallbacksOn(CryptKeyRSA& target) const;

 private:
  void InstallMethod(RSA_METHOD* method);

  PrivateCallback privateEncrypt_ = nullptr;
  PrivateCallback privateDecrypt_ = nullptr;
};

}  // namespace QORCrypt2Lib
