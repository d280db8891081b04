/*
 * Encodes the public half of an OpenSSL key as a byte blob. EncodePublicKeyBlob picks an encoder
 * by key type; the encoder fetches the key's numbers, then appends the header fields and the
 * padded numbers to one vector. A number that is absent or does not fit turns the whole result
 * into nullopt, so a partial blob does not reach the caller.
 */
#include "platform/keystorage/PublicKeyBlob.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <string>

#include "platform/common/OsslPtr.h"

namespace platform::keystorage {
namespace {

// Shifting fixes the byte order whatever the host's is: 0x31415352 is stored as 52 53 41 31, the
// text "RSA1".
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Pads with leading zeros up to width. On failure the vector has already grown, so the caller must
// drop it.
bool PutNumber(std::vector<std::uint8_t>& out, const BIGNUM* bn, int width) {
  std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(width));
  return BN_bn2binpad(bn, out.data() + at, width) == width;
}

BignumPtr GetNumber(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  if (!EVP_PKEY_get_bn_param(key, name, &bn)) return nullptr;
  return BignumPtr(bn);
}

std::optional<std::vector<std::uint8_t>> RsaBlob(EVP_PKEY* key) {
  BignumPtr n = GetNumber(key, OSSL_PKEY_PARAM_RSA_N);
  BignumPtr e = GetNumber(key, OSSL_PKEY_PARAM_RSA_E);
  if (!n || !e) return std::nullopt;
  int nLen = BN_num_bytes(n.get());
  int eLen = BN_num_bytes(e.get());
  std::vector<std::uint8_t> blob;
  PutU32(blob, kBlobMagicRsaPublic);
  // The size in bits, unlike the lengths after it: a 2048-bit modulus with exponent 65537 gives
  // 2048, 3, 256.
  PutU32(blob, static_cast<std::uint32_t>(BN_num_bits(n.get())));
  PutU32(blob, static_cast<std::uint32_t>(eLen));
  PutU32(blob, static_cast<std::uint32_t>(nLen));
  PutU32(blob, 0);
  PutU32(blob, 0);
  if (!PutNumber(blob, e.get(), eLen) || !PutNumber(blob, n.get(), nLen)) return std::nullopt;
  return blob;
}

std::optional<std::vector<std::uint8_t>> EcBlob(EVP_PKEY* key) {
  char group[80] = {};
  if (!EVP_PKEY_get_group_name(key, group, sizeof(group), nullptr)) return std::nullopt;
  std::uint32_t magic = kBlobMagicEcdsaNamed;
  switch (OBJ_sn2nid(group)) {
    case NID_X9_62_prime256v1:
      magic = kBlobMagicEcdsaP256;
      break;
    case NID_secp384r1:
      magic = kBlobMagicEcdsaP384;
      break;
    case NID_secp521r1:
      magic = kBlobMagicEcdsaP521;
      break;
    default:
      break;
  }
  BignumPtr x = GetNumber(key, OSSL_PKEY_PARAM_EC_PUB_X);
  BignumPtr y = GetNumber(key, OSSL_PKEY_PARAM_EC_PUB_Y);
  // Rounds up, so 521 bits take 66 bytes. Both coordinates fill this width, which lets a reader
  // split them by the header alone.
  int width = (EVP_PKEY_get_bits(key) + 7) / 8;
  if (!x || !y || width <= 0) return std::nullopt;
  std::vector<std::uint8_t> blob;
  PutU32(blob, magic);
  PutU32(blob, static_cast<std::uint32_t>(width));
  if (!PutNumber(blob, x.get(), width) || !PutNumber(blob, y.get(), width)) return std::nullopt;
  return blob;
}

std::optional<std::vector<std::uint8_t>> FfcBlob(EVP_PKEY* key, std::uint32_t magic) {
  BignumPtr pub = GetNumber(key, OSSL_PKEY_PARAM_PUB_KEY);
  int width = (EVP_PKEY_get_bits(key) + 7) / 8;
  if (!pub || width <= 0) return std::nullopt;
  std::vector<std::uint8_t> blob;
  PutU32(blob, magic);
  PutU32(blob, static_cast<std::uint32_t>(width));
  if (!PutNumber(blob, pub.get(), width)) return std::nullopt;
  return blob;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> EncodePublicKeyBlob(EVP_PKEY* key) {
  if (key == nullptr) return std::nullopt;
  // Failed parameter reads queue OpenSSL errors; popping to the mark drops them. Cases must break,
  // not return, to reach the pop.
  ERR_set_mark();
  std::optional<std::vector<std::uint8_t>> blob;
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
    case EVP_PKEY_RSA_PSS:
      blob = RsaBlob(key);
      break;
    case EVP_PKEY_EC:
      blob = EcBlob(key);
      break;
    case EVP_PKEY_DSA:
      blob = FfcBlob(key, kBlobMagicDsaPublic);
      break;
    case EVP_PKEY_DH:
    case EVP_PKEY_DHX:
      blob = FfcBlob(key, kBlobMagicDhPublic);
      break;
    default:
      break;
  }
  ERR_pop_to_mark();
  return blob;
}

}  // namespace platform::keystorage
