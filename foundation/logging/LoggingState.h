#pragma once

#include <cstddef>
#include <mutex>
#include <string>

#include "foundation/logging/LogCallbackTable.h"

// The logging state that each component library keeps for itself: its copy of the
// host's LogCallbackTable and its root logger name, guarded by one mutex.
// A library holds one instance for the whole process (a function-local static) and
// constructs its CallbackLoggers over it.
class LoggingState {
 public:
  struct Options {
    // Wide characters (terminator included) a printf-style record may take.
    std::size_t formatCapacity = 1024;
    // Take the create callback's whole result as the success flag, not only its low byte.
    bool wholeCreateResult = false;
  };

  LoggingState() = default;
  explicit LoggingState(Options options) : options_(options) {}
  LoggingState(const LoggingState&) = delete;
  LoggingState& operator=(const LoggingState&) = delete;

  // Copies the table, or clears every slot for null. Existing loggers keep their copy.
  void SetLoggingCallbacks(const LogCallbackTable* table);
  // Sets the root name; null or "" empties it.
  void SetLoggerRootName(const wchar_t* name);
  // The table and root name as one consistent pair.
  void Snapshot(LogCallbackTable& table, std::wstring& rootName) const;

  const Options& GetOptions() const { return options_; }

 private:
  Options options_;
  mutable std::mutex mutex_;
  LogCallbackTable table_{};
  std::wstring rootName_;
};

// A library's set-up function: its table, then its root name. Always true.
bool InitLibraryLogging(LoggingState& state, const LogCallbackTable* table, const wchar_t* rootName);
