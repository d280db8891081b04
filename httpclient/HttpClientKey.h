#pragma once

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <memory>
#include <string>

namespace QORHttpClientLib {

// A private (or public) key of the HTTP library: one owned reference to an EVP_PKEY.
class HttpClientKey {
 public:
  // 0 no key; RSA 1 public, 2 private, 3 both; EC 4 public, 5 private, 6 both.
  enum KeyType { kNone = 0 };

  HttpClientKey() = default;
  virtual ~HttpClientKey();
  HttpClientKey(const HttpClientKey& other);
  HttpClientKey& operator=(const HttpClientKey& other);

  // A new key of the kind of the EVP_PKEY (RSA or EC) over it, with an added reference;
  // null for a null key or any other kind.
  static std::unique_ptr<HttpClientKey> Create(EVP_PKEY* key);

  // Both imports end with the class's kind: another kind frees the key and gives 112.
  virtual void ImportPEM(const char* pem, const std::wstring& password);
  virtual void ImportPKCS12(const std::uint8_t* data, std::int32_t size, const std::wstring& password);
  virtual int GetKeyType() const = 0;
  virtual void FreePKey();
  // The same EVP_PKEY after an added reference; null for null or a failed reference.
  virtual EVP_PKEY* UpRefPKey(EVP_PKEY* key) const;

  EVP_PKEY* GetPKey() const { return key_; }

 protected:
  // Takes a reference when the key is of `expectedId`, else stays empty.
  HttpClientKey(EVP_PKEY* key, int expectedId);
  // The kind of key the class holds (EVP_PKEY_RSA, EVP_PKEY_EC), 0 for any.
  virtual int ExpectedId() const { return 0; }
  // Frees a key of another kind than the class holds and throws 112.
  void RequireKind();

 private:
  EVP_PKEY* key_ = nullptr;
};

class HttpClientKeyRSA : public HttpClientKey {
 public:
  HttpClientKeyRSA() = default;
  explicit HttpClientKeyRSA(EVP_PKEY* key) : HttpClientKey(key, EVP_PKEY_RSA) {}
  HttpClientKeyRSA(const HttpClientKeyRSA&) = default;
  HttpClientKeyRSA& operator=(const HttpClientKeyRSA&) = default;
  ~HttpClientKeyRSA() override;

  int GetKeyType() const override;

  const RSA* GetRSA() const;
  int GetKeySize() const;

 protected:
  int ExpectedId() const override { return EVP_PKEY_RSA; }
};

class HttpClientKeyEC : public HttpClientKey {
 public:
  HttpClientKeyEC() = default;
  explicit HttpClientKeyEC(EVP_PKEY* key) : HttpClientKey(key, EVP_PKEY_EC) {}
  HttpClientKeyEC(const HttpClientKeyEC&) = default;
  HttpClientKeyEC& operator=(const HttpClientKeyEC&) = default;
  ~HttpClientKeyEC() override;

  int GetKeyType() const override;

  const EC_KEY* GetECKey() const;

 protected:
  int ExpectedId() const override { return EVP_PKEY_EC; }
};

}  // namespace QORHttpClientLib
