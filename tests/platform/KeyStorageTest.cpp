#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <cstring>

#include "platform/certstore/CertStore.h"
#include "platform/keystorage/KeyStorageProvider.h"
#include "platform/keystorage/PublicKeyBlob.h"
#include "tests/platform/PlatformTestPki.h"
#include "tests/support/Fixtures.h"

using namespace platform::keystorage;
using platformtest::Pki;

namespace {

std::vector<std::uint8_t> Sha(const std::vector<std::uint8_t>& data, const EVP_MD* md) {
  std::vector<std::uint8_t> out(EVP_MD_get_size(md));
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr);
  return out;
}

std::vector<std::uint8_t> FixedToDer(const std::vector<std::uint8_t>& sig) {
  std::size_t half = sig.size() / 2;
  ECDSA_SIG* s = ECDSA_SIG_new();
  ECDSA_SIG_set0(s, BN_bin2bn(sig.data(), static_cast<int>(half), nullptr),
                 BN_bin2bn(sig.data() + half, static_cast<int>(half), nullptr));
  unsigned char* der = nullptr;
  int len = i2d_ECDSA_SIG(s, &der);
  std::vector<std::uint8_t> out(der, der + len);
  OPENSSL_free(der);
  ECDSA_SIG_free(s);
  return out;
}

std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

class KeyStorageTest : public ::testing::Test {
 protected:
  // Puts the certificate and key of `name` into the store "MY" under the container `name`.
  void Install(const std::string& name, platform::Scope scope = platform::Scope::CurrentUser) {
    platform::certstore::OpenOptions options;
    options.scope = scope;
    auto store = platform::certstore::CertStore::Open("MY", options);
    ASSERT_TRUE(store);
    platform::certstore::Thumbprint tp{};
    ASSERT_TRUE(store->Add(pki[name].CertDer(), &tp));
    ASSERT_TRUE(store->ImportPrivateKey(tp, pki[name].KeyPem(), {name, "", 0, 1}));
  }

  std::unique_ptr<StorageKey> OpenKey(const std::string& container) {
    Status status = 1;
    auto provider = KeyStorageProvider::Open("", status);
    EXPECT_EQ(status, kStatusOk);
    auto key = provider->OpenKey(container, 1, 0, status);
    EXPECT_EQ(status, kStatusOk) << container;
    return key;
  }

  std::filesystem::path Write(const std::string& name, const std::vector<std::uint8_t>& data) {
    auto path = work.path() / name;
    platformtest::WriteBytes(path, data);
    return path;
  }

  const Pki& pki = Pki::Get();
  platformtest::ScopedStoreRoot root;
  platformtest::TempFolder work;
};

}  // namespace

TEST_F(KeyStorageTest, OpensOnlyItsOwnProvider) {
  Status status = 0;
  EXPECT_FALSE(KeyStorageProvider::Open("Microsoft Smart Card Key Storage Provider", status));
  EXPECT_EQ(status, kStatusProviderNotFound);
  auto named = KeyStorageProvider::Open(kFileKeyStorageProviderName, status);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->Name(), kFileKeyStorageProviderName);
}

TEST_F(KeyStorageTest, OpenKeyReportsWhyItFails) {
  Install("rsa");
  Status status = 0;
  auto provider = KeyStorageProvider::Open("", status);
  struct Case {
    std::string container;
    std::uint32_t keySpec, flags;
    Status expected;
  } cases[] = {
      {"nosuch", 1, 0, kStatusBadKeyset},
      {"", 1, 0, kStatusInvalidParameter},
      {"rsa", 3, 0, kStatusInvalidParameter},
      {"rsa", 1, 0x40, kStatusInvalidParameter},
      {"rsa", 1, kFlagMachineKey, kStatusBadKeyset},  // only in the user's stores
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(provider->OpenKey(c.container, c.keySpec, c.flags, status)) << c.container;
    EXPECT_EQ(status, c.expected) << c.container;
  }
  auto key = provider->OpenKey("rsa", 2, 0, status);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->AlgorithmGroup(), "RSA");
  EXPECT_EQ(key->LengthBits(), 2048u);
  EXPECT_EQ(key->KeySpec(), 2u);
  EXPECT_EQ(key->ContainerName(), "rsa");
}

TEST_F(KeyStorageTest, MachineKeysComeFromTheMachineStores) {
  Install("p256", platform::Scope::LocalMachine);
  Status status = 0;
  auto provider = KeyStorageProvider::Open("", status);
  EXPECT_FALSE(provider->OpenKey("p256", 0, 0, status));
  EXPECT_TRUE(provider->OpenKey("p256", 0, kFlagMachineKey, status));
}

