#pragma once

#include <mutex>
#include <string>

namespace MrvxApi {

// The extended family's folders and log file, set by MrvxInitializeLibrary.
struct LibraryPathValues {
  std::wstring homeFolder;  // full path of the host's home path (a final "/" kept)
  std::wstring tempFolder;  // private folder of previews
  std::wstring profileFolder;
  std::wstring logFile;
};

class LibraryPaths {
 public:
  static LibraryPaths& Instance();

  // Computes the four paths (full-path failures: MrvxException 108) and creates the
  // temporary (0700) and profile folders. Does not set up the log.
  void Set(const std::wstring& home, const std::wstring& log);
  LibraryPathValues Get() const;

 private:
  LibraryPaths() = default;
  mutable std::mutex mutex_;
  LibraryPathValues values_;
};

// $XDG_RUNTIME_DIR/morvaneext when that variable is absolute and names a folder of the
// user, else ${XDG_CACHE_HOME:-$HOME/.cache}/morvaneext/tmp (a relative XDG_CACHE_HOME
// is ignored).
std::wstring DefaultTempFolder();
// $HOME when absolute, else the home folder of the user's password entry.
std::wstring UserProfileFolder();
// The folder part of the log path (else of the home folder) + "/morvaneext.log".
std::wstring LogFileFor(const std::wstring& fullHome, const std::wstring& log);
// True when the folder is a directory (not a link) of this user without group or other
// permission bits.
bool IsPrivateFolder(const std::wstring& folder);

}  // namespace MrvxApi
