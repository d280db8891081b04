// The system store's private keys: attaching through the key engine, signing with the
// attached key (checked by openssl), the provider choice and the hash question.

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/engines/e_cng.h"
#include "platform/common/KeyFileNames.h"
#include "tests/QORCrypt2/winstore_support.h"

using namespace winstoretest;
using QORCrypt2Lib::CryptException;
using QORCrypt2Lib::CryptHash;
using QORCrypt2Lib::X509Certificate;
using QORCrypt2Lib::X509WinStore;

namespace {

struct Failure {
  int code = 0;
  std::wstring message;
};

// Runs the call and turns a CryptException into its number and message. Code 0 with an empty
// message means that nothing was thrown. Exceptions of other types are not caught here and reach
// googletest.
Failure FailureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const CryptException& e) {
    return {static_cast<int>(e.GetErrorNumber()), e.GetMessage()};
  }
  return {};
}

bool IsKeyFile(const std::filesystem::path& path) {
  return path.filename().string().ends_with(platform::kKeyFileSuffix);
}

}  // namespace

// Attaches each key through the store, signs with it and lets the openssl program check the
// signature against the certificate's public key, so the engine's result is judged by separate
// code.
TEST_F(WinStoreTest, AttachedKeysSignThroughTheEngine) {
  struct Case {
    const char* name;
    Padding padding;
  };
  // The rsa key runs twice because only Pss makes Sign change the context. Pkcs1 leaves OpenSSL's
  // default RSA padding in place, and None does the same for the EC keys, which have no padding.
  const Case cases[] = {{"rsa", Padding::Pkcs1},
                        {"rsa", Padding::Pss},
                        {"rsa3072", Padding::Pss},
                        {"p256", Padding::None},
                        {"p384", Padding::None}};
  for (const char* name : {"rsa", "rsa3072", "p256", "p384"}) Install(name, std::string("key-") + name);
  X509WinStore store(kDefaultProvider, kDefaultProviderType);
  ASSERT_TRUE(store.Open(L"MY", kCurrentUserExisting));

  const std::vector<std::uint8_t> data = {'s', 'i', 'g', 'n', ' ', 'm', 'e'};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.padding == Padding::Pss ? " pss" : ""));
    X509Certificate cert = Certificate(c.name);
    ASSERT_TRUE(store.FindPrivateKey(cert, true));
    ASSERT_TRUE(cert.HasPrivateKey());
    EVP_PKEY* key = cert.GetPrivateKey()->GetEvpPKey();
    // The private operations are the engine's.
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
      // A valid signature alone would not show who made it, since a software key signs just as
      // well. The name of the RSA method table does.
      EXPECT_STREQ(RSA_meth_get0_name(RSA_get_method(EVP_PKEY_get0_RSA(key))),
                   QORCrypt2Lib::CngEngine::kRsaMethodName);
    } else {
      EXPECT_NE(EC_KEY_get_method(EVP_PKEY_get0_EC_KEY(key)), EC_KEY_OpenSSL());
    }
    const auto signature = Sign(key, data, c.padding);
    // Sign returns an empty vector when an OpenSSL call fails, so stop before handing openssl an
    // empty signature file.
    ASSERT_FALSE(signature.empty());
    EXPECT_TRUE(VerifiedByOpenssl(c.name, data, signature, c.padding));
  }
}

