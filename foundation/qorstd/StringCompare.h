#pragma once

#include <cstdint>
#include <string>

namespace qorstd {

// Byte-wise, locale-independent comparison of a string (up to its first NUL) with a
// NUL-terminated text; bytes compare as signed 8-bit values. A null text counts as "".
std::int32_t StringCompare(const std::string& string, const char* text);

// Ordering for string-keyed maps.
struct StringLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return StringCompare(a, b.c_str()) < 0;
  }
};

}  // namespace qorstd
