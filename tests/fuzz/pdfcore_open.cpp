// Document opening over arbitrary bytes: the cross-reference chain, the security handler
// and the document security store; then the queries and an incremental save. Only PDF core
// or base-library errors may come out.
#include <cstddef>
#include <cstdint>

#include "pdfcore/DSS.h"
#include "pdfcore/DecodeBudget.h"
#include "pdfcore/PDFCoreLibrary.h"
#include "pdfcore/PDFDictionary.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFFile.h"
#include "pdfcore/PDFPage.h"

using namespace QORPDFCoreLib;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A smaller decoding budget keeps each input to about a second under the sanitizers; a
  // decoding that escapes the budget still shows as a timeout.
  static const bool ready = (DecodeBudget::SetDocumentDefault(4u << 20), InitializePDFCoreLibrary());
  (void)ready;
  for (bool repair : {false, true}) {
    PDFFile file;
    file.SetRepair(repair);
    try {
      file.OpenBuffer(ByteVector(data, data + size));
    } catch (const qorstd::QORException&) {
      continue;
    }
    PDFDoc* doc = file.GetDoc();
    try {
      int count = doc->GetPageCount();
      for (int n = 1; n <= count && n <= 8; ++n)
        if (PDFPage* page = doc->GetPage(n, -1)) (void)page->GetWidth(false, true);
    } catch (const qorstd::QORException&) {
    }
    try {
      int major = 0, minor = 0;
      doc->GetPDFVersion(major, minor);
    } catch (const qorstd::QORException&) {
    }
    try {
      (void)doc->GetDSS()->GetCerts(-1);
      doc->EnumerateSignatureFields([](PDFDictionary&, const std::wstring&) {});
      (void)doc->GetInfoProperty(L"Title");
      doc->SetInfoProperty(L"Title", L"fuzz");
      for (std::int32_t n = 1; n <= doc->GetXRefTable()->GetLastObjNum(-1) && n <= 64; ++n)
        (void)doc->GetObject(n, -1, true);
      (void)file.WriteBuffer();
    } catch (const qorstd::QORException&) {
    }
  }
  return 0;
}
