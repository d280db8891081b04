#include "extapi/LibraryPaths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "extapi/FileHelpers.h"
#include "extapi/TextHelpers.h"
#include "platform/common/Files.h"

namespace MrvxApi {
namespace {

bool IsAbsolute(const char* value) { return value != nullptr && value[0] == '/'; }

bool IsUsersFolder(const char* path) {
  struct stat st {};
  return ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

}  // namespace

LibraryPaths& LibraryPaths::Instance() {
  static auto* paths = new LibraryPaths;
  return *paths;
}

std::wstring UserProfileFolder() {
  const char* home = std::getenv("HOME");
  if (IsAbsolute(home)) return NarrowToWide(home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* result = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
      IsAbsolute(result->pw_dir))
    return NarrowToWide(result->pw_dir);
  return {};
}

std::wstring DefaultTempFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (IsAbsolute(runtime) && IsUsersFolder(runtime)) return AppendPath(NarrowToWide(runtime), L"morvaneext");
  const char* cache = std::getenv("XDG_CACHE_HOME");
  std::wstring base = IsAbsolute(cache) ? NarrowToWide(cache) : AppendPath(UserProfileFolder(), L".cache");
  return AppendPath(AppendPath(base, L"morvaneext"), L"tmp");
}

std::wstring LogFileFor(const std::wstring& fullHome, const std::wstring& log) {
  const std::wstring full = log.empty() ? fullHome : GetFullPath(log);
  return GetDirectoryPart(full) + L"/morvaneext.log";
}

bool IsPrivateFolder(const std::wstring& folder) {
  struct stat st {};
  return ::lstat(NativePath(folder).c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 077) == 0;
}

void LibraryPaths::Set(const std::wstring& home, const std::wstring& log) {
  LibraryPathValues values;
  values.homeFolder = GetFullPath(home);
  values.tempFolder = GetFullPath(DefaultTempFolder());
  values.profileFolder = UserProfileFolder();
  values.logFile = LogFileFor(values.homeFolder, log);
  platform::CreatePrivateFolders(NativePath(values.tempFolder));
  if (!values.profileFolder.empty()) CreateDirectoryTree(values.profileFolder);
  std::lock_guard lock(mutex_);
  values_ = std::move(values);
}

LibraryPathValues LibraryPaths::Get() const {
  std::lock_guard lock(mutex_);
  return values_;
}

}  // namespace MrvxApi
