// The anchor search (PDFSigAppAnchorBased::Resolve with the placeholder SIG1 and the default
// property) over one page held in memory: an honest page of 60 lines of text, a page whose
// TJ array has 5,000,000 elements, and a page of 10^6 unmatched q, 10^6 Tj and a font with
// 10^6 widths (hostile/AnchorBombs.h). Each iteration opens the document and resolves in a
// child process: its wall time is the iteration time; counters are the child's CPU time,
// its peak resident size and the answer (1 found, 2 not found). The honest page is also
// resolved in this process, for the time the search adds to an ordinary signature.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "pades/PDFSigAppAnchorBased.h"
#include "pdfcore/PDFCoreLibrary.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFFile.h"
#include "tests/pades/hostile/AnchorBombs.h"
#include "tests/support/ChildMeasure.h"

namespace {

using namespace QORPDFCoreLib;

enum Input { kHonest, kTjArray, kOperatorFlood, kInputCount };
const char* const kInputNames[] = {"honest_page", "tj_array_5M", "operator_flood_1M"};

const std::string& InputPdf(int input) {
  static const std::string pdfs[kInputCount] = {padeshostile::HonestTextPage(), padeshostile::TjArrayBomb(),
                                                padeshostile::OperatorFlood()};
  return pdfs[input];
}

std::string Resolve(const std::string& pdf) {
  PDFFile file;
  file.OpenBuffer(ByteVector(pdf.begin(), pdf.end()));
  PDFSigAppAnchorBased appearance;
  appearance.SetAnchorPlaceholderText(L"SIG1");
  return std::to_string(appearance.Resolve(file.GetDoc(), L"-25 0 50 10"));
}

void BM_AnchorSearch(benchmark::State& state) {
  InitializePDFCoreLibrary();
  const int input = static_cast<int>(state.range(0));
  const std::string& pdf = InputPdf(input);
  double cpu = 0, peakMib = 0;
  std::string answer;
  for (auto _ : state) {
    const mrvtest::Measured m = mrvtest::InChild([&] { return Resolve(pdf); });
    cpu += m.cpuSeconds;
    peakMib = std::max(peakMib, static_cast<double>(m.peakKiB) / 1024);
    answer = m.result;
  }
  if (answer != "1" && answer != "2") return state.SkipWithError(("resolve failed: " + answer).c_str());
  using benchmark::Counter;
  state.counters["cpu_s"] = Counter(cpu, Counter::kAvgIterations);
  state.counters["peak_rss_MiB"] = peakMib;
  state.counters["answer"] = std::stoi(answer);
  state.counters["file_KiB"] = static_cast<double>(pdf.size()) / 1024;
  state.SetLabel(kInputNames[input]);
}
// The honest page alone, opened and resolved in this process: the time a signer's anchor
// search adds to an ordinary document.
void BM_HonestAnchorSearchInProcess(benchmark::State& state) {
  InitializePDFCoreLibrary();
  const std::string& pdf = InputPdf(kHonest);
  for (auto _ : state)
    if (Resolve(pdf) != "1") return state.SkipWithError("anchor not found");
}
BENCHMARK(BM_HonestAnchorSearchInProcess)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_AnchorSearch)->DenseRange(0, kInputCount - 1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
