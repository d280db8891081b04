/*
 * Prepares what a child program needs to see a password entry of the test's choosing: two files in
 * a folder and the variables that point to them. This process's own environment stays as it is;
 * the caller passes the returned map to the child and keeps the folder while the child runs.
 */
#include "NssWrapper.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "tests/support/Sanitizer.h"

namespace mrvtest {

std::string MissingNssWrapper() {
  const std::string library = MRV_NSS_WRAPPER_LIBRARY;
  // CMake's find_library leaves a value ending in "-NOTFOUND" when it finds nothing.
  if (library.empty() || library.ends_with("-NOTFOUND") || ::access(library.c_str(), R_OK) != 0)
    return "nss_wrapper (libnss-wrapper) is not installed";
  return {};
}

std::map<std::string, std::string> PasswordEntryEnvironment(const std::string& folder,
                                                            const std::string& gecos,
                                                            const std::string& home) {
  const std::string uid = std::to_string(::getuid());
  const std::string gid = std::to_string(::getgid());
  const std::string passwd = folder + "/passwd";
  const std::string group = folder + "/group";
  // The temporary stream closes at the end of the statement, so the line is written out before the
  // check below opens the file.
  std::ofstream(passwd) << "mrvtest:x:" << uid << ":" << gid << ":" << gecos << ":" << home << ":/bin/sh\n";
  std::ofstream(group) << "mrvtest:x:" << gid << ":\n";
  if (!std::ifstream(passwd) || !std::ifstream(group))
    throw std::runtime_error("cannot write into " + folder);
  std::map<std::string, std::string> variables = {
      {"LD_PRELOAD", MRV_NSS_WRAPPER_LIBRARY},
      {"NSS_WRAPPER_PASSWD", passwd},
      {"NSS_WRAPPER_GROUP", group},
      // Deep binding and the sanitizers' interceptors do not go together.
      {"NSS_WRAPPER_DISABLE_DEEPBIND", "1"},
  };
  if (kAddressSanitizer) {
    const char* options = std::getenv("ASAN_OPTIONS");
    // Options already set stay in front; the colon separates entries.
    variables["ASAN_OPTIONS"] = std::string(options != nullptr ? options : "") + ":verify_asan_link_order=0";
  }
  return variables;
}

}  // namespace mrvtest
