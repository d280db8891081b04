#pragma once

// Public key blobs in the layout of the CNG "PUBLICBLOB" export: little-endian 32-bit
// header fields, big-endian numbers.
//   RSA: magic, bit length, exponent length, modulus length, 0, 0; exponent; modulus.
//   EC:  magic, coordinate length n; X (n bytes); Y (n bytes).
//   DSA and DH: magic, key length in bytes; the public value (enough to recognise them).

#include <openssl/evp.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace platform::keystorage {

inline constexpr std::uint32_t kBlobMagicRsaPublic = 0x31415352;   // "RSA1"
inline constexpr std::uint32_t kBlobMagicEcdsaP256 = 0x31534345;   // "ECS1"
inline constexpr std::uint32_t kBlobMagicEcdsaP384 = 0x33534345;   // "ECS3"
inline constexpr std::uint32_t kBlobMagicEcdsaP521 = 0x35534345;   // "ECS5"
inline constexpr std::uint32_t kBlobMagicEcdsaNamed = 0x50444345;  // "ECDP": other curves
inline constexpr std::uint32_t kBlobMagicDhPublic = 0x42504844;    // "DHPB"
inline constexpr std::uint32_t kBlobMagicDsaPublic = 0x42505344;   // "DSPB"

std::optional<std::vector<std::uint8_t>> EncodePublicKeyBlob(EVP_PKEY* key);

}  // namespace platform::keystorage
