// A mutated ToUnicode CMap read into a font's Unicode map. Only PDF core or base-library
// errors may come out.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/qorstd/QORException.h"
#include "pades/FontUnicodeMap.h"
#include "pades_pdf_around.h"
#include "pdfcore/PDFCoreLibrary.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFFile.h"
#include "pdfcore/PDFPage.h"
#include "pdfcore/PDFResolve.h"

using namespace QORPDFCoreLib;

// Wraps the input as stream object 4, which the Type0 font in object 5 names as its ToUnicode map,
// then builds the Unicode map from that font and page 1 and looks up a spread of codes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = InitializePDFCoreLibrary();
  (void)ready;
  const std::string pdf = PdfAround(std::string(reinterpret_cast<const char*>(data), size),
                                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] >>",
                                    "<< /Type /Font /Subtype /Type0 /ToUnicode 4 0 R >>");
  try {
    PDFFile file;
    file.OpenBuffer(ByteVector(pdf.begin(), pdf.end()));
    PDFDoc* doc = file.GetDoc();
    // The page has no resources naming the font, so it is fetched by its object number.
    FontUnicodeMap map(L"F1", ResolvePDFObj<PDFDictionary>(doc->GetObject(5, -1, true), doc),
                       doc->GetPage(1, -1));
    std::uint32_t sum = 0;
    // Steps of 251 make 262 lookups, from 0 to 65511. The 32-bit counter can go past 0xFFFF and
    // end the loop.
    for (std::uint32_t code = 0; code < 0x10000; code += 251)
      sum += map.GetUnicode(static_cast<std::uint16_t>(code));
    (void)sum;
  } catch (const qorstd::QORException&) {
  }
  return 0;
}
