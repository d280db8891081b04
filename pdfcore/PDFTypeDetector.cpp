#include "pdfcore/PDFTypeDetector.h"

#include "pdfcore/PDFException.h"

namespace QORPDFCoreLib {

std::unique_ptr<AbstractPDFDictionaryTypeDetector::Registry> AbstractPDFDictionaryTypeDetector::s_childs;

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

void AbstractPDFDictionaryTypeDetector::CreateRegistry() { s_childs = std::make_unique<Registry>(); }

void AbstractPDFDictionaryTypeDetector::DestroyRegistry() { s_childs.reset(); }

}  // namespace QORPDFCoreLib
