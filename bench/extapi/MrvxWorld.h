#pragma once

// The extended family's benchmark world: an RSA-2048 signer whose certificate and key are in the
// personal store of a scratch folder (found through MORVANEEXT_STORE_ROOT by a host process, or
// through platform::SetStoresRoot in this one), and a home folder holding FreeSans.ttf.
#include <filesystem>
#include <string>

#include "bench/api/PersonalStore.h"
#include "bench/api/SignerMaterial.h"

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
    made.ready = InstallInPersonalStore(made.material, made.stores);
    return made;
  }();
  return world;
}
