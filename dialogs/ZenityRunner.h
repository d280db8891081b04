#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vintral {

// Result of one run of the dialog helper program.
struct DialogRun {
  int exitStatus = -1;  // the program's exit status; -1 when it did not exit normally
  std::string output;   // its standard output
};

// True when a graphical session is there to show a dialog in.
bool HasDisplay();

// Runs `zenity` with the given arguments (no shell involved) and collects its output.
// Empty when there is no display or the program cannot be started.
std::optional<DialogRun> RunZenity(const std::vector<std::string>& arguments);

}  // namespace vintral
