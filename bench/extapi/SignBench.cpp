// The extended family's signing of stored content in-process, at 1 MB and 100 MB, each beside
// the first family's export over the same Base64 text with the same store: detached CAdES-BES
// (MrvxCadesSignDetached, of the identifier and of the text itself), invisible PAdES-BES over a one-page PDF
// of that size (MrvxPadesSign) and enveloping CAdES-BES (MrvxCadesSign, whose signed data becomes a new entry
// of the store that holds the first family's answer as it stands; beside it also the first family's call
// whose answers are kept as long). The content is loaded into the store once, before the case. Whatever the
// extended family adds to its first-family call shows as time and as the counters peak_rss_growth_MiB
// (VmHWM after a /proc/self/clear_refs reset, above VmRSS before the call) and minor_faults per call.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Mrvx.h"
#include "bench/api/CallMeasure.h"
#include "bench/api/PdfInputs.h"
#include "bench/extapi/MrvxWorld.h"
#include "extapi/ContentStore.h"
#include "extapi/MorvaneLib.h"
#include "extapi/PdfOptions.h"

namespace {

// The library started on the world's home with its signer chosen; false when that fails.
bool Started() {
  static const bool started = [] {
    const MrvxWorld& world = GetMrvxWorld();
    if (!world.ready) return false;
    UseMrvxEnvironment(world);
    platform::SetStoresRoot(platform::Scope::CurrentUser, world.stores);
    std::int32_t count = 0;
    return MrvxInitializeLibrary(world.home.c_str(), nullptr) == 0 &&
           MrvxCertificateLoadUserKeyStore(0, &count, MRVX_STORE_ALL) == 0 &&
           MrvxSignerSetCertificate(world.material.certificatePem.c_str()) == 0;
  }();
  return started;
}

// The identifier of bytes loaded into the store from a file.
std::string Stored(const std::string& bytes) {
  const std::string path = GetMrvxWorld().material.folder + "/stored-" + std::to_string(bytes.size());
  std::ofstream(path, std::ios::binary) << bytes;
  char* id = nullptr;
  std::string stored;
  if (MrvxContentLoadFile(path.c_str(), &id) == 0) stored = id;
  MrvxFreeBuffer(id);
  ::unlink(path.c_str());
  return stored;
}

// Signs the stored input of range(0) bytes once per iteration: sign(identifier, stored text, out).
using Sign = std::function<std::int32_t(const char* id, const char* text, char** out)>;

void RunSigning(benchmark::State& state, std::string (*input)(std::size_t), const Sign& sign) {
  if (!Started()) return state.SkipWithError("no signing world");
  const std::string id = Stored(input(static_cast<std::size_t>(state.range(0))));
  const auto entry = MrvxApi::ContentStore::Instance().Find(id);
  if (!entry) return state.SkipWithError("load failed");
  Measure(state, static_cast<std::size_t>(state.range(0)), [&] {
    char* out = nullptr;
    const bool ok = sign(id.c_str(), entry->data.c_str(), &out) == 0;
    MrvxFreeBuffer(out);
    return ok;
  });
}

MrvStoreHandle* SignerStore() {
  return MrvxApi::MorvaneLib::Instance().ChooseStore(GetMrvxWorld().material.certificatePem);
}

void BM_MrvxCadesSignDetachedStored(benchmark::State& state) {
  RunSigning(state, Content,
             [](const char* id, const char*, char** out) { return MrvxCadesSignDetached(id, 0, out); });
}

// The same content given as the host's Base64 text instead of its identifier.
void BM_MrvxCadesSignDetachedText(benchmark::State& state) {
  RunSigning(state, Content,
             [](const char*, const char* text, char** out) { return MrvxCadesSignDetached(text, 0, out); });
}

void BM_MrvSignCadesDetachedSameText(benchmark::State& state) {
  RunSigning(state, Content, [](const char*, const char* text, char** out) {
    return MrvSignCadesDetached(MRV_PROFILE_CADES_BES, SignerStore(),
                                GetMrvxWorld().material.certificatePem.c_str(), text, out);
  });
}

void BM_MrvxCadesSignStored(benchmark::State& state) {
  RunSigning(state, Content,
             [](const char* id, const char*, char** out) { return MrvxCadesSign(id, 0, out); });
}

void BM_MrvSignCadesSameText(benchmark::State& state) {
  RunSigning(state, Content, [](const char*, const char* text, char** out) {
    return MrvSignCades(MRV_PROFILE_CADES_BES, SignerStore(), GetMrvxWorld().material.certificatePem.c_str(),
                        text, out);
  });
}

// The same, with each answer kept as a host (or the store, for a new entry) keeps a signature: the next
// call cannot reuse its memory.
void BM_MrvSignCadesSameTextKept(benchmark::State& state) {
  std::vector<char*> kept;
  RunSigning(state, Content, [&](const char*, const char* text, char** out) {
    const std::int32_t rc = MrvSignCades(MRV_PROFILE_CADES_BES, SignerStore(),
                                         GetMrvxWorld().material.certificatePem.c_str(), text, out);
    kept.push_back(*out);
    *out = nullptr;
    return rc;
  });
  for (char* answer : kept) MrvFreeBuffer(answer);
}

void BM_MrvxPadesSignStored(benchmark::State& state) {
  RunSigning(state, PdfOfSize,
             [](const char* id, const char*, char** out) { return MrvxPadesSign(id, 0, out); });
}

void BM_MrvSignPadesSameText(benchmark::State& state) {
  RunSigning(state, PdfOfSize, [](const char*, const char* text, char** out) {
    return MrvSignPades(&MrvxApi::PdfOptions::Instance().BuildSignOptions(), SignerStore(),
                        GetMrvxWorld().material.certificatePem.c_str(), text, out);
  });
}

}  // namespace

#define MRVX_SIGN_CASE(name) \
  BENCHMARK(name)->Arg(1 << 20)->Arg(100 << 20)->Iterations(5)->Unit(benchmark::kMillisecond)
MRVX_SIGN_CASE(BM_MrvSignCadesDetachedSameText);
MRVX_SIGN_CASE(BM_MrvxCadesSignDetachedStored);
MRVX_SIGN_CASE(BM_MrvxCadesSignDetachedText);
MRVX_SIGN_CASE(BM_MrvSignCadesSameText);
MRVX_SIGN_CASE(BM_MrvSignCadesSameTextKept);
MRVX_SIGN_CASE(BM_MrvxCadesSignStored);
MRVX_SIGN_CASE(BM_MrvSignPadesSameText);
MRVX_SIGN_CASE(BM_MrvxPadesSignStored);
