// Tokenizing and parsing a large file made of many indirect objects and streams.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "pdfcore/ByteInputStream.h"
#include "pdfcore/PDFCoreLibrary.h"
#include "pdfcore/PDFObjectParser.h"
#include "pdfcore/PDFTokenizer.h"

using namespace QORPDFCoreLib;

namespace {

// Builds a PDF-like text with no cross-reference table or trailer, so it suits only readers that
// go from start to end. Each fourth object is a content stream and the others are page
// dictionaries: 20000 objects give 5000 streams and 15000 dictionaries.
std::string LargeInput(int objects) {
  std::string text = "%PDF-1.7\n";
  for (int i = 1; i <= objects; ++i) {
    std::string n = std::to_string(i);
    // The Length of 44 is the 42 characters of the text line plus the two line feeds after it, so
    // endstream starts right behind the counted bytes. A change to the text needs a new Length.
    if (i % 4 == 0) {
      text +=
          n +
          " 0 obj\n<</Length 44>>stream\nBT /F1 12 Tf 72 720 Td (Hello world) Tj ET\n\nendstream\nendobj\n";
    } else {
      // One object mixes nested dictionaries, arrays, references, real numbers, a string with
      // escaped parentheses and a hexadecimal string, to exercise many token kinds.
      text += n + " 0 obj\n<</Type/Page/Parent 1 0 R/MediaBox[0 0 595.276 841.89]/Resources<</Font<</F1 " +
              n + " 0 R>>>>/Contents [" + n + " 0 R " + n + " 1 R]/Title (A \\(title\\) " + n +
              ")/Id <0A0B0C0D>>>\nendobj\n";
    }
  }
  return text;
}

// Generated on the first call and kept until the process ends, so both benchmarks read the same
// text.
const std::string& Input() {
  static const std::string input = LargeInput(20000);
  return input;
}

void BM_Tokenize(benchmark::State& state) {
  for (auto _ : state) {
    // A new stream is needed for each pass because the previous one has been read to its end.
    std::istringstream in(Input());
    PDFTokenizer tokenizer;
    tokenizer.Reset(&in);
    std::size_t count = 0;
    while (tokenizer.Next(true).kind != END_OF_INPUT) ++count;
    // Keeps the count observable, so the compiler cannot discard the loop that produced it.
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(Input().size()));
}
BENCHMARK(BM_Tokenize)->Unit(benchmark::kMillisecond);

void BM_ParseIndirectObjects(benchmark::State& state) {
  InitializePDFCoreLibrary();
  for (auto _ : state) {
    std::istringstream in(Input());
    PDFObjectParser parser(&in, nullptr);
    std::size_t count = 0;
    parser.GetTokenizer().Next(true);  // the header comment
    // Each pass starts at an object number and leaves endobj unread, hence the extra Next in the
    // body. The loop ends at the first nullptr.
    while (parser.ParseIndirectObject(false) != nullptr) {
      parser.GetTokenizer().Next(true);  // endobj
      ++count;
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(Input().size()));
}
BENCHMARK(BM_ParseIndirectObjects)->Unit(benchmark::kMillisecond);

// A dictionary followed by 64 MiB of padding (NUL bytes, with a line end first, as decoded
// object streams of hostile files hold): the look for a following "stream" keyword skips it.
void BM_SkipPadding(benchmark::State& state) {
  InitializePDFCoreLibrary();
  // 18 bytes of dictionary and line feed, then 67108864 NUL bytes. It is static so that the block
  // is built once, before the timed loop.
  static const std::string input = "<< /Type /Page >>\n" + std::string(std::size_t{64} << 20, '\0');
  for (auto _ : state) {
    ByteViewStreamBuf buffer(reinterpret_cast<const unsigned char*>(input.data()), input.size());
    std::istream in(&buffer);
    PDFObjectParser parser(&in, nullptr);
    // A single call per iteration: the dictionary is tiny, so nearly all the input is padding
    // behind it.
    benchmark::DoNotOptimize(parser.ParseNextObject());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.size()));
}
BENCHMARK(BM_SkipPadding)->Unit(benchmark::kMillisecond);

}  // namespace
