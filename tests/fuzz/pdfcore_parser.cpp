// Tokenizer and object parser over arbitrary bytes: every object the input yields is parsed,
// encoded and its streams decoded; only PDF core or base-library errors may come out. The
// stream holds the bytes in storage of exactly their size.
#include <cstddef>
#include <cstdint>

#include "pdfcore/ByteInputStream.h"
#include "pdfcore/PDFCoreLibrary.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFObjectParser.h"
#include "pdfcore/PDFStreamContent.h"
#include "tests/fuzz/exact_input.h"

using namespace QORPDFCoreLib;

constexpr std::size_t kDecodedPerInput = std::size_t{4} << 20;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = InitializePDFCoreLibrary();
  (void)ready;
  ByteInputStream in(fuzzing::ExactVector(data, size));
  PDFObjectParser parser(&in, nullptr);
  std::size_t decoded = 0;
  try {
    for (int i = 0; i < 64; ++i) {
      std::unique_ptr<PDFObj> obj = parser.ParseNextObject();
      if (obj == nullptr) break;
      ByteVector out;
      std::int32_t offset = 0;
      obj->Encode(out, offset, false);
      (void)obj->Dump(0, false);
      if (auto* stream = dynamic_cast<PDFStreamContent*>(obj.get())) {
        try {
          // Streams of no document may inflate 1100 times their size: at most 4 MiB are
          // decoded per input, which keeps each input to about a second under the sanitizers.
          std::size_t left = kDecodedPerInput - decoded;
          ByteVector bytes = stream->GetData().size() <= left / 1100
                                 ? stream->GetDecodedData(nullptr)
                                 : stream->GetDecodedPrefix(nullptr, left);
          decoded += bytes.size();
        } catch (const qorstd::QORException&) {
        }
      }
    }
  } catch (const qorstd::QORException&) {
  }
  return 0;
}
