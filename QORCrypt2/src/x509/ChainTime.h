#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace QORCrypt2Lib {

// "now" as path validation sees it (seconds since 1970 UTC). Tests replace the clock;
// an empty function restores the system clock.
std::int64_t GetValidationTimeNow();
void SetValidationClock(std::function<std::int64_t()> clock);

// A time as "%d.%m.%Y %H:%M:%S" in UTC, for log records.
std::wstring FormatChainTime(std::int64_t time);

}  // namespace QORCrypt2Lib
