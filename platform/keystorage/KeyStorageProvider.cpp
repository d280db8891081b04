/*
 * Finds private keys kept as PEM files in the folders directly below the user's or the machine's
 * stores root. Listing and opening share the folder list and the file loader: one turns file names
 * into container names, the other a container name into a file name. Folders are visited in sorted
 * order, so results do not depend on the order the file system gives. A container present in two
 * folders is listed twice, but OpenKey takes the first.
 */
#include "platform/keystorage/KeyStorageProvider.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <system_error>

#include "platform/common/DataFolders.h"
#include "platform/common/Files.h"
#include "platform/common/KeyFileNames.h"

namespace platform::keystorage {
namespace {

// The -1 makes the read fail, so an encrypted key file loads as no key.
int NoPassword(char*, int, int, void*) { return -1; }  // never prompt on a terminal

std::vector<std::filesystem::path> StoreFolders(std::uint32_t flags) {
  std::filesystem::path root =
      StoresRoot((flags & kFlagMachineKey) ? Scope::LocalMachine : Scope::CurrentUser);
  std::vector<std::filesystem::path> folders;
  std::error_code ec;
  if (root.empty()) return folders;
  for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    // An error from is_directory just skips the entry, as the next increment sets ec anew.
    if (it->is_directory(ec)) folders.push_back(it->path());
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

EvpPkeyPtr LoadKeyFile(const std::filesystem::path& path) {
  auto pem = ReadSecretFileBounded(path, KeyStorageProvider::kMaxKeyFileSize);
  if (!pem || pem->empty()) return nullptr;
  BioPtr bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
  if (!bio) return nullptr;
  // Whatever a file that is no usable key queues is dropped again; the null result is the whole
  // answer.
  ERR_set_mark();
  EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassword, nullptr));
  ERR_pop_to_mark();
  return key;
}

}  // namespace

// An empty name selects the file provider too.
std::unique_ptr<KeyStorageProvider> KeyStorageProvider::Open(std::string_view name, Status& status) {
  if (!name.empty() && name != kFileKeyStorageProviderName) {
    status = kStatusProviderNotFound;
    return nullptr;
  }
  status = kStatusOk;
  return std::make_unique<KeyStorageProvider>(PassKey{});
}

// Files whose names do not decode or whose keys do not load are left out without an error.
std::vector<KeyName> KeyStorageProvider::EnumerateKeys(std::uint32_t flags) const {
  std::vector<KeyName> keys;
  for (const std::filesystem::path& folder : StoreFolders(flags)) {
    std::vector<KeyName> inFolder;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      auto container = ContainerForKeyFileName(it->path().filename().string());
      if (!container) continue;
      EvpPkeyPtr key = LoadKeyFile(it->path());
      if (!key) continue;
      // This temporary key object exists only to ask for the algorithm group.
      StorageKey probe(StorageKey::PassKey{}, *container, name_, 0, std::move(key));
      inFolder.push_back({*container, probe.AlgorithmGroup(), folder.filename().string()});
    }
    // Sorts within one folder only, so the full list runs folder by folder.
    std::sort(inFolder.begin(), inFolder.end(),
              [](const KeyName& a, const KeyName& b) { return a.container < b.container; });
    keys.insert(keys.end(), inFolder.begin(), inFolder.end());
  }
  return keys;
}

std::unique_ptr<StorageKey> KeyStorageProvider::OpenKey(std::string_view container, std::uint32_t keySpec,
                                                        std::uint32_t flags, Status& status) const {
  auto fileName = KeyFileNameForContainer(container);
  // Key specs 0 to 2 pass, and kFlagMachineKey is the one flag accepted.
  if (!fileName || keySpec > 2 || (flags & ~kFlagMachineKey) != 0) {
    status = kStatusInvalidParameter;
    return nullptr;
  }
  for (const std::filesystem::path& folder : StoreFolders(flags)) {
    std::error_code ec;
    std::filesystem::path path = folder / *fileName;
    if (!std::filesystem::exists(path, ec)) continue;
    EvpPkeyPtr key = LoadKeyFile(path);
    // The first folder that has the file decides: an unreadable key there ends the search with
    // kStatusBadData, even if a later folder holds the same container.
    if (!key) {
      status = kStatusBadData;
      return nullptr;
    }
    status = kStatusOk;
    return std::make_unique<StorageKey>(StorageKey::PassKey{}, std::string(container), name_, keySpec,
                                        std::move(key));
  }
  status = kStatusBadKeyset;
  return nullptr;
}

const std::vector<std::string>& KeyStorageProvider::HashAlgorithms() {
  static const std::vector<std::string> names = {"MD4", "MD5", "SHA1", "SHA256", "SHA384", "SHA512"};
  return names;
}

}  // namespace platform::keystorage
