/*
 * Builds the text pieces of a log record: time stamps, the process and thread ids, the level name,
 * and JSON escaping. The prefix uses local time in milliseconds, while the UTC stamp uses
 * nanoseconds, and each formatter relies on its caller to pass a fraction in its own unit.
 * Escaping runs in two passes, one to count the growth and one to write.
 */
#include "foundation/QORLog/LogFormat.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <locale>
#include <sstream>

namespace QORLog {
namespace {

TimeNow TimeOfNow(bool local, bool highPrecision) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  TimeNow result{};
  if (local) {
    localtime_r(&now.tv_sec, &result.time);
  } else {
    gmtime_r(&now.tv_sec, &result.time);
  }
  // Whole milliseconds, cut and not rounded: 123,999,999 ns gives 123.
  result.fraction = highPrecision ? now.tv_nsec : now.tv_nsec / 1000000;
  return result;
}

// Single-byte escape letter, or 0 when the byte needs none or a \u escape.
char ShortEscape(unsigned char c) {
  switch (c) {
    case '\b':
      return 'b';
    case '\t':
      return 't';
    case '\n':
      return 'n';
    case '\f':
      return 'f';
    case '\r':
      return 'r';
    case '"':
      return '"';
    case '\\':
      return '\\';
    default:
      return 0;
  }
}

}  // namespace

TimeNow GetLocalTimeNow(bool highPrecision) { return TimeOfNow(true, highPrecision); }

TimeNow GetUtcTimeNow(bool highPrecision) { return TimeOfNow(false, highPrecision); }

std::string FormatPrefixTime(const TimeNow& t) {
  char text[64];
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01.
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d,%03ld ", t.time.tm_year + 1900,
                t.time.tm_mon + 1, t.time.tm_mday, t.time.tm_hour, t.time.tm_min, t.time.tm_sec, t.fraction);
  return text;
}

std::string FormatPrefixIds(unsigned long processId, unsigned long threadId) {
  return "[" + std::to_string(processId) + "-" + std::to_string(threadId) + "] ";
}

std::string FormatPrefix(LogLevel level, bool withTime, bool withIds, bool withLevelName) {
  std::string prefix;
  if (withTime) prefix += FormatPrefixTime(GetLocalTimeNow(false));
  if (withIds) {
    prefix += FormatPrefixIds(static_cast<unsigned long>(getpid()),
                              static_cast<unsigned long>(syscall(SYS_gettid)));
  }
  if (withLevelName) {
    std::ostringstream name;
    name.imbue(std::locale::classic());
    WriteLevelName(name, level);
    prefix += name.str() + ": ";
  }
  return prefix;
}

std::string FormatUtcTimestamp(const TimeNow& utc) {
  char date[32];
  if (std::strftime(date, sizeof(date), "%FT%T.", &utc.time) == 0) return std::string();
  char nanoseconds[16];
  // Nine digits with leading zeros: 5,000,000 ns becomes "005000000Z".
  std::snprintf(nanoseconds, sizeof(nanoseconds), "%09ldZ", utc.fraction);
  return std::string(date) + nanoseconds;
}

std::string FormatUtcTimestamp() { return FormatUtcTimestamp(GetUtcTimeNow(true)); }

std::size_t CountJsonEscapes(const std::string& text) {
  std::size_t added = 0;
  // The unsigned type matters: as signed chars, UTF-8 bytes from 128 up would be negative and
  // count as control characters below 32.
  for (unsigned char c : text) {
    if (ShortEscape(c) != 0) {
      added += 1;
    } else if (c < 32) {
      added += 5;
    }
  }
  return added;
}

std::string EscapeJson(const std::string& text) {
  std::size_t added = CountJsonEscapes(text);
  if (added == 0) return text;
  std::string out;
  out.reserve(text.size() + added);
  for (unsigned char c : text) {
    if (char letter = ShortEscape(c); letter != 0) {
      out += '\\';
      out += letter;
    } else if (c < 32) {
      char escape[8];
      std::snprintf(escape, sizeof(escape), "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace QORLog
