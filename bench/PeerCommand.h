#pragma once

// A peer program timed as a whole process: the shell command runs once per iteration, and
// the first failure ends the case with the given text.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>

inline void RunPeerCommand(benchmark::State& state, const std::string& command, const char* failure,
                           std::int64_t bytesPerIteration) {
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError(failure);
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytesPerIteration);
}