// FindPrivateKey's result says whether the certificate was found in the store, not whether a key
// was attached; HasPrivateKey answers that.
TEST_F(WinStoreTest, FindPrivateKeyWithoutAttachLeavesTheCertificate) {
  Install("rsa", "rsa-key");
  Install("p256");  // no key-provider property
  X509WinStore store(kDefaultProvider, kDefaultProviderType);
  ASSERT_TRUE(store.Open(L"MY", kCurrentUserExisting));

  X509Certificate cert = Certificate("rsa");
  EXPECT_TRUE(store.FindPrivateKey(cert, false));
  EXPECT_FALSE(cert.HasPrivateKey());

  // Without key-provider property: found, nothing attached, no hash supported.
  X509Certificate noKey = Certificate("p256");
  EXPECT_TRUE(store.FindPrivateKey(noKey, true));
  EXPECT_FALSE(noKey.HasPrivateKey());
  EXPECT_FALSE(store.IsHashAlgorithmSupported(CryptHash::cptHashSha256, noKey));

  // Not in the store.
  X509Certificate absent = Certificate("p384");
  EXPECT_FALSE(store.FindPrivateKey(absent, true));
  EXPECT_FALSE(absent.HasPrivateKey());
  // For a certificate outside the store the hash question throws, where FindPrivateKey just
  // returns false.
  EXPECT_EQ(FailureOf([&] { store.IsHashAlgorithmSupported(CryptHash::cptHashSha256, absent); }).code, 139);
  X509Certificate empty;
  EXPECT_FALSE(store.FindPrivateKey(empty, true));
}

