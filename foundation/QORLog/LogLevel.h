#pragma once

#include <cstdint>
#include <ostream>

namespace QORLog {

// Record levels are Fatal..Secret; None and All are valid only as a threshold.
enum class LogLevel : std::uint8_t {
  None = 0,
  Fatal = 1,
  Error = 2,
  Warning = 3,
  Info = 4,
  Debug = 5,
  Secret = 6,
  All = 7,
};

// "None", "Fatal", ... "All"; other values as "Unknown (<n>)".
void WriteLevelName(std::ostream& out, LogLevel level);

// With blanket levels valid, 0..7 are valid, otherwise 1..6. An invalid level writes
// the Error record "Invalid LogLevel specified: <n>. blanketLevelsValid: true|false".
bool IsValidLogLevel(LogLevel level, bool blanketLevelsValid);

}  // namespace QORLog
