#pragma once

// Start-up, clean-up and logging set-up change process-wide state (OpenSSL's extension
// methods, engines, the QORLog logger), so their tests run in a child process of their
// own: the test program started again with a filter and MRV_STARTUP_CHILD set.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/Fixtures.h"

namespace startuptest {

inline bool InChild() { return std::getenv("MRV_STARTUP_CHILD") != nullptr; }

#define MRV_STARTUP_CHILD_ONLY() \
  if (!::startuptest::InChild()) GTEST_SKIP() << "runs in its own process"

// Runs one test of this program in a child process, optionally under a prefix command
// (valgrind); returns its output, and *status its exit status.
inline std::string RunChild(const std::string& test, int* status, const std::string& prefix = "") {
  return mrvtest::RunCommand("MRV_STARTUP_CHILD=1 " + prefix + " /proc/" + std::to_string(::getpid()) +
                                 "/exe --gtest_filter=" + test + " 2>&1",
                             status);
}

}  // namespace startuptest
