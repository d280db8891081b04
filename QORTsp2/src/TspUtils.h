#pragma once

#include <cstddef>
#include <string>

namespace QORTsp2Lib {

// Two lower-case hex digits per byte; with a separator, it is written before every
// byte whose index is a positive multiple of groupSize (groupSize 0: never).
std::string BytesToHex(const unsigned char* data, std::size_t count, std::size_t groupSize,
                       const char* separator);

}  // namespace QORTsp2Lib
