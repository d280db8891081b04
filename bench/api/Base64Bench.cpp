// MrvBase64Encode and MrvBase64Decode in-process at 1 KB, 1 MB and 100 MB, each beside its floor:
// OpenSSL's EVP_EncodeBlock / EVP_DecodeBlock into a buffer made once. Counters:
// peak_rss_growth_MiB (VmHWM after a /proc/self/clear_refs reset, above VmRSS before the call)
// and minor_faults per call.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "MorvaneExt.h"
#include "bench/api/Base64Text.h"
#include "bench/api/SignerMaterial.h"

namespace {

long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Times call per iteration and records the growth and faults it causes.
template <typename Call>
void Measure(benchmark::State& state, std::size_t bytes, Call call) {
  double growthMib = 0;
  long faults = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = StatusKib("VmRSS");
    const long faultsBefore = MinorFaults();
    state.ResumeTiming();
    if (!call()) return state.SkipWithError("call failed");
    state.PauseTiming();
    faults += MinorFaults() - faultsBefore;
    const long peak = StatusKib("VmHWM");
    if (before >= 0 && peak >= before) growthMib = std::max(growthMib, (peak - before) / 1024.0);
    state.ResumeTiming();
  }
  state.counters["peak_rss_growth_MiB"] = growthMib;
  state.counters["minor_faults"] = static_cast<double>(faults) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_MrvBase64Encode(benchmark::State& state) {
  const std::string bytes = Content(static_cast<std::size_t>(state.range(0)));
  Measure(state, bytes.size(), [&] {
    char* text = nullptr;
    const bool ok = MrvBase64Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                                    static_cast<int32_t>(bytes.size()), &text) == MRV_OK;
    MrvFreeBuffer(text);
    return ok;
  });
}

void BM_EvpEncodeBlock(benchmark::State& state) {
  const std::string bytes = Content(static_cast<std::size_t>(state.range(0)));
  std::vector<unsigned char> text(4 * ((bytes.size() + 2) / 3) + 1);
  Measure(state, bytes.size(), [&] {
    return EVP_EncodeBlock(text.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                           static_cast<int>(bytes.size())) > 0;
  });
}

void BM_MrvBase64Decode(benchmark::State& state) {
  const std::string text = Base64(Content(static_cast<std::size_t>(state.range(0))));
  Measure(state, static_cast<std::size_t>(state.range(0)), [&] {
    char* bytes = nullptr;
    int32_t length = 0;
    const bool ok = MrvBase64Decode(text.c_str(), &bytes, &length) == MRV_OK;
    MrvFreeBuffer(bytes);
    return ok;
  });
}

void BM_EvpDecodeBlock(benchmark::State& state) {
  const std::string text = Base64(Content(static_cast<std::size_t>(state.range(0))));
  std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
  Measure(state, static_cast<std::size_t>(state.range(0)), [&] {
    return EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                           static_cast<int>(text.size())) > 0;
  });
}

}  // namespace

BENCHMARK(BM_EvpEncodeBlock)->Arg(1 << 10)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MrvBase64Encode)->Arg(1 << 10)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvpDecodeBlock)->Arg(1 << 10)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MrvBase64Decode)->Arg(1 << 10)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond);
