#pragma once

#include <openssl/evp.h>

#include <memory>

namespace QORCrypt2Lib {

class X509Certificate;

// A public or private key over one OpenSSL EVP_PKEY (one reference held; null while
// empty). Every import first empties the key, so a failed import leaves it empty.
class CryptKey {
 public:
  enum KeyType : int {
    cptKeyNone = 0,
    cptKeyRsaPublic = 1,
    cptKeyRsaPrivate = 2,
    cptKeyRsaPair = 3,
    cptKeyEcPublic = 4,
    cptKeyEcPrivate = 5,
    cptKeyEcPair = 6,
  };

  // RSA operations' padding: 1 PKCS#1 v1.5, 2 OAEP, anything else none.
  enum RsaPaddingType : int { cptPaddingPkcs1 = 1, cptPaddingOaep = 2 };

  virtual ~CryptKey();
  CryptKey(const CryptKey&) = delete;
  CryptKey& operator=(const CryptKey&) = delete;

  // PEM private key; a password that does not open it: 132; other failures: 107.
  virtual void ImportPEM(const void* data, int length, const char* password);
  // Wide passwords must be ASCII (131 otherwise).
  virtual void ImportPEM(const void* data, int length, const wchar_t* password);
  virtual void ImportPEM(const char* text, const char* password);
  virtual void ImportPEM(const char* text, const wchar_t* password);
  // The private key of a PKCS#12 file; wrong password: 132; undecodable: 112; other: 133.
  virtual void ImportPKCS12(const void* data, int length, const char* password);
  virtual void ImportPKCS12(const void* data, int length, const wchar_t* password);
  virtual void ImportFromCertificate(const X509Certificate& certificate, KeyType keyType);
  virtual KeyType GetKeyType() const = 0;
  // key with one more reference (null stays null).
  virtual EVP_PKEY* GetPKey(EVP_PKEY* key) const;
  // A new key of the same kind over the same OpenSSL key; null when empty.
  virtual std::unique_ptr<CryptKey> Clone() const = 0;
  virtual void FreePKey();

  // The key handed to OpenSSL by the signing layers (borrowed).
  EVP_PKEY* GetEvpPKey() const { return key_; }

  // A CryptKeyRSA for an RSA or RSASSA-PSS key, a CryptKeyEC for an EC key, null
  // otherwise. The new object takes its own reference.
  static std::unique_ptr<CryptKey> CreateFromPKey(EVP_PKEY* key);

 protected:
  CryptKey() = default;
  // Takes a new reference when the key is of the expected type; else stays empty.
  CryptKey(EVP_PKEY* key, int expectedType);

  // OpenSSL type this kind holds (EVP_PKEY_RSA, EVP_PKEY_EC).
  virtual int ExpectedPKeyType() const = 0;
  // Replaces the held key by one the caller gives up.
  void AdoptPKey(EVP_PKEY* key);

 private:
  void RequireKind();
  void ImportPemData(const void* data, int length, const char* password);
  void ImportPkcs12Data(const void* data, int length, const char* password);

  EVP_PKEY* key_ = nullptr;
};

}  // namespace QORCrypt2Lib
