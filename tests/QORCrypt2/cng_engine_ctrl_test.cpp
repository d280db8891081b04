// Control commands, refusals and the life cycle of the "cng" engine.

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/common/OsslPtr.h"
#include "tests/QORCrypt2/cng_engine_support.h"
#include "tests/support/Sanitizer.h"
#include "tests/support/Tools.h"
#include "tests/support/Valgrind.h"

using namespace cngtest;
namespace cng = QORCrypt2Lib::CngEngine;
using platform::EvpPkeyPtr;

// Drives the "cng" engine through OpenSSL's ENGINE calls and checks its commands, the errors it
// leaves for refused input, and how it is loaded and unloaded. The fixture tests install keys, set
// the engine up by control commands and load a key by its container. Most refusals are judged
// twice: by the return value, and by the details of the error that TakeEngineError returns. The
// life-cycle tests load the engine themselves and follow its references until the key lets go of
// it.
TEST_F(CngEngineTest, HasItsIdentityAndCommands) {
  EXPECT_STREQ(ENGINE_get_id(engine), "cng");
  EXPECT_STREQ(ENGINE_get_name(engine), "NCrypt ENGINE");
  EXPECT_EQ(ENGINE_get_flags(engine) & ENGINE_FLAGS_NO_REGISTER_ALL, ENGINE_FLAGS_NO_REGISTER_ALL);
  EXPECT_STREQ(RSA_meth_get0_name(ENGINE_get_RSA(engine)), "NCrypt RSA method");
  struct Command {
    const char* name;
    int number;
  } commands[] = {{"store_name", 200},
                  {"store_flags", 201},
                  {"provider_name", 204},
                  {"key_type", 202},
                  {"lookup_method", 203}};
  for (const Command& c : commands) {
    EXPECT_EQ(ENGINE_ctrl(engine, ENGINE_CTRL_GET_CMD_FROM_NAME, 0, const_cast<char*>(c.name), nullptr),
              c.number)
        << c.name;
  }
  EXPECT_EQ(ENGINE_ctrl_cmd_string(engine, "lookup_method", "3", 0), 1);
  EXPECT_EQ(ENGINE_ctrl_cmd_string(engine, "provider_name", "MorvaneExt File Key Storage Provider", 0), 1);
}

// 3 is set first, so loading by container name at the end shows that the refused values did not
// overwrite it. 0 and 4 are the nearest neighbours of the accepted range.
TEST_F(CngEngineTest, LookupMethodOutsideOneToThreeIsRefused) {
  Install("rsa", "container-a");
  ASSERT_TRUE(Ctrl(cng::kCmdLookupMethod, 3));
  for (long bad : {0L, 4L, -1L}) {
    EXPECT_FALSE(Ctrl(cng::kCmdLookupMethod, bad));
    auto error = TakeEngineError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->reason, cng::kRInvalidLookupMethod);
    EXPECT_EQ(error->function, "cng_ctrl");
  }
  // Still lookup 3: a container name finds the key.
  EvpPkeyPtr key(ENGINE_load_private_key(engine, "container-a", nullptr, nullptr));
  EXPECT_TRUE(key);
}

TEST_F(CngEngineTest, UnknownProviderIsRefusedAndThePreviousKept) {
  Install("rsa", "container-a");
  ASSERT_TRUE(Ctrl(cng::kCmdProviderName, 0, "MorvaneExt File Key Storage Provider"));
  EXPECT_FALSE(Ctrl(cng::kCmdProviderName, 0, "Microsoft Smart Card Key Storage Provider"));
  auto error = TakeEngineError();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->reason, cng::kROpenStorageProviderError);
  EXPECT_EQ(error->function, "cng_ctx_set_provname");
  EXPECT_EQ(error->data, "Error code=0x8009001E");
  // Looks the text up by library and reason alone, so it depends on the engine having registered
  // its strings, not on an error still being queued.
  EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(mrv_cng_error_library(), 0, cng::kROpenStorageProviderError)),
               "ncryptopenstorageprovider error");
  EvpPkeyPtr key(LoadByContainer("container-a"));
  EXPECT_TRUE(key);
}

