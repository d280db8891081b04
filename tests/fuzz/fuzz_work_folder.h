#pragma once

// The working folder of a fuzz target that writes files: made on first use under the build
// tree's fuzz working folder (MRV_FUZZ_WORK_DIR) and removed at exit, so runs leave nothing
// in /tmp.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

inline const std::string& FuzzWorkFolder(const char* target) {
  // Never destroyed: the exit handler reads it after the destructors of statics made later.
  static const std::string* folder = [target] {
    std::filesystem::create_directories(MRV_FUZZ_WORK_DIR);
    std::string pattern = std::string(MRV_FUZZ_WORK_DIR "/") + target + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    auto* made = new std::string(pattern);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(FuzzWorkFolder(nullptr), ignored);
    });
    return made;
  }();
  return *folder;
}
