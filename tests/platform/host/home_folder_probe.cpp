// Prints the user's home folder as the platform layer finds it, for tests that run this
// program with a password database of their own.
#include <cstdio>
#include <string>

#include "platform/common/HomeFolder.h"

int main() {
  const std::string home = platform::UserHomeFolder().native();
  return std::fwrite(home.data(), 1, home.size(), stdout) == home.size() ? 0 : 1;
}
