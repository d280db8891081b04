#pragma once

// Where the file-backed certificate stores and their keys live.

#include <filesystem>

namespace platform {

enum class Scope { CurrentUser, LocalMachine };

// Folder holding one sub-folder per store. Current user: the setting, else
// $MORVANEEXT_STORE_ROOT, else $XDG_DATA_HOME/morvaneext/stores, else
// ~/.local/share/morvaneext/stores. Local machine: the setting, else
// $MORVANEEXT_MACHINE_STORE_ROOT, else /var/lib/morvaneext/stores.
// Relative values of the variables are ignored.
std::filesystem::path StoresRoot(Scope scope);

// Replaces the folder of one scope for this process; an empty path restores the default.
void SetStoresRoot(Scope scope, const std::filesystem::path& root);

}  // namespace platform
