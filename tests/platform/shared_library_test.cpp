// Libraries loaded when first needed: the loader, and PC/SC when pcsc-lite is loaded
// late or cannot be loaded at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/common/SharedLibrary.h"
#include "platform/pcsc/Pcsc.h"
#include "platform/pcsc/PcscLibrary.h"
#include "tests/support/LoadedLibraries.h"

namespace {

using platform::SharedLibrary;
using platform::pcsc::kPcscSoname;

// The failure texts expected below spell this name out, so a change here has to be made there too.
constexpr char kMissingSoname[] = "libpcsclite-missing.so.0";

bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

TEST(SharedLibrary, FindsTheFunctionsOfALoadedLibrary) {
  SharedLibrary library(kPcscSoname);
  ASSERT_TRUE(library.IsLoaded()) << library.Error();
  // Takes its type from the PC/SC function table, so the lookup is tried with the pointer type
  // declared there.
  decltype(platform::pcsc::PcscFunctions::establishContext) establish = nullptr;
  EXPECT_TRUE(library.Find("SCardEstablishContext", establish));
  EXPECT_NE(establish, nullptr);
  EXPECT_EQ(library.Error(), "");
}

TEST(SharedLibrary, ALibraryOrFunctionThatIsMissingLeavesTheReason) {
  struct Case {
    const char* soname;
    const char* function;
    const char* start;
    const char* reason;
  } cases[] = {
      {kMissingSoname, nullptr,
       "libpcsclite-missing.so.0 cannot be loaded: ", "cannot open shared object file"},
      {"libz.so.1", "SCardEstablishContext",
       "libz.so.1 cannot be loaded: ", "undefined symbol: SCardEstablishContext"},
      {"", nullptr, "(no name) cannot be loaded: no library name", ""},
      {nullptr, nullptr, "(no name) cannot be loaded: no library name", ""},
  };
  // A row without a function must fail on construction; the libz row must load first and fail only
  // at the lookup. Both have to end in the same state: not loaded, slot still null, reason kept in
  // Error().
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    SharedLibrary library(c.soname);
    void (*slot)() = nullptr;
    if (c.function != nullptr) {
      ASSERT_TRUE(library.IsLoaded());
      // zlib does export zlibVersion, so its refusal after this miss comes from the earlier
      // failure and not from the name.
      EXPECT_FALSE(library.Find(c.function, slot));
      // A library with a missing function is given up whole.
      EXPECT_FALSE(library.Find("zlibVersion", slot));
    }
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_EQ(slot, nullptr);
    EXPECT_TRUE(StartsWith(library.Error(), c.start)) << library.Error();
    EXPECT_NE(library.Error().find(c.reason), std::string::npos) << library.Error();
  }
  const platform::pcsc::PcscLibrary pcsc(kMissingSoname);
  EXPECT_FALSE(pcsc.IsLoaded());
  EXPECT_EQ(pcsc.Functions().establishContext, nullptr);
  EXPECT_TRUE(StartsWith(pcsc.Error(), "libpcsclite-missing.so.0 cannot be loaded: ")) << pcsc.Error();
}

// Run in a fresh process: pcsc-lite is loaded by the first PC/SC context, not before.
int PcscLoadedAtTheFirstContext() {
  if (mrvtest::IsLoadedInProcess(kPcscSoname)) return 1;
  { const platform::pcsc::Context context; }
  // The context is already gone here, so the library has to outlive it. From then on the name must
  // be fixed: the result is 3 if the setter still accepts another.
  if (!mrvtest::IsLoadedInProcess(kPcscSoname)) return 2;
  return platform::pcsc::SetProcessPcscSoname(kMissingSoname) ? 3 : 0;
}

// Run in a fresh process whose pcsc-lite cannot be loaded: PC/SC answers as without its
// service.
int PcscWithoutTheLibrary() {
  // Has to run before the first context, while the name can still be set.
  if (!platform::pcsc::SetProcessPcscSoname(kMissingSoname)) return 1;
  const platform::pcsc::Context context;
  if (context.IsValid() || context.Get() != 0 || context.Result() != SCARD_E_NO_SERVICE) return 2;
  // The entry shows whether a failed listing leaves the caller's vector alone.
  std::vector<std::string> names{"kept"};
  if (platform::pcsc::ListReaders(1, names) != SCARD_E_NO_SERVICE || names.size() != 1) return 3;
  std::vector<platform::pcsc::ReaderState> states(1);
  states[0].name = "reader";
  if (platform::pcsc::GetStatusChange(1, states, 0) != SCARD_E_NO_SERVICE || states[0].eventState != 0)
    return 4;
  return mrvtest::IsLoadedInProcess(kPcscSoname) ? 5 : 0;
}

// googletest runs suites whose names end in DeathTest ahead of the others. The returned step
// number becomes the exit code, so a failed run tells which check stopped it: 2 means the context
// did not load the library.
TEST(SharedLibraryDeathTest, PcscLiteIsLoadedByTheFirstContext) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, pcsc-lite not loaded yet
  EXPECT_EXIT(std::exit(PcscLoadedAtTheFirstContext()), ::testing::ExitedWithCode(0), "");
}

TEST(SharedLibraryDeathTest, WithoutPcscLiteThereIsNoService) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(PcscWithoutTheLibrary()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
