#pragma once

// A one-page PDF followed by many small incremental updates, as a tool that saves after
// every edit leaves it: each update adds one object, changes the information dictionary
// and has its own classic cross-reference section (about 230 bytes an update). Made at run
// time by the tests and benchmarks that need it, never stored.

#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>

namespace hostilepdf {

// With missingKids, the page tree also lists that many references to numbers no revision
// holds (each one a lookup through every revision for a reader that searches them in turn).
inline void WriteRevisionChain(std::ostream& out, int updates, int missingKids = 0) {
  std::size_t written = 0;
  auto put = [&](const std::string& text) {
    out << text;
    written += text.size();
  };
  auto entry = [](std::size_t offset) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    return std::string(line);
  };
  const std::string content = "BT /F1 12 Tf 72 720 Td (Page) Tj ET";
  std::string kids = "3 0 R";
  for (int k = 0; k < missingKids; ++k) kids += " " + std::to_string(1000000000 + k) + " 0 R";
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [" + kids + "] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Producer (first) >>"};
  put("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  std::string table = "xref\n0 6\n0000000000 65535 f \n";
  for (int i = 0; i < 5; ++i) {
    table += entry(written);
    put(std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n");
  }
  std::size_t previous = written;
  put(table + "trailer\n<< /Size 6 /Root 1 0 R /Info 5 0 R >>\nstartxref\n" + std::to_string(previous) +
      "\n%%EOF\n");
  for (int u = 1; u <= updates; ++u) {
    const int added = 5 + u;
    const std::size_t info = written;
    put("5 0 obj\n<< /Producer (update " + std::to_string(u) + ") >>\nendobj\n");
    const std::size_t note = written;
    put(std::to_string(added) + " 0 obj\n<< /Note " + std::to_string(u) + " >>\nendobj\n");
    const std::size_t section = written;
    put("xref\n0 1\n0000000000 65535 f \n5 1\n" + entry(info) + std::to_string(added) + " 1\n" + entry(note) +
        "trailer\n<< /Size " + std::to_string(added + 1) + " /Root 1 0 R /Info 5 0 R /Prev " +
        std::to_string(previous) + " >>\nstartxref\n" + std::to_string(section) + "\n%%EOF\n");
    previous = section;
  }
}

inline std::string RevisionChainPdf(int updates, int missingKids = 0) {
  std::ostringstream out;
  WriteRevisionChain(out, updates, missingKids);
  return out.str();
}

}  // namespace hostilepdf
