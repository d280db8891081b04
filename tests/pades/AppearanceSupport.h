#pragma once

// Shared by the visible-signature tests: blank pages and boxes placed on them.
#include <string>
#include <vector>

#include "doc_support.h"
#include "pades/PDFSigAppVisible.h"

namespace appearancetest {

// One page of 595 x 842 per entry, each with the given extra entries.
inline std::string PagesPdf(const std::vector<std::string>& pageExtras) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (std::size_t i = 0; i < pageExtras.size(); ++i) {
    kids += std::to_string(3 + i) + " 0 R ";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] " + pageExtras[i] + " >>");
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pageExtras.size()) + " >>";
  return doctest::BuildPdf(objects);
}

inline QORPDFCoreLib::PDFSigAppVisible Placed(double left, double bottom, double width, double height,
                                              int page = 1) {
  QORPDFCoreLib::PDFSigAppVisible appearance;
  appearance.SetSignaturePage(page);
  appearance.SetLeftOffset(QORPDFCoreLib::PDFSizeUu(left));
  appearance.SetBottomOffset(QORPDFCoreLib::PDFSizeUu(bottom));
  appearance.SetWidth(QORPDFCoreLib::PDFSizeUu(width));
  appearance.SetHeight(QORPDFCoreLib::PDFSizeUu(height));
  return appearance;
}

}  // namespace appearancetest
