#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "platform/common/DataFolders.h"

namespace {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace

TEST(DataFolders, UserRootFollowsSettingThenEnvironment) {
  using platform::Scope;
  ScopedEnv home("HOME", "/home/tester");
  ScopedEnv override_("MORVANEEXT_STORE_ROOT", nullptr);
  {
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(platform::StoresRoot(Scope::CurrentUser), "/home/tester/.local/share/morvaneext/stores");
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", "relative/data");  // relative values are ignored
    EXPECT_EQ(platform::StoresRoot(Scope::CurrentUser), "/home/tester/.local/share/morvaneext/stores");
  }
  ScopedEnv xdg("XDG_DATA_HOME", "/data/x");
  EXPECT_EQ(platform::StoresRoot(Scope::CurrentUser), "/data/x/morvaneext/stores");
  {
    ScopedEnv root("MORVANEEXT_STORE_ROOT", "/srv/stores");
    EXPECT_EQ(platform::StoresRoot(Scope::CurrentUser), "/srv/stores");
    platform::SetStoresRoot(Scope::CurrentUser, "/set/by/host");
    EXPECT_EQ(platform::StoresRoot(Scope::CurrentUser), "/set/by/host");
    platform::SetStoresRoot(Scope::CurrentUser, {});
    EXPECT_EQ(platform::StoresRoot(Scope::CurrentUser), "/srv/stores");
  }
}

TEST(DataFolders, MachineRootHasItsOwnDefault) {
  ScopedEnv machine("MORVANEEXT_MACHINE_STORE_ROOT", nullptr);
  EXPECT_EQ(platform::StoresRoot(platform::Scope::LocalMachine), "/var/lib/morvaneext/stores");
  ScopedEnv set("MORVANEEXT_MACHINE_STORE_ROOT", "/opt/m");
  EXPECT_EQ(platform::StoresRoot(platform::Scope::LocalMachine), "/opt/m");
}
