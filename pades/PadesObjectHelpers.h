#pragma once

#include <memory>

#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFException.h"

namespace QORPDFCoreLib {

// Value tests of the typed classes of this library: a PDF error while a value is
// resolved means "not allowed".
template <typename Test>
bool Allowed(Test&& test) {
  try {
    return test();
  } catch (const PDFException&) {
    return false;
  }
}

// An indirect object made of created, owned by the document.
template <typename T>
T* AddNew(PDFDoc* doc, std::unique_ptr<T> created) {
  T* raw = created.get();
  doc->AddObject(std::move(created));
  return raw;
}

}  // namespace QORPDFCoreLib
