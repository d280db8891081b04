#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mrvtest {

// Folder of the generated test material (MRV_TEST_FIXTURES, else the build tree's).
std::string FixtureDir();

// Full path of one generated file, e.g. FixturePath("ee-rsa.pem").
std::string FixturePath(const std::string& name);

// Path below the source tree, for committed test inputs.
std::string SourcePath(const std::string& relative);

std::vector<std::uint8_t> ReadFile(const std::string& path);
std::string ReadText(const std::string& path);

// Runs a command through /bin/sh (test code only) and returns its standard output;
// *status gets the exit status when given.
std::string RunCommand(const std::string& command, int* status = nullptr);

// Lower-case hexadecimal text of bytes (as openssl prints and takes digests).
std::string HexText(const std::vector<std::uint8_t>& bytes);

}  // namespace mrvtest
