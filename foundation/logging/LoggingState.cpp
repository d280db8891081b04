/*
 * Setters and Snapshot copy whole values under one mutex, so a caller never holds a reference into
 * the state.
 */
#include "foundation/logging/LoggingState.h"

void LoggingState::SetLoggingCallbacks(const LogCallbackTable* table) {
  std::lock_guard<std::mutex> lock(mutex_);
  table_ = table != nullptr ? *table : LogCallbackTable{};
}

void LoggingState::SetLoggerRootName(const wchar_t* name) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The text is copied, so the caller may free its buffer once this returns.
  rootName_ = name != nullptr ? name : L"";
}

void LoggingState::Snapshot(LogCallbackTable& table, std::wstring& rootName) const {
  std::lock_guard<std::mutex> lock(mutex_);
  table = table_;
  rootName = rootName_;
}

bool InitLibraryLogging(LoggingState& state, const LogCallbackTable* table, const wchar_t* rootName) {
  state.SetLoggingCallbacks(table);
  state.SetLoggerRootName(rootName);
  return true;
}
