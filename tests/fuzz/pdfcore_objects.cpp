// Objects read straight from a buffer in memory are the objects the token-by-token parser
// makes of the same bytes (a stream without a get area makes the parser read every object
// token by token), with the same errors, and the objects after them are the same too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "pdfcore/PDFCoreLibrary.h"
#include "tests/pdfcore/object_description.h"
#include "tests/pdfcore/stream_buffers.h"

using namespace QORPDFCoreLib;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = InitializePDFCoreLibrary();
  (void)ready;
  if (size < 1) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::istringstream whole(bytes);
  testing_buffers::NoGetArea none(bytes);
  std::istream noneStream(&none);
  if (testing_objects::ReadObjects(whole, nullptr, data[0], 64) !=
      testing_objects::ReadObjects(noneStream, nullptr, data[0], 64))
    std::abort();
  return 0;
}
