// Whole processes of the extended family, each run in turn with its peer in every iteration
// (bench/ProcessRun.h), at 1 KB, 1 MB and 100 MB: the C host mrvx_bench_host (Mrvx.h only: it
// loads the file into the content store, signs it as detached CAdES-BES with the signer chosen
// from the user key store and writes the signature) beside openssl cms -sign -binary -md sha256
// -nosmimecap with the same RSA-2048 key; the host runs with its peer's settings (no system
// OpenSSL configuration). Counters: see bench::RunInTurn.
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

void BM_PairMrvxCadesSignDetachedWithOpenssl(benchmark::State& state) {
  const MrvxWorld& world = GetMrvxWorld();
  if (!world.ready) return state.SkipWithError("no signing material");
  const std::string input = ContentFile(static_cast<std::size_t>(state.range(0)));
  const std::string ours = "OPENSSL_CONF=/dev/null " + MrvxEnvironmentPrefix(world) + MRVX_BENCH_HOST + " " +
                           world.home + " " + world.material.certificate + " " + input + " " + input +
                           ".p7s >/dev/null";
  const std::string openssl = "OPENSSL_CONF=/dev/null openssl cms -sign -binary -md sha256 -nosmimecap -in " +
                              input + " -signer " + world.material.certificate + " -inkey " +
                              world.material.key + " -outform DER -out " + input + ".openssl.p7s";
  bench::RunProcessPair(state, ours, openssl, state.range(0));
}

}  // namespace

MRV_PROCESS_PAIR_CASE(BM_PairMrvxCadesSignDetachedWithOpenssl);
