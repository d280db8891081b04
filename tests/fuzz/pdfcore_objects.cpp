// Objects read straight from a buffer in memory are the objects the token-by-token parser
// makes of the same bytes (a stream without a get area makes the parser read every object
// token by token), with the same errors, and the objects after them are the same too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "pdfcore/PDFCoreLibrary.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFObjectParser.h"
#include "tests/pdfcore/object_description.h"
#include "tests/pdfcore/stream_buffers.h"

using namespace QORPDFCoreLib;

namespace {

// Reads up to 64 objects (or integers, as object stream heads are read) and describes them.
std::string ReadAll(std::istream& in, std::uint8_t integers) {
  PDFObjectParser parser(&in, nullptr);
  std::string seen;
  try {
    for (int i = 0; i < 64; ++i) {
      if ((integers >> (i % 8)) & 1) {
        std::int32_t value = 0;
        const bool integer = parser.ParseNextInteger(value);
        seen += integer ? "int " + std::to_string(value) : std::string("not an integer");
      } else {
        std::unique_ptr<PDFObj> obj = parser.ParseNextObject();
        if (obj == nullptr) break;
        seen += testing_objects::Describe(obj.get());
      }
      seen += '\n';
    }
  } catch (const PDFException& e) {
    seen += "error " + std::to_string(e.GetErrorNumber());
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = InitializePDFCoreLibrary();
  (void)ready;
  if (size < 1) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::istringstream whole(bytes);
  testing_buffers::NoGetArea none(bytes);
  std::istream noneStream(&none);
  if (ReadAll(whole, data[0]) != ReadAll(noneStream, data[0])) std::abort();
  return 0;
}
