// Opens a PDF from a path and counts its pages ("count") or fetches every page ("walk");
// prints the number of pages found. The whole-process benchmarks run it beside qpdf.
#include <cstdio>
#include <cstring>
#include <string>

#include "pdfcore/PDFCoreLibrary.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFFile.h"

using namespace QORPDFCoreLib;

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "count") != 0 && std::strcmp(argv[1], "walk") != 0)) {
    std::fprintf(stderr, "usage: %s count|walk FILE\n", argv[0]);
    return 2;
  }
  try {
    InitializePDFCoreLibrary();
    std::string path = argv[2];
    PDFFile file;
    file.OpenFile(std::wstring(path.begin(), path.end()));
    PDFDoc* doc = file.GetDoc();
    int pages = doc->GetPageCount();
    if (std::strcmp(argv[1], "walk") == 0) {
      int found = 0;
      for (int n = 1; n <= pages; ++n) found += doc->GetPage(n, -1) != nullptr;
      pages = found;
    }
    std::printf("%d\n", pages);
    return 0;
  } catch (...) {
    std::fprintf(stderr, "failed to read %s\n", argv[2]);
    return 1;
  }
}
