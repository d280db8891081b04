#pragma once

// Folders the environment names, taken as the bytes they are (a name need not be UTF-8).

#include <filesystem>

namespace platform {

// The variable's value when it is an absolute path; empty when it is unset, empty or
// relative, so that nothing is ever placed relative to the working folder.
std::filesystem::path AbsolutePathFromEnvironment(const char* name);

// $HOME when absolute, else the home folder of the user's password entry when absolute,
// else empty (also when the entry takes more than 1 MiB).
std::filesystem::path UserHomeFolder();

}  // namespace platform
