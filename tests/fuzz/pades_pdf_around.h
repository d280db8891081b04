#pragma once

// A small one-page PDF around fuzzed stream data, for the page-text fuzz targets.
#include <string>

#include "tests/support/ClassicPdf.h"

// A one-page PDF whose object 4 is a stream of the given bytes; object 5 is fifth.
inline std::string PdfAround(const std::string& streamData, const std::string& page,
                             const std::string& fifth) {
  return mrvtest::ClassicPdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", page,
       "<< /Length " + std::to_string(streamData.size()) + " >>\nstream\n" + streamData + "\nendstream",
       fifth},
      "%PDF-1.4\n");
}
