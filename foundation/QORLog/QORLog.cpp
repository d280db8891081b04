/*
 * Decides whether a record or function scope reaches the installed logger. The threshold and the
 * logger are atomics shared by the whole process, read afresh for each stream or scope.
 * MakeLogStream and CreateFuncScope check the level first, then the threshold, and fetch the
 * logger last.
 */
#include "foundation/QORLog/QORLog.h"

#include <atomic>

namespace QORLog {
namespace {

std::atomic<std::uint8_t> threshold{0};

// The local static is built on first use, so logging works even while other files' globals are
// being initialised.
std::atomic<std::shared_ptr<LoggerImpl>>& Installed() {
  static std::atomic<std::shared_ptr<LoggerImpl>> installed;
  return installed;
}

bool IsRecordLevel(LogLevel level) { return level >= LogLevel::Fatal && level <= LogLevel::Secret; }

// Higher values mean more detail: with the threshold at Error (2), Warning (3) is held back.
bool AboveThreshold(LogLevel level) {
  return static_cast<std::uint8_t>(level) > threshold.load(std::memory_order_relaxed);
}

}  // namespace

void WriteLevelName(std::ostream& out, LogLevel level) {
  static const char* const kNames[] = {"None", "Fatal", "Error", "Warning", "Info", "Debug", "Secret", "All"};
  auto value = static_cast<unsigned>(level);
  if (value < sizeof(kNames) / sizeof(kNames[0])) {
    out << kNames[value];
  } else {
    out << "Unknown (" << value << ")";
  }
}

bool IsValidLogLevel(LogLevel level, bool blanketLevelsValid) {
  bool valid = blanketLevelsValid ? level <= LogLevel::All : IsRecordLevel(level);
  if (!valid) {
    // This cannot recurse without end: Error is itself a record level, so MakeLogStream does not
    // come back here for it.
    LogError() << "Invalid LogLevel specified: " << static_cast<unsigned>(level)
               << ". blanketLevelsValid: " << (blanketLevelsValid ? "true" : "false");
  }
  return valid;
}

// Each call starts a new ownership, so a given pointer may be passed in once.
void SetLogger(LoggerImpl* logger) { Installed().store(std::shared_ptr<LoggerImpl>(logger)); }

bool HasLogger() { return Installed().load() != nullptr; }

std::shared_ptr<LoggerImpl> GetLogger() { return Installed().load(); }

void SetLogLevel(LogLevel level) {
  if (IsValidLogLevel(level, true))
    threshold.store(static_cast<std::uint8_t>(level), std::memory_order_relaxed);
}

LogLevel GetLogLevel() { return static_cast<LogLevel>(threshold.load(std::memory_order_relaxed)); }

LogStream MakeLogStream(LogLevel level) {
  if (!IsRecordLevel(level)) {
    IsValidLogLevel(level, false);
    return LogStream(nullptr, level);
  }
  // Secret streams get no logger whatever the threshold is.
  if (level == LogLevel::Secret || AboveThreshold(level)) return LogStream(nullptr, level);
  return LogStream(GetLogger(), level);
}

std::unique_ptr<LoggerImpl::FuncScope> CreateFuncScope(const char* file, int line, const char* function,
                                                       LogLevel level) {
  if (!IsRecordLevel(level)) {
    IsValidLogLevel(level, false);
    return nullptr;
  }
  if (AboveThreshold(level)) return nullptr;
  // The local reference keeps the logger alive through the call below if another thread replaces
  // it.
  std::shared_ptr<LoggerImpl> logger = GetLogger();
  if (!logger) return nullptr;
  return logger->CreateFuncScope(file, line, function, level);
}

}  // namespace QORLog
