#include "pdfcore/PDFCoreLibrary.h"

#include "foundation/logging/LoggingState.h"
#include "pdfcore/PDFTypeDetector.h"

namespace QORPDFCoreLib {
namespace {

struct RegistryLock {
  std::mutex counterMutex;
  Semaphore semaphore;
  std::int32_t readers = 0;
};

RegistryLock& TheRegistryLock() {
  static RegistryLock lock;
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
  TheRegistryLock().readers = 0;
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

void LockRegistryRead() {
  RegistryLock& lock = TheRegistryLock();
  std::lock_guard<std::mutex> guard(lock.counterMutex);
  if (lock.readers == 0) lock.semaphore.Wait();
  ++lock.readers;
}

void UnlockRegistryRead() {
  RegistryLock& lock = TheRegistryLock();
  std::lock_guard<std::mutex> guard(lock.counterMutex);
  if (--lock.readers == 0) lock.semaphore.Release();
}

void LockRegistryWrite() { TheRegistryLock().semaphore.Wait(); }

void UnlockRegistryWrite() { TheRegistryLock().semaphore.Release(); }

}  // namespace QORPDFCoreLib
