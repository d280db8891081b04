/*
 * Holds one reference to an OpenSSL key and fills it from PEM, PKCS#12 or a certificate. The text
 * and wide-password overloads end in one byte-buffer overload per format, which loads the key and
 * then lets RequireKind compare it with the type the derived class expects. All imports work on
 * the shared key_ member: the old key is freed before the new one is stored, and a key of another
 * kind is dropped again with 107.
 */
#include "QORCrypt2/src/x509/CryptKey.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/proverr.h>

#include <cstring>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/OpenSslOwners.h"
#include "QORCrypt2/src/x509/CryptKeyEC.h"
#include "QORCrypt2/src/x509/CryptKeyRSA.h"
#include "QORCrypt2/src/x509/X509Certificate.h"
#include "foundation/qorstd/Convert.h"
#include "platform/common/PrivateKeyRead.h"

namespace QORCrypt2Lib {

namespace {

// A wide password as ASCII; non-ASCII characters: 131.
void NarrowPassword(const wchar_t* password, qorstd::WipedText& narrow) {
  try {
    narrow = platform::WideToCharsetWiped(password, "ASCII");
  } catch (const qorstd::TextConversionError&) {
    ThrowCryptException(131, L"");
  }
}

}  // namespace

namespace {

// An RSA key class also carries RSASSA-PSS keys (RFC 4055): the same key material,
// restricted to PSS signatures.
bool IsOfKind(const EVP_PKEY* key, int expectedType) {
  const int id = EVP_PKEY_id(key);
  return id == expectedType || (expectedType == EVP_PKEY_RSA && id == EVP_PKEY_RSA_PSS);
}

}  // namespace

// The expected type is an argument because a virtual call to ExpectedPKeyType() cannot reach the
// derived class while the base is being constructed. A wrong kind or a refused reference raises
// nothing; the object just stays empty.
CryptKey::CryptKey(EVP_PKEY* key, int expectedType) {
  if (key != nullptr && IsOfKind(key, expectedType) && EVP_PKEY_up_ref(key) == 1) key_ = key;
}

CryptKey::~CryptKey() { EVP_PKEY_free(key_); }

void CryptKey::FreePKey() {
  EVP_PKEY_free(key_);
  key_ = nullptr;
}

// Takes over the caller's reference without adding one, so the caller must not free key
// afterwards.
void CryptKey::AdoptPKey(EVP_PKEY* key) {
  EVP_PKEY_free(key_);
  key_ = key;
}

// Works on the argument, not on key_. The caller has to free the extra reference.
EVP_PKEY* CryptKey::GetPKey(EVP_PKEY* key) const {
  if (key != nullptr) EVP_PKEY_up_ref(key);
  return key;
}

// Runs after an import has stored its key. An EC key loaded into an RSA object, for example, is
// freed here and reported as 107, so a mismatched key never stays behind.
void CryptKey::RequireKind() {
  if (key_ != nullptr && IsOfKind(key_, ExpectedPKeyType())) return;
  FreePKey();
  ThrowCryptException(107, L"");
}

std::unique_ptr<CryptKey> CryptKey::CreateFromPKey(EVP_PKEY* key) {
  if (key == nullptr) return nullptr;
  switch (EVP_PKEY_id(key)) {
    case EVP_PKEY_RSA:
    case EVP_PKEY_RSA_PSS:  // its PSS restrictions stay on the key and bind every signature
      return std::make_unique<CryptKeyRSA>(key);
    case EVP_PKEY_EC:
      return std::make_unique<CryptKeyEC>(key);
    default:
      return nullptr;
  }
}

// The argument checks and the BIO come before FreePKey, so a 102 or 104 raised here keeps the old
// key. Once past FreePKey, a failure leaves the object empty. The BIO reads the caller's buffer in
// place.
void CryptKey::ImportPemData(const void* data, int length, const char* password) {
  if (data == nullptr) ThrowCryptException(102, L"CryptKey - pData=NULL");
  if (length <= 0) ThrowCryptException(102, L"CryptKey - nSize<=0");
  BioOwner bio(BIO_new_mem_buf(data, length));
  if (!bio) ThrowCryptException(104, L"CryptKey - pBioKey=NULL");
  FreePKey();
  platform::EvpPkeyPtr key;
  const platform::KeyReadResult result = platform::ReadPemPrivateKey(bio.get(), password, key);
  if (result != platform::KeyReadResult::kRead)
    ThrowCryptException(result == platform::KeyReadResult::kWrongPassword ? 132 : 107, L"");
  // The kind is still unchecked at this point; ImportPEM calls RequireKind next.
  key_ = key.release();
}

void CryptKey::ImportPEM(const void* data, int length, const char* password) {
  ImportPemData(data, length, password);
  RequireKind();
}

void CryptKey::ImportPEM(const void* data, int length, const wchar_t* password) {
  qorstd::WipedText narrow;
  NarrowPassword(password, narrow);
  // A null password is handed on as null and not as empty text, so the reader can tell the two
  // apart.
  ImportPEM(data, length, password != nullptr ? narrow.c_str() : nullptr);
}

void CryptKey::ImportPEM(const char* text, const char* password) {
  if (text == nullptr) ThrowCryptException(102, L"CryptKey - pszKey=NULL");
  const std::size_t length = std::strlen(text);
  if (length == 0) ThrowCryptException(102, L"CryptKey - nKeyLength=0");
  // Checked before the cast, because a length of 2147483648 no longer fits in an int.
  if (length > static_cast<std::size_t>(INT32_MAX)) ThrowCryptException(102, L"CryptKey - nSize<=0");
  ImportPEM(static_cast<const void*>(text), static_cast<int>(length), password);
}

void CryptKey::ImportPEM(const char* text, const wchar_t* password) {
  qorstd::WipedText narrow;
  NarrowPassword(password, narrow);
  ImportPEM(text, password != nullptr ? narrow.c_str() : nullptr);
}

void CryptKey::ImportPkcs12Data(const void* data, int length, const char* password) {
  if (data == nullptr) ThrowCryptException(102, L"CryptKey - pData=NULL");
  if (length <= 0) ThrowCryptException(102, L"CryptKey - nSize<=0");
  const auto* p = static_cast<const unsigned char*>(data);
  Pkcs12Owner pkcs12(d2i_PKCS12(nullptr, &p, length));
  if (!pkcs12) ThrowCryptException(112, L"");
  // Reached only once the container has been decoded, so undecodable data (112) leaves the old key
  // in place.
  FreePKey();
  platform::EvpPkeyPtr key;
  switch (platform::ReadPkcs12PrivateKey(pkcs12.get(), password, key)) {
    case platform::KeyReadResult::kRead:
      key_ = key.release();
      return;
    case platform::KeyReadResult::kWrongPassword:
      ThrowCryptException(132, L"");
    case platform::KeyReadResult::kNoKey:
      ThrowCryptException(107, L"");
    case platform::KeyReadResult::kFailed:
      break;
  }
  ThrowCryptException(133, L"");
}

void CryptKey::ImportPKCS12(const void* data, int length, const char* password) {
  ImportPkcs12Data(data, length, password);
  RequireKind();
}

void CryptKey::ImportPKCS12(const void* data, int length, const wchar_t* password) {
  qorstd::WipedText narrow;
  NarrowPassword(password, narrow);
  ImportPKCS12(data, length, password != nullptr ? narrow.c_str() : nullptr);
}

namespace {

// An RSA key that holds only the certificate's modulus and exponent: its private
// operations are meant to reach a callback.
EVP_PKEY* RsaShellOf(EVP_PKEY* publicKey) {
  const RSA* rsa = publicKey != nullptr ? EVP_PKEY_get0_RSA(publicKey) : nullptr;
  if (rsa == nullptr) return nullptr;
  const BIGNUM* n = nullptr;
  const BIGNUM* e = nullptr;
  // n and e still belong to the certificate's key, so the shell needs duplicates of its own.
  RSA_get0_key(rsa, &n, &e, nullptr);
  RsaOwner shell(RSA_new());
  BigNumOwner modulus(n != nullptr ? BN_dup(n) : nullptr);
  BigNumOwner exponent(e != nullptr ? BN_dup(e) : nullptr);
  if (!shell || !modulus || !exponent ||
      RSA_set0_key(shell.get(), modulus.get(), exponent.get(), nullptr) != 1) {
    return nullptr;
  }
  // RSA_set0_key takes ownership only when it succeeds. Releasing earlier would leak on failure,
  // and not releasing would free the numbers twice.
  modulus.release();
  exponent.release();
  EvpPkeyOwner key(EVP_PKEY_new());
  if (!key || EVP_PKEY_assign_RSA(key.get(), shell.get()) != 1) return nullptr;
  shell.release();
  return key.release();
}

}  // namespace

// The public types read the certificate's own key; the private types prefer the key attached to
// the certificate. Without one, an RSA request gets a shell with modulus and exponent only, while
// an EC request ends in 107. The pair types and cptKeyNone give 102, by which time the old key is
// already gone.
void CryptKey::ImportFromCertificate(const X509Certificate& certificate, KeyType keyType) {
  X509* cert = certificate.GetX509();
  if (cert == nullptr) ThrowCryptException(102, L"CryptKey - cert.GetX509()=NULL");
  FreePKey();
  switch (keyType) {
    case cptKeyRsaPublic:
    case cptKeyEcPublic:
      key_ = X509_get_pubkey(cert);
      break;
    case cptKeyRsaPrivate:
    case cptKeyEcPrivate: {
      const CryptKey* attached = certificate.GetPrivateKey();
      if (attached != nullptr && attached->GetEvpPKey() != nullptr) {
        // The attached key stays owned by the certificate, so a reference is added here;
        // X509_get_pubkey above already returns one of its own.
        key_ = GetPKey(attached->GetEvpPKey());
      } else if (keyType == cptKeyRsaPrivate) {
        EvpPkeyOwner publicKey(X509_get_pubkey(cert));
        key_ = RsaShellOf(publicKey.get());
      }
      break;
    }
    default:
      ThrowCryptException(102, L"CryptKey - eKeyType");
  }
  if (key_ == nullptr) ThrowCryptException(107, L"");
  RequireKind();
}

}  // namespace QORCrypt2Lib
