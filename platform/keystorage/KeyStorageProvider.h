#pragma once

// The key storage provider of the file stores: finds private keys by container name in the
// store folders of the current user (or of the machine with kFlagMachineKey) and opens them
// as StorageKey objects.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keystorage/KeyStorageTypes.h"
#include "platform/keystorage/StorageKey.h"

namespace platform::keystorage {

inline constexpr std::string_view kFileKeyStorageProviderName = "MorvaneExt File Key Storage Provider";

struct KeyName {
  std::string container;
  std::string algorithmGroup;
  std::string storeName;  // the store folder that holds the key file
};

class KeyStorageProvider {
 public:
  static constexpr std::size_t kMaxKeyFileSize = 64 * 1024;

  // An empty name opens the default provider, the only one there is. Other names give
  // nullptr and kStatusProviderNotFound.
  static std::unique_ptr<KeyStorageProvider> Open(std::string_view name, Status& status);

  class PassKey {
    friend class KeyStorageProvider;
    PassKey() = default;
  };
  explicit KeyStorageProvider(PassKey) {}

  const std::string& Name() const { return name_; }

  // The keys of every store folder of the scope of `flags`, by store then container name.
  std::vector<KeyName> EnumerateKeys(std::uint32_t flags) const;

  // keySpec: 0, 1 (key exchange) or 2 (signature); it is kept, not checked against the key.
  // flags: 0 or kFlagMachineKey. kStatusBadKeyset when no store folder holds the container,
  // kStatusBadData when its file is not an unencrypted PEM private key.
  std::unique_ptr<StorageKey> OpenKey(std::string_view container, std::uint32_t keySpec, std::uint32_t flags,
                                      Status& status) const;

  // Names of the hash algorithms the signing operations accept (the hash-algorithm list of
  // this provider).
  static const std::vector<std::string>& HashAlgorithms();

 private:
  std::string name_{kFileKeyStorageProviderName};
};

}  // namespace platform::keystorage
