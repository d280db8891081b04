#include "extapi/ExtLogging.h"

#include <map>
#include <mutex>
#include <string>

namespace MrvxApi {
namespace {

// Never destroyed: a host may exit without finalising, and the loggers' destroy callbacks
// must not run after the logging back end is gone.
struct LoggerCache {
  std::mutex mutex;
  std::map<std::wstring, std::shared_ptr<const CallbackLogger>> loggers;
};

LoggerCache& Cache() {
  static auto* cache = new LoggerCache;
  return *cache;
}

}  // namespace

LoggingState& ExtLoggingState() {
  static auto* state = new LoggingState(LoggingState::Options{6024, true});
  return *state;
}

bool InitializeExtendedApiLogging(const LogCallbackTable* table) {
  ExtLoggingState().SetLoggingCallbacks(table);
  ExtLoggingState().SetLoggerRootName(L"MorvaneExt");
  std::lock_guard lock(Cache().mutex);
  // Loggers in use stay alive with their callers; new calls get loggers over the new table.
  Cache().loggers.clear();
  return true;
}

std::shared_ptr<const CallbackLogger> ExtLogger(const wchar_t* name) {
  auto& cache = Cache();
  std::lock_guard lock(cache.mutex);
  auto& slot = cache.loggers[name];
  if (!slot) slot = std::make_shared<const CallbackLogger>(ExtLoggingState(), name);
  return slot;
}

}  // namespace MrvxApi
