#include "extapi/LibraryPaths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "extapi/FileHelpers.h"
#include "platform/common/Files.h"

namespace MrvxApi {
namespace {

bool IsAbsolute(const char* value) { return value != nullptr && value[0] == '/'; }

bool IsUsersFolder(const char* path) {
  struct stat st {};
  return ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

// A path of the environment is taken as the bytes it is: converting it could only lose it.
std::string UserProfileFolder() {
  const char* home = std::getenv("HOME");
  if (IsAbsolute(home)) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* result = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
      IsAbsolute(result->pw_dir))
    return result->pw_dir;
  return {};
}

std::string Join(const std::string& folder, const char* name) {
  return (std::filesystem::path(folder) / name).lexically_normal().native();
}

}  // namespace

LibraryPaths& LibraryPaths::Instance() {
  static auto* paths = new LibraryPaths;
  return *paths;
}

std::optional<UserFolders> UserFoldersFromEnvironment() {
  UserFolders folders;
  folders.profile = UserProfileFolder();
  if (folders.profile.empty()) return std::nullopt;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (IsAbsolute(runtime) && IsUsersFolder(runtime))
    folders.temp = Join(runtime, "morvaneext");
  else
    folders.temp =
        Join(Join(IsAbsolute(cache) ? cache : Join(folders.profile, ".cache"), "morvaneext"), "tmp");
  return folders;
}

std::wstring LogFileFor(const std::wstring& fullHome, const std::wstring& log) {
  const std::wstring full = log.empty() ? fullHome : GetFullPath(log);
  return GetDirectoryPart(full) + L"/morvaneext.log";
}

bool IsPrivateFolder(const std::string& folder) {
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 077) == 0;
}

void LibraryPaths::Set(const std::wstring& home, const std::wstring& log, const UserFolders& user) {
  LibraryPathValues values;
  values.homeFolder = GetFullPath(home);
  values.logFile = LogFileFor(values.homeFolder, log);
  values.tempFolder = user.temp;
  values.profileFolder = user.profile;
  platform::CreatePrivateFolders(values.tempFolder);
  std::error_code ignored;
  std::filesystem::create_directories(values.profileFolder, ignored);
  std::lock_guard lock(mutex_);
  values_ = std::move(values);
}

LibraryPathValues LibraryPaths::Get() const {
  std::lock_guard lock(mutex_);
  return values_;
}

}  // namespace MrvxApi
