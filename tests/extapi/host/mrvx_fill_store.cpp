// Puts fixture certificates with their key files into the personal store ("MY") under
// $MORVANEEXT_STORE_ROOT, as a user's store would hold them.
// Usage: mrvx_fill_store <fixture folder> <name>...
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/certstore/CertStore.h"
#include "platform/keystorage/KeyStorageProvider.h"

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  auto store = platform::certstore::CertStore::Open("MY", {});
  if (!store) return 1;
  for (int i = 2; i < argc; ++i) {
    const std::string base = std::string(argv[1]) + "/" + argv[i];
    const std::string der = Read(base + ".der");
    platform::certstore::Thumbprint thumbprint{};
    if (!store->Add(std::vector<std::uint8_t>(der.begin(), der.end()), &thumbprint) ||
        !store->ImportPrivateKey(thumbprint, Read(base + ".key"),
                                 {std::string(argv[i]) + "-key",
                                  std::string(platform::keystorage::kFileKeyStorageProviderName), 0, 2})) {
      std::cerr << "cannot store " << argv[i] << "\n";
      return 1;
    }
  }
  return 0;
}
