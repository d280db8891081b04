// Whole processes of the extended family, each beside its peer in the same run, at 1 KB,
// 1 MB and 100 MB: the C host mrvx_bench_host (Mrvx.h only: it loads the file into the content
// store, signs it as detached CAdES-BES with the signer chosen from the user key store and
// writes the signature) against openssl cms -sign -binary -md sha256 -nosmimecap with the same
// RSA-2048 key. Counters: ratio_to_peer (mean time over the peer's), peak_rss_MiB and
// minor_faults of the process.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "bench/ProcessRun.h"
#include "bench/extapi/MrvxWorld.h"

namespace {

std::string ContentFile(std::size_t size) {
  const std::string path = GetMrvxWorld().material.folder + "/content-" + std::to_string(size);
  if (access(path.c_str(), R_OK) != 0) std::ofstream(path, std::ios::binary) << Content(size);
  return path;
}

std::string Key(const benchmark::State& state) { return "cades/" + std::to_string(state.range(0)); }

void BM_OpensslCmsSign(benchmark::State& state) {
  const MrvxWorld& world = GetMrvxWorld();
  if (!world.ready) return state.SkipWithError("no signing material");
  const std::string input = ContentFile(static_cast<std::size_t>(state.range(0)));
  const std::string command = "OPENSSL_CONF=/dev/null openssl cms -sign -binary -md sha256 -nosmimecap -in " +
                              input + " -signer " + world.material.certificate + " -inkey " +
                              world.material.key + " -outform DER -out " + input + ".openssl.p7s";
  bench::RunProcessCase(state, command, Key(state), true, state.range(0));
}

void BM_MrvxHostCadesSignDetached(benchmark::State& state) {
  const MrvxWorld& world = GetMrvxWorld();
  if (!world.ready) return state.SkipWithError("no signing material");
  const std::string input = ContentFile(static_cast<std::size_t>(state.range(0)));
  const std::string command = MrvxEnvironmentPrefix(world) + MRVX_BENCH_HOST + " " + world.home + " " +
                              world.material.certificate + " " + input + " " + input + ".p7s >/dev/null";
  bench::RunProcessCase(state, command, Key(state), false, state.range(0));
}

}  // namespace

#define MRVX_PROCESS_CASE(name) \
  BENCHMARK(name)->Arg(1 << 10)->Arg(1 << 20)->Arg(100 << 20)->UseManualTime()->Unit(benchmark::kMillisecond)
MRVX_PROCESS_CASE(BM_OpensslCmsSign);
MRVX_PROCESS_CASE(BM_MrvxHostCadesSignDetached);
