#pragma once

// A whole process timed once per iteration (process start included), with what the kernel
// counted for it and the processes it waited for: the peak resident size and the minor page
// faults (GNU time's %M and %R). A case run beside a peer reports its ratio to the peer's time of the same
// run: the peer's case registers first and records its time under a key both cases share.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "bench/TempFolder.h"

extern char** environ;

namespace bench {

// Mean seconds per iteration of the peers, by key.
inline std::map<std::string, double>& PeerSeconds() {
  static std::map<std::string, double> seconds;
  return seconds;
}

// What the kernel counted for a command and the processes it waited for.
struct ProcessUsage {
  long peakKib = 0;
  long minorFaults = 0;
};

// Runs "/bin/sh -c command" under GNU time, which reports the shell's own counts with its
// children's (the counts of a process this benchmark spawns directly would start from the
// benchmark's own peak); false when it cannot start or does not exit 0.
inline bool RunMeasured(const std::string& command, double& seconds, ProcessUsage& usage) {
  static const TempFolder scratch("mrv-process-usage-");
  if (scratch.Path().empty()) return false;
  const std::string report = scratch.Path() + "/usage";
  const char* argv[] = {"/usr/bin/time", "-f", "%M %R",         "-o",   report.c_str(),
                        "/bin/sh",       "-c", command.c_str(), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int status = 0;
  const bool ran = posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) == 0 &&
                   waitpid(pid, &status, 0) == pid;
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::ifstream(report) >> usage.peakKib >> usage.minorFaults;
  return ran && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// peer: true for the peer of key, false for our case measured against it.
inline void RunProcessCase(benchmark::State& state, const std::string& command, const std::string& key,
                           bool peer, std::int64_t bytesPerIteration) {
  double total = 0;
  long peakKib = 0, faults = 0;
  for (auto _ : state) {
    double seconds = 0;
    ProcessUsage usage;
    if (!RunMeasured(command, seconds, usage)) {
      state.SkipWithError(("failed: " + command).c_str());
      return;
    }
    state.SetIterationTime(seconds);
    total += seconds;
    peakKib = std::max(peakKib, usage.peakKib);
    faults += usage.minorFaults;
  }
  const double mean = total / static_cast<double>(state.iterations());
  if (peer) {
    PeerSeconds()[key] = mean;
  } else if (const auto found = PeerSeconds().find(key); found != PeerSeconds().end() && found->second > 0) {
    state.counters["ratio_to_peer"] = mean / found->second;
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peakKib) / 1024.0;
  state.counters["minor_faults"] = static_cast<double>(faults) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytesPerIteration);
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// Our command and its peer's, run in turn in every iteration (which of the two goes first
// alternates), so that both meet the same machine: on a shared machine a peer timed a minute
// earlier is no measure. The iteration time is ours; ratio_to_peer is the ratio of the means
// over the same iterations, median_ratio that of the medians (steadier against a stray slow
// run), peer_ms the peer's mean. Peak RSS and faults are ours.
inline void RunProcessPair(benchmark::State& state, const std::string& ours, const std::string& peer,
                           std::int64_t bytesPerIteration) {
  std::vector<double> oursSeconds, peerSeconds;
  long peakKib = 0, faults = 0;
  bool peerFirst = false;
  for (auto _ : state) {
    double mine = 0, theirs = 0;
    ProcessUsage usage, peerUsage;
    const bool ran = peerFirst ? RunMeasured(peer, theirs, peerUsage) && RunMeasured(ours, mine, usage)
                               : RunMeasured(ours, mine, usage) && RunMeasured(peer, theirs, peerUsage);
    peerFirst = !peerFirst;
    if (!ran) {
      state.SkipWithError(("failed: " + ours + " or " + peer).c_str());
      return;
    }
    state.SetIterationTime(mine);
    oursSeconds.push_back(mine);
    peerSeconds.push_back(theirs);
    peakKib = std::max(peakKib, usage.peakKib);
    faults += usage.minorFaults;
  }
  const double oursTotal = std::accumulate(oursSeconds.begin(), oursSeconds.end(), 0.0);
  const double peerTotal = std::accumulate(peerSeconds.begin(), peerSeconds.end(), 0.0);
  if (peerTotal > 0) state.counters["ratio_to_peer"] = oursTotal / peerTotal;
  if (const double peerMedian = Median(peerSeconds); peerMedian > 0)
    state.counters["median_ratio"] = Median(oursSeconds) / peerMedian;
  state.counters["peer_ms"] = peerTotal * 1e3 / static_cast<double>(state.iterations());
  state.counters["peak_rss_MiB"] = static_cast<double>(peakKib) / 1024.0;
  state.counters["minor_faults"] = static_cast<double>(faults) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytesPerIteration);
}

}  // namespace bench
