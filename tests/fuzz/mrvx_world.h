#pragma once

// The extended family's scratch world for the fuzz targets that sign or decrypt through it:
// the library's home, the user's home, its runtime folder and the stores in the target's
// working folder, the test PKI's ee-rsa with its key in the personal store, loaded as the
// user key store. The library is started on first use and finalised at exit.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Mrvx.h"
#include "platform/certstore/CertStore.h"
#include "platform/keystorage/KeyStorageProvider.h"
#include "tests/fuzz/fuzz_work_folder.h"
#include "tests/fuzz/mrv_signer.h"

// A fixture certificate and its key file in the personal store ("MY"), as a user's store
// holds them.
inline void InstallInPersonalStore(const std::string& name) {
  auto store = platform::certstore::CertStore::Open("MY", {});
  const std::string der = ReadFixture((name + ".der").c_str());
  platform::certstore::Thumbprint thumbprint{};
  if (!store || !store->Add(std::vector<std::uint8_t>(der.begin(), der.end()), &thumbprint) ||
      !store->ImportPrivateKey(
          thumbprint, ReadFixture((name + ".key").c_str()),
          {name + "-key", std::string(platform::keystorage::kFileKeyStorageProviderName), 0, 2}))
    std::abort();
}

inline void StartMrvxWorld(const char* target) {
  static const bool started = [target] {
    namespace fs = std::filesystem;
    const std::string root = FuzzWorkFolder(target);
    for (const char* folder : {"/home", "/user", "/run"}) fs::create_directories(root + folder);
    ::chmod((root + "/run").c_str(), 0700);
    fs::copy_file("/usr/share/fonts/truetype/freefont/FreeSans.ttf", root + "/home/FreeSans.ttf");
    ::setenv("HOME", (root + "/user").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    ::setenv("MORVANEEXT_STORE_ROOT", (root + "/stores").c_str(), 1);
    for (const char* name : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "DISPLAY", "WAYLAND_DISPLAY"})
      ::unsetenv(name);
    InstallInPersonalStore("ee-rsa");
    int count = 0;
    if (MrvxInitializeLibrary((root + "/home/").c_str(), nullptr) != 0 ||
        MrvxCertificateLoadUserKeyStore(0, &count, 0) != 0 || count != 1)
      std::abort();
    std::atexit([] { MrvxFinalizeLibrary(); });
    return true;
  }();
  (void)started;
}
