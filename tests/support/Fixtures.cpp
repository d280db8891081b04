/*
 * Finds the test inputs, reads whole files into memory and runs shell commands for the tests.
 * FixturePath builds on FixtureDir, which looks at the environment anew on each call. ReadText
 * goes through ReadFile, so both throw the same error for a file that cannot be opened.
 */
#include "Fixtures.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace mrvtest {

std::string FixtureDir() {
  // A variable set to nothing counts as unset; otherwise FixturePath("a.pem") would become
  // "/a.pem".
  if (const char* dir = std::getenv("MRV_TEST_FIXTURES"); dir && *dir) return dir;
  return MRV_DEFAULT_FIXTURE_DIR;
}

std::string FixturePath(const std::string& name) { return FixtureDir() + "/" + name; }

std::string SourcePath(const std::string& relative) { return std::string(MRV_SOURCE_DIR) + "/" + relative; }

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ReadText(const std::string& path) {
  auto bytes = ReadFile(path);
  return {bytes.begin(), bytes.end()};
}

std::string RunCommand(const std::string& command, int* status) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string out;
  std::array<char, 4096> chunk{};
  std::size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe.get())) > 0) out.append(chunk.data(), n);
  // release() takes the pipe from the unique_ptr first, whose deleter would otherwise close it a
  // second time.
  int rc = pclose(pipe.release());
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

std::string HexText(const std::vector<std::uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High four bits first: 0x3a gives '3', then 'a'.
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

}  // namespace mrvtest
