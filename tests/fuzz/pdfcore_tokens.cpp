// The tokenizer over arbitrary bytes gives the same tokens whether it finds them in one buffer
// or in get areas of a few bytes (where it falls back to reading byte by byte), and raises the
// same errors. Both streams hold the bytes in storage of exactly their size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "pdfcore/ByteInputStream.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFTokenizer.h"
#include "tests/fuzz/exact_input.h"
#include "tests/pdfcore/stream_buffers.h"

using namespace QORPDFCoreLib;
using testing_buffers::SmallAreas;

namespace {

struct Seen {
  std::vector<std::string> tokens;
  std::int32_t error = 0;
};

Seen Tokenize(std::istream& in, bool skipEol, bool inPlace) {
  Seen seen;
  PDFTokenizer tokenizer;
  tokenizer.Reset(&in);
  try {
    for (int i = 0; i < 4096; ++i) {
      PDFToken token;
      if (inPlace) {
        token = tokenizer.Current(skipEol);
        tokenizer.Skip();
      } else {
        token = tokenizer.Next(skipEol);
      }
      std::string text(token.text.begin(), token.text.end());
      seen.tokens.push_back(std::to_string(token.kind) + ' ' + std::to_string(token.byteOffset) + ' ' +
                            std::to_string(token.byteSize) + ' ' + std::to_string(token.intValue) + ' ' +
                            std::to_string(token.realValue) + ' ' + std::to_string(token.decimals) + ' ' +
                            std::to_string(token.reference.objectNumber) + ' ' +
                            std::to_string(token.reference.generation) + ' ' + text + ' ' +
                            std::string(token.bytes.begin(), token.bytes.end()));
      if (token.kind == END_OF_INPUT) break;
    }
  } catch (const PDFException& e) {
    seen.error = e.GetErrorNumber();
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t area = 1 + data[0] % 7;
  const bool skipEol = (data[0] & 0x80) != 0;
  ByteInputStream whole(fuzzing::ExactVector(data + 1, size - 1));
  SmallAreas small(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), area);
  std::istream smallStream(&small);
  const Seen a = Tokenize(whole, skipEol, (data[0] & 0x40) != 0);
  const Seen b = Tokenize(smallStream, skipEol, (data[0] & 0x40) == 0);
  if (a.tokens != b.tokens || a.error != b.error) std::abort();
  return 0;
}
