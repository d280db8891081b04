#pragma once

// Whole processes timed once per iteration (process start included), ours and its peer's in
// turn in every iteration, so that both meet the same machine: on a shared machine a peer timed
// in a block of its own, a minute apart, is no measure. Beside the times, what the kernel
// counted for each process and the processes it waited for: the peak resident size and the
// minor page faults (GNU time's %M and %R).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

extern char** environ;

namespace bench {

// One run of a process.
struct ProcessRun {
  double seconds = 0;
  long peakKib = 0;
  long minorFaults = 0;
};

// Runs "/bin/sh -c command" under GNU time, which reports the shell's own counts with its
// children's (the counts of a process this benchmark spawns directly would start from the
// benchmark's own peak); false when it cannot start or does not exit 0.
inline bool RunMeasured(const std::string& command, ProcessRun& run) {
  static const mrvtest::TempFolder scratch("mrv-process-usage-");
  if (scratch.Path().empty()) return false;
  const std::string report = scratch.Path() + "/usage";
  const char* argv[] = {"/usr/bin/time", "-f", "%M %R",         "-o",   report.c_str(),
                        "/bin/sh",       "-c", command.c_str(), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int status = 0;
  const bool ran = posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) == 0 &&
                   waitpid(pid, &status, 0) == pid;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::ifstream(report) >> run.peakKib >> run.minorFaults;
  return ran && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// Runs ours and its peer in turn in every iteration, which of the two goes first alternating;
// runOurs(run) and runPeer(run) fill run and answer false on a failure, which ends the case with
// the text failure. The iteration time is ours. Counters: ours_median_ms, peer_median_ms and
// median_ratio (ours over the peer's, over the same iterations); ratio_low and ratio_high, the
// least and the greatest ratio within one iteration (far apart: the machine was noisy);
// peak_rss_MiB and peer_peak_rss_MiB (the largest), minor_faults and peer_minor_faults (per
// run). Bytes per second, when bytesPerIteration is not 0, are ours.
template <typename RunOurs, typename RunPeer>
void RunInTurn(benchmark::State& state, RunOurs runOurs, RunPeer runPeer, const std::string& failure,
               std::int64_t bytesPerIteration) {
  std::vector<double> oursSeconds, peerSeconds, ratios;
  ProcessRun oursMost, peerMost;  // the largest peak, the sum of the faults
  bool peerFirst = false;
  for (auto _ : state) {
    ProcessRun ours, peer;
    const bool ran = peerFirst ? runPeer(peer) && runOurs(ours) : runOurs(ours) && runPeer(peer);
    peerFirst = !peerFirst;
    if (!ran) return state.SkipWithError(failure.c_str());
    state.SetIterationTime(ours.seconds);
    oursSeconds.push_back(ours.seconds);
    peerSeconds.push_back(peer.seconds);
    if (peer.seconds > 0) ratios.push_back(ours.seconds / peer.seconds);
    const auto add = [](const ProcessRun& run, ProcessRun& most) {
      most.peakKib = std::max(most.peakKib, run.peakKib);
      most.minorFaults += run.minorFaults;
    };
    add(ours, oursMost);
    add(peer, peerMost);
  }
  const double runs = static_cast<double>(state.iterations());
  const double oursMedian = Median(oursSeconds), peerMedian = Median(peerSeconds);
  state.counters["ours_median_ms"] = oursMedian * 1e3;
  state.counters["peer_median_ms"] = peerMedian * 1e3;
  if (peerMedian > 0) state.counters["median_ratio"] = oursMedian / peerMedian;
  if (!ratios.empty()) {
    state.counters["ratio_low"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_high"] = *std::max_element(ratios.begin(), ratios.end());
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(oursMost.peakKib) / 1024.0;
  state.counters["peer_peak_rss_MiB"] = static_cast<double>(peerMost.peakKib) / 1024.0;
  state.counters["minor_faults"] = static_cast<double>(oursMost.minorFaults) / runs;
  state.counters["peer_minor_faults"] = static_cast<double>(peerMost.minorFaults) / runs;
  if (bytesPerIteration > 0)
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytesPerIteration);
}

// Our command and its peer's, in turn as above.
inline void RunProcessPair(benchmark::State& state, const std::string& ours, const std::string& peer,
                           std::int64_t bytesPerIteration) {
  RunInTurn(
      state, [&](ProcessRun& run) { return RunMeasured(ours, run); },
      [&](ProcessRun& run) { return RunMeasured(peer, run); }, "failed: " + ours + " or " + peer,
      bytesPerIteration);
}

// Fixed iteration counts, so that the medians of a case always come from the same number of
// pairs: more where a run takes milliseconds, at least 5 where it takes seconds.
constexpr int kPairIterations = 21;
constexpr int kLargePairIterations = 7;

}  // namespace bench

// A whole-process pair case at 1 KB, 1 MB and 100 MB of input.
#define MRV_PROCESS_PAIR_CASE(name)             \
  BENCHMARK(name)                               \
      ->Arg(1 << 10)                            \
      ->Arg(1 << 20)                            \
      ->Iterations(bench::kPairIterations)      \
      ->UseManualTime()                         \
      ->Unit(benchmark::kMillisecond);          \
  BENCHMARK(name)                               \
      ->Arg(100 << 20)                          \
      ->Iterations(bench::kLargePairIterations) \
      ->UseManualTime()                         \
      ->Unit(benchmark::kMillisecond)