TEST_F(CngEngineTest, UnknownCommandAndUninitialisedEngineFail) {
  EXPECT_FALSE(Ctrl(250, 0));
  auto error = TakeEngineError();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->reason, cng::kRUnknownCommand);

  ENGINE_finish(engine);  // no functional reference: no context
  EXPECT_FALSE(Ctrl(cng::kCmdKeyType, 2));
  error = TakeEngineError();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->reason, cng::kREngineNotInitialized);
  ASSERT_EQ(ENGINE_init(engine), 1);
  EXPECT_TRUE(Ctrl(cng::kCmdKeyType, 2));
}

// Both keys are installed, so the refusal comes from their kind: each load yields no key and an
// error whose data gives the magic of the key blob. The DSA key and the k256 key have different
// reasons.
TEST_F(CngEngineTest, KeysWithoutAnRsaOrNistCurveBlobAreRefused) {
  Install("dsa", "dsa-key");
  Install("k256", "k256-key");
  struct Case {
    std::string container;
    int reason;
    std::string data;
  } cases[] = {{"dsa-key", cng::kRTemporarilyUnsupportedKeyType, "Magic=0x42505344"},
               {"k256-key", cng::kRUnsupportedKeyType, "Magic=0x50444345"}};
  for (const Case& c : cases) {
    EXPECT_FALSE(LoadByContainer(c.container));
    auto error = TakeEngineError();
    ASSERT_TRUE(error) << c.container;
    EXPECT_EQ(error->reason, c.reason);
    EXPECT_EQ(error->function, "cng_get_pkey");
    EXPECT_EQ(error->data, c.data);
  }
}

TEST_F(CngEngineTest, RsaSigningRefusals) {
  Install("rsa", "rsa-key");
  EvpPkeyPtr key(LoadByContainer("rsa-key"));
  ASSERT_TRUE(key);
  struct Case {
    const EVP_MD* md;
    // The PSS cases are each one byte over the limit: 256 - 32 - 2 = 222 for SHA-256 against 223,
    // and 256 - 64 - 2 = 190 for SHA-512 against 191.
    int padding, saltLen;
    int reason;  // 0: refused without an engine record
  } cases[] = {
      // An RSA-2048 key holds a salt of at most 256 - 32 - 2 bytes next to a SHA-256 digest.
      {EVP_sha256(), RSA_PKCS1_PSS_PADDING, 223, cng::kRUnsupportedPssSaltLength},
      {EVP_sha512(), RSA_PKCS1_PSS_PADDING, 191, cng::kRUnsupportedPssSaltLength},
      {EVP_md5_sha1(), RSA_PKCS1_PADDING, 0, cng::kRUnsupportedAlgorithmNid},
  };
  for (const Case& c : cases) {
    platform::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    ASSERT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
    ASSERT_GT(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), c.padding), 0);
    ASSERT_GT(EVP_PKEY_CTX_set_signature_md(ctx.get(), c.md), 0);
    if (c.padding == RSA_PKCS1_PSS_PADDING) {
      ASSERT_GT(EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), c.saltLen), 0);
    }
    // The digest has the length that belongs to the case's algorithm, so the salt length or the
    // algorithm is the reason for the refusal; its bytes do not matter.
    std::vector<std::uint8_t> digest(EVP_MD_get_size(c.md), 3), sig(256);
    std::size_t len = sig.size();
    EXPECT_LE(EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest.data(), digest.size()), 0);
    auto error = TakeEngineError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->reason, c.reason);
    EXPECT_EQ(error->function, "pkey_rsa_sign");
  }
  // A digest of the wrong length for the context's digest.
  platform::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  ASSERT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
  ASSERT_GT(EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()), 0);
  // 20 bytes where SHA-256 has 32. Just the failure is checked here, so the queue is cleared below
  // to keep leftover errors from later tests.
  std::vector<std::uint8_t> shortDigest(20, 3), sig(256);
  std::size_t len = sig.size();
  EXPECT_LE(EVP_PKEY_sign(ctx.get(), sig.data(), &len, shortDigest.data(), shortDigest.size()), 0);
  ERR_clear_error();
}

