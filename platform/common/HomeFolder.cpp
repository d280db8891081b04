#include "platform/common/HomeFolder.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace platform {
namespace {

// A password entry larger than this (long gecos fields, a directory service's extras) is taken
// as naming no home folder rather than growing the buffer without bound.
constexpr std::size_t kMaxPasswordEntryBytes = 1024 * 1024;

std::size_t FirstPasswordBufferSize() {
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  return suggested > 0 ? static_cast<std::size_t>(suggested) : 16384;
}

}  // namespace

std::filesystem::path AbsolutePathFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return {};
  return std::filesystem::path(value);
}

std::filesystem::path UserHomeFolder() {
  std::filesystem::path home = AbsolutePathFromEnvironment("HOME");
  if (!home.empty()) return home;
  // The size sysconf gives is only a hint: ERANGE asks for a larger buffer.
  std::vector<char> buffer(FirstPasswordBufferSize());
  for (;;) {
    struct passwd pw {};
    struct passwd* result = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &result);
    if (rc == ERANGE && buffer.size() < kMaxPasswordEntryBytes) {
      buffer.resize(std::min(buffer.size() * 2, kMaxPasswordEntryBytes));
      continue;
    }
    if (rc == 0 && result != nullptr && pw.pw_dir != nullptr && pw.pw_dir[0] == '/') {
      return std::filesystem::path(pw.pw_dir);
    }
    return {};
  }
}

}  // namespace platform
