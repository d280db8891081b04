// Trampolines over a probe library that this executable does not link: the library is loaded
// at the first call of any of its functions, the arguments of that first call reach the
// function intact, and a library that cannot be loaded is a clear failure. gtest's discovery
// runs every test in a process of its own, so each one's first call is the one that loads.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/lazyload/LazyLibraries.h"
#include "tests/platform/lazy_probe/probe.h"

namespace {

bool ProbeIsLoaded() {
  void* handle = dlopen(MRV_LAZY_PROBE, RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

TEST(LazyLibraries, TheLibraryIsLoadedAtTheFirstCallNotBefore) {
  EXPECT_FALSE(ProbeIsLoaded());
  EXPECT_EQ(5, mrv_probe_add(2, 3));
  EXPECT_TRUE(ProbeIsLoaded());
  EXPECT_STREQ("probe", mrv_probe_name());
  EXPECT_EQ(-1, mrv_probe_add(2, -3));
}

// Integer and vector registers and stack arguments, on the call that loads.
TEST(LazyLibraries, TheFirstCallKeepsEveryArgument) {
  EXPECT_DOUBLE_EQ(1 + 0.5 + 3 + 0.25 + 5 + 6 + 7 + 0.125 + 9 + 10,
                   mrv_probe_mix(1, 0.5, 3, 0.25, 5, 6, 7, 0.125, 9, 10));
}

// %al tells a variadic function how many vector registers carry arguments.
TEST(LazyLibraries, TheFirstCallOfAVariadicFunctionKeepsItsVectorArguments) {
  EXPECT_DOUBLE_EQ(1.5 + 2.25 + 4.0 + 8.5 + 0.5 + 0.25 + 3 + 7 + 11,
                   mrv_probe_sum(9, 1.5, 2.25, 4.0, 8.5, 0.5, 0.25, 3.0, 7.0, 11.0));
}

// A large result comes back through a pointer the caller passes first.
TEST(LazyLibraries, TheFirstCallReturnsAStructureInMemory) {
  const mrv_probe_triple triple = mrv_probe_triple_of(7);
  EXPECT_EQ(7, triple.first);
  EXPECT_EQ(14, triple.second);
  EXPECT_EQ(21, triple.third);
}

TEST(LazyLibraries, ThreadsCallingFirstAtOnceAllReachTheFunction) {
  constexpr int kThreads = 16;
  std::atomic<int> waiting{kThreads};
  std::atomic<int> right{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) {
      }
      if (mrv_probe_add(i, 1000) == i + 1000 && mrv_probe_sum(2, 0.5, double(i)) == 0.5 + i)
        right.fetch_add(1);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(kThreads, right.load());
}

TEST(LazyLibraries, RequireLoadsOrSaysWhichLibraryIsMissing) {
  std::string error;
  const char* const present[] = {MRV_LAZY_PROBE};
  EXPECT_TRUE(platform::lazyload::Require(present, error));
  EXPECT_TRUE(ProbeIsLoaded());
  EXPECT_TRUE(platform::lazyload::Require(present, error));

  const char* const absent[] = {MRV_LAZY_PROBE, "libmrv_absent_probe.so.9"};
  EXPECT_FALSE(platform::lazyload::Require(absent, error));
  EXPECT_EQ(0u, error.find("libmrv_absent_probe.so.9 cannot be loaded: ")) << error;
}

using LazyLibrariesDeathTest = ::testing::Test;

TEST_F(LazyLibrariesDeathTest, ACallIntoALibraryThatCannotBeLoadedEndsTheProcessSayingWhy) {
  EXPECT_DEATH(mrv_absent_function(), "MorvaneExt: libmrv_absent_probe.so.9 cannot be loaded: ");
}

TEST_F(LazyLibrariesDeathTest, ACallOfAFunctionTheLibraryLacksEndsTheProcessSayingWhy) {
  EXPECT_DEATH(mrv_probe_missing(),
               "MorvaneExt: mrv_probe_missing is in none of the libraries loaded for it");
}

}  // namespace
