#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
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
  std::string name;  // argv[0], for messages
};
// Starts argv (argv[0] looked up in PATH, no shell). Like RunProgram, the program starts with
// SIGPIPE at its default action and no signal blocked, whatever the test process has.
PipedProgram StartPiped(const std::vector<std::string>& argv);
// Writes all of `bytes` to the program's standard input. Returns "" when written, else what
// went wrong, naming the program: one that has ended or closed its input gives EPIPE here, and
// the SIGPIPE the write raises is kept from the test process (blocked in this thread for the
// write and taken back), so one early exit fails one test, not the whole test binary.
std::string WriteInput(const PipedProgram& program, std::string_view bytes);
// One line of what the program wrote, without its line feed ("" at the end of the output).
std::string ReadLine(int fd);
// Waits for the program to end: its exit status, or -1 when it did not exit normally.
int WaitForExit(pid_t pid);

}  // namespace mrvtest
