#pragma once

#include <cstdint>
#include <mutex>
#include <semaphore>

#include "foundation/logging/LogCallbackTable.h"

class LoggingState;

namespace QORPDFCoreLib {

// Re-entrant for the thread that holds it.
class Mutex {
 public:
  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

// Counting semaphore with initial count 1 and maximum count 256.
class Semaphore {
 public:
  void Wait() { semaphore_.acquire(); }
  void Release() { semaphore_.release(); }

 private:
  std::counting_semaphore<256> semaphore_{1};
};

// The PDF core's logging facade: its copy of the host's table and its root name.
LoggingState& PDFCoreLoggingState();

// Creates an empty detector registry (replacing any earlier one).
bool InitializePDFCoreLibrary();
// Copies the table (null silences later loggers); a non-empty root name replaces the old one.
bool InitializePDFCoreLogging(const LogCallbackTable* table, const wchar_t* rootName);
// Deletes the detectors and the registry; does nothing the second time.
bool FinalizePDFCoreLibrary();

// Readers/writer lock over the detector registry, readers first.
void LockRegistryRead();
void UnlockRegistryRead();
void LockRegistryWrite();
void UnlockRegistryWrite();

}  // namespace QORPDFCoreLib