// Asks the same five questions for one key under different providers. Install imports the key
// through the file provider and then rewrites the property, so the rows differ only in the
// provider name and type.
TEST_F(WinStoreTest, HashSupportFollowsTheKeyProvider) {
  struct Case {
    const char* provider;
    std::uint32_t type;
    bool sha1, sha224, sha256, sha512, none;
  };
  // Each row lists the answers in the order SHA-1, SHA-224, SHA-256, SHA-512, no hash. The file
  // provider's row therefore expects yes to three hashes, but no to SHA-224 and to no hash.
  const Case cases[] = {
      {kFileProvider.c_str(), 0, true, false, true, true, false},
      // A key storage provider that cannot be opened supports nothing.
      {"Microsoft Smart Card Key Storage Provider", 0, false, false, false, false, false},
      // Legacy providers cannot be asked here; the smart-card base provider's name is
      // answered yes without asking, whatever the question.
      {"Microsoft Enhanced RSA and AES Cryptographic Provider", 24, false, false, false, false, false},
      {"Microsoft Base Smart Card Crypto Provider", 1, true, true, true, true, true},
      {"", 1, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    // A new root for each row keeps the rsa certificate of the row before, with its other provider
    // property, out of the lookup.
    platformtest::ScopedStoreRoot fresh;
    Install("rsa", "rsa-key", c.provider, c.type);
    X509WinStore store(kDefaultProvider, kDefaultProviderType);
    ASSERT_TRUE(store.Open(L"MY", kCurrentUserExisting));
    const X509Certificate cert = Certificate("rsa");
    EXPECT_EQ(store.IsHashAlgorithmSupported(CryptHash::cptHashSha1, cert), c.sha1);
    EXPECT_EQ(store.IsHashAlgorithmSupported(CryptHash::cptHashSha224, cert), c.sha224);
    EXPECT_EQ(store.IsHashAlgorithmSupported(CryptHash::cptHashSha256, cert), c.sha256);
    EXPECT_EQ(store.IsHashAlgorithmSupported(CryptHash::cptHashSha512, cert), c.sha512);
    EXPECT_EQ(store.IsHashAlgorithmSupported(CryptHash::cptHashNone, cert), c.none);
  }
}

TEST_F(WinStoreTest, KeyWhoseProviderLacksSha256OpensThroughTheDefaultProvider) {
  // The property names a provider that cannot be opened; the store's default provider
  // (here the file provider) opens the key by its container name.
  Install("p256", "ec-key", "Old Key Storage Provider", 0);
  X509WinStore store(std::wstring(kFileProvider.begin(), kFileProvider.end()).c_str(), 0);
  ASSERT_TRUE(store.Open(L"MY", kCurrentUserExisting));
  X509Certificate cert = Certificate("p256");
  ASSERT_TRUE(store.FindPrivateKey(cert, true));
  ASSERT_TRUE(cert.HasPrivateKey());
  const std::vector<std::uint8_t> data(100, 0x5a);
  EXPECT_TRUE(VerifiedByOpenssl("p256", data, Sign(cert.GetPrivateKey()->GetEvpPKey(), data, Padding::None),
                                Padding::None));
}

// Code 101 marks a failure to set up the engine, code 107 a usable provider whose key file is
// missing. Each case must also leave the certificate without a key.
TEST_F(WinStoreTest, KeysThatCannotLoadThrow) {
  struct Case {
    const char* what;
    const char* provider;
    std::uint32_t type;
    const wchar_t* defaultProvider;
    int defaultType;
    bool removeKeyFile;
    int code;
    const wchar_t* message;
  };
  const Case cases[] = {
      // No "capi" engine: a legacy default provider cannot be set up.
      {"unknown provider, legacy default", "Old Key Storage Provider", 0, kDefaultProvider, 24, false, 101,
       L"Cannot set up engine."},
      // Without a default the key's own provider is used, which the engine refuses.
      {"unknown provider, no default", "Old Key Storage Provider", 0, L"", 0, false, 101,
       L"Cannot set up engine."},
      {"legacy provider", "Microsoft Base Smart Card Crypto Provider", 1, kDefaultProvider, 24, false, 101,
       L"Cannot set up engine."},
      {"key file gone", kFileProvider.c_str(), 0, kDefaultProvider, 24, true, 107, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platformtest::ScopedStoreRoot fresh;
    Install("rsa", "rsa-key", c.provider, c.type);
    if (c.removeKeyFile) {
      // Removing the file after Install leaves the certificate and its key-provider property in
      // place, so the lookup gets as far as loading the key.
      for (const auto& entry : std::filesystem::directory_iterator(fresh.User() / "MY")) {
        if (IsKeyFile(entry.path())) std::filesystem::remove(entry.path());
      }
    }
    X509WinStore store(c.defaultProvider, c.defaultType);
    ASSERT_TRUE(store.Open(L"MY", kCurrentUserExisting));
    X509Certificate cert = Certificate("rsa");
    const Failure failure = FailureOf([&] { store.FindPrivateKey(cert, true); });
    EXPECT_EQ(failure.code, c.code);
    EXPECT_EQ(failure.message, c.message);
    EXPECT_FALSE(cert.HasPrivateKey());
    // OpenSSL keeps errors in a per-thread queue; emptying it stops one row's failure from showing
    // up in the next.
    ERR_clear_error();
  }
}

TEST_F(WinStoreTest, KeyFilesAreOwnerOnly) {
  Install("rsa", "rsa-key");
  int keyFiles = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root.User() / "MY")) {
    if (!IsKeyFile(entry.path())) continue;
    struct stat info {};
    ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
    // The mask drops the file-type bits of st_mode and leaves the permissions: 0600 is read and
    // write for the owner and nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << entry.path();
    ++keyFiles;
  }
  // Without this count the test would pass if the loop met no key file at all.
  EXPECT_EQ(keyFiles, 1);
}

TEST_F(WinStoreTest, ReleaseClosesAndKeysOutliveTheStore) {
  Install("rsa", "rsa-key");
  X509Certificate cert = Certificate("rsa");
  {
    X509WinStore store(kDefaultProvider, kDefaultProviderType);
    ASSERT_TRUE(store.Open(L"MY", kCurrentUserExisting));
    ASSERT_TRUE(store.FindPrivateKey(cert, true));
    store.Release();
    X509Certificate again = Certificate("rsa");
    // After Release the store no longer finds even an installed certificate.
    EXPECT_FALSE(store.FindPrivateKey(again, true));
  }
  const std::vector<std::uint8_t> data(3, 1);
  // The store object is destroyed by now, so the attached key must hold what it needs for signing
  // by itself.
  EXPECT_TRUE(VerifiedByOpenssl("rsa", data, Sign(cert.GetPrivateKey()->GetEvpPKey(), data, Padding::Pkcs1),
                                Padding::Pkcs1));
}
