#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace mrvtest {

// Runs a program with the given arguments (argv[0] looked up in PATH, no shell) and
// returns its standard output and standard error together; *status gets the exit
// status (-1 when it did not exit normally or could not start).
std::string RunProgram(const std::vector<std::string>& argv, int* status = nullptr);

// A program started with its standard input and output on pipes (standard error stays the
// test's), for hosts that say "ready" and wait for a word before they go on.
struct PipedProgram {
  pid_t pid = -1;  // -1 when it could not start
  int input = -1;
  int output = -1;
};
// Starts argv (argv[0] looked up in PATH, no shell).
PipedProgram StartPiped(const std::vector<std::string>& argv);
// One line of what the program wrote, without its line feed ("" at the end of the output).
std::string ReadLine(int fd);
// Waits for the program to end: its exit status, or -1 when it did not exit normally.
int WaitForExit(pid_t pid);

}  // namespace mrvtest
