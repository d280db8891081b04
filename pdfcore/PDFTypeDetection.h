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

using PDFTypeCandidates = std::shared_ptr<const std::vector<PDFTypeCandidate>>;

// In the order the parser tries them; the first that matches decides the class.
PDFTypeCandidates StreamTypeCandidates();
PDFTypeCandidates DictionaryTypeCandidates();

// The places where libraries above the PDF core add their typed classes.
enum class PDFTypePlace {
  kStreamBeforeStreamContent,  // form and image XObjects
  kDictionaryAfterEncryption,  // font dictionaries
};

// Adds a typed class at its place, behind those added there before. A class added again
// keeps its first place, so a library may add its classes at every start-up.
void AddTypeCandidate(PDFTypePlace place, const PDFTypeCandidate& candidate);

}  // namespace QORPDFCoreLib
