/*
 * Widens the C library's clock reading to 64 bits.
 */
#include "QORCrypt2/src/internal/TimeNow.h"

#include <ctime>

namespace QORCrypt2Lib {

std::int64_t GetTimeNow() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace QORCrypt2Lib
