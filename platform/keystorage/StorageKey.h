#pragma once

// One opened key of the key storage layer. The private key never leaves this object:
// callers sign, decrypt and export the public half.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/common/OsslPtr.h"
#include "platform/keystorage/KeyStorageTypes.h"

namespace platform::keystorage {

class StorageKey {
 public:
  class PassKey {  // made by KeyStorageProvider::OpenKey
    friend class KeyStorageProvider;
    PassKey() = default;
  };
  StorageKey(PassKey, std::string container, std::string provider, std::uint32_t keySpec, EvpPkeyPtr key);

  const std::string& ContainerName() const { return container_; }
  const std::string& ProviderName() const { return provider_; }
  std::uint32_t KeySpec() const { return keySpec_; }
  // "RSA" (also for RSASSA-PSS keys), "ECDSA", "DSA", "DH", or empty for other kinds.
  std::string AlgorithmGroup() const;
  // An RSA key restricted to RSASSA-PSS signatures (no PKCS#1 v1.5, no decryption).
  bool IsPssOnly() const;
  // The PSS parameter restrictions of such a key; none for a key without them.
  std::optional<PssRestrictions> GetPssRestrictions() const;
  std::uint32_t LengthBits() const;
  // Size of a signature made by SignHash (RSA: modulus bytes; ECDSA: r and s halves).
  std::size_t SignatureSize() const;

  Status ExportPublicBlob(std::vector<std::uint8_t>& blob) const;

  // Signs a hash. RSA: flags kFlagPadPkcs1 (the DigestInfo of padding->hashAlgorithm is
  // built here), kFlagPadPss (padding required) or kFlagNoPadding (input as long as the
  // modulus). ECDSA: flags 0, result r || s, each as long as the field. With a null output
  // only `written` (the size) is set. PSS parameters that the key's restrictions forbid (another
  // hash or MGF1 hash, a shorter salt) give kStatusInvalidParameter.
  Status SignHash(const SignPadding* padding, std::span<const std::uint8_t> hash, std::uint8_t* signature,
                  std::size_t signatureSize, std::size_t& written, std::uint32_t flags) const;
  Status VerifySignature(const SignPadding* padding, std::span<const std::uint8_t> hash,
                         std::span<const std::uint8_t> signature, std::uint32_t flags) const;
  // RSA only: kFlagPadPkcs1, kFlagPadOaep (null padding: SHA1, no label) or kFlagNoPadding.
  Status Decrypt(std::span<const std::uint8_t> input, const DecryptPadding* padding, std::uint8_t* output,
                 std::size_t outputSize, std::size_t& written, std::uint32_t flags) const;

 private:
  std::string container_;
  std::string provider_;
  std::uint32_t keySpec_;
  EvpPkeyPtr key_;
};

}  // namespace platform::keystorage