TEST_F(KeyStorageTest, DamagedAndEncryptedKeyFilesAreBadData) {
  std::filesystem::create_directories(root.User() / "MY");
  platformtest::WriteText(root.User() / "MY" / "junk.key.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n");
  platformtest::Run("openssl pkcs8 -topk8 -in " + (pki.Folder() / "rsa.key").string() +
                    " -passout pass:x -out '" + (root.User() / "MY" / "locked.key.pem").string() +
                    "' </dev/null");
  Status status = 0;
  auto provider = KeyStorageProvider::Open("", status);
  for (const char* name : {"junk", "locked"}) {
    EXPECT_FALSE(provider->OpenKey(name, 1, 0, status)) << name;
    EXPECT_EQ(status, kStatusBadData) << name;
  }
}

TEST_F(KeyStorageTest, EnumeratesKeysOfEveryStore) {
  Install("rsa");
  Install("p256");
  auto store = platform::certstore::CertStore::Open("REQUEST", {});
  platform::certstore::Thumbprint tp{};
  ASSERT_TRUE(store->Add(pki["dsa"].CertDer(), &tp));
  ASSERT_TRUE(store->ImportPrivateKey(tp, pki["dsa"].KeyPem(), {"dsa", "", 0, 2}));
  Status status = 0;
  auto keys = KeyStorageProvider::Open("", status)->EnumerateKeys(0);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].container, "p256");
  EXPECT_EQ(keys[0].algorithmGroup, "ECDSA");
  EXPECT_EQ(keys[1].container, "rsa");
  EXPECT_EQ(keys[1].storeName, "MY");
  EXPECT_EQ(keys[2].container, "dsa");
  EXPECT_EQ(keys[2].algorithmGroup, "DSA");
  EXPECT_EQ(keys[2].storeName, "REQUEST");
}

