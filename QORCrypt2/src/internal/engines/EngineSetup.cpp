#include "QORCrypt2/src/internal/engines/EngineSetup.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <string>
#include <vector>

#include "QORCrypt2/src/internal/TextConversion.h"
#include "QORCrypt2/src/internal/engines/e_cng.h"
#include "foundation/qorstd/Convert.h"

namespace QORCrypt2Lib {
namespace {

// Process-wide and unguarded, as the key loading that uses it runs on one thread at a time.
int g_engineIndex = -1;
std::string g_keyEngineId = "capi";

// An engine of OpenSSL's list by id. Unlike ENGINE_by_id this never tries to load a shared
// library of that name from the engines folder.
ENGINE* FindEngine(const char* id) {
  for (ENGINE* e = ENGINE_get_first(); e != nullptr; e = ENGINE_get_next(e)) {
    if (std::string(ENGINE_get_id(e)) == id) return e;  // the walk's reference goes to the caller
  }
  return nullptr;
}

bool HoldsReference(ENGINE* e) {
  return g_engineIndex >= 0 && ENGINE_get_ex_data(e, g_engineIndex) != nullptr;
}

struct Command {
  int number;
  long value;
  const char* text;
};

}  // namespace

int GetEngineExDataIndex() { return g_engineIndex; }

bool InitEngine(const char* id) {
  ENGINE* e = FindEngine(id);
  if (e == nullptr) return false;
  const bool ok = ENGINE_init(e) == 1;
  ENGINE_set_ex_data(e, g_engineIndex, ok ? e : nullptr);
  ENGINE_free(e);
  return ok;
}

bool FinishEngine(const char* id) {
  ENGINE* e = FindEngine(id);
  if (e == nullptr) return false;
  if (HoldsReference(e) && ENGINE_finish(e) == 1) ENGINE_set_ex_data(e, g_engineIndex, nullptr);
  ENGINE_free(e);
  return true;
}

bool StartupEngines() {
  ENGINE* present = FindEngine(CngEngine::kEngineId);
  if (present == nullptr || g_engineIndex < 0) {
    g_engineIndex = CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_ENGINE, 0, nullptr, nullptr, nullptr, nullptr);
    if (g_engineIndex < 0) {
      ENGINE_free(present);
      return false;
    }
  }
  if (present != nullptr) {
    // A second start-up finds the engine; after a clean-up it takes the reference again,
    // so keys load after a finalisation followed by a new initialisation.
    const bool held = HoldsReference(present);
    ENGINE_free(present);
    return held || InitEngine(CngEngine::kEngineId);
  }
  // OpenSSL's "capi" engine exists only on Windows; its set-up has nothing to do here.
  mrv_engine_load_cng();
  return InitEngine(CngEngine::kEngineId);
}

bool CleanupEngines() {
  if (OPENSSL_init_crypto(0, nullptr) == 0) {  // OpenSSL is already de-initialised
    ERR_clear_error();
    return true;
  }
  return FinishEngine(CngEngine::kEngineId);
}

bool ConfigureKeyEngine(const wchar_t* providerName, std::uint32_t providerType, std::uint32_t keySpec) {
  ENGINE* cng = FindEngine(CngEngine::kEngineId);
  if (cng == nullptr) return false;
  ENGINE_free(cng);

  std::string provider;
  try {
    provider = WideToNarrow(providerName, false);
  } catch (const qorstd::TextConversionError&) {
    return false;
  }
  if (provider.empty()) return false;

  std::vector<Command> commands;
  if (providerType != 0) {
    g_keyEngineId = "capi";
    commands = {{208, static_cast<long>(providerType), nullptr},
                {207, 0, provider.c_str()},
                {204, static_cast<long>(keySpec), nullptr},
                {211, 3, nullptr},
                {213, 0, nullptr}};
  } else {
    g_keyEngineId = CngEngine::kEngineId;
    commands = {{CngEngine::kCmdProviderName, 0, provider.c_str()},
                {CngEngine::kCmdKeyType, static_cast<long>(keySpec), nullptr},
                {CngEngine::kCmdLookupMethod, 3, nullptr},
                {CngEngine::kCmdStoreFlags, 0, nullptr}};
  }
  ENGINE* e = FindEngine(g_keyEngineId.c_str());
  if (e == nullptr) return false;
  bool ok = true;
  for (const Command& c : commands) {
    if (ENGINE_ctrl(e, c.number, c.value, const_cast<char*>(c.text), nullptr) == 0) {
      ok = false;
      break;
    }
  }
  ENGINE_free(e);
  return ok;
}

ENGINE* GetKeyEngine() { return FindEngine(g_keyEngineId.c_str()); }

}  // namespace QORCrypt2Lib
