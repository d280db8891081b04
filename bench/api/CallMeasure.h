#pragma once

// An in-process call timed once per iteration, with what it costs in memory: the peak resident
// growth (VmHWM after a /proc/self/clear_refs reset, above VmRSS before the call) and the minor
// page faults per call.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstddef>
#include <fstream>

#include "bench/api/SignerMaterial.h"

inline long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Times call (false: the case is skipped) and records the counters peak_rss_growth_MiB and
// minor_faults; bytes per call give the rate.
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
