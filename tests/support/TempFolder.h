#pragma once

// A fresh folder under the system's temporary folder ($TMPDIR, else /tmp), removed with all it
// holds when its owner goes. Tests and benchmarks keep theirs in a function-local static or in a
// case's scope, so it goes when the case ends or when the program ends, also after a failed
// assertion. The folders still alive are removed too when the program calls exit() (which skips
// the owners on the stack) and when it ends through std::terminate (an exception nobody caught,
// which runs no destructor). Only a signal or a direct abort() leaves them behind. A forked child
// never removes its parent's folders, whichever way it ends.
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

namespace mrvtest {

class TempFolder {
 public:
  TempFolder() = default;  // owns nothing

  // Makes <temp>/<prefix>XXXXXX; Path() is empty when it could not.
  explicit TempFolder(const std::string& prefix) {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) return;
    std::string pattern = (base / (prefix + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    path_ = std::move(pattern);
    Register(path_);
  }
  TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempFolder& operator=(TempFolder&& other) noexcept {
    if (this != &other) {
      Remove();
      path_ = std::exchange(other.path_, {});
    }
    return *this;
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() { Remove(); }

  const std::string& Path() const { return path_; }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  struct Registry {
    std::mutex mutex;
    std::map<std::string, pid_t> live;  // folder -> the process that made it
    std::terminate_handler previous = nullptr;
    bool handling = false;  // OnTerminate and the removal at exit installed

    void RemoveLive() {
      std::lock_guard lock(mutex);
      std::error_code ignored;
      for (auto it = live.begin(); it != live.end();) {
        if (it->second != getpid()) {
          ++it;
          continue;
        }
        std::filesystem::remove_all(it->first, ignored);
        it = live.erase(it);
      }
    }
  };

  // Never destroyed: a static owner made before it (empty, then assigned a folder) is destroyed
  // after the registry's first use and still reaches it.
  static Registry& Folders() {
    static auto* registry = new Registry;
    return *registry;
  }

  static void Register(const std::string& path) {
    Registry& registry = Folders();
    std::lock_guard lock(registry.mutex);
    if (!registry.handling) {
      registry.previous = std::set_terminate(OnTerminate);
      std::atexit([] { Folders().RemoveLive(); });
      registry.handling = true;
    }
    registry.live[path] = getpid();
  }

  [[noreturn]] static void OnTerminate() {
    Registry& registry = Folders();
    registry.RemoveLive();
    if (registry.previous != nullptr) registry.previous();
    std::abort();
  }

  void Remove() {
    if (path_.empty()) return;
    Registry& registry = Folders();
    std::lock_guard lock(registry.mutex);
    const auto it = registry.live.find(path_);
    if (it != registry.live.end() && it->second == getpid()) {
      std::error_code ignored;
      std::filesystem::remove_all(path_, ignored);
      registry.live.erase(it);
    }
    path_.clear();
  }

  std::string path_;  // only ever a folder this owner made
};

}  // namespace mrvtest
