#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace MrvxApi {

// The user's folders, as the file system names them: bytes, whatever their encoding, and
// always absolute.
struct UserFolders {
  std::string profile;  // the properties file's folder
  std::string temp;     // private folder of previews
};

// The extended family's folders and log file, set by MrvxInitializeLibrary.
struct LibraryPathValues {
  std::wstring homeFolder;  // full path of the host's home path (a final "/" kept)
  std::string tempFolder;
  std::string profileFolder;
  std::wstring logFile;
};

class LibraryPaths {
 public:
  static LibraryPaths& Instance();

  // Computes the host's paths (full-path failures: MrvxException 108) and creates the
  // temporary (0700) and profile folders. Does not set up the log.
  void Set(const std::wstring& home, const std::wstring& log, const UserFolders& user);
  LibraryPathValues Get() const;

 private:
  LibraryPaths() = default;
  mutable std::mutex mutex_;
  LibraryPathValues values_;
};

// The user's folders from the environment. Profile: $HOME when absolute, else the home
// folder of the user's password entry. Temporary: $XDG_RUNTIME_DIR/morvaneext when that
// variable is absolute and names a folder of the user, else
// ${XDG_CACHE_HOME:-profile/.cache}/morvaneext/tmp (a relative XDG_CACHE_HOME is ignored).
// nullopt when there is no absolute profile folder: nothing may then be made relative to the
// working folder.
std::optional<UserFolders> UserFoldersFromEnvironment();
// Why the profile folder cannot hold the properties file, or "" when it can: an entry that is
// no folder stands there (a file, a FIFO, a link to one or to nothing), or the folder cannot be
// reached or entered. A missing folder can: the start makes it. Nothing is made or opened.
std::wstring ProfileFolderProblem(const std::string& folder);
// The folder part of the log path (else of the home folder) + "/morvaneext.log".
std::wstring LogFileFor(const std::wstring& fullHome, const std::wstring& log);
// True when the folder is a directory (not a link) of this user without group or other
// permission bits.
bool IsPrivateFolder(const std::string& folder);

}  // namespace MrvxApi
