/*
 * Builds OpenSSL keys whose signatures are made by a StorageKey, so the private part never enters
 * the EVP_PKEY. MakeStorageBackedKey copies the public part out of the certificate, installs a
 * method table with replaced signing functions and attaches the StorageKey's address as extra
 * data. When libcrypto signs, the replacement fetches that address and calls SignHash. The address
 * is borrowed: the StorageKey must outlive every reference to the returned key, and the
 * certificate must be the one belonging to it.
 */
#include "httpclient/StorageKeyBridge.h"

#include <openssl/ec.h>
#include <openssl/rsa.h>

#include <vector>

namespace QORHttpClientLib {
namespace {

using platform::keystorage::kFlagNoPadding;
using platform::keystorage::kFlagPadPkcs1;
using platform::keystorage::kStatusOk;
using platform::keystorage::SignPadding;
using platform::keystorage::StorageKey;

// One slot number serves the whole process, because the pointer has to be read back under the
// number it was stored with.
int RsaIndex() {
  static const int index = RSA_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

int EcIndex() {
  static const int index = EC_KEY_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// RSA signing as libcrypto asks for it: a DigestInfo with PKCS#1 padding (TLS 1.2), or a
// block already padded (PSS) for the raw operation.
int RsaPrivateEncrypt(int length, const unsigned char* from, unsigned char* to, RSA* rsa, int padding) {
  const auto* key = static_cast<const StorageKey*>(RSA_get_ex_data(rsa, RsaIndex()));
  if (key == nullptr || length <= 0) return -1;
  std::uint32_t flags;
  SignPadding pkcs1;  // no hash name: the input is signed as given
  const SignPadding* mode = nullptr;
  // With PKCS#1 the storage adds the padding itself; a raw block goes in without any padding
  // description. Other paddings are refused.
  if (padding == RSA_PKCS1_PADDING) {
    flags = kFlagPadPkcs1;
    mode = &pkcs1;
  } else if (padding == RSA_NO_PADDING) {
    flags = kFlagNoPadding;
  } else {
    return -1;
  }
  std::size_t written = 0;
  // The output buffer is taken to hold a full modulus. With a 2048-bit key that is 256 bytes,
  // whether the input is a 51-byte SHA-256 DigestInfo or a 256-byte PSS block.
  const auto size = static_cast<std::size_t>(RSA_size(rsa));
  if (key->SignHash(mode, std::span(from, static_cast<std::size_t>(length)), to, size, written, flags) !=
      kStatusOk)
    return -1;
  return static_cast<int>(written);
}

const RSA_METHOD* RsaMethod() {
  // Starting from a copy of the default method keeps the public operations working. The table is
  // built once and never freed, since live keys point to it.
  static RSA_METHOD* method = [] {
    RSA_METHOD* m = RSA_meth_dup(RSA_PKCS1_OpenSSL());
    if (m != nullptr) {
      RSA_meth_set1_name(m, "MorvaneExt key storage (HTTP)");
      RSA_meth_set_priv_enc(m, RsaPrivateEncrypt);
      RSA_meth_set_priv_dec(m, nullptr);
    }
    return m;
  }();
  return method;
}

ECDSA_SIG* EcSignSig(const unsigned char* digest, int length, const BIGNUM*, const BIGNUM*, EC_KEY* ec) {
  const auto* key = static_cast<const StorageKey*>(EC_KEY_get_ex_data(ec, EcIndex()));
  if (key == nullptr || length <= 0) return nullptr;
  std::vector<unsigned char> fixed(key->SignatureSize());
  std::size_t written = 0;
  // A short result is refused because the split below relies on two halves of full width.
  if (fixed.empty() ||
      key->SignHash(nullptr, std::span(digest, static_cast<std::size_t>(length)), fixed.data(), fixed.size(),
                    written, 0) != kStatusOk ||
      written != fixed.size())
    return nullptr;
  // The storage returns r and s side by side: for P-256, 64 bytes, of which the first 32 are r and
  // the last 32 are s.
  const int half = static_cast<int>(written / 2);
  platform::BignumPtr r(BN_bin2bn(fixed.data(), half, nullptr));
  platform::BignumPtr s(BN_bin2bn(fixed.data() + half, half, nullptr));
  ECDSA_SIG* signature = ECDSA_SIG_new();
  if (!r || !s || signature == nullptr || ECDSA_SIG_set0(signature, r.get(), s.get()) != 1) {
    ECDSA_SIG_free(signature);
    return nullptr;
  }
  // The signature owns both numbers only after ECDSA_SIG_set0 succeeds; releasing them earlier
  // would leak them on failure.
  r.release();
  s.release();
  return signature;
}

int EcSign(int, const unsigned char* digest, int length, unsigned char* out, unsigned int* outLength,
           const BIGNUM* kinv, const BIGNUM* r, EC_KEY* ec) {
  std::unique_ptr<ECDSA_SIG, platform::OsslDeleter<ECDSA_SIG_free>> signature(
      EcSignSig(digest, length, kinv, r, ec));
  if (!signature) return 0;
  unsigned char* cursor = out;
  // TLS expects the DER form, whose length varies with the values, so the actual length is
  // reported back.
  const int written = i2d_ECDSA_SIG(signature.get(), &cursor);
  if (written <= 0) return 0;
  *outLength = static_cast<unsigned int>(written);
  return 1;
}

const EC_KEY_METHOD* EcMethod() {
  static EC_KEY_METHOD* method = [] {
    EC_KEY_METHOD* m = EC_KEY_METHOD_new(EC_KEY_get_default_method());
    // The setup slot stays null: the storage picks the nonce itself, which is also why EcSignSig
    // ignores its two BIGNUM arguments.
    if (m != nullptr) EC_KEY_METHOD_set_sign(m, EcSign, nullptr, EcSignSig);
    return m;
  }();
  return method;
}

EvpPkeyPtr RsaKey(const StorageKey& key, const EVP_PKEY* publicKey) {
  const RSA* source = EVP_PKEY_get0_RSA(publicKey);
  const RSA_METHOD* method = RsaMethod();
  if (source == nullptr || method == nullptr) return nullptr;
  platform::RsaPtr rsa(RSA_new());
  // The numbers are duplicated because RSA_set0_key takes ownership, while the originals belong to
  // the certificate.
  platform::BignumPtr n(BN_dup(RSA_get0_n(source)));
  platform::BignumPtr e(BN_dup(RSA_get0_e(source)));
  // The method goes on the key before the key goes into the EVP_PKEY (which then treats
  // the key as one whose operations it must not take over).
  if (!rsa || !n || !e || RSA_set_method(rsa.get(), method) != 1 ||
      RSA_set0_key(rsa.get(), n.get(), e.get(), nullptr) != 1)
    return nullptr;
  n.release();
  e.release();
  // The cast only satisfies the void pointer parameter; the signing function reads the pointer
  // back as const.
  if (RSA_set_ex_data(rsa.get(), RsaIndex(), const_cast<StorageKey*>(&key)) != 1) return nullptr;
  EvpPkeyPtr pkey(EVP_PKEY_new());
  if (!pkey || EVP_PKEY_assign_RSA(pkey.get(), rsa.get()) != 1) return nullptr;
  rsa.release();
  return pkey;
}

EvpPkeyPtr EcKey(const StorageKey& key, const EVP_PKEY* publicKey) {
  const EC_KEY* source = EVP_PKEY_get0_EC_KEY(publicKey);
  const EC_KEY_METHOD* method = EcMethod();
  if (source == nullptr || method == nullptr) return nullptr;
  platform::EcKeyPtr ec(EC_KEY_new());
  // The group must be set before the point, which is copied against it. These setters copy, so
  // nothing needs releasing as in RsaKey.
  if (!ec || EC_KEY_set_method(ec.get(), method) != 1 ||
      EC_KEY_set_group(ec.get(), EC_KEY_get0_group(source)) != 1 ||
      EC_KEY_set_public_key(ec.get(), EC_KEY_get0_public_key(source)) != 1 ||
      EC_KEY_set_ex_data(ec.get(), EcIndex(), const_cast<StorageKey*>(&key)) != 1)
    return nullptr;
  EvpPkeyPtr pkey(EVP_PKEY_new());
  if (!pkey || EVP_PKEY_assign_EC_KEY(pkey.get(), ec.get()) != 1) return nullptr;
  // The EVP_PKEY owns the key once assigned; keeping it here as well would free it twice.
  ec.release();
  return pkey;
}

}  // namespace

EvpPkeyPtr MakeStorageBackedKey(const StorageKey& key, X509* certificate) {
  const EVP_PKEY* publicKey = certificate != nullptr ? X509_get0_pubkey(certificate) : nullptr;
  if (publicKey == nullptr) return nullptr;
  switch (EVP_PKEY_get_base_id(publicKey)) {
    case EVP_PKEY_RSA:
      return RsaKey(key, publicKey);
    case EVP_PKEY_EC:
      return EcKey(key, publicKey);
    // Other certificate keys, Ed25519 for example, have no bridge and give null.
    default:
      return nullptr;
  }
}

}  // namespace QORHttpClientLib
