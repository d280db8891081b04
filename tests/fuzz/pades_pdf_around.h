#pragma once

// A small one-page PDF around fuzzed stream data, for the page-text fuzz targets.
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// A one-page PDF whose object 4 is a stream of the given bytes; object 5 is fifth.
inline std::string PdfAround(const std::string& streamData, const std::string& page,
                             const std::string& fifth) {
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", page,
      "<< /Length " + std::to_string(streamData.size()) + " >>\nstream\n" + streamData + "\nendstream",
      fifth};
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 6\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof(line), "%010zu 00000 n \n", offset);
    pdf += line;
  }
  return pdf + "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}