// Signatures made by the layer pass the openssl command's verification.
TEST_F(KeyStorageTest, SignaturesVerifyWithOpenssl) {
  for (const char* name : {"rsa", "p256", "p384", "p521"}) Install(name);
  const std::vector<std::uint8_t> data = {'p', 'l', 'a', 't', 'f', 'o', 'r', 'm'};
  const auto dataFile = Write("data.bin", data);
  struct Case {
    std::string key, hash, dgst;
    std::uint32_t flags;
    const EVP_MD* md;
    std::string sigopts;
    std::string mgf1 = {};  // PSS: empty for the hash itself
    int saltLength = -1;    // PSS: -1 for the hash's length
  } cases[] = {
      {"rsa", "SHA1", "-sha1", kFlagPadPkcs1, EVP_sha1(), ""},
      {"rsa", "SHA256", "-sha256", kFlagPadPkcs1, EVP_sha256(), ""},
      {"rsa", "SHA384", "-sha384", kFlagPadPkcs1, EVP_sha384(), ""},
      {"rsa", "SHA512", "-sha512", kFlagPadPkcs1, EVP_sha512(), ""},
      {"rsa", "SHA256", "-sha256", kFlagPadPss, EVP_sha256(),
       "-sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32"},
      {"rsa", "SHA512", "-sha512", kFlagPadPss, EVP_sha512(),
       "-sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:64"},
      {"rsa", "SHA256", "-sha256", kFlagPadPss, EVP_sha256(),
       "-sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:20 -sigopt rsa_mgf1_md:sha1", "SHA1", 20},
      {"p256", "", "-sha256", 0, EVP_sha256(), ""},
      {"p384", "", "-sha384", 0, EVP_sha384(), ""},
      {"p521", "", "-sha512", 0, EVP_sha512(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " " + c.hash + " flags " + std::to_string(c.flags));
    auto key = OpenKey(c.key);
    ASSERT_TRUE(key);
    auto hash = Sha(data, c.md);
    SignPadding padding{
        c.hash, static_cast<std::uint32_t>(c.saltLength < 0 ? EVP_MD_get_size(c.md) : c.saltLength), c.mgf1};
    std::size_t size = 0;
    ASSERT_EQ(key->SignHash(&padding, hash, nullptr, 0, size, c.flags), kStatusOk);
    EXPECT_EQ(size, key->SignatureSize());
    std::vector<std::uint8_t> sig(size);
    std::size_t written = 0;
    ASSERT_EQ(key->SignHash(&padding, hash, sig.data(), sig.size(), written, c.flags), kStatusOk);
    ASSERT_EQ(written, size);
    EXPECT_EQ(key->VerifySignature(&padding, hash, sig, c.flags), kStatusOk);
    if (c.flags == 0) {
      EXPECT_EQ(size, 2 * ((key->LengthBits() + 7) / 8));
      sig = FixedToDer(sig);
    }
    auto sigFile = Write("sig.bin", sig);
    std::string out = platformtest::Run("openssl dgst " + c.dgst + " " + c.sigopts + " -verify " +
                                        pki[c.key].publicPem.string() + " -signature " + sigFile.string() +
                                        " " + dataFile.string());
    EXPECT_NE(out.find("Verified OK"), std::string::npos) << out;
  }
}

TEST_F(KeyStorageTest, SigningRefusesWrongArguments) {
  Install("rsa");
  Install("p256");
  Install("dsa");
  auto rsa = OpenKey("rsa");
  auto ec = OpenKey("p256");
  auto dsa = OpenKey("dsa");
  std::vector<std::uint8_t> h32(32, 1), h20(20, 1), big(300, 1);
  SignPadding sha256{"SHA256", 32}, sha3{"SHA3-256", 32}, sha1{"SHA1", 20};
  // A salt length beyond what OpenSSL takes as a number would read as one of its special values.
  SignPadding hugeSalt{"SHA256", 0xFFFFFFFFu}, mgf1Sha3{"SHA256", 32, "SHA3-256"};
  std::vector<std::uint8_t> sig(512);
  std::size_t written = 0;
  struct Case {
    const StorageKey* key;
    const SignPadding* padding;
    const std::vector<std::uint8_t>* hash;
    std::size_t outSize;
    std::uint32_t flags;
    Status expected;
  } cases[] = {
      {rsa.get(), &sha256, &h20, 512, kFlagPadPkcs1, kStatusInvalidParameter},  // length
      {rsa.get(), &sha3, &h32, 512, kFlagPadPkcs1, kStatusNotSupported},        // hash name
      {rsa.get(), nullptr, &h32, 512, kFlagPadPss, kStatusInvalidParameter},    // PSS without info
      {rsa.get(), &sha256, &h32, 512, kFlagPadPss | kFlagPadPkcs1, kStatusBadFlags},
      {rsa.get(), &sha256, &h32, 512, 0, kStatusBadFlags},
      {rsa.get(), &sha256, &h32, 255, kFlagPadPkcs1, kStatusBufferTooSmall},
      {rsa.get(), nullptr, &big, 512, kFlagPadPkcs1, kStatusInvalidParameter},  // too long for the key
      {rsa.get(), &sha1, &h32, 512, kFlagPadPss, kStatusInvalidParameter},
      {rsa.get(), &hugeSalt, &h32, 512, kFlagPadPss, kStatusInvalidParameter},
      {rsa.get(), &mgf1Sha3, &h32, 512, kFlagPadPss, kStatusNotSupported},
      {ec.get(), nullptr, &h32, 512, kFlagPadPkcs1, kStatusBadFlags},
      {ec.get(), nullptr, &h32, 63, 0, kStatusBufferTooSmall},
      {dsa.get(), nullptr, &h20, 512, 0, kStatusNotSupported},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(c.key->SignHash(c.padding, *c.hash, sig.data(), c.outSize, written, c.flags), c.expected)
        << "case " << i;
    EXPECT_EQ(written, 0u) << "case " << i;
  }
  std::vector<std::uint8_t> fixed(64);
  ASSERT_EQ(ec->SignHash(nullptr, h32, fixed.data(), fixed.size(), written, 0), kStatusOk);
  fixed[10] ^= 1;
  EXPECT_EQ(ec->VerifySignature(nullptr, h32, fixed, 0), kStatusBadSignature);
  EXPECT_EQ(ec->VerifySignature(nullptr, h32, std::vector<std::uint8_t>(63), 0), kStatusBadSignature);
}

// A key with PSS restrictions (SHA-256, MGF1 SHA-256, salt of at least 40 bytes) reports
// them and signs only within them.
TEST_F(KeyStorageTest, RestrictedPssKeySignsOnlyWithinItsRestrictions) {
  Install("rsa");
  auto store = platform::certstore::CertStore::Open("MY", {});
  ASSERT_TRUE(store);
  platform::certstore::Thumbprint tp{};
  ASSERT_TRUE(store->Add(mrvtest::ReadFile(mrvtest::FixturePath("ee-pss-restricted.der")), &tp));
  ASSERT_TRUE(store->ImportPrivateKey(tp, mrvtest::ReadText(mrvtest::FixturePath("ee-pss-restricted.key")),
                                      {"pss-restricted", "", 0, 1}));
  auto key = OpenKey("pss-restricted");
  ASSERT_TRUE(key);
  EXPECT_TRUE(key->IsPssOnly());
  const auto restrictions = key->GetPssRestrictions();
  ASSERT_TRUE(restrictions);
  EXPECT_EQ(restrictions->hashAlgorithm, "SHA256");
  EXPECT_EQ(restrictions->mgf1Algorithm, "SHA256");
  EXPECT_EQ(restrictions->minimumSaltLength, 40u);
  EXPECT_FALSE(OpenKey("rsa")->GetPssRestrictions());

  const std::vector<std::uint8_t> data = {'p', 's', 's'};
  const auto dataFile = Write("data.bin", data);
  const auto h256 = Sha(data, EVP_sha256()), h512 = Sha(data, EVP_sha512());
  struct Case {
    SignPadding padding;
    const std::vector<std::uint8_t>* hash;
    Status expected;
  } cases[] = {
      {{"SHA256", 40}, &h256, kStatusOk},
      {{"SHA256", 60, "SHA256"}, &h256, kStatusOk},
      {{"SHA256", 32}, &h256, kStatusInvalidParameter},          // salt below the minimum
      {{"SHA512", 64}, &h512, kStatusInvalidParameter},          // another hash
      {{"SHA256", 40, "SHA1"}, &h256, kStatusInvalidParameter},  // another MGF1 hash
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.padding.hashAlgorithm) + " salt " + std::to_string(c.padding.saltLength) +
                 " mgf1 " + std::string(c.padding.mgf1Algorithm));
    std::vector<std::uint8_t> sig(256);
    std::size_t written = 0;
    ASSERT_EQ(key->SignHash(&c.padding, *c.hash, sig.data(), sig.size(), written, kFlagPadPss), c.expected);
    if (c.expected != kStatusOk) continue;
    EXPECT_EQ(key->VerifySignature(&c.padding, *c.hash, sig, kFlagPadPss), kStatusOk);
    const auto sigFile = Write("sig.bin", sig);
    const std::string out = platformtest::Run(
        "openssl x509 -inform DER -in " + mrvtest::FixturePath("ee-pss-restricted.der") +
        " -pubkey -noout > " + (work.path() / "pub.pem").string() + " && openssl dgst -sha256 -sigopt " +
        "rsa_padding_mode:pss -sigopt rsa_pss_saltlen:" + std::to_string(c.padding.saltLength) + " -verify " +
        (work.path() / "pub.pem").string() + " -signature " + sigFile.string() + " " + dataFile.string());
    EXPECT_NE(out.find("Verified OK"), std::string::npos) << out;
  }
}

