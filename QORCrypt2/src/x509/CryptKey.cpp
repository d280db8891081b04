#include "QORCrypt2/src/x509/CryptKey.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/proverr.h>

#include <cstring>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/OpenSslOwners.h"
#include "QORCrypt2/src/internal/SecretString.h"
#include "QORCrypt2/src/internal/TextConversion.h"
#include "QORCrypt2/src/x509/CryptKeyEC.h"
#include "QORCrypt2/src/x509/CryptKeyRSA.h"
#include "QORCrypt2/src/x509/X509Certificate.h"

namespace QORCrypt2Lib {

namespace {

// Hands the caller's password to the PEM reader; without one, no password is offered
// (OpenSSL's default would prompt on the terminal).
int PasswordCallback(char* buffer, int size, int, void* userData) {
  if (userData == nullptr || size <= 0) return 0;
  const auto* password = static_cast<const char*>(userData);
  const std::size_t length = std::strlen(password);
  if (length > static_cast<std::size_t>(size)) return 0;
  std::memcpy(buffer, password, length);
  return static_cast<int>(length);
}

bool IsBadDecrypt(unsigned long error) {
  const int library = ERR_GET_LIB(error);
  const int reason = ERR_GET_REASON(error);
  return (library == ERR_LIB_PROV && reason == PROV_R_BAD_DECRYPT) ||
         (library == ERR_LIB_EVP && reason == EVP_R_BAD_DECRYPT) ||
         (library == ERR_LIB_PEM && (reason == PEM_R_BAD_DECRYPT || reason == PEM_R_BAD_PASSWORD_READ)) ||
         (library == ERR_LIB_PKCS12 && reason == PKCS12_R_PKCS12_CIPHERFINAL_ERROR);
}

// OpenSSL 3.0 reports a wrong PEM password as a failed decryption of the key's
// encryption layer (provider or EVP "bad decrypt", then PKCS#12 "cipherfinal error" or
// PEM "bad decrypt"); 1.1.1 reported a PEM reason of its own.
bool QueueShowsWrongPemPassword() {
  return IsBadDecrypt(ERR_peek_error()) || IsBadDecrypt(ERR_peek_last_error());
}

// PKCS#12: the MAC over the contents fails to verify with a wrong password.
bool QueueShowsWrongPkcs12Password() {
  const unsigned long error = ERR_peek_last_error();
  return ERR_GET_LIB(error) == ERR_LIB_PKCS12 && ERR_GET_REASON(error) == PKCS12_R_MAC_VERIFY_FAILURE;
}

// A wide password as ASCII; non-ASCII characters: 131.
void NarrowPassword(const wchar_t* password, SecretString& narrow) {
  narrow.Assign(WideToNarrow(password, true));
  if (password != nullptr && password[0] != L'\0' && narrow.empty()) ThrowCryptException(131, L"");
}

}  // namespace

CryptKey::CryptKey(EVP_PKEY* key, int expectedType) {
  if (key != nullptr && EVP_PKEY_id(key) == expectedType && EVP_PKEY_up_ref(key) == 1) key_ = key;
}

CryptKey::~CryptKey() { EVP_PKEY_free(key_); }

void CryptKey::FreePKey() {
  EVP_PKEY_free(key_);
  key_ = nullptr;
}

void CryptKey::AdoptPKey(EVP_PKEY* key) {
  EVP_PKEY_free(key_);
  key_ = key;
}

EVP_PKEY* CryptKey::GetPKey(EVP_PKEY* key) const {
  if (key != nullptr) EVP_PKEY_up_ref(key);
  return key;
}

void CryptKey::RequireKind() {
  if (key_ != nullptr && EVP_PKEY_id(key_) == ExpectedPKeyType()) return;
  FreePKey();
  ThrowCryptException(107, L"");
}

std::unique_ptr<CryptKey> CryptKey::CreateFromPKey(EVP_PKEY* key) {
  if (key == nullptr) return nullptr;
  switch (EVP_PKEY_id(key)) {
    case EVP_PKEY_RSA:
      return std::make_unique<CryptKeyRSA>(key);
    case EVP_PKEY_EC:
      return std::make_unique<CryptKeyEC>(key);
    default:
      return nullptr;
  }
}

void CryptKey::ImportPemData(const void* data, int length, const char* password) {
  if (data == nullptr) ThrowCryptException(102, L"CryptKey - pData=NULL");
  if (length <= 0) ThrowCryptException(102, L"CryptKey - nSize<=0");
  BioOwner bio(BIO_new_mem_buf(data, length));
  if (!bio) ThrowCryptException(104, L"CryptKey - pBioKey=NULL");
  FreePKey();
  // Errors of earlier calls would read as this one's.
  ERR_clear_error();
  key_ = PEM_read_bio_PrivateKey(bio.get(), nullptr, PasswordCallback, const_cast<char*>(password));
  if (key_ == nullptr) ThrowCryptException(QueueShowsWrongPemPassword() ? 132 : 107, L"");
}

void CryptKey::ImportPEM(const void* data, int length, const char* password) {
  ImportPemData(data, length, password);
  RequireKind();
}

void CryptKey::ImportPEM(const void* data, int length, const wchar_t* password) {
  SecretString narrow;
  NarrowPassword(password, narrow);
  ImportPEM(data, length, password != nullptr ? narrow.c_str() : nullptr);
}

void CryptKey::ImportPEM(const char* text, const char* password) {
  if (text == nullptr) ThrowCryptException(102, L"CryptKey - pszKey=NULL");
  const std::size_t length = std::strlen(text);
  if (length == 0) ThrowCryptException(102, L"CryptKey - nKeyLength=0");
  if (length > static_cast<std::size_t>(INT32_MAX)) ThrowCryptException(102, L"CryptKey - nSize<=0");
  ImportPEM(static_cast<const void*>(text), static_cast<int>(length), password);
}

void CryptKey::ImportPEM(const char* text, const wchar_t* password) {
  SecretString narrow;
  NarrowPassword(password, narrow);
  ImportPEM(text, password != nullptr ? narrow.c_str() : nullptr);
}

void CryptKey::ImportPkcs12Data(const void* data, int length, const char* password) {
  if (data == nullptr) ThrowCryptException(102, L"CryptKey - pData=NULL");
  if (length <= 0) ThrowCryptException(102, L"CryptKey - nSize<=0");
  const auto* p = static_cast<const unsigned char*>(data);
  Pkcs12Owner pkcs12(d2i_PKCS12(nullptr, &p, length));
  if (!pkcs12) ThrowCryptException(112, L"");
  FreePKey();
  ERR_clear_error();
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  const int parsed = PKCS12_parse(pkcs12.get(), password, &key, &certificate, nullptr);
  X509Owner certificateOwner(certificate);
  if (parsed != 1) {
    EVP_PKEY_free(key);
    ThrowCryptException(QueueShowsWrongPkcs12Password() ? 132 : 133, L"");
  }
  if (key == nullptr) ThrowCryptException(107, L"");
  key_ = key;
}

void CryptKey::ImportPKCS12(const void* data, int length, const char* password) {
  ImportPkcs12Data(data, length, password);
  RequireKind();
}

void CryptKey::ImportPKCS12(const void* data, int length, const wchar_t* password) {
  SecretString narrow;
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
  RSA_get0_key(rsa, &n, &e, nullptr);
  RsaOwner shell(RSA_new());
  BigNumOwner modulus(n != nullptr ? BN_dup(n) : nullptr);
  BigNumOwner exponent(e != nullptr ? BN_dup(e) : nullptr);
  if (!shell || !modulus || !exponent ||
      RSA_set0_key(shell.get(), modulus.get(), exponent.get(), nullptr) != 1) {
    return nullptr;
  }
  modulus.release();
  exponent.release();
  EvpPkeyOwner key(EVP_PKEY_new());
  if (!key || EVP_PKEY_assign_RSA(key.get(), shell.get()) != 1) return nullptr;
  shell.release();
  return key.release();
}

}  // namespace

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
