// Start-up, clean-up and per-key configuration of the key engines.

#include <openssl/crypto.h>
#include <unistd.h>

#include "QORCrypt2/src/internal/engines/EngineSetup.h"
#include "platform/common/OsslPtr.h"
#include "tests/QORCrypt2/cng_engine_support.h"

using namespace cngtest;
namespace cng = QORCrypt2Lib::CngEngine;

namespace {

// Checks that starting, stopping and configuring the key engines leaves OpenSSL's process-wide
// engine list and the chosen key engine in the expected state. Each fixture test runs between
// StartupEngines and CleanupEngines, and TearDown then removes "cng" from the list, so engine
// settings do not reach the next test. Tests that sign put a key in the store under a container
// name, let ConfigureKeyEngine choose the engine, and load through whatever GetKeyEngine returns.
// The last test shuts OpenSSL down, so it stands outside the fixture.
class EngineSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ERR_clear_error();
    ASSERT_TRUE(QORCrypt2Lib::StartupEngines());
  }
  void TearDown() override {
    EXPECT_TRUE(QORCrypt2Lib::CleanupEngines());
    if (ENGINE* e = ENGINE_by_id("cng")) {  // leave no engine behind for other tests
      ENGINE_remove(e);
      // ENGINE_remove gives up the list's reference; the one ENGINE_by_id took needs its own
      // ENGINE_free.
      ENGINE_free(e);
    }
    ERR_clear_error();
  }

  void Install(const std::string& name, const std::string& container) {
    auto store = platform::certstore::CertStore::Open("MY", {});
    platform::certstore::Thumbprint tp{};
    ASSERT_TRUE(store->Add(pki[name].CertDer(), &tp));
    ASSERT_TRUE(store->ImportPrivateKey(tp, pki[name].KeyPem(), {container, "", 0, 2}));
  }

  // Loads and signs with a key the way the stores do.
  bool LoadAndSign(const std::string& container) {
    ENGINE* e = QORCrypt2Lib::GetKeyEngine();
    if (e == nullptr) return false;
    platform::EvpPkeyPtr key(ENGINE_load_private_key(e, container.c_str(), nullptr, nullptr));
    // An RSA key is bound to the engine so that its EVP operations run there; an EC key signs
    // without this step. A loaded key keeps its own engine reference, so e can be freed before the
    // null check, on both paths.
    if (key && EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_RSA) EVP_PKEY_set1_engine(key.get(), e);
    ENGINE_free(e);
    if (!key) return false;
    platform::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    std::vector<std::uint8_t> data(5, 9), sig(512);
    std::size_t len = sig.size();
    return EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
           EVP_DigestSign(ctx.get(), sig.data(), &len, data.data(), data.size()) == 1;
  }

  std::string KeyEngineId() {
    ENGINE* e = QORCrypt2Lib::GetKeyEngine();
    std::string id = e ? ENGINE_get_id(e) : "";
    ENGINE_free(e);
    return id;
  }

  const platformtest::Pki& pki = platformtest::Pki::Get();
  platformtest::ScopedStoreRoot root;
};

// The mark of a held engine is its own pointer in the ex-data slot: present after StartupEngines,
// gone after CleanupEngines.
bool HeldByCryptoCore(ENGINE* e) { return ENGINE_get_ex_data(e, QORCrypt2Lib::GetEngineExDataIndex()) == e; }

}  // namespace

TEST_F(EngineSetupTest, SecondStartupFindsTheEnginePresent) {
  const int index = QORCrypt2Lib::GetEngineExDataIndex();
  ASSERT_GE(index, 0);
  ENGINE* e = ENGINE_by_id("cng");
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(HeldByCryptoCore(e));
  EXPECT_TRUE(QORCrypt2Lib::StartupEngines());
  EXPECT_EQ(QORCrypt2Lib::GetEngineExDataIndex(), index);
  EXPECT_EQ(CountEnginesWithId("cng"), 1);
  EXPECT_EQ(CountEnginesWithId("capi"), 0);
  ENGINE_free(e);
}

