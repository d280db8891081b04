#pragma once

// The extended family's benchmark world: an RSA-2048 signer whose certificate and key are in the
// personal store of a scratch folder (found through MORVANEEXT_STORE_ROOT by a host process, or
// through platform::SetStoresRoot in this one), and a home folder holding FreeSans.ttf.
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "bench/api/SignerMaterial.h"
#include "platform/certstore/CertStore.h"
#include "platform/common/DataFolders.h"
#include "platform/keystorage/KeyStorageProvider.h"

struct MrvxWorld {
  SignerMaterial material;
  std::string home, stores;
  bool ready = false;  // false when setting up failed
};

// Made once per process.
inline const MrvxWorld& GetMrvxWorld() {
  static const MrvxWorld world = [] {
    MrvxWorld made;
    MrvInitializeLibrary(nullptr);
    made.material = MakeSignerMaterial("/tmp/mrvx-bench-XXXXXX");
    made.home = made.material.folder + "/home/";
    made.stores = made.material.folder + "/stores";
    std::filesystem::create_directories(made.home);
    std::error_code error;
    std::filesystem::copy_file("/usr/share/fonts/truetype/freefont/FreeSans.ttf", made.home + "FreeSans.ttf",
                               error);
    platform::SetStoresRoot(platform::Scope::CurrentUser, made.stores);
    auto store = platform::certstore::CertStore::Open("MY", {});
    if (store != nullptr && std::system(("openssl x509 -in " + made.material.certificate +
                                         " -outform DER -out " + made.material.folder + "/signer.der")
                                            .c_str()) == 0) {
      const std::string der = ReadText(made.material.folder + "/signer.der");
      platform::certstore::Thumbprint thumbprint{};
      made.ready = store->Add(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(der.data()),
                                                            der.size()),
                              &thumbprint) &&
                   store->ImportPrivateKey(
                       thumbprint, ReadText(made.material.key),
                       {"bench-key", std::string(platform::keystorage::kFileKeyStorageProviderName), 0, 2});
    }
    platform::SetStoresRoot(platform::Scope::CurrentUser, {});
    return made;
  }();
  return world;
}
