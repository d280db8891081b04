/*
 * Walks both texts in step and returns the signed byte difference at the first mismatch.
 */
#include "foundation/qorstd/StringCompare.h"

namespace qorstd {

std::int32_t StringCompare(const std::string& string, const char* text) {
  if (text == nullptr) text = "";
  const char* s = string.c_str();
  for (;; ++s, ++text) {
    // Byte 0xE9 counts as -23, so it sorts before 'a' (97).
    auto a = static_cast<signed char>(*s);
    auto b = static_cast<signed char>(*text);
    // The end tests come before the subtraction, so a prefix sorts first even if the other text
    // continues with a negative byte.
    if (a == 0) return b == 0 ? 0 : -1;
    if (b == 0) return 1;
    if (a != b) return a - b;
  }
}

}  // namespace qorstd
