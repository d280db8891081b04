/*
 * Keeps the one detector list all threads share, with a counter that moves when the list is made
 * or destroyed. CreateRegistry must run first, or GetChilds throws for its callers. The counter
 * lets RequireRegistry skip the read lock once a thread has checked the current list.
 */
#include "pdfcore/PDFTypeDetector.h"

#include "pdfcore/PDFException.h"

namespace QORPDFCoreLib {

std::unique_ptr<AbstractPDFDictionaryTypeDetector::Registry> AbstractPDFDictionaryTypeDetector::s_childs;
std::atomic<std::uint64_t> AbstractPDFDictionaryTypeDetector::s_generation{1};

AbstractPDFDictionaryTypeDetector::Registry& AbstractPDFDictionaryTypeDetector::GetChilds() {
  if (s_childs == nullptr)
    ThrowPDFException(54, L"LibraryNotInitialized - s_childs = NULL", "AbstractPDFDictionaryTypeDetector",
                      "GetChilds");
  return *s_childs;
}

void AbstractPDFDictionaryTypeDetector::AddChild(
    std::unique_ptr<AbstractPDFDictionaryTypeDetector> detector) {
  LockRegistryWrite();
  try {
    GetChilds().push_back(std::move(detector));
  } catch (...) {
    UnlockRegistryWrite();
    throw;
  }
  UnlockRegistryWrite();
}

void AbstractPDFDictionaryTypeDetector::RequireRegistry() {
  thread_local std::uint64_t checked = 0;
  const std::uint64_t now = Generation();
  if (checked == now) return;
  LockRegistryRead();
  try {
    GetChilds();
  } catch (...) {
    UnlockRegistryRead();
    throw;
  }
  UnlockRegistryRead();
  // Reached only when GetChilds did not throw, so a failed check is repeated on the next call.
  checked = now;
}

void AbstractPDFDictionaryTypeDetector::CreateRegistry() {
  s_childs = std::make_unique<Registry>();
  s_generation.fetch_add(1, std::memory_order_acq_rel);
}

void AbstractPDFDictionaryTypeDetector::DestroyRegistry() {
  // Moved before the reset, so pointers cached under the old generation no longer match it.
  s_generation.fetch_add(1, std::memory_order_acq_rel);
  s_childs.reset();
}

}  // namespace QORPDFCoreLib
