#pragma once

// Shared set-up of the system-store tests: a temporary store root filled with the
// openssl-made test keys, the key engine started, and signature checks with openssl.

#include <gtest/gtest.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <string>
#include <vector>

#include "QORCrypt2/src/internal/engines/EngineSetup.h"
#include "QORCrypt2/src/pkcs/X509WinStore.h"
#include "platform/certstore/CertStore.h"
#include "platform/common/OsslPtr.h"
#include "platform/keystorage/KeyStorageProvider.h"
#include "tests/platform/PlatformTestPki.h"

namespace winstoretest {

inline constexpr const wchar_t* kDefaultProvider = L"Microsoft Enhanced RSA and AES Cryptographic Provider";
inline constexpr int kDefaultProviderType = 24;
inline constexpr std::uint32_t kCurrentUserExisting = 0x14000;
inline constexpr std::uint32_t kMachineExisting = 0x24000;
inline const std::string kFileProvider(platform::keystorage::kFileKeyStorageProviderName);

enum class Padding { Pkcs1, Pss, None };

// A signature over data by the key a store attached, made by OpenSSL through the engine.
inline std::vector<std::uint8_t> Sign(EVP_PKEY* key, const std::vector<std::uint8_t>& data, Padding padding) {
  platform::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  if (EVP_DigestSignInit(ctx.get(), &pctx, EVP_sha256(), nullptr, key) != 1) return {};
  if (padding == Padding::Pss && (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) <= 0 ||
                                  EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) <= 0))
    return {};
  std::size_t length = 0;
  if (EVP_DigestSign(ctx.get(), nullptr, &length, data.data(), data.size()) != 1) return {};
  std::vector<std::uint8_t> signature(length);
  if (EVP_DigestSign(ctx.get(), signature.data(), &length, data.data(), data.size()) != 1) return {};
  signature.resize(length);
  return signature;
}

class WinStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ERR_clear_error();
    ASSERT_TRUE(QORCrypt2Lib::StartupEngines());
  }

  void TearDown() override {
    EXPECT_TRUE(QORCrypt2Lib::CleanupEngines());
    if (ENGINE* e = ENGINE_by_id("cng")) {  // leave no engine behind for other tests
      ENGINE_remove(e);
      ENGINE_free(e);
    }
    ERR_clear_error();
  }

  static std::unique_ptr<platform::certstore::CertStore> Folder(
      const std::string& store, platform::Scope scope = platform::Scope::CurrentUser) {
    platform::certstore::OpenOptions options;
    options.scope = scope;
    return platform::certstore::CertStore::Open(store, options);
  }

  // Adds the certificate `name` of the test PKI to `store`; with a container its key too,
  // under the given key-provider property.
  platform::certstore::Thumbprint Install(const std::string& name, const std::string& container = "",
                                          const std::string& provider = kFileProvider,
                                          std::uint32_t providerType = 0, const std::string& store = "MY",
                                          platform::Scope scope = platform::Scope::CurrentUser) {
    auto s = Folder(store, scope);
    platform::certstore::Thumbprint tp{};
    EXPECT_TRUE(s && s->Add(pki[name].CertDer(), &tp));
    if (!container.empty()) {
      EXPECT_TRUE(s->ImportPrivateKey(tp, pki[name].KeyPem(), {container, kFileProvider, 0, 2}));
      // The key file stays where the file provider put it; only the property changes.
      auto entry = s->FindByThumbprint(tp);
      entry->properties.keyProvInfo = platform::certstore::KeyProvInfo{container, provider, providerType, 2};
      EXPECT_TRUE(s->SetProperties(tp, entry->properties));
    }
    return tp;
  }

  QORCrypt2Lib::X509Certificate Certificate(const std::string& name) const {
    const auto der = pki[name].CertDer();
    return QORCrypt2Lib::X509Certificate(der.data(), static_cast<int>(der.size()));
  }

  // openssl dgst -sha256 -verify with the certificate's public key.
  bool VerifiedByOpenssl(const std::string& name, const std::vector<std::uint8_t>& data,
                         const std::vector<std::uint8_t>& signature, Padding padding) {
    const auto dataPath = work.path() / "data.bin";
    const auto sigPath = work.path() / "data.sig";
    platformtest::WriteBytes(dataPath, data);
    platformtest::WriteBytes(sigPath, signature);
    std::string command =
        "openssl dgst -sha256 -verify " + pki[name].publicPem.string() + " -signature " + sigPath.string();
    if (padding == Padding::Pss) command += " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:-1";
    int status = -1;
    const std::string out = mrvtest::RunCommand(command + " " + dataPath.string() + " 2>&1", &status);
    return status == 0 && out.find("Verified OK") != std::string::npos;
  }

  const platformtest::Pki& pki = platformtest::Pki::Get();
  platformtest::ScopedStoreRoot root;
  platformtest::TempFolder work;
};

}  // namespace winstoretest
