// Helpers for the tests of the C utility library.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace cutiltest {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using CText = std::unique_ptr<char, FreeDeleter>;
using CBytes = std::unique_ptr<unsigned char, FreeDeleter>;

// Takes ownership of a library text; "<null>" stands for a NULL result.
inline std::string Take(char* text) {
  CText owned(text);
  return owned ? std::string(owned.get()) : std::string("<null>");
}

inline std::vector<unsigned char> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace cutiltest
