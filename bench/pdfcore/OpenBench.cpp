// Opening PDF files and finding their pages, beside qpdf --show-npages on the same files:
// a 1000-page document made by qpdf (classic, and with object streams), a 1611-page document
// with fonts, content, object streams and cross-reference streams, and a document of about
// 100 MB (one large image), and one-page documents of 10,000, 20,000 and 40,000 small
// incremental updates (tests/pdfcore/hostile/RevisionChain.h). The whole-process cases run our page
// tool (counting, or fetching every page) and qpdf as children in turn in every iteration
// (bench/ProcessRun.h), each timed with its start and a small reporter process's, which gives
// the peak resident size and minor faults; the in-process cases open the same paths in this
// process.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/ProcessRun.h"
#include "pdfcore/PDFCoreLibrary.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFFile.h"
#include "tests/pdfcore/hostile/RevisionChain.h"
#include "tests/support/TempFolder.h"

extern char** environ;

using namespace QORPDFCoreLib;

namespace {

enum InputFile {
  kClassic1000,
  kObjStm1000,
  kStreams1611,
  kLarge100MB,
  kRevisions10k,
  kRevisions20k,
  kRevisions40k,
  kInputFileCount
};
const char* const kInputNames[] = {"qpdf1000_classic", "qpdf1000_objstm", "streams1611",   "image100MB",
                                   "revisions10000",   "revisions20000",  "revisions40000"};

// A PDF with the given objects numbered from 1, a classic cross-reference section and the
// trailer entries given.
std::string ClassicPdf(const std::vector<std::string>& objects, const std::string& trailer) {
  std::string out = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  return out + "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " " + trailer +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

std::string Stream(const std::string& dictionary, const std::string& data) {
  return "<< " + dictionary + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

std::string OnePagePdf() {
  return ClassicPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
                     Stream("", "BT /F1 12 Tf 72 720 Td (Page) Tj ET")},
                    "/Root 1 0 R");
}

// Pages in a two-level tree of 40 kids per node, each page with its own resources naming
// three shared fonts and its own content of some text lines.
std::string ManyPagesPdf(int pages) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                      "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>",
                                      "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"};
  std::string rootKids;
  int nodes = 0;
  for (int first = 0; first < pages; first += 40) {
    int node = static_cast<int>(objects.size()) + 1;
    objects.emplace_back();
    std::string kids;
    int count = std::min(40, pages - first);
    for (int i = first; i < first + count; ++i) {
      int page = static_cast<int>(objects.size()) + 1;
      std::string content;
      for (int line = 0; line < 30; ++line)
        content += "BT /F" + std::to_string(1 + line % 3) + " 10 Tf 50 " + std::to_string(800 - 24 * line) +
                   " Td (Page " + std::to_string(i + 1) + ", line " + std::to_string(line) +
                   ": some words of text) Tj ET\n";
      objects.push_back(
          "<< /Type /Page /Parent " + std::to_string(node) +
          " 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R /F2 4 0 R /F3 5 0 R >> >> "
          "/Contents " +
          std::to_string(page + 1) + " 0 R >>");
      objects.push_back(Stream("", content));
      kids += std::to_string(page) + " 0 R ";
    }
    objects[node - 1] =
        "<< /Type /Pages /Parent 2 0 R /Kids [" + kids + "] /Count " + std::to_string(count) + " >>";
    rootKids += std::to_string(node) + " 0 R ";
    ++nodes;
  }
  objects[1] = "<< /Type /Pages /Kids [" + rootKids + "] /Count " + std::to_string(pages) + " >>";
  return ClassicPdf(objects, "/Root 1 0 R");
}

// One page showing an uncompressed RGB image of about 100 MB, written piece by piece.
void WriteLargeImagePdf(const std::string& path) {
  constexpr int kSide = 5800;
  const std::size_t imageSize = static_cast<std::size_t>(kSide) * kSide * 3;
  std::ofstream out(path, std::ios::binary);
  std::vector<std::size_t> offsets;
  std::size_t written = 0;
  auto put = [&](const std::string& text) {
    out << text;
    written += text.size();
  };
  put("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n");
  const std::string content = "q 500 0 0 500 40 40 cm /Im1 Do Q";
  const std::string head[] = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im1 5 0 R >> >> "
      "/Contents 4 0 R >>",
      Stream("", content)};
  for (int i = 0; i < 4; ++i) {
    offsets.push_back(written);
    put(std::to_string(i + 1) + " 0 obj\n" + head[i] + "\nendobj\n");
  }
  offsets.push_back(written);
  put("5 0 obj\n<< /Type /XObject /Subtype /Image /Width " + std::to_string(kSide) + " /Height " +
      std::to_string(kSide) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length " +
      std::to_string(imageSize) + " >>\nstream\n");
  std::vector<char> chunk(1 << 20);
  std::uint64_t state = 88172645463325252ull;
  for (std::size_t left = imageSize; left > 0;) {
    std::size_t piece = std::min(left, chunk.size());
    for (std::size_t i = 0; i < piece; ++i) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      chunk[i] = static_cast<char>(state);
    }
    out.write(chunk.data(), static_cast<std::streamsize>(piece));
    written += piece;
    left -= piece;
  }
  put("\nendstream\nendobj\n");
  std::size_t xref = written;
  std::string table = "xref\n0 6\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    table += line;
  }
  put(table + "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
}

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

