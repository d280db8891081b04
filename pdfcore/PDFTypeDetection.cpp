#include "pdfcore/PDFTypeDetection.h"

#include <algorithm>
#include <mutex>

#include "pdfcore/PDFEncryptionDictionary.h"
#include "pdfcore/PDFOtherDictionaries.h"
#include "pdfcore/PDFPage.h"
#include "pdfcore/PDFSignatureDictionary.h"
#include "pdfcore/PDFStreamContent.h"
#include "pdfcore/PDFTypeDetector.h"

namespace QORPDFCoreLib {
namespace {

template <typename T>
PDFTypeCandidate Candidate() {
  return {&PDFDictionaryTypeDetector<T>::Matches,
          []() -> std::unique_ptr<PDFDictionary> { return std::make_unique<T>(); }};
}

// The lists the parser reads are immutable snapshots: an addition publishes new ones, so
// a parse that took the old lists keeps them.
struct Registry {
  std::mutex mutex;
  std::vector<PDFTypeCandidate> streamExtensions;
  std::vector<PDFTypeCandidate> dictionaryExtensions;
  PDFTypeCandidates streams;
  PDFTypeCandidates dictionaries;

  Registry() { Publish(); }

  void Publish() {
    // Streams: added classes (PDFFormXO, PDFImageXO, PDFXObject) before PDFStreamContent.
    auto streamList = std::make_shared<std::vector<PDFTypeCandidate>>(streamExtensions);
    streamList->push_back(Candidate<PDFStreamContent>());
    // Dictionaries: added classes (the font dictionaries) after the standard encryption
    // dictionary; the signature dictionaries after PDFPage.
    auto dictionaryList = std::make_shared<std::vector<PDFTypeCandidate>>();
    dictionaryList->push_back(Candidate<PDFStandardEncryptionDictionary>());
    dictionaryList->insert(dictionaryList->end(), dictionaryExtensions.begin(), dictionaryExtensions.end());
    for (const PDFTypeCandidate& candidate :
         {Candidate<PDFPageTreeNode>(), Candidate<PDFPage>(), Candidate<PDFStandardSignatureDictionary>(),
          Candidate<PDFDocTSSignatureDictionary>(), Candidate<PDFLinearizationParameterDictionary>(),
          Candidate<PDFFileSpecificationDictionary>(), Candidate<PDFSignatureReferenceDictionary>(),
          Candidate<PDFDictionary>()})
      dictionaryList->push_back(candidate);
    streams = std::move(streamList);
    dictionaries = std::move(dictionaryList);
  }
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

PDFTypeCandidates StreamTypeCandidates() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  return registry.streams;
}

PDFTypeCandidates DictionaryTypeCandidates() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  return registry.dictionaries;
}

void AddTypeCandidate(PDFTypePlace place, const PDFTypeCandidate& candidate) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  std::vector<PDFTypeCandidate>& list = place == PDFTypePlace::kStreamBeforeStreamContent
                                            ? registry.streamExtensions
                                            : registry.dictionaryExtensions;
  auto same = [&](const PDFTypeCandidate& c) { return c.matches == candidate.matches; };
  if (std::any_of(list.begin(), list.end(), same)) return;
  list.push_back(candidate);
  registry.Publish();
}

}  // namespace QORPDFCoreLib
