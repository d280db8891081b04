// Opening a 1000-page document and counting its pages, in the classic and the object-stream
// form (both made by qpdf at start), beside qpdf --show-npages on the same files.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "pdfcore/PDFCoreLibrary.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFFile.h"

using namespace QORPDFCoreLib;

namespace {

constexpr int kPages = 1000;

std::string OnePagePdf() {
  const std::string content = "BT /F1 12 Tf 72 720 Td (Page) Tj ET";
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"};
  std::string out = "%PDF-1.4\n";
  std::string xref = "xref\n0 5\n0000000000 65535 f \n";
  for (int i = 0; i < 4; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", out.size());
    xref += line;
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t at = out.size();
  return out + xref + "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Inputs {
  std::string folder;
  std::string classicPath, objstmPath;
  std::string classic, objstm;
};

const Inputs& GetInputs() {
  static const Inputs inputs = [] {
    Inputs made;
    char pattern[] = "/tmp/pdfcore-bench-XXXXXX";
    made.folder = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    std::string one = made.folder + "/one.pdf";
    std::ofstream(one, std::ios::binary) << OnePagePdf();
    std::string command = "qpdf --empty --pages";
    for (int i = 0; i < kPages; ++i) command += " " + one;
    made.classicPath = made.folder + "/classic.pdf";
    made.objstmPath = made.folder + "/objstm.pdf";
    std::system((command + " -- " + made.classicPath).c_str());
    std::system(("qpdf --object-streams=generate " + made.classicPath + " " + made.objstmPath).c_str());
    made.classic = ReadAll(made.classicPath);
    made.objstm = ReadAll(made.objstmPath);
    return made;
  }();
  return inputs;
}

const std::string& Bytes(int form) { return form == 0 ? GetInputs().classic : GetInputs().objstm; }
const std::string& Path(int form) { return form == 0 ? GetInputs().classicPath : GetInputs().objstmPath; }

// Opens the input of the benchmark's form in every iteration and hands the document to
// work, which answers how many pages it found.
template <typename Work>
void OpenEachIteration(benchmark::State& state, Work work) {
  InitializePDFCoreLibrary();
  const std::string& bytes = Bytes(static_cast<int>(state.range(0)));
  ByteVector buffer(bytes.begin(), bytes.end());
  for (auto _ : state) {
    PDFFile file;
    file.OpenBuffer(buffer);
    int pages = work(*file.GetDoc());
    if (pages != kPages) state.SkipWithError("wrong page count");
    benchmark::DoNotOptimize(pages);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
}

void BM_OpenAndCountPages(benchmark::State& state) {
  OpenEachIteration(state, [](PDFDoc& doc) { return doc.GetPageCount(); });
}
BENCHMARK(BM_OpenAndCountPages)->Arg(0)->Arg(1)->ArgName("objstm")->Unit(benchmark::kMillisecond);

// Every page fetched through the page tree (in the object-stream form out of its streams).
void BM_OpenAndWalkPages(benchmark::State& state) {
  OpenEachIteration(state, [](PDFDoc& doc) {
    int found = 0;
    for (int n = 1; n <= kPages; ++n) found += doc.GetPage(n, -1) != nullptr;
    return found;
  });
}
BENCHMARK(BM_OpenAndWalkPages)->Arg(0)->Arg(1)->ArgName("objstm")->Unit(benchmark::kMillisecond);

void BM_QpdfShowNpages(benchmark::State& state) {
  std::string command = "qpdf --show-npages " + Path(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    FILE* pipe = popen(command.c_str(), "r");
    int pages = 0;
    if (pipe == nullptr || std::fscanf(pipe, "%d", &pages) != 1) state.SkipWithError("qpdf failed");
    if (pipe != nullptr) pclose(pipe);
    if (pages != kPages) state.SkipWithError("qpdf page count differs");
  }
}
BENCHMARK(BM_QpdfShowNpages)->Arg(0)->Arg(1)->ArgName("objstm")->Unit(benchmark::kMillisecond);

}  // namespace
