// Signatures of a mutated signed PDF: listing, coverage of document and revision, the
// signed bytes and an in-place contents write. Only PDF core or base-library errors may
// come out; no read or write leaves the file's buffer.
#include <cstddef>
#include <cstdint>

#include "pdfcore/DecodeBudget.h"
#include "pdfcore/PDFCoreLibrary.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFFile.h"
#include "pdfcore/PDFSignatureInfo.h"

using namespace QORPDFCoreLib;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The decoding budget of the open target: a store or object streams at the document's
  // full budget take longer than the timeout under the sanitizers.
  static const bool ready = (DecodeBudget::SetDocumentDefault(4u << 20), InitializePDFCoreLibrary());
  (void)ready;
  PDFFile file;
  try {
    file.OpenBuffer(ByteVector(data, data + size));
  } catch (const qorstd::QORException&) {
    return 0;
  }
  std::vector<PDFSignatureInfo> infos;
  try {
    infos = file.GetDoc()->GetSignatureInfos();
  } catch (const qorstd::QORException&) {
    return 0;
  }
  for (PDFSignatureInfo& info : infos) {
    try {
      (void)info.CoversWholeDocument(1);
    } catch (const qorstd::QORException&) {
    }
    try {
      (void)info.CoversWholeRevision();
    } catch (const qorstd::QORException&) {
    }
    try {
      std::size_t total = 0;
      info.ForEachSignedRange([&](const unsigned char* bytes, std::size_t length) {
        if (length > 0) total += bytes[0] + bytes[length - 1];
      });
      (void)info.GetSignedData();
    } catch (const qorstd::QORException&) {
    }
    try {
      ByteVector value = {0x30, 0x00};
      info.SetSignatureContents(value);
    } catch (const qorstd::QORException&) {
    }
  }
  return 0;
}
