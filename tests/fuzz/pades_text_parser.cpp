// Page text of a mutated content stream: the words a page prints, through the operator loop
// and a WinAnsi font. The input's first line is more of the page's /Font dictionary (entries
// beside /F1), the rest the content. Only PDF core or base-library errors may come out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/qorstd/QORException.h"
#include "pades/PadesLibrary.h"
#include "pades/TextParser.h"
#include "pades_pdf_around.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFFile.h"
#include "pdfcore/PDFPage.h"

using namespace QORPDFCoreLib;

// The PAdES start-up, so that font dictionaries take their font classes as on the signing road.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (QORPades2Lib::InitializeLibrary(1) != 1) return 1;
  std::atexit([] { QORPades2Lib::FinalizeLibrary(); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t lineEnd = std::min(input.find('\n'), input.size());
  const std::string pdf =
      PdfAround(input.substr(std::min(lineEnd + 1, input.size())),
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R " +
                    input.substr(0, lineEnd) + " >> >> /Contents 4 0 R >>",
                "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  try {
    PDFFile file;
    file.OpenBuffer(ByteVector(pdf.begin(), pdf.end()));
    TextParser parser;
    std::size_t words = 0;
    parser.SetWordCallback([&](const std::wstring&, const TextParser::Context&) { ++words; });
    parser.Parse(1, file.GetDoc()->GetPage(1, -1));
  } catch (const qorstd::QORException&) {
  }
  return 0;
}
