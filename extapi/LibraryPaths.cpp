/*
 * Works out the folders and the log file of the library and keeps them for the whole process. The
 * free functions read the environment and inspect folders, and Set combines their results and
 * stores them. Get returns a copy taken under the lock, so a reader never sees half-replaced
 * values.
 */
#include "extapi/LibraryPaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "extapi/FileHelpers.h"
#include "extapi/TextHelpers.h"
#include "platform/common/Files.h"
#include "platform/common/HomeFolder.h"

namespace MrvxApi {
namespace {

// Uses lstat, so a link is refused even if it leads to a folder of the user.
bool IsUsersFolder(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

std::string Join(const std::filesystem::path& folder, const char* name) {
  return (folder / name).lexically_normal().native();
}

}  // namespace

LibraryPaths& LibraryPaths::Instance() {
  // Never deleted, so it stays usable while other static objects are destroyed at exit.
  static auto* paths = new LibraryPaths;
  return *paths;
}

std::optional<UserFolders> UserFoldersFromEnvironment() {
  UserFolders folders;
  // Taken as the bytes they are: converting them could only lose them.
  folders.profile = platform::UserHomeFolder().native();
  if (folders.profile.empty()) return std::nullopt;
  const std::filesystem::path runtime = platform::AbsolutePathFromEnvironment("XDG_RUNTIME_DIR");
  std::filesystem::path cache = platform::AbsolutePathFromEnvironment("XDG_CACHE_HOME");
  if (!runtime.empty() && IsUsersFolder(runtime)) {
    folders.temp = Join(runtime, "morvaneext");
  } else {
    if (cache.empty()) cache = std::filesystem::path(folders.profile) / ".cache";
    folders.temp = Join(cache / "morvaneext", "tmp");
  }
  return folders;
}

std::wstring ProfileFolderProblem(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode)) return L"is a file, not a folder";
    if (!S_ISDIR(st.st_mode)) return L"is not a folder";
    // Checks with the effective user and group, where plain access() would use the real ones.
    if (::faccessat(AT_FDCWD, folder.c_str(), X_OK, AT_EACCESS) != 0)
      return L"cannot be entered: " + ShowPath(std::strerror(errno));
    return {};
  }
  // Saved at once, because the lstat below may overwrite errno.
  const int error = errno;
  if (error == ENOENT) {
    // Missing, or a link whose target is: only a missing folder is made.
    if (::lstat(folder.c_str(), &st) != 0) return {};
    return L"is a link to nothing";
  }
  return L"cannot be reached: " + ShowPath(std::strerror(error));
}

// With "/var/log/x.txt" as log path the file lies in "/var/log"; only the folder part counts.
std::wstring LogFileFor(const std::wstring& fullHome, const std::wstring& log) {
  const std::wstring full = log.empty() ? fullHome : GetFullPath(log);
  return GetDirectoryPart(full) + L"/morvaneext.log";
}

bool IsPrivateFolder(const std::string& folder) {
  struct stat st {};
  // The mask covers group and other bits: 0700 passes, while 0750 leaves 050 and fails.
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 077) == 0;
}

// Everything is computed before the lock is taken, so an exception from a path leaves the earlier
// values in place.
void LibraryPaths::Set(const std::wstring& home, const std::wstring& log, const UserFolders& user) {
  LibraryPathValues values;
  values.homeFolder = GetFullPath(home);
  values.logFile = LogFileFor(values.homeFolder, log);
  values.tempFolder = user.temp;
  values.profileFolder = user.profile;
  platform::CreatePrivateFolders(values.tempFolder);
  // A failure to create the profile folder is not reported here.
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