TEST_F(KeyStorageTest, DecryptsWhatOpensslEncrypted) {
  Install("rsa");
  auto key = OpenKey("rsa");
  const std::string secret = "session key bytes";
  const auto plainFile = Write("plain.bin", std::vector<std::uint8_t>(secret.begin(), secret.end()));
  const std::vector<std::uint8_t> label = {0xde, 0xad};
  struct Case {
    std::string opts;
    std::uint32_t flags;
    DecryptPadding padding;
    bool withPadding;
  } cases[] = {
      {"-pkeyopt rsa_padding_mode:pkcs1", kFlagPadPkcs1, {}, false},
      {"-pkeyopt rsa_padding_mode:oaep", kFlagPadOaep, {}, false},  // OpenSSL's default OAEP: SHA-1
      {"-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256 "
       "-pkeyopt rsa_oaep_label:dead",
       kFlagPadOaep,
       {"SHA256", label},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opts);
    auto out = work.path() / "cipher.bin";
    platformtest::Run("openssl pkeyutl -encrypt -pubin -inkey " + pki["rsa"].publicPem.string() + " " +
                      c.opts + " -in " + plainFile.string() + " -out " + out.string());
    auto cipher = mrvtest::ReadFile(out.string());
    std::vector<std::uint8_t> plain(256);
    std::size_t written = 0;
    ASSERT_EQ(key->Decrypt(cipher, c.withPadding ? &c.padding : nullptr, plain.data(), plain.size(), written,
                           c.flags),
              kStatusOk);
    EXPECT_EQ(std::string(plain.begin(), plain.begin() + written), secret);
    if (c.flags == kFlagPadPkcs1) {
      EXPECT_EQ(key->Decrypt(cipher, nullptr, plain.data(), plain.size(), written, kFlagPadOaep),
                kStatusBadData);
      EXPECT_EQ(key->Decrypt(cipher, nullptr, plain.data(), 3, written, kFlagPadPkcs1),
                kStatusBufferTooSmall);
      EXPECT_EQ(key->Decrypt(cipher, nullptr, plain.data(), plain.size(), written, kFlagPadPss),
                kStatusBadFlags);
      ASSERT_EQ(key->Decrypt(cipher, nullptr, plain.data(), plain.size(), written, kFlagNoPadding),
                kStatusOk);
      EXPECT_EQ(written, 256u);  // the raw block, padding included
    }
  }
}

