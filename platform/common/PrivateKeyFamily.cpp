/*
 * Holds one reference to an EVP_PKEY of a fixed type and builds import, copying and classification
 * around it. Both imports check their input, drop the old key, narrow the password, read the key
 * and pass it to Adopt, which checks its type. Failures leave through Fail, which does not return,
 * so nothing after such a call runs. An import that fails once the old key is dropped leaves the
 * object empty.
 */
#include "platform/common/PrivateKeyFamily.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>

#include <climits>
#include <cstring>
#include <exception>

#include "foundation/qorstd/Convert.h"
#include "platform/common/OsslPtr.h"
#include "platform/common/PrivateKeyRead.h"

namespace platform {

namespace {

// A missing parameter is an answer here, not an error for the queue.
bool HasBigNumber(const EVP_PKEY* key, const char* name) {
  BIGNUM* value = nullptr;
  // The mark limits the clean-up to errors this lookup queues; older entries stay for the caller.
  ERR_set_mark();
  const bool has = EVP_PKEY_get_bn_param(key, name, &value) == 1 && value != nullptr;
  ERR_pop_to_mark();
  // The number may be a private one, so it is cleared before it is freed.
  BN_clear_free(value);
  return has;
}

}  // namespace

// Only the address of the codes is kept, so the table must outlive the object and its copies.
PrivateKeyFamily::PrivateKeyFamily(const KeyFamilyCodes& codes, int type, EVP_PKEY* key)
    : codes_(&codes), type_(type) {
  if (key != nullptr && EVP_PKEY_get_base_id(key) == type_ && EVP_PKEY_up_ref(key) == 1) key_ = key;
}

PrivateKeyFamily::PrivateKeyFamily(const PrivateKeyFamily& other)
    : PrivateKeyFamily(*other.codes_, other.type_, other.key_) {}

// Only the key is replaced; codes_ and type_ stay. If no reference can be added, the object ends
// up empty.
PrivateKeyFamily& PrivateKeyFamily::operator=(const PrivateKeyFamily& other) {
  EVP_PKEY* taken = other.key_;
  if (taken != nullptr && EVP_PKEY_up_ref(taken) != 1) taken = nullptr;
  EVP_PKEY_free(key_);
  key_ = taken;
  return *this;
}

PrivateKeyFamily::~PrivateKeyFamily() { EVP_PKEY_free(key_); }

void PrivateKeyFamily::Fail(int code, const wchar_t* message) const {
  codes_->fail(code, message);
  std::terminate();  // the library's helper always throws
}

void PrivateKeyFamily::FreePKey() {
  EVP_PKEY_free(key_);
  key_ = nullptr;
}

EVP_PKEY* PrivateKeyFamily::GetPKey() const {
  if (key_ == nullptr || EVP_PKEY_up_ref(key_) != 1) return nullptr;
  return key_;
}

// Takes over the caller's reference on every path: a key of the wrong type is freed before Fail
// throws, as nobody else would release it.
void PrivateKeyFamily::Adopt(EVP_PKEY* key) {
  FreePKey();
  if (key == nullptr || EVP_PKEY_get_base_id(key) != type_) {
    EVP_PKEY_free(key);
    Fail(codes_->noKey, nullptr);
  }
  key_ = key;
}

qorstd::WipedText PrivateKeyFamily::NarrowPassword(const wchar_t* password) const {
  try {
    return codes_->toNarrow(password, true);
  } catch (const qorstd::TextConversionError&) {
    Fail(codes_->badPasswordCharacters, nullptr);
  }
}

void PrivateKeyFamily::ImportPEM(const char* pem, const wchar_t* password) {
  if (pem == nullptr) Fail(102, codes_->nullText);
  const std::size_t length = std::strlen(pem);
  if (length == 0) Fail(102, codes_->emptyText);
  // BIO_new_mem_buf takes the length as an int.
  if (length > INT_MAX) Fail(102, codes_->badSize);
  BioPtr bio(BIO_new_mem_buf(pem, static_cast<int>(length)));
  if (!bio) Fail(104, codes_->noBio);
  // Failures above this point keep the old key; those below leave the object empty.
  FreePKey();
  const qorstd::WipedText narrow = NarrowPassword(password);
  EvpPkeyPtr key;
  switch (ReadPemPrivateKey(bio.get(), narrow.c_str(), key)) {
    case KeyReadResult::kRead:
      return Adopt(key.release());
    case KeyReadResult::kWrongPassword:
      Fail(codes_->wrongPassword, nullptr);
    case KeyReadResult::kNoKey:
    case KeyReadResult::kFailed:
      break;
  }
  Fail(codes_->noKey, nullptr);
}

void PrivateKeyFamily::ImportPKCS12(const unsigned char* data, int size, const wchar_t* password) {
  if (data == nullptr) Fail(102, codes_->nullData);
  if (size <= 0) Fail(102, codes_->badSize);
  // d2i_PKCS12 advances the pointer it is given, so it gets a copy.
  const unsigned char* cursor = data;
  Pkcs12Ptr pkcs12(d2i_PKCS12(nullptr, &cursor, size));
  if (!pkcs12) Fail(codes_->notPkcs12, nullptr);
  FreePKey();
  const qorstd::WipedText narrow = NarrowPassword(password);
  EvpPkeyPtr key;
  switch (ReadPkcs12PrivateKey(pkcs12.get(), password != nullptr ? narrow.c_str() : nullptr, key)) {
    case KeyReadResult::kRead:
      return Adopt(key.release());
    case KeyReadResult::kWrongPassword:
      Fail(codes_->wrongPassword, nullptr);
    case KeyReadResult::kNoKey:
      Fail(codes_->noKey, nullptr);
    case KeyReadResult::kFailed:
      break;
  }
  Fail(codes_->pkcs12Failed, nullptr);
}

int PrivateKeyFamily::RsaKeyType(const EVP_PKEY* key) {
  if (key == nullptr) return 0;
  const bool modulus = HasBigNumber(key, OSSL_PKEY_PARAM_RSA_N);
  const bool privateExponent = HasBigNumber(key, OSSL_PKEY_PARAM_RSA_D);
  return (modulus ? 1 : 0) + (privateExponent ? 2 : 0);
}

int PrivateKeyFamily::EcKeyType(const EVP_PKEY* key) {
  if (key == nullptr) return 0;
  std::size_t publicLength = 0;
  ERR_set_mark();
  // With a null buffer the call only reports the length, which is enough to tell that a public key
  // is present.
  const bool publicKey =
      EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &publicLength) == 1 &&
      publicLength > 0;
  ERR_pop_to_mark();
  const bool privateKey = HasBigNumber(key, OSSL_PKEY_PARAM_PRIV_KEY);
  if (!publicKey && !privateKey) return 0;
  // Starting at 3 keeps EC results apart from the RSA ones: public only is 3 + 1 = 4, private only
  // 3 + 2 = 5, both 6.
  return 3 + (publicKey ? 1 : 0) + (privateKey ? 2 : 0);
}

}  // namespace platform
