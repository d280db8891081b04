// Objects read straight from a buffer in memory are the objects the token-by-token parser
// makes of the same bytes (a stream without a get area makes the parser read every object
// token by token), with the same errors, and the objects after them are the same too. Both
// streams hold the bytes in storage of exactly their size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pdfcore/ByteInputStream.h"
#include "pdfcore/PDFCoreLibrary.h"
#include "tests/fuzz/exact_input.h"
#include "tests/pdfcore/object_description.h"
#include "tests/pdfcore/stream_buffers.h"

using namespace QORPDFCoreLib;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = InitializePDFCoreLibrary();
  (void)ready;
  if (size < 1) return 0;
  ByteInputStream whole(fuzzing::ExactVector(data + 1, size - 1));
  testing_buffers::NoGetArea none(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  std::istream noneStream(&none);
  if (testing_objects::ReadObjects(whole, nullptr, data[0], 64) !=
      testing_objects::ReadObjects(noneStream, nullptr, data[0], 64))
    std::abort();
  return 0;
}
