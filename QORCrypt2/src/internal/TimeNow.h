#pragma once

#include <cstdint>

namespace QORCrypt2Lib {

// Seconds since 1970-01-01 00:00:00 UTC.
std::int64_t GetTimeNow();

}  // namespace QORCrypt2Lib
