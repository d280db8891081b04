#pragma once

// pdffonts' report on a PDF file, one row a font.
#include <string>
#include <vector>

namespace mrvtest {

struct PdfFont {
  std::string name;      // "ABCDEF+FreeSans" for a subset
  std::string type;      // "CID TrueType"
  std::string encoding;  // "Identity-H"
  bool embedded = false;
  bool subset = false;
};

// The fonts pdffonts lists for every page of the file at path (empty when it lists none or
// cannot read the file).
std::vector<PdfFont> PdfFonts(const std::string& path);

// Whether name carries a subset tag: six upper-case letters and '+'.
bool HasSubsetTag(const std::string& name);

}  // namespace mrvtest
