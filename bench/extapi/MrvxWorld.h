#pragma once

// The extended family's benchmark world: an RSA-2048 signer whose certificate and key are in the
// personal store of a scratch folder (found through MORVANEEXT_STORE_ROOT by a host process, or
// through platform::SetStoresRoot in this one), and a home folder holding FreeSans.ttf. The
// profile and cache folders the library writes to lie in the scratch folder too, which goes with
// the world.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bench/api/PersonalStore.h"
#include "bench/api/SignerMaterial.h"

struct MrvxWorld {
  SignerMaterial material;
  std::string home, stores;
  // What a process of the world runs with; an empty value unsets the variable.
  std::vector<std::pair<std::string, std::string>> environment;
  bool ready = false;  // false when setting up failed
};

// Made once per process.
inline const MrvxWorld& GetMrvxWorld() {
  static const MrvxWorld world = [] {
    MrvxWorld made;
    MrvInitializeLibrary(nullptr);
    made.material = MakeSignerMaterial("mrvx-bench-");
    if (made.material.folder.empty()) return made;
    made.home = made.material.folder + "/home/";
    made.stores = made.material.folder + "/stores";
    made.environment = {{"HOME", made.material.folder},
                        {"XDG_CACHE_HOME", made.material.folder + "/cache"},
                        {"XDG_RUNTIME_DIR", ""},
                        {"MORVANEEXT_STORE_ROOT", made.stores}};
    std::error_code error;
    std::filesystem::create_directories(made.home, error);
    std::filesystem::copy_file("/usr/share/fonts/truetype/freefont/FreeSans.ttf", made.home + "FreeSans.ttf",
                               error);
    made.ready = made.material.store != nullptr && InstallInPersonalStore(made.material, made.stores);
    return made;
  }();
  return world;
}

// The world's variables as the start of a shell command.
inline std::string MrvxEnvironmentPrefix(const MrvxWorld& world) {
  std::string prefix;
  for (const auto& [name, value] : world.environment) prefix += name + "=" + value + " ";
  return prefix;
}

// The world's variables set in this process.
inline void UseMrvxEnvironment(const MrvxWorld& world) {
  for (const auto& [name, value] : world.environment)
    value.empty() ? unsetenv(name.c_str()) : setenv(name.c_str(), value.c_str(), 1);
}
