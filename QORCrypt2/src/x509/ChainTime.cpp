/*
 * Supplies the current time for path validation from a replaceable, mutex-guarded clock shared by
 * the process, and formats times for logs.
 */
#include "QORCrypt2/src/x509/ChainTime.h"

#include <ctime>
#include <mutex>

#include "QORCrypt2/src/internal/TimeNow.h"

namespace QORCrypt2Lib {

namespace {

std::mutex& ClockMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<std::int64_t()>& Clock() {
  static std::function<std::int64_t()> clock;
  return clock;
}

}  // namespace

std::int64_t GetValidationTimeNow() {
  std::function<std::int64_t()> clock;
  {
    // Only the copy is made under the lock; a clock that itself calls SetValidationClock would
    // otherwise deadlock.
    std::lock_guard<std::mutex> lock(ClockMutex());
    clock = Clock();
  }
  return clock ? clock() : GetTimeNow();
}

void SetValidationClock(std::function<std::int64_t()> clock) {
  std::lock_guard<std::mutex> lock(ClockMutex());
  Clock() = std::move(clock);
}

std::wstring FormatChainTime(std::int64_t time) {
  const std::time_t value = static_cast<std::time_t>(time);
  std::tm parts{};
  if (gmtime_r(&value, &parts) == nullptr) return std::wstring();
  wchar_t text[64] = {};
  // A return of 0 leaves the buffer contents unspecified, so it is not used.
  if (std::wcsftime(text, sizeof(text) / sizeof(text[0]), L"%d.%m.%Y %H:%M:%S", &parts) == 0)
    return std::wstring();
  return text;
}

}  // namespace QORCrypt2Lib
