#pragma once

#include <memory>
#include <string>

#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFNumberText.h"
#include "pdfcore/PDFStreamContent.h"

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

// A number of an appearance content stream: five significant digits, never in exponent
// form (PDF has none).
inline std::wstring ContentNumber(double value) {
  const std::string text = FormatRealGeneral(value, 5);
  return std::wstring(text.begin(), text.end());
}

// Appends text (the low byte of each character) to the stream's decoded content, after a
// line feed when there is content already.
inline void AppendContent(PDFStreamContent& stream, const std::wstring& text) {
  ByteVector content = stream.GetDecodedData(stream.GetDoc());
  if (!content.empty()) content.push_back(0x0A);
  AppendWide(content, text);
  stream.SetDecodedData(content, stream.GetDoc());
}

}  // namespace QORPDFCoreLib
