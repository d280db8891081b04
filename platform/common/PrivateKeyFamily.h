#pragma once

// The base of the time-stamp and OCSP libraries' key classes: one EVP_PKEY reference of
// a fixed type (RSA or EC), imported from PEM text or PKCS#12 bytes. Each library gives
// its own codes and texts and its own throw helper.

#include <openssl/evp.h>

#include "foundation/qorstd/Wiped.h"

namespace platform {

struct KeyFamilyCodes {
  const wchar_t* nullText;    // PEM text null (code 102)
  const wchar_t* emptyText;   // PEM text empty (102)
  const wchar_t* noBio;       // memory BIO not made (104)
  const wchar_t* nullData;    // PKCS#12 bytes null (102)
  const wchar_t* badSize;     // PKCS#12 size 0 or less (102)
  int notPkcs12;              // the bytes are no PKCS#12
  int badPasswordCharacters;  // the password has characters ASCII lacks
  int wrongPassword;
  int noKey;                                       // nothing read, or a key of the wrong type
  int pkcs12Failed;                                // PKCS#12 parsing failed otherwise
  void (*fail)(int code, const wchar_t* message);  // throws the library's exception
  qorstd::WipedText (*toNarrow)(const wchar_t* text, bool ascii);
};

class PrivateKeyFamily {
 public:
  virtual ~PrivateKeyFamily();

  // Replaces the key by the private key of the PEM text; never prompts (no password
  // offers an empty one). The key must have the class's type.
  virtual void ImportPEM(const char* pem, const wchar_t* password);
  virtual void ImportPKCS12(const unsigned char* data, int size, const wchar_t* password);
  virtual int GetKeyType() const = 0;
  virtual void FreePKey();
  // The key with an added reference (the caller frees it); null when empty.
  virtual EVP_PKEY* GetPKey() const;

  const EVP_PKEY* PeekPKey() const { return key_; }

 protected:
  // Takes an added reference when the key has the type; else the object stays empty.
  PrivateKeyFamily(const KeyFamilyCodes& codes, int type, EVP_PKEY* key);
  PrivateKeyFamily(const PrivateKeyFamily& other);
  // The new reference is taken before the old one is released (self-assignment safe).
  PrivateKeyFamily& operator=(const PrivateKeyFamily& other);

  // 3 modulus and private exponent, 2 private exponent only, 1 modulus only, 0 none.
  static int RsaKeyType(const EVP_PKEY* key);
  // 6 public and private key, 5 private only, 4 public only, 0 none.
  static int EcKeyType(const EVP_PKEY* key);

 private:
  void Adopt(EVP_PKEY* key);
  [[noreturn]] void Fail(int code, const wchar_t* message) const;
  // The password in the family's narrow set; a character the set lacks fails with the
  // family's bad-password-characters code.
  qorstd::WipedText NarrowPassword(const wchar_t* password) const;

  const KeyFamilyCodes* codes_;
  int type_;
  EVP_PKEY* key_ = nullptr;
};

}  // namespace platform
