#pragma once

// Start-up, clean-up and per-key configuration of the engines that reach keys held by the
// key storage layer. On Linux there is no "capi" engine: every key of the file stores is a
// provider-type-0 key and goes through the library's own "cng" engine.

#include <openssl/engine.h>

#include <cstdint>

namespace QORCrypt2Lib {

bool StartupEngines();
bool CleanupEngines();
bool InitEngine(const char* id);
bool FinishEngine(const char* id);
// providerName: the key's provider (wide); providerType 0 selects "cng", any other
// "capi" (absent here, so those keys cannot be configured); keySpec: the legacy key spec.
bool ConfigureKeyEngine(const wchar_t* providerName, std::uint32_t providerType, std::uint32_t keySpec);
// The engine chosen by the last ConfigureKeyEngine ("capi" before any), with a structural
// reference the caller releases with ENGINE_free; null when it is not there.
ENGINE* GetKeyEngine();

// The ENGINE ex-data index in whose slot each started engine keeps a pointer to itself
// while the crypto core holds its functional reference (-1 before the first start-up).
int GetEngineExDataIndex();

}  // namespace QORCrypt2Lib
