// Folders named by the environment count only when absolute, as the bytes they are; the home
// folder falls back to the password entry's, read whatever the entry's size up to a bound.
#include "platform/common/HomeFolder.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/NssWrapper.h"
#include "tests/support/Process.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Tools.h"

namespace {

using mrvtest::ScopedEnv;

TEST(HomeFolder, OnlyAnAbsoluteValueCounts) {
  constexpr const char* kName = "MRV_TEST_FOLDER";
  const struct {
    const char* value;
    const char* expected;
  } cases[] = {
      {nullptr, ""},
      {"", ""},
      {"relative/folder", ""},
      {"./here", ""},
      {"~/folder", ""},
      {"/srv/folder", "/srv/folder"},
      {"/caf\xE9 [1] #12 100%", "/caf\xE9 [1] #12 100%"},  // Latin-1, URI syntax: kept as bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "unset");
    const ScopedEnv variable(kName, c.value);
    EXPECT_EQ(platform::AbsolutePathFromEnvironment(kName).native(), c.expected);
  }
}

TEST(HomeFolder, HomeWhenAbsoluteElseThePasswordEntrys) {
  const passwd* entry = ::getpwuid(::getuid());
  const std::string fromEntry = entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/'
                                    ? entry->pw_dir
                                    : "";
  for (const char* home : {static_cast<const char*>(nullptr), "", "relative/home"}) {
    SCOPED_TRACE(home != nullptr ? home : "unset");
    const ScopedEnv variable("HOME", home);
    EXPECT_EQ(platform::UserHomeFolder().native(), fromEntry);
  }
  const ScopedEnv variable("HOME", "/home/t\xE9ster");
  EXPECT_EQ(platform::UserHomeFolder().native(), "/home/t\xE9ster");
}

// Without HOME the probe takes the home folder from a password entry of the test's own
// (nss_wrapper): getpwuid_r answers ERANGE until the buffer holds the whole entry, which is
// read up to 1 MiB; a larger entry names no home folder.
TEST(HomeFolder, APasswordEntryIsReadWhateverItsSizeUpToABound) {
  MRV_SKIP_FOR_MISSING_TOOL(mrvtest::MissingNssWrapper());
  constexpr std::size_t kMiB = 1024 * 1024;
  const std::string home = "/home/t\xE9ster [1] #12 100%";
  const struct {
    const char* name;
    std::size_t gecosBytes;
    const char* expected;
  } cases[] = {
      {"a short entry", 10, home.c_str()},
      {"over the first buffer sysconf suggests", 2000, home.c_str()},
      {"over 16 KiB", 20000, home.c_str()},
      {"just under 1 MiB", kMiB - 100, home.c_str()},
      {"1 MiB", kMiB, ""},
      {"4 MiB", 4 * kMiB, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const mrvtest::ScratchDir scratch("mrv-home");
    std::vector<std::string> command = {"env", "-u", "HOME"};
    for (const auto& [name, value] :
         mrvtest::PasswordEntryEnvironment(scratch.Path(), std::string(c.gecosBytes, 'g'), home))
      command.push_back(name + "=" + value);
    command.push_back(HOME_FOLDER_PROBE);
    int status = -1;
    const std::string output = mrvtest::RunProgram(command, &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, c.expected);
  }
}

}  // namespace
