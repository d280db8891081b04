// Folders named by the environment count only when absolute, as the bytes they are; the home
// folder falls back to the password entry's.
#include "platform/common/HomeFolder.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>

#include "tests/support/ScopedEnv.h"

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

}  // namespace
