/*
 * Finds the root folder of the certificate stores for a scope. A root set in the process wins;
 * otherwise the environment is consulted anew on each call and no result is cached. One mutex
 * guards both set roots, since lookups and changes may come from different threads.
 */
#include "platform/common/DataFolders.h"

#include <mutex>

#include "platform/common/HomeFolder.h"

namespace platform {
namespace {

std::mutex g_mutex;
std::filesystem::path g_userRoot;
std::filesystem::path g_machineRoot;

}  // namespace

std::filesystem::path StoresRoot(Scope scope) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    const std::filesystem::path& set = scope == Scope::CurrentUser ? g_userRoot : g_machineRoot;
    if (!set.empty()) return set;
  }
  if (scope == Scope::LocalMachine) {
    std::filesystem::path env = AbsolutePathFromEnvironment("MORVANEEXT_MACHINE_STORE_ROOT");
    return env.empty() ? std::filesystem::path("/var/lib/morvaneext/stores") : env;
  }
  std::filesystem::path env = AbsolutePathFromEnvironment("MORVANEEXT_STORE_ROOT");
  if (!env.empty()) return env;
  std::filesystem::path data = AbsolutePathFromEnvironment("XDG_DATA_HOME");
  if (data.empty()) {
    std::filesystem::path home = UserHomeFolder();
    // Joining onto an empty home would give a relative path, so an empty result reports that no
    // root is known.
    if (home.empty()) return {};
    data = home / ".local" / "share";
  }
  return data / "morvaneext" / "stores";
}

void SetStoresRoot(Scope scope, const std::filesystem::path& root) {
  std::lock_guard<std::mutex> lock(g_mutex);
  (scope == Scope::CurrentUser ? g_userRoot : g_machineRoot) = root;
}

}  // namespace platform
