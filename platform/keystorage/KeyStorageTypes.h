#pragma once

// Status values, flags and padding descriptions of the key storage layer.

#include <cstdint>
#include <span>
#include <string_view>

namespace platform::keystorage {

// Results: 0 for success, otherwise one of these values (they follow the NTE_* numbers
// that Windows logs show for the same situations).
using Status = std::uint32_t;
inline constexpr Status kStatusOk = 0;
inline constexpr Status kStatusBadData = 0x80090005;
inline constexpr Status kStatusBadSignature = 0x80090006;
inline constexpr Status kStatusBadFlags = 0x80090009;
inline constexpr Status kStatusNoMemory = 0x8009000E;
inline constexpr Status kStatusBadKeyset = 0x80090016;  // no such key container
inline constexpr Status kStatusProviderNotFound = 0x8009001E;
inline constexpr Status kStatusFail = 0x80090020;
inline constexpr Status kStatusInvalidParameter = 0x80090027;
inline constexpr Status kStatusBufferTooSmall = 0x80090028;
inline constexpr Status kStatusNotSupported = 0x80090029;

// Flags of the signing and decryption operations (one padding flag at a time) and of
// key opening.
inline constexpr std::uint32_t kFlagNoPadding = 0x1;
inline constexpr std::uint32_t kFlagPadPkcs1 = 0x2;
inline constexpr std::uint32_t kFlagPadOaep = 0x4;
inline constexpr std::uint32_t kFlagPadPss = 0x8;
inline constexpr std::uint32_t kFlagMachineKey = 0x20;

// Hash names accepted by the operations: "MD4", "MD5", "SHA1", "SHA256", "SHA384", "SHA512".
struct SignPadding {
  std::string_view hashAlgorithm;       // PKCS#1: empty signs the data as given, without DigestInfo
  std::uint32_t saltLength = 0;         // PSS only
  std::string_view mgf1Algorithm = {};  // PSS only; empty: the same as hashAlgorithm
};

// The RSASSA-PSS parameter restrictions a key carries: the only hash and MGF1 hash it signs
// with and the shortest salt it accepts.
struct PssRestrictions {
  std::string_view hashAlgorithm;
  std::string_view mgf1Algorithm;
  std::uint32_t minimumSaltLength = 0;
};

struct DecryptPadding {
  std::string_view hashAlgorithm;       // OAEP; empty means SHA1
  std::span<const std::uint8_t> label;  // OAEP
};

}  // namespace platform::keystorage
