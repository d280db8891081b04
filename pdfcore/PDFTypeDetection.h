#pragma once

#include <memory>
#include <vector>

#include "pdfcore/PDFDictionary.h"

namespace QORPDFCoreLib {

class PDFDoc;

// One typed class the parser may give a parsed dictionary or stream.
struct PDFTypeCandidate {
  bool (*matches)(const PDFEntryMap& entries, PDFDoc* doc);
  std::unique_ptr<PDFDictionary> (*create)();
};

// In the order the parser tries them; the first that matches decides the class.
const std::vector<PDFTypeCandidate>& StreamTypeCandidates();
const std::vector<PDFTypeCandidate>& DictionaryTypeCandidates();

}  // namespace QORPDFCoreLib
