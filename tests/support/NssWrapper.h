#pragma once

// A password database of the test's own for a child program, through nss_wrapper
// (libnss-wrapper, preloaded): the child's getpwuid_r reads the entry the test wrote, which
// may be of any size, without touching /etc/passwd.
#include <map>
#include <string>

namespace mrvtest {

// Empty when nss_wrapper can be preloaded, otherwise why not (for MRV_SKIP_FOR_MISSING_TOOL).
std::string MissingNssWrapper();

// Writes a password file holding one entry for the calling user (its uid and gid, gecos
// `gecos`, home folder `home`) and a group file into `folder`; returns the variables a child
// needs to see them (LD_PRELOAD, NSS_WRAPPER_*, and ASAN_OPTIONS in a sanitizer build, where
// the wrapper is loaded before the sanitizer's runtime).
std::map<std::string, std::string> PasswordEntryEnvironment(const std::string& folder,
                                                            const std::string& gecos,
                                                            const std::string& home);

}  // namespace mrvtest
