// Caller ciphertext through MrvxDecryptSecretKey, with the test PKI's RSA key in the user key
// store of a scratch world under the target's working folder. The first byte picks the road:
// bits 0-1 the export certificate (none, "", the RSA certificate: re-encrypted for it, the EC
// one: refused), bit 2 the rest handed as it stands (text for the family's Base64 reading)
// instead of as the Base64 text of its bytes. A call that fails returns no buffer.
#include <openssl/err.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Mrvx.h"
#include "platform/certstore/CertStore.h"
#include "platform/keystorage/KeyStorageProvider.h"
#include "tests/fuzz/exact_input.h"
#include "tests/fuzz/fuzz_work_folder.h"
#include "tests/fuzz/mrv_signer.h"

namespace {

// A fixture certificate and its key file in the personal store ("MY"), as a user's store
// holds them.
void InstallInPersonalStore(const std::string& name) {
  auto store = platform::certstore::CertStore::Open("MY", {});
  const std::string der = ReadFixture((name + ".der").c_str());
  platform::certstore::Thumbprint thumbprint{};
  if (!store || !store->Add(std::vector<std::uint8_t>(der.begin(), der.end()), &thumbprint) ||
      !store->ImportPrivateKey(
          thumbprint, ReadFixture((name + ".key").c_str()),
          {name + "-key", std::string(platform::keystorage::kFileKeyStorageProviderName), 0, 2}))
    std::abort();
}

struct World {
  std::string rsaCertificate;
  std::string ecCertificate;
};

// The library's home, the user's home, its runtime folder and stores in the working
// folder; ee-rsa with its key in the personal store, loaded as the user key store.
const World& TheWorld() {
  static const World* world = [] {
    namespace fs = std::filesystem;
    const std::string root = FuzzWorkFolder("mrvx_decrypt_key");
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
    auto* made = new World;
    made->rsaCertificate = ReadFixture("ee-rsa.pem");
    made->ecCertificate = ReadFixture("ee-ec.pem");
    return made;
  }();
  return *world;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)TheWorld();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > kMaxFuzzInput) return 0;
  const World& world = TheWorld();
  const uint8_t choice = data[0];
  const char* exports[] = {nullptr, "", world.rsaCertificate.c_str(), world.ecCertificate.c_str()};
  const std::string base64 = Base64Text(data + 1, size - 1);
  const fuzzing::ExactInput text = fuzzing::ExactText(data + 1, size - 1);
  char* key = nullptr;
  const int32_t result = MrvxDecryptSecretKey((choice & 4) != 0 ? text.Chars() : base64.c_str(),
                                              world.rsaCertificate.c_str(), exports[choice & 3], &key);
  if (result != 0 && key != nullptr) __builtin_trap();
  MrvxFreeBuffer(key);
  ERR_clear_error();
  return 0;
}
