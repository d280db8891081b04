/*
 * Tests a certificate store that is opened through a smart card in a virtual reader. The fixture
 * writes a card registry file that ties each ATR to a provider name and a PKCS11 module; opening
 * the store matches the inserted card against that file, checks the provider and loads its module.
 * Listing, key lookup and signing then go through the module. The registry path is shared by the
 * whole process, so it is set before a test and cleared after it.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "QORCrypt2/src/pkcs/X509WinCardStore.h"
#include "platform/cardregistry/CardRegistry.h"
#include "tests/QORCrypt2/pkcs11store_token.h"
#include "tests/platform/pcsc_virtual_readers.h"

namespace {

using namespace tokentest;
using QORCrypt2Lib::X509WinCardStore;

// Must stay equal, byte for byte, to the ATR text written in SetUp, or the card is no longer
// recognised.
const std::vector<std::uint8_t> kStarcos37{0x3B, 0xD3, 0x96, 0xFF, 0x81, 0xB1, 0xFE,
                                           0x45, 0x1F, 0x07, 0x80, 0x81, 0x05, 0x2D};
// Matches the registry entry whose provider is not a known one.
const std::vector<std::uint8_t> kOther{0x3B, 0x02, 0x14, 0x50};

class WinCardStoreTest : public TokenTest {
 protected:
  void SetUp() override {
    MRV_SKIP_WITHOUT_VIRTUAL_READERS();
    TokenTest::SetUp();
    // The store loads the module itself.
    ASSERT_TRUE(QORCrypt2Lib::FinalizePkcs11());
    registry_ = TempPath("cards.conf");
    std::ofstream(registry_)
        << "[QOR Starcos 3.7 eSign]\nATR = 3B D3 96 FF 81 B1 FE 45 1F 07 80 81 05 2D\n"
        << "Crypto Provider = CarvelloCSP\nPKCS11 Module = /usr/lib/softhsm/libsofthsm2.so\n"
        << "[Unknown Provider Card]\nATR = 3B 02 14 50\nCrypto Provider = Some CSP\n"
        << "[Uninstalled Card]\nATR = 3B 02 14 51\nCrypto Provider = Tervalis CSP\n"
        << "PKCS11 Module = /nonexistent/tervalis.so\n";
    platform::CardRegistry::SetPath(registry_);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a skip in SetUp. The base SetUp has not run then, so its
    // TearDown must not run either.
    if (IsSkipped()) return;
    platform::CardRegistry::SetPath({});
    TokenTest::TearDown();
  }
  std::string registry_;
};

TEST_F(WinCardStoreTest, OpensTheKnownCardAndSignsThroughItsModule) {
  mrvtest::VirtualReaders readers;
  ASSERT_TRUE(readers.Ready());
  // The unusable card sits in the first reader, so opening has to pass over it and go on to the
  // second.
  ASSERT_TRUE(readers.Insert(0, kOther));
  ASSERT_TRUE(readers.Insert(1, kStarcos37));
  X509WinCardStore store;
  ASSERT_TRUE(store.Open(L""));
  EXPECT_EQ(store.GetProviderName(), L"CarvelloCSP");
  EXPECT_EQ(store.GetProviderType(), 1u);
  EXPECT_EQ(store.GetReaderName(), L"Virtual PCD 00 01");
  EXPECT_EQ(store.GetCertificates().size(), 2u);
  EXPECT_TRUE(store.IsHashAlgorithmSupported(QORCrypt2Lib::CryptHash::cptHashSha256));

  auto certificate = LoadCertificate("ee-rsa.der");
  EXPECT_TRUE(store.HasPrivateKey(certificate));
  store.AttachPrivateKey(certificate);
  ASSERT_NE(certificate.GetPrivateKey(), nullptr);
  // The signature is made with the key on the token and checked by OpenSSL with the certificate
  // from the PEM file, which proves that the attached key belongs to this certificate.
  auto signature = DigestSign(certificate.GetPrivateKey()->GetEvpPKey(), "card", RSA_PKCS1_PADDING);
  EXPECT_TRUE(OpensslVerifies("ee-rsa.pem", "card", signature));

  auto absent = LoadCertificate("ee-qc.der");
  EXPECT_FALSE(store.HasPrivateKey(absent));
  // For a certificate without a key on the token, attaching throws 107, while FindPrivateKey just
  // returns false.
  EXPECT_EQ(CryptCode([&] { store.AttachPrivateKey(absent); }), 107);
  EXPECT_FALSE(store.FindPrivateKey(absent, false));
  auto ec = LoadCertificate("ee-ec.der");
  // With false as second argument the key is looked up but not attached, so the certificate stays
  // without a private key.
  EXPECT_TRUE(store.FindPrivateKey(ec, false));
  EXPECT_EQ(ec.GetPrivateKey(), nullptr);

  // Releasing drops provider, certificates and algorithm support together.
  store.Release();
  EXPECT_FALSE(store.HasProvider());
  EXPECT_TRUE(store.GetCertificates().empty());
  EXPECT_FALSE(store.IsHashAlgorithmSupported(QORCrypt2Lib::CryptHash::cptHashSha256));
}

TEST_F(WinCardStoreTest, NoReaderNoCardAndUnusableProviders) {
  {
    // The inner block removes this reader-less setup before the next one starts. No reader at all
    // gives 126; readers without a card give 127.
    mrvtest::VirtualReaders none(false);
    ASSERT_TRUE(none.Ready());
    X509WinCardStore store;
    EXPECT_EQ(CryptCode([&] { store.Open(L""); }), 126);
  }
  mrvtest::VirtualReaders readers;
  ASSERT_TRUE(readers.Ready());
  X509WinCardStore store;
  EXPECT_EQ(CryptCode([&] { store.Open(L"No Such Reader"); }), 127);  // all readers considered, all empty
  ASSERT_TRUE(readers.Insert(0, kOther));
  EXPECT_FALSE(store.Open(L""));  // a provider that is not known
  ASSERT_TRUE(readers.Remove(0));
  // The last byte 0x51 selects the uninstalled card. The usable card in the second reader is not
  // tried after it, unlike the case of an unknown provider.
  ASSERT_TRUE(readers.Insert(0, {0x3B, 0x02, 0x14, 0x51}));
  ASSERT_TRUE(readers.Insert(1, kStarcos37));
  EXPECT_FALSE(store.Open(L""));  // a known provider that is not installed ends the opening
}

// Names must match in full and in case. The short Lumetra spelling is refused here; the registry
// lookup in WinCard turns it into the long one first.
TEST(WinCardStoreProviders, KnownProvidersAreComparedExactly) {
  EXPECT_TRUE(X509WinCardStore::IsKnownProvider(L"Microsoft Smart Card Key Storage Provider"));
  EXPECT_TRUE(X509WinCardStore::IsKnownProvider(L"Q.OR Lumetra CSP v1.0"));
  EXPECT_FALSE(X509WinCardStore::IsKnownProvider(L"Q.OR Lumetra v1.0"));
  EXPECT_FALSE(X509WinCardStore::IsKnownProvider(L"carvellocsp"));
  EXPECT_FALSE(X509WinCardStore::IsKnownProvider(L""));
  X509WinCardStore store;
  // An empty provider name or an empty reader name is refused, so the store has no provider for
  // the calls that follow.
  EXPECT_FALSE(store.OpenProvider(L"", 1, L"reader"));
  EXPECT_FALSE(store.OpenProvider(L"CarvelloCSP", 1, L""));
  auto certificate = LoadCertificate("ee-rsa.der");
  EXPECT_FALSE(store.FindPrivateKey(certificate, true));
  EXPECT_FALSE(store.HasPrivateKey(certificate));
  store.AttachPrivateKey(certificate);  // no provider: unchanged, no exception
  EXPECT_EQ(certificate.GetPrivateKey(), nullptr);
}

}  // namespace
