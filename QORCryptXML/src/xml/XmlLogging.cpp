/*
 * Lets any code of the library write to one shared logger without holding it. The LibraryLog
 * functions go through WithLibraryLogger, which locks the mutex and does nothing while no logger
 * is set. ReplaceLibraryLogger swaps the logger under the same mutex.
 */
#include "QORCryptXML/src/xml/XmlLogging.h"

#include <mutex>

namespace QORCryptXmlLib {
namespace {

struct LibraryLogger {
  std::mutex mutex;
  std::unique_ptr<CallbackLogger> logger;
};

LibraryLogger& Library() {
  static LibraryLogger* library = new LibraryLogger;  // outlives static destructors
  return *library;
}

// write runs with the mutex held, so the logger cannot be replaced meanwhile; it must not call a
// LibraryLog function itself, as std::mutex is not recursive.
template <typename Write>
void WithLibraryLogger(Write write) {
  LibraryLogger& library = Library();
  std::lock_guard<std::mutex> lock(library.mutex);
  if (library.logger) write(*library.logger);
}

}  // namespace

LoggingState& XmlLogging() {
  static LoggingState state(LoggingState::Options{1024, false});
  return state;
}

std::unique_ptr<CallbackLogger> MakeXmlLogger(const wchar_t* className) {
  return std::make_unique<CallbackLogger>(XmlLogging(), className);
}

// A null logger turns library logging off, as FinalizeLogging does.
void ReplaceLibraryLogger(std::unique_ptr<CallbackLogger> logger) {
  std::unique_ptr<CallbackLogger> previous;
  {
    LibraryLogger& library = Library();
    std::lock_guard<std::mutex> lock(library.mutex);
    previous = std::move(library.logger);
    library.logger = std::move(logger);
  }
  // The previous logger's host handle is closed outside the lock.
}

void LibraryLogError(const std::wstring& text) {
  WithLibraryLogger([&](const CallbackLogger& log) { log.LogError(text.c_str()); });
}

void LibraryLogWarn(const std::wstring& text) {
  WithLibraryLogger([&](const CallbackLogger& log) { log.LogWarn(text.c_str()); });
}

void LibraryLogInfo(const std::wstring& text) {
  WithLibraryLogger([&](const CallbackLogger& log) { log.LogInfo(text.c_str()); });
}

void LibraryLogDebug(const std::wstring& text) {
  WithLibraryLogger([&](const CallbackLogger& log) { log.LogDebug(text.c_str()); });
}

bool LibraryLogDebugEnabled() {
  // Stays false when no logger is set.
  bool enabled = false;
  WithLibraryLogger([&](const CallbackLogger& log) { enabled = log.IsDebugEnabled(); });
  return enabled;
}

}  // namespace QORCryptXmlLib
