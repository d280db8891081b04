#include "pdfcore/PDFCoreLibrary.h"

#include <shared_mutex>

#include "foundation/logging/LoggingState.h"
#include "pdfcore/PDFTypeDetector.h"

namespace QORPDFCoreLib {
namespace {

// Readers share it without a system call while no writer waits: every dictionary the
// parser types takes it.
std::shared_mutex& TheRegistryLock() {
  static std::shared_mutex lock;
  return lock;
}

}  // namespace

LoggingState& PDFCoreLoggingState() {
  // Printf-style records are formatted by PDFCoreLogger itself (8192 characters).
  static LoggingState state(LoggingState::Options{8193, false});
  return state;
}

bool InitializePDFCoreLibrary() {
  AbstractPDFDictionaryTypeDetector::CreateRegistry();
  return true;
}

bool InitializePDFCoreLogging(const LogCallbackTable* table, const wchar_t* rootName) {
  PDFCoreLoggingState().SetLoggingCallbacks(table);
  if (rootName != nullptr && rootName[0] != L'\0') PDFCoreLoggingState().SetLoggerRootName(rootName);
  return true;
}

bool FinalizePDFCoreLibrary() {
  AbstractPDFDictionaryTypeDetector::DestroyRegistry();
  return true;
}

void LockRegistryRead() { TheRegistryLock().lock_shared(); }

void UnlockRegistryRead() { TheRegistryLock().unlock_shared(); }

void LockRegistryWrite() { TheRegistryLock().lock(); }

void UnlockRegistryWrite() { TheRegistryLock().unlock(); }

}  // namespace QORPDFCoreLib
