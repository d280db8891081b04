#include <gtest/gtest.h>

#include "platform/common/DataFolders.h"
#include "tests/support/ScopedEnv.h"

using mrvtest::ScopedEnv;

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
