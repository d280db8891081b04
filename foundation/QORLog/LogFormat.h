#pragma once

#include <cstddef>
#include <ctime>
#include <string>

#include "foundation/QORLog/LogLevel.h"

namespace QORLog {

// A broken-down time with its sub-second part (milliseconds, or nanoseconds when high
// precision was asked).
struct TimeNow {
  std::tm time;
  long fraction;
};

TimeNow GetLocalTimeNow(bool highPrecision);
TimeNow GetUtcTimeNow(bool highPrecision);

// "YYYY-MM-DD hh:mm:ss,mmm " (withTime), "[pid-tid] " (withIds), "<Level>: " (withLevelName).
std::string FormatPrefix(LogLevel level, bool withTime, bool withIds, bool withLevelName);
// Pieces of FormatPrefix, for callers that supply their own values.
std::string FormatPrefixTime(const TimeNow& local);
std::string FormatPrefixIds(unsigned long processId, unsigned long threadId);

// Now in UTC as "YYYY-MM-DDThh:mm:ss.nnnnnnnnnZ".
std::string FormatUtcTimestamp();
std::string FormatUtcTimestamp(const TimeNow& utcHighPrecision);

// JSON string escaping: \b \t \n \f \r \" \\ and \u00XX for other bytes below 32;
// every other byte is copied.
std::string EscapeJson(const std::string& text);
// Characters the escaping adds: 1 per two-character escape, 5 per \u escape.
std::size_t CountJsonEscapes(const std::string& text);

}  // namespace QORLog
