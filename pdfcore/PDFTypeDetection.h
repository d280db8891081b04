#pragma once

#include <memory>
#include <vector>

#include "pdfcore/PDFDictionary.h"
#include "pdfcore/PDFTypeDetectKeys.h"
#include "pdfcore/PDFTypeDetector.h"

namespace QORPDFCoreLib {

class PDFDoc;

// One typed class the parser may give a parsed dictionary or stream.
struct PDFTypeCandidate {
  bool (*matches)(const PDFEntryMap& entries, PDFDoc* doc);
  std::unique_ptr<PDFDictionary> (*create)();
  // Asked before matches, which is not called when the rule rejects the keys. Null: none.
  const PDFKeyRule* rule = nullptr;
};

// The candidate of class T; rule must never reject entries that T's MatchesEntries accepts.
template <typename T>
PDFTypeCandidate MakeTypeCandidate(const PDFKeyRule* rule = nullptr) {
  return {&PDFDictionaryTypeDetector<T>::Matches,
          []() -> std::unique_ptr<PDFDictionary> { return std::make_unique<T>(); }, rule};
}

// The same for a class whose constructor from a dictionary adds no entries: the parser's object
// is made without the default entries that its parsed entries would replace.
template <typename T>
PDFTypeCandidate MakeTypeCandidateWithoutDefaults(const PDFKeyRule* rule) {
  PDFTypeCandidate candidate = MakeTypeCandidate<T>(rule);
  candidate.create = []() -> std::unique_ptr<PDFDictionary> { return std::make_unique<T>(PDFDictionary()); };
  return candidate;
}

// The first candidate whose class takes the entries, or null. PDFException 54 when the library
// is not initialised.
const PDFTypeCandidate* FindTypeCandidate(const std::vector<PDFTypeCandidate>& candidates,
                                          const PDFEntryMap& entries, PDFDoc* doc);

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
