// tests/valgrind.supp, which every valgrind run of the tests reads, lets glibc's block-wise
// wmemcmp read past a wide string only where libstdc++ compares wide strings: a wmemcmp
// called past the end of a buffer from anywhere else is still reported.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "tests/support/Fixtures.h"
#include "tests/support/Sanitizer.h"
#include "tests/support/Tools.h"
#include "tests/support/Valgrind.h"

namespace {

constexpr const char* kChild = "MRV_VALGRIND_SUPPRESSIONS_CHILD";

// Whether glibc runs its AVX2 wmemcmp here: only x86-64 glibc has one, on processors with AVX2.
bool HasAvx2Wmemcmp() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

// Run under valgrind by the test below: a wmemcmp over one element more than a buffer holds.
// (The comparisons that need the suppression are those of every program that starts the
// library, e.g. api.unload_host_valgrind.)
TEST(ValgrindSuppressionsChild, WmemcmpPastABuffer) {
  if (std::getenv(kChild) == nullptr) GTEST_SKIP() << "run under valgrind by ValgrindSuppressions";
  // Eight elements from a buffer of seven. The AVX2 code reads them as one 32-byte block and
  // finds the difference in the first; valgrind reports the block's last element only as a
  // jump on undefined bytes, the kind the AVX2 code also makes on sound input.
  const std::vector<wchar_t> shortText{L'X', L'u', L'b', L't', L'y', L'p', L'e'};
  const std::wstring longer = L"Subtypes";
  volatile int order = std::wmemcmp(shortText.data(), longer.c_str(), shortText.size() + 1);
  (void)order;
}

TEST(ValgrindSuppressions, ReportAWmemcmpPastABuffer) {
  if (std::getenv(kChild) != nullptr) GTEST_SKIP() << "already in a child";
  if (mrvtest::kAddressSanitizer) GTEST_SKIP() << mrvtest::kNoValgrindUnderAsan;
  MRV_REQUIRE_TOOL("valgrind");
  if (!HasAvx2Wmemcmp()) GTEST_SKIP() << "glibc's AVX2 wmemcmp is not used on this processor";
  int status = -1;
  const std::string out = mrvtest::RunCommand(
      std::string(kChild) + "=1 " + mrvtest::ValgrindCommand() + " /proc/" + std::to_string(::getpid()) +
          "/exe --gtest_filter=ValgrindSuppressionsChild.WmemcmpPastABuffer 2>&1",
      &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  // The direct call is reported, from the test body.
  const auto report = out.find(": __wmemcmp_avx2_movbe (");
  ASSERT_NE(report, std::string::npos) << out;
  EXPECT_NE(out.find("ValgrindSuppressionsChild_WmemcmpPastABuffer_Test::TestBody", report),
            std::string::npos)
      << out;
}

}  // namespace
