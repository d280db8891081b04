/*
 * Manages one counted reference to an EVP_PKEY and fills it from PEM or PKCS#12 input.
 * Construction and copying add a reference, and FreePKey gives it up. The imports replace the held
 * key and finish in RequireKind, which asks the derived class through ExpectedId whether the new
 * key is of its kind. The RSA and EC classes add read-only views whose pointers last only as long
 * as the key is held.
 */
#include "httpclient/HttpClientKey.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <climits>
#include <cstring>

#include "httpclient/HttpClientException.h"
#include "httpclient/HttpOwners.h"
#include "httpclient/KeyPasswords.h"
#include "platform/common/PrivateKeyRead.h"

namespace QORHttpClientLib {

// The kind arrives as an argument because ExpectedId cannot dispatch to the derived class during
// base construction.
HttpClientKey::HttpClientKey(EVP_PKEY* key, int expectedId) {
  if (key != nullptr && EVP_PKEY_id(key) == expectedId) key_ = UpRefPKey(key);
}

HttpClientKey::HttpClientKey(const HttpClientKey& other) : key_(UpRefPKey(other.key_)) {}

HttpClientKey& HttpClientKey::operator=(const HttpClientKey& other) {
  // The reference is taken before the held key goes: assigning a key to itself keeps it.
  EVP_PKEY* incoming = nullptr;
  // Assignment through base references can mix kinds: an RSA object given an EC key ends up empty,
  // without an exception.
  if (other.key_ != nullptr && (ExpectedId() == 0 || EVP_PKEY_id(other.key_) == ExpectedId()))
    incoming = UpRefPKey(other.key_);
  EVP_PKEY_free(key_);
  key_ = incoming;
  return *this;
}

HttpClientKey::~HttpClientKey() { FreePKey(); }

// The caller keeps its own reference and still has to free it, since the new object holds a
// separate one.
std::unique_ptr<HttpClientKey> HttpClientKey::Create(EVP_PKEY* key) {
  if (key == nullptr) return nullptr;
  switch (EVP_PKEY_id(key)) {
    case EVP_PKEY_RSA:
      return std::make_unique<HttpClientKeyRSA>(key);
    case EVP_PKEY_EC:
      return std::make_unique<HttpClientKeyEC>(key);
    default:
      return nullptr;
  }
}

void HttpClientKey::FreePKey() {
  EVP_PKEY_free(key_);
  key_ = nullptr;
}

EVP_PKEY* HttpClientKey::UpRefPKey(EVP_PKEY* key) const {
  if (key == nullptr || EVP_PKEY_up_ref(key) != 1) return nullptr;
  return key;
}

void HttpClientKey::RequireKind() {
  if (key_ != nullptr && (ExpectedId() == 0 || EVP_PKEY_id(key_) == ExpectedId())) return;
  FreePKey();
  ThrowHttpClientException(112, L"");
}

void HttpClientKey::ImportPEM(const char* pem, const std::wstring& password) {
  if (pem == nullptr) ThrowHttpClientException(102, L"HttpClientKey - pszKey=NULL");
  const std::size_t length = std::strlen(pem);
  if (length == 0) ThrowHttpClientException(102, L"HttpClientKey - nKeyLength=0");
  if (length > INT_MAX) ThrowHttpClientException(102, L"HttpClientKey - nKeyLength>INT_MAX");
  BioPtr bio(BIO_new_mem_buf(pem, static_cast<int>(length)));
  if (!bio) ThrowHttpClientException(104, L"HttpClientKey - pBioKey=NULL");
  // From here on a failure leaves the object empty; the argument errors above leave the old key in
  // place.
  FreePKey();
  const qorstd::WipedText narrow = NarrowKeyPassword(password);
  EvpPkeyPtr key;
  const platform::KeyReadResult result = platform::ReadPemPrivateKey(bio.get(), narrow.c_str(), key);
  // The result is already in hand, so the reader's leftovers are removed from the thread's error
  // queue before they can be mistaken for a later call's errors.
  ERR_clear_error();
  if (result != platform::KeyReadResult::kRead)
    ThrowHttpClientException(result == platform::KeyReadResult::kWrongPassword ? 128 : 112, L"");
  key_ = key.release();
  RequireKind();
}

void HttpClientKey::ImportPKCS12(const std::uint8_t* data, std::int32_t size, const std::wstring& password) {
  if (data == nullptr) ThrowHttpClientException(102, L"HttpClientKey - pData=NULL");
  if (size <= 0) ThrowHttpClientException(102, L"HttpClientKey - nSize<=0");
  // Decoding precedes FreePKey, so malformed data (126) keeps the old key, while a wrong password
  // (128) loses it.
  Pkcs12Ptr container = DecodePkcs12(data, size);
  FreePKey();
  EvpPkeyPtr key;
  X509Ptr certificate;
  ParsePkcs12(container.get(), password, key, certificate);
  // A container may hold certificates alone; that parses well but yields no key.
  if (!key) ThrowHttpClientException(112, L"");
  key_ = key.release();
  RequireKind();
}

HttpClientKeyRSA::~HttpClientKeyRSA() = default;

const RSA* HttpClientKeyRSA::GetRSA() const {
  return GetPKey() != nullptr ? EVP_PKEY_get0_RSA(GetPKey()) : nullptr;
}

int HttpClientKeyRSA::GetKeySize() const {
  const RSA* rsa = GetRSA();
  // The size is in bytes: 256 for a 2048-bit key.
  return rsa != nullptr ? RSA_size(rsa) : 0;
}

int HttpClientKeyRSA::GetKeyType() const {
  const RSA* rsa = GetRSA();
  if (rsa == nullptr) return kNone;
  const bool hasPublic = RSA_get0_n(rsa) != nullptr;
  const bool hasPrivate = RSA_get0_d(rsa) != nullptr;
  // A private key normally carries its modulus too and gives 3; one with a modulus alone gives 1.
  if (hasPublic && hasPrivate) return 3;
  if (hasPrivate) return 2;
  return hasPublic ? 1 : kNone;
}

HttpClientKeyEC::~HttpClientKeyEC() = default;

const EC_KEY* HttpClientKeyEC::GetECKey() const {
  return GetPKey() != nullptr ? EVP_PKEY_get0_EC_KEY(GetPKey()) : nullptr;
}

int HttpClientKeyEC::GetKeyType() const {
  const EC_KEY* ec = GetECKey();
  if (ec == nullptr) return kNone;
  const bool hasPublic = EC_KEY_get0_public_key(ec) != nullptr;
  const bool hasPrivate = EC_KEY_get0_private_key(ec) != nullptr;
  // The same scheme as for RSA, moved up by three: a public point without the private number gives
  // 4.
  if (hasPublic && hasPrivate) return 6;
  if (hasPrivate) return 5;
  return hasPublic ? 4 : kNone;
}

}  // namespace QORHttpClientLib
