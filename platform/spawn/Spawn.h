#pragma once

// Starting helper programs (dialogs, the desktop's opener) without a shell.

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// True when a graphical session is there (DISPLAY or WAYLAND_DISPLAY set).
bool HasDisplay();

// True when PATH holds an executable of that name.
bool ProgramExists(const std::string& program);

// Starts arguments[0] (looked up in PATH) with the argument vector: standard input and
// error on /dev/null, standard output on stdoutFd (or /dev/null for -1), every other
// descriptor closed. The child's process id, or -1 when it could not be started.
pid_t SpawnProgram(const std::vector<std::string>& arguments, int stdoutFd = -1);

// Waits for the child and gives its exit status (-1 when it did not exit normally).
int WaitForChild(pid_t pid);

// Reaps the children of the list that have ended (without waiting) and drops them.
void ReapEndedChildren(std::vector<pid_t>& children);

}  // namespace platform
