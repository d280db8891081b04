#pragma once

#include <string>
#include <vector>

namespace mrvtest {

// Runs a program with the given arguments (argv[0] looked up in PATH, no shell) and
// returns its standard output and standard error together; *status gets the exit
// status (-1 when it did not exit normally or could not start).
std::string RunProgram(const std::vector<std::string>& argv, int* status = nullptr);

}  // namespace mrvtest
