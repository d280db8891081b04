#pragma once

// The signer's certificate and key put into the personal store ("MY") of a scratch stores
// root, where a host process finds them through MORVANEEXT_STORE_ROOT: the key is then read
// as a plain PKCS#8 file, as openssl reads its PEM key, with no PKCS#12 to open.
#include <cstdlib>
#include <span>
#include <string>

#include "bench/api/SignerMaterial.h"
#include "platform/certstore/CertStore.h"
#include "platform/common/DataFolders.h"
#include "platform/keystorage/KeyStorageProvider.h"

// True when the certificate and its key are in the store; the process's own stores root is
// left as it was found (unset).
inline bool InstallInPersonalStore(const SignerMaterial& material, const std::string& stores) {
  platform::SetStoresRoot(platform::Scope::CurrentUser, stores);
  bool installed = false;
  auto store = platform::certstore::CertStore::Open("MY", {});
  const std::string der = material.folder + "/signer.der";
  if (store != nullptr &&
      std::system(("openssl x509 -in " + material.certificate + " -outform DER -out " + der).c_str()) == 0) {
    const std::string bytes = ReadText(der);
    platform::certstore::Thumbprint thumbprint{};
    installed = store->Add(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                         bytes.size()),
                           &thumbprint) &&
                store->ImportPrivateKey(
                    thumbprint, ReadText(material.key),
                    {"bench-key", std::string(platform::keystorage::kFileKeyStorageProviderName), 0, 2});
  }
  platform::SetStoresRoot(platform::Scope::CurrentUser, {});
  return installed;
}
