#pragma once

// Shared set-up of the "cng" engine tests: a file store with keys made by openssl, a fresh
// engine per test, and readers of the engine's error records.

#include <gtest/gtest.h>
#include <openssl/engine.h>
#include <openssl/err.h>

#include <optional>
#include <string>

#include "QORCrypt2/src/internal/engines/e_cng.h"
#include "platform/certstore/CertStore.h"
#include "tests/platform/PlatformTestPki.h"
#include "tests/support/Fixtures.h"

namespace cngtest {

struct EngineError {
  int reason = 0;
  std::string function;
  std::string data;
};

// The first record of the engine's error library on the queue; the queue is emptied.
inline std::optional<EngineError> TakeEngineError() {
  std::optional<EngineError> found;
  const char* file = nullptr;
  const char* func = nullptr;
  const char* data = nullptr;
  int line = 0, flags = 0;
  while (unsigned long code = ERR_get_error_all(&file, &line, &func, &data, &flags)) {
    if (!found && ERR_GET_LIB(code) == mrv_cng_error_library()) {
      found =
          EngineError{ERR_GET_REASON(code), func ? func : "", (flags & ERR_TXT_STRING) && data ? data : ""};
    }
  }
  return found;
}

inline int CountEnginesWithId(const char* id) {
  int count = 0;
  for (ENGINE* e = ENGINE_get_first(); e != nullptr; e = ENGINE_get_next(e)) {
    if (std::string(ENGINE_get_id(e)) == id) ++count;
  }
  return count;
}

class CngEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ERR_clear_error();
    mrv_engine_load_cng();
    engine = ENGINE_by_id("cng");
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(ENGINE_init(engine), 1);
  }

  void TearDown() override {
    if (engine != nullptr) {
      ENGINE_finish(engine);
      ENGINE_remove(engine);
      ENGINE_free(engine);
    }
    ERR_clear_error();
  }

  // Stores the certificate and key `name` of the test PKI in `store` under `container`.
  void Install(const std::string& name, const std::string& container, const std::string& store = "MY",
               const std::string& friendlyName = "", platform::Scope scope = platform::Scope::CurrentUser) {
    platform::certstore::OpenOptions options;
    options.scope = scope;
    auto s = platform::certstore::CertStore::Open(store, options);
    ASSERT_TRUE(s);
    platform::certstore::Thumbprint tp{};
    ASSERT_TRUE(s->Add(pki[name].CertDer(), &tp));
    ASSERT_TRUE(s->ImportPrivateKey(tp, pki[name].KeyPem(), {container, "", 0, 2}));
    if (!friendlyName.empty()) {
      auto entry = s->FindByThumbprint(tp);
      entry->properties.friendlyName = friendlyName;
      ASSERT_TRUE(s->SetProperties(tp, entry->properties));
    }
  }

  // Stores the certificate and key `name` of the shared test PKI (tests/fixtures) in "MY".
  void InstallFixture(const std::string& name, const std::string& container) {
    auto s = platform::certstore::CertStore::Open("MY", {});
    ASSERT_TRUE(s);
    platform::certstore::Thumbprint tp{};
    ASSERT_TRUE(s->Add(mrvtest::ReadFile(mrvtest::FixturePath(name + ".der")), &tp));
    ASSERT_TRUE(s->ImportPrivateKey(tp, mrvtest::ReadText(mrvtest::FixturePath(name + ".key")),
                                    {container, "", 0, 2}));
  }

  bool Ctrl(int cmd, long number, const char* text = nullptr) {
    return ENGINE_ctrl(engine, cmd, number, const_cast<char*>(text), nullptr) == 1;
  }

  // Loads a key through the engine as the stores do: by container name.
  EVP_PKEY* LoadByContainer(const std::string& container) {
    EXPECT_TRUE(Ctrl(QORCrypt2Lib::CngEngine::kCmdLookupMethod, 3));
    EVP_PKEY* key = ENGINE_load_private_key(engine, container.c_str(), nullptr, nullptr);
    if (key != nullptr &&
        (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA || EVP_PKEY_get_id(key) == EVP_PKEY_RSA_PSS)) {
      EXPECT_EQ(EVP_PKEY_set1_engine(key, engine), 1);
    }
    return key;
  }

  const platformtest::Pki& pki = platformtest::Pki::Get();
  platformtest::ScopedStoreRoot root;
  platformtest::TempFolder work;
  ENGINE* engine = nullptr;
};

}  // namespace cngtest
