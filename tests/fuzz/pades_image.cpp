// Appearance images from the host: a mutated JPEG, PNG or GIF file decoded into an image
// XObject of a small document, read from a block of exactly the input's size. Only PDF core
// or base-library errors may come out.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "foundation/qorstd/QORException.h"
#include "pades/PDFImageXO.h"
#include "pdfcore/PDFCoreLibrary.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFFile.h"
#include "tests/fuzz/exact_input.h"

using namespace QORPDFCoreLib;

namespace {

ByteVector SmallPdf() {
  std::string pdf = "%PDF-1.4\n";
  const std::size_t first = pdf.size();
  pdf += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  const std::size_t second = pdf.size();
  pdf += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
  const std::size_t xref = pdf.size();
  char offsets[64];
  std::snprintf(offsets, sizeof(offsets), "%010zu 00000 n \n%010zu 00000 n \n", first, second);
  pdf += "xref\n0 3\n0000000000 65535 f \n" + std::string(offsets) +
         "trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return ByteVector(pdf.begin(), pdf.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = InitializePDFCoreLibrary();
  static const ByteVector pdf = SmallPdf();
  (void)ready;
  PDFFile file;
  file.OpenBuffer(pdf);
  auto created = std::make_unique<PDFImageXO>();
  PDFImageXO* image = created.get();
  file.GetDoc()->AddObject(std::move(created));
  try {
    image->SetFilter(L"FlateDecode", true);
    image->LoadFromMemory(fuzzing::ExactVector(data, size));
    (void)image->GetDecodedData(file.GetDoc());
  } catch (const qorstd::QORException&) {
  }
  return 0;
}
