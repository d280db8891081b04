// Start-up and clean-up of the crypto core, twice in one process, with a key of the
// system store signing in between; the same rounds under valgrind.

#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/provider.h>
#include <openssl/x509v3.h>

#include "QORCrypt2/src/internal/CryptStartup.h"
#include "opensslext/qor_obj.h"
#include "opensslext/x509ext_register.h"
#include "tests/QORCrypt2/cng_engine_support.h"
#include "tests/QORCrypt2/startup_child.h"
#include "tests/QORCrypt2/winstore_support.h"
#include "tests/support/Sanitizer.h"
#include "tests/support/Tools.h"
#include "tests/support/Valgrind.h"

namespace {

bool EngineHeld() {
  ENGINE* e = ENGINE_by_id("cng");
  if (e == nullptr) return false;
  const bool held = ENGINE_get_ex_data(e, QORCrypt2Lib::GetEngineExDataIndex()) == e;
  ENGINE_free(e);
  return held;
}

bool HasExtensionMethod(int nid) { return nid != NID_undef && X509V3_EXT_get_nid(nid) != nullptr; }

bool CipherAvailable(const char* name) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  EVP_CIPHER_free(cipher);
  return cipher != nullptr;
}

}  // namespace

TEST(CryptStartupChild, StartsAndStopsTwice) {
  MRV_STARTUP_CHILD_ONLY();
  const platformtest::Pki& pki = platformtest::Pki::Get();
  platformtest::ScopedStoreRoot root;
  auto folder = platform::certstore::CertStore::Open("MY", {});
  platform::certstore::Thumbprint tp{};
  ASSERT_TRUE(folder->Add(pki["rsa"].CertDer(), &tp));
  ASSERT_TRUE(folder->ImportPrivateKey(tp, pki["rsa"].KeyPem(), {"life", "", 0, 2}));
  const auto der = pki["rsa"].CertDer();

  std::size_t methodsAdded = 0;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(QORCrypt2Lib::Startup());
    ASSERT_TRUE(QORCrypt2Lib::Startup());  // the second signing layer's start-up
    // The extension methods are handed to OpenSSL once per process, whatever the starts.
    if (round == 0) methodsAdded = QORint_X509Ext_AddedCount();
    EXPECT_GT(methodsAdded, 0u);
    EXPECT_EQ(QORint_X509Ext_AddedCount(), methodsAdded);
    EXPECT_EQ(cngtest::CountEnginesWithId("cng"), 1);
    EXPECT_TRUE(EngineHeld());
    EXPECT_TRUE(QOR_Obj_IsRegistered());
    EXPECT_TRUE(HasExtensionMethod(NID_qcStatements));
    EXPECT_TRUE(HasExtensionMethod(QOR_Obj_Nid(QOR_OBJ_ID_TWIN_ID)));
    EXPECT_TRUE(OSSL_PROVIDER_available(nullptr, "default"));
    EXPECT_TRUE(OSSL_PROVIDER_available(nullptr, "legacy"));
    EXPECT_TRUE(CipherAvailable("RC4"));
    EXPECT_TRUE(CipherAvailable("RC2-40-CBC"));

    {
      QORCrypt2Lib::X509WinStore store(winstoretest::kDefaultProvider, winstoretest::kDefaultProviderType);
      ASSERT_TRUE(store.Open(L"MY", winstoretest::kCurrentUserExisting));
      QORCrypt2Lib::X509Certificate cert(der.data(), static_cast<int>(der.size()));
      ASSERT_TRUE(store.FindPrivateKey(cert, true));
      ASSERT_TRUE(cert.HasPrivateKey());
      EXPECT_FALSE(
          winstoretest::Sign(cert.GetPrivateKey()->GetEvpPKey(), {1, 2, 3}, winstoretest::Padding::Pss)
              .empty());
    }

    ASSERT_TRUE(QORCrypt2Lib::Cleanup());
    EXPECT_FALSE(EngineHeld());
    EXPECT_EQ(cngtest::CountEnginesWithId("cng"), 1);  // the engine stays listed until OpenSSL's clean-up
    EXPECT_FALSE(QOR_Obj_IsRegistered());
    // OpenSSL's extension list is the host's too: the clean-up leaves it as it is.
    EXPECT_TRUE(HasExtensionMethod(NID_qcStatements));
    EXPECT_TRUE(HasExtensionMethod(OBJ_txt2nid("1.3.6.1.4.1.80417.4.3")));
    // Hashing still works after a finalisation: "default" stays loaded; the library's
    // load of "legacy" is given back.
    EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EXPECT_NE(sha256, nullptr);
    EVP_MD_free(sha256);
    EXPECT_FALSE(OSSL_PROVIDER_available(nullptr, "legacy"));
    EXPECT_FALSE(CipherAvailable("RC4"));
  }
}

TEST(CryptStartup, StartsAndStopsTwiceInOneProcess) {
  platformtest::Pki::Get();  // made before the child needs it
  int status = -1;
  const std::string out = startuptest::RunChild("CryptStartupChild.StartsAndStopsTwice", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

// No leak and no invalid access in the start-up and clean-up rounds, the engine's key
// loading and signing included.
TEST(CryptStartup, LeavesNothingBehindUnderValgrind) {
  if (startuptest::InChild()) GTEST_SKIP() << "already in a child";
  if (mrvtest::kAddressSanitizer) GTEST_SKIP() << mrvtest::kNoValgrindUnderAsan;
  MRV_SKIP_FOR_MISSING_TOOL(mrvtest::MissingCommand("valgrind"));
  int status = -1;
  platformtest::Pki::Get();
  const std::string out =
      startuptest::RunChild("CryptStartupChild.StartsAndStopsTwice", &status, mrvtest::ValgrindCommand());
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  for (const char* problem :
       {"Invalid read", "Invalid write", "Invalid free", "Mismatched free", "uninitialised value",
        "definitely lost in", "indirectly lost in", "possibly lost in"}) {
    EXPECT_EQ(out.find(problem), std::string::npos) << problem << "\n" << out;
  }
}
