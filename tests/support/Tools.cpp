/*
 * Reads the environment to tell whether the tests run on CI and whether a PATH folder holds an
 * executable command.
 */
#include "Tools.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace mrvtest {

bool OnCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

std::string MissingCommand(const std::string& command) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    // A shell reads an empty entry as the current folder; here it is passed over.
    if (folder.empty()) continue;
    if (::access((folder + "/" + command).c_str(), X_OK) == 0) return {};
  }
  return command + " is not installed";
}

}  // namespace mrvtest