struct Inputs {
  mrvtest::TempFolder scratch;  // the inputs (about 120 MB) go with it
  std::string folder;           // scratch's path
  std::string paths[kInputFileCount];
  int pages[kInputFileCount] = {1000, 1000, 1611, 1, 1, 1, 1};
  bool ready = false;
};

const Inputs& GetInputs() {
  static const Inputs inputs = [] {
    Inputs made;
    made.scratch = mrvtest::TempFolder("pdfcore-bench-");
    if (made.scratch.Path().empty()) return made;
    made.folder = made.scratch.Path();
    for (int i = 0; i < kInputFileCount; ++i) made.paths[i] = made.folder + "/" + kInputNames[i] + ".pdf";
    std::string one = made.folder + "/one.pdf";
    std::ofstream(one, std::ios::binary) << OnePagePdf();
    std::string command = "qpdf --empty --pages";
    for (int i = 0; i < 1000; ++i) command += " " + one;
    std::string many = made.folder + "/many-classic.pdf";
    std::ofstream(many, std::ios::binary) << ManyPagesPdf(made.pages[kStreams1611]);
    WriteLargeImagePdf(made.paths[kLarge100MB]);
    for (auto [input, updates] :
         {std::pair{kRevisions10k, 10000}, {kRevisions20k, 20000}, {kRevisions40k, 40000}}) {
      std::ofstream out(made.paths[input], std::ios::binary);
      hostilepdf::WriteRevisionChain(out, updates - 1);
    }
    made.ready =
        Run(command + " -- " + made.paths[kClassic1000]) &&
        Run("qpdf --object-streams=generate " + made.paths[kClassic1000] + " " + made.paths[kObjStm1000]) &&
        Run("qpdf --object-streams=generate --compress-streams=y " + many + " " + made.paths[kStreams1611]);
    return made;
  }();
  return inputs;
}

// Runs the program with its arguments under the peak-size reporter, the output read through
// a pipe: first the program's page count, then the reporter's "peak_kib N minor_faults M".
// Answers the page count (-1: the child failed).
int RunChild(std::vector<std::string> arguments, bench::ProcessRun& run) {
  arguments.insert(arguments.begin(), PDFCORE_PEAK_RSS);
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[1]);
  std::string output;
  char buffer[256];
  for (ssize_t n; spawned == 0 && (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
    output.append(buffer, n);
  close(pipeEnds[0]);
  if (spawned != 0) return -1;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::size_t report = output.find("peak_kib ");
  if (report == std::string::npos || std::sscanf(output.c_str() + report, "peak_kib %ld minor_faults %ld",
                                                 &run.peakKib, &run.minorFaults) != 2)
    return -1;
  return std::atoi(output.c_str());
}

enum Tool { kOursCount, kOursWalk };
const char* const kToolNames[] = {"pdfcore_count", "pdfcore_walk"};

// Our page tool and qpdf --show-npages in turn; both must find every page.
void ProcessCase(benchmark::State& state, InputFile input, Tool tool) {
  const Inputs& inputs = GetInputs();
  if (!inputs.ready) return state.SkipWithError("inputs could not be made (qpdf?)");
  const std::string& path = inputs.paths[input];
  const auto child = [&inputs, input](std::vector<std::string> arguments) {
    return [&inputs, input, arguments](bench::ProcessRun& run) {
      return RunChild(arguments, run) == inputs.pages[input];
    };
  };
  bench::RunInTurn(state, child({PDFCORE_PAGE_TOOL, tool == kOursCount ? "count" : "walk", path}),
                   child({"qpdf", "--show-npages", path}), "a child failed or counted wrong", 0);
}

// Opening the path in this process and finding the pages as the page tool does.
void InProcessCase(benchmark::State& state, InputFile input, Tool tool) {
  const Inputs& inputs = GetInputs();
  if (!inputs.ready) return state.SkipWithError("inputs could not be made (qpdf?)");
  InitializePDFCoreLibrary();
  const std::string& path = inputs.paths[input];
  const std::wstring widePath(path.begin(), path.end());
  for (auto _ : state) {
    PDFFile file;
    file.OpenFile(widePath);
    PDFDoc* doc = file.GetDoc();
    int pages = doc->GetPageCount();
    if (tool == kOursWalk) {
      int found = 0;
      for (int n = 1; n <= pages; ++n) found += doc->GetPage(n, -1) != nullptr;
      pages = found;
    }
    if (pages != inputs.pages[input]) return state.SkipWithError("wrong page count");
    benchmark::DoNotOptimize(pages);
  }
}

const bool kRegistered = [] {
  for (int input = 0; input < kInputFileCount; ++input) {
    for (int tool = kOursCount; tool <= kOursWalk; ++tool) {
      std::string name = std::string("Process/") + kInputNames[input] + "/" + kToolNames[tool] + "_with_qpdf";
      benchmark::RegisterBenchmark(name.c_str(), ProcessCase, static_cast<InputFile>(input),
                                   static_cast<Tool>(tool))
          ->Iterations(input == kLarge100MB ? bench::kLargePairIterations : bench::kPairIterations)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
    for (int tool = kOursCount; tool <= kOursWalk; ++tool) {
      std::string name = std::string("InProcess/") + kInputNames[input] + "/" + kToolNames[tool];
      benchmark::RegisterBenchmark(name.c_str(), InProcessCase, static_cast<InputFile>(input),
                                   static_cast<Tool>(tool))
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

}  // namespace
