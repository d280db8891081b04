#pragma once

// Small test documents: objects numbered from 1 behind one classic cross-reference section.
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace mrvtest {

// objects[i] is the body of object i + 1, which must be the catalog when i is 0;
// trailerEntries follow /Size and /Root in the trailer (" /Info 7 0 R", say).
inline std::string ClassicPdf(const std::vector<std::string>& objects,
                              const std::string& header = "%PDF-1.7\n",
                              const std::string& trailerEntries = "") {
  std::string pdf = header;
  std::vector<std::size_t> offsets;
  offsets.reserve(objects.size());
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  const std::string size = std::to_string(objects.size() + 1);
  pdf += "xref\n0 " + size + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char row[24];
    std::snprintf(row, sizeof row, "%010zu 00000 n \n", offset);
    pdf += row;
  }
  return pdf + "trailer\n<< /Size " + size + " /Root 1 0 R" + trailerEntries + " >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
}

}  // namespace mrvtest