TEST_F(EngineSetupTest, StartupAfterCleanupTakesTheReferenceAgain) {
  Install("rsa", "again");
  ASSERT_TRUE(QORCrypt2Lib::CleanupEngines());
  ENGINE* e = ENGINE_by_id("cng");
  ASSERT_NE(e, nullptr);  // the engine stays in OpenSSL's list
  EXPECT_FALSE(HeldByCryptoCore(e));
  ASSERT_TRUE(QORCrypt2Lib::StartupEngines());
  // The same ENGINE pointer is kept across both calls, so this shows the mark set again on the
  // existing engine, not on a new one.
  EXPECT_TRUE(HeldByCryptoCore(e));
  ENGINE_free(e);
  ASSERT_TRUE(QORCrypt2Lib::ConfigureKeyEngine(L"MorvaneExt File Key Storage Provider", 0, 1));
  EXPECT_TRUE(LoadAndSign("again"));
}

TEST_F(EngineSetupTest, ProviderTypeZeroConfiguresCngForContainerLookup) {
  Install("rsa", "rsa-container");
  Install("p256", "ec-container");
  // Left in another configuration first: lookup by subject in the machine's stores.
  ENGINE* e = ENGINE_by_id("cng");
  // Both settings would carry over into the loads below if ConfigureKeyEngine did not reset them,
  // and a lookup by subject would miss the container names.
  ASSERT_EQ(ENGINE_ctrl(e, cng::kCmdLookupMethod, 1, nullptr, nullptr), 1);
  ASSERT_EQ(ENGINE_ctrl(e, cng::kCmdStoreFlags, 1, nullptr, nullptr), 1);
  ENGINE_free(e);

  ASSERT_TRUE(QORCrypt2Lib::ConfigureKeyEngine(L"MorvaneExt File Key Storage Provider", 0, 2));
  EXPECT_EQ(KeyEngineId(), "cng");
  EXPECT_TRUE(LoadAndSign("rsa-container"));
  EXPECT_TRUE(LoadAndSign("ec-container"));
  EXPECT_FALSE(LoadAndSign("Platform RSA Signer"));  // subjects are not container names
}

TEST_F(EngineSetupTest, FailedConfigurationsLeaveTheDocumentedState) {
  // A legacy provider type selects "capi", which Linux does not have.
  EXPECT_FALSE(
      QORCrypt2Lib::ConfigureKeyEngine(L"Microsoft Enhanced RSA and AES Cryptographic Provider", 24, 1));
  EXPECT_EQ(KeyEngineId(), "");
  // An empty provider name changes nothing.
  EXPECT_FALSE(QORCrypt2Lib::ConfigureKeyEngine(L"", 0, 1));
  EXPECT_FALSE(QORCrypt2Lib::ConfigureKeyEngine(nullptr, 0, 1));
  EXPECT_EQ(KeyEngineId(), "");
  // A provider the key layer does not know fails at "provider_name"; "cng" stays chosen.
  ERR_clear_error();
  EXPECT_FALSE(QORCrypt2Lib::ConfigureKeyEngine(L"Microsoft Smart Card Key Storage Provider", 0, 1));
  // With type 0 the engine is chosen before its provider name is set, so the call returns false
  // and the id still changes to "cng".
  EXPECT_EQ(KeyEngineId(), "cng");
  auto error = TakeEngineError();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->reason, cng::kROpenStorageProviderError);
}

// Runs in a child process, as OpenSSL cannot be started again after OPENSSL_cleanup. A crash in
// CleanupEngines would end the child by a signal instead of code 0, and _exit skips exit handlers
// and static destructors, so they cannot alter the result.
TEST(EngineSetupCleanup, AfterOpensslCleanupTouchesNothing) {
  EXPECT_EXIT(
      {
        OPENSSL_init_crypto(OPENSSL_INIT_ENGINE_DYNAMIC, nullptr);
        OPENSSL_cleanup();
        _exit(QORCrypt2Lib::CleanupEngines() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
