#pragma once

#include <cstdlib>

#include "foundation/qorstd/AddressSanitizer.h"

namespace mrvtest {

// True in a build with AddressSanitizer: such a program cannot run under valgrind,
// whose tests then skip themselves.
using qorstd::kAddressSanitizer;

// How many times longer the time bounds of tests that talk to local peers are: a build
// with the sanitizers runs several times slower, and the whole suite runs in parallel.
// MRV_TEST_TIME_SCALE in the environment (a whole number from 1) overrides the choice.
inline constexpr int kSanitizerTimeScale = 5;

inline int TimeScale() {
  if (const char* text = std::getenv("MRV_TEST_TIME_SCALE")) {
    const int scale = std::atoi(text);
    if (scale >= 1) return scale;
  }
  return kAddressSanitizer ? kSanitizerTimeScale : 1;
}

// A bound in seconds (or milliseconds) scaled for the build.
inline int Scaled(int bound) { return bound * TimeScale(); }

inline constexpr const char* kNoValgrindUnderAsan =
    "built with AddressSanitizer: valgrind cannot run a program that carries the ASan runtime";

}  // namespace mrvtest
