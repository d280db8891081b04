#include "platform/common/HomeFolder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace platform {

std::filesystem::path AbsolutePathFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return {};
  return std::filesystem::path(value);
}

std::filesystem::path UserHomeFolder() {
  std::filesystem::path home = AbsolutePathFromEnvironment("HOME");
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

}  // namespace platform
