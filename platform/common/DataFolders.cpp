#include "platform/common/DataFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace platform {
namespace {

std::mutex g_mutex;
std::filesystem::path g_userRoot;
std::filesystem::path g_machineRoot;

std::filesystem::path AbsoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return {};
  return std::filesystem::path(value);
}

std::filesystem::path HomeFolder() {
  std::filesystem::path home = AbsoluteEnv("HOME");
  if (!home.empty()) return home;
  struct passwd pw {};
  struct passwd* result = nullptr;
  std::string buffer(16384, '\0');
  if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
      pw.pw_dir != nullptr && pw.pw_dir[0] == '/') {
    return std::filesystem::path(pw.pw_dir);
  }
  return {};
}

}  // namespace

std::filesystem::path StoresRoot(Scope scope) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    const std::filesystem::path& set = scope == Scope::CurrentUser ? g_userRoot : g_machineRoot;
    if (!set.empty()) return set;
  }
  if (scope == Scope::LocalMachine) {
    std::filesystem::path env = AbsoluteEnv("MORVANEEXT_MACHINE_STORE_ROOT");
    return env.empty() ? std::filesystem::path("/var/lib/morvaneext/stores") : env;
  }
  std::filesystem::path env = AbsoluteEnv("MORVANEEXT_STORE_ROOT");
  if (!env.empty()) return env;
  std::filesystem::path data = AbsoluteEnv("XDG_DATA_HOME");
  if (data.empty()) {
    std::filesystem::path home = HomeFolder();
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