// Loading and unloading the engine repeatedly in one process: one list entry at a time,
// and keys keep working while they hold the engine.
TEST(CngEngineLifecycle, LoadsAndUnloadsTwice) {
  platformtest::ScopedStoreRoot root;
  platformtest::TempFolder work;  // a key of its own: this test also runs under valgrind
  const std::string base = (work.path() / "life").string();
  platformtest::Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + base +
                    ".key -outform DER -out " + base + ".der -days 2 -subj /CN=Life");
  auto store = platform::certstore::CertStore::Open("MY", {});
  platform::certstore::Thumbprint tp{};
  ASSERT_TRUE(store->Add(mrvtest::ReadFile(base + ".der"), &tp));
  ASSERT_TRUE(store->ImportPrivateKey(tp, mrvtest::ReadText(base + ".key"), {"life", "", 0, 2}));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    mrv_engine_load_cng();
    mrv_engine_load_cng();  // a second engine with the same id is not added
    EXPECT_EQ(CountEnginesWithId("cng"), 1);
    // ENGINE_by_id gives a structural reference and ENGINE_init a functional one; both are given
    // back below, by ENGINE_free and ENGINE_finish. ENGINE_remove takes the engine off the list,
    // which is what lets the next round add it anew.
    ENGINE* e = ENGINE_by_id("cng");
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(ENGINE_init(e), 1);
    ASSERT_EQ(ENGINE_ctrl_cmd_string(e, "lookup_method", "3", 0), 1);
    EVP_PKEY* key = ENGINE_load_private_key(e, "life", nullptr, nullptr);
    ASSERT_NE(key, nullptr);
    ENGINE_finish(e);
    ENGINE_remove(e);
    ENGINE_free(e);
    // No list entry is left, though the engine itself lives on through the key. e must not be used
    // from here on, as its own references are gone.
    EXPECT_EQ(CountEnginesWithId("cng"), 0);
    // The key still holds the engine and signs.
    std::vector<std::uint8_t> data(10, 1);
    platform::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    std::size_t len = 0;
    ASSERT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key), 1);
    // With no buffer the call only sets len to the largest size; the second call signs and sets
    // the true length, which may be less for ECDSA.
    ASSERT_EQ(EVP_DigestSign(ctx.get(), nullptr, &len, data.data(), data.size()), 1);
    std::vector<std::uint8_t> sig(len);
    EXPECT_EQ(EVP_DigestSign(ctx.get(), sig.data(), &len, data.data(), data.size()), 1);
    // Drops the reference held here. ctx holds another until the end of the round, so the key is
    // gone before the next round loads the engine again.
    EVP_PKEY_free(key);
  }
  ERR_clear_error();
}

// The same rounds under valgrind: no leak and no invalid access, also in what OpenSSL
// frees with the engine (its key methods, ex data and error texts).
TEST(CngEngineLifecycle, LeavesNothingBehindUnderValgrind) {
  if (std::getenv("MRV_UNDER_VALGRIND") != nullptr) GTEST_SKIP() << "already under valgrind";
  if (mrvtest::kAddressSanitizer) GTEST_SKIP() << mrvtest::kNoValgrindUnderAsan;
  MRV_SKIP_FOR_MISSING_TOOL(mrvtest::MissingCommand("valgrind"));
  // The child is this same program, reached through /proc and the process id, and the filter runs
  // just the life-cycle rounds in it.
  int status = -1;
  // Only leaks and bad accesses count: the test program also holds other components'
  // tests, whose registration valgrind may comment on.
  std::string out = mrvtest::RunCommand(
      "MRV_UNDER_VALGRIND=1 " + mrvtest::ValgrindCommand() + " /proc/" + std::to_string(::getpid()) +
          "/exe --gtest_filter=CngEngineLifecycle.LoadsAndUnloadsTwice 2>&1",
      &status);
  EXPECT_EQ(status, 0) << out;
  // A filter that matches nothing can also exit with 0, so the output has to show that the one
  // test ran.
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  // The word "in" ties the loss texts to loss records; the closing summary can write "definitely
  // lost:" even for 0 bytes and must not match.
  for (const char* problem : {"Invalid read", "Invalid write", "Invalid free", "Mismatched free",
                              "definitely lost in", "indirectly lost in", "possibly lost in"}) {
    EXPECT_EQ(out.find(problem), std::string::npos) << problem << "\n" << out;
  }
}