TEST_F(KeyStorageTest, PublicBlobsCarryTheKeyNumbers) {
  for (const char* name : {"rsa", "p256", "p384", "p521", "k256", "dsa"}) Install(name);
  std::vector<std::uint8_t> blob;
  ASSERT_EQ(OpenKey("rsa")->ExportPublicBlob(blob), kStatusOk);
  EXPECT_EQ(U32(blob, 0), kBlobMagicRsaPublic);
  EXPECT_EQ(U32(blob, 4), 2048u);
  ASSERT_EQ(U32(blob, 8), 3u);
  ASSERT_EQ(U32(blob, 12), 256u);
  ASSERT_EQ(blob.size(), 24u + 3 + 256);
  EXPECT_EQ(std::vector<std::uint8_t>(blob.begin() + 24, blob.begin() + 27),
            (std::vector<std::uint8_t>{1, 0, 1}));
  std::string modulus =
      platformtest::Run("openssl rsa -pubin -in " + pki["rsa"].publicPem.string() + " -noout -modulus");
  std::string hex = "Modulus=";
  for (std::size_t i = 27; i < blob.size(); ++i) {
    char b[3];
    std::snprintf(b, sizeof(b), "%02X", blob[i]);
    hex += b;
  }
  hex += "\n";
  EXPECT_EQ(hex, modulus);

  struct EcCase {
    std::string name;
    std::uint32_t magic, width;
  } ecCases[] = {{"p256", kBlobMagicEcdsaP256, 32},
                 {"p384", kBlobMagicEcdsaP384, 48},
                 {"p521", kBlobMagicEcdsaP521, 66},
                 {"k256", kBlobMagicEcdsaNamed, 32}};
  for (const EcCase& c : ecCases) {
    ASSERT_EQ(OpenKey(c.name)->ExportPublicBlob(blob), kStatusOk);
    EXPECT_EQ(U32(blob, 0), c.magic) << c.name;
    EXPECT_EQ(U32(blob, 4), c.width) << c.name;
    ASSERT_EQ(blob.size(), 8 + 2 * c.width);
    // X || Y is the uncompressed point, the last bytes of the SubjectPublicKeyInfo.
    const std::string spkiFile = (work.path() / "spki.der").string();
    platformtest::Run("openssl pkey -pubin -in " + pki[c.name].publicPem.string() + " -outform DER -out " +
                      spkiFile);
    auto spki = mrvtest::ReadFile(spkiFile);
    EXPECT_TRUE(std::equal(blob.begin() + 8, blob.end(), spki.end() - 2 * c.width)) << c.name;
  }
  ASSERT_EQ(OpenKey("dsa")->ExportPublicBlob(blob), kStatusOk);
  EXPECT_EQ(U32(blob, 0), kBlobMagicDsaPublic);
}

TEST_F(KeyStorageTest, HashListMatchesWhatSigningAccepts) {
  Install("rsa");
  auto key = OpenKey("rsa");
  std::vector<std::uint8_t> sig(256);
  std::size_t written = 0;
  for (const std::string& name : KeyStorageProvider::HashAlgorithms()) {
    const EVP_MD* md = EVP_get_digestbyname(name.c_str());
    ASSERT_NE(md, nullptr) << name;
    std::vector<std::uint8_t> hash(EVP_MD_get_size(md), 7);
    SignPadding padding{name, 0};
    EXPECT_EQ(key->SignHash(&padding, hash, sig.data(), sig.size(), written, kFlagPadPkcs1), kStatusOk)
        << name;
  }
  EXPECT_EQ(std::count(KeyStorageProvider::HashAlgorithms().begin(),
                       KeyStorageProvider::HashAlgorithms().end(), "SHA224"),
            0);
}
