#pragma once

#include <gtest/gtest.h>

#include <string>

namespace mrvtest {

// True on CI (CI=true), where scripts/setup.sh has installed every tool a test uses.
bool OnCi();

// Empty when the command is found on PATH, otherwise why a test cannot use it.
std::string MissingCommand(const std::string& command);

}  // namespace mrvtest

// Skips the test when `why` (a missing tool) is not empty; on CI the test fails instead,
// since the set-up installs every tool a test uses.
#define MRV_SKIP_FOR_MISSING_TOOL(why)                                                                 \
  do {                                                                                                 \
    const std::string mrvMissing = (why);                                                              \
    if (!mrvMissing.empty()) {                                                                         \
      if (::mrvtest::OnCi()) GTEST_FAIL() << mrvMissing << " (CI=true: scripts/setup.sh installs it)"; \
      GTEST_SKIP() << mrvMissing;                                                                      \
    }                                                                                                  \
  } while (0)

// A test that needs a command on PATH: skips without it, fails on CI.
#define MRV_REQUIRE_TOOL(name) MRV_SKIP_FOR_MISSING_TOOL(::mrvtest::MissingCommand(name))
