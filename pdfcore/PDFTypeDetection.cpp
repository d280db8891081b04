/*
 * Keeps ordered lists of candidate classes for streams and dictionaries and picks the first
 * candidate that accepts an entry map, so list order decides between classes that would both
 * match. Additions go into the extension lists and are published as fresh snapshots under the
 * mutex. Readers take a snapshot under the same mutex and then search it without a lock.
 */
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

// The lists the parser reads are immutable snapshots: an addition publishes new ones, so
// a parse that took the old lists keeps them.
struct Registry {
  std::mutex mutex;
  std::vector<PDFTypeCandidate> streamExtensions;
  std::vector<PDFTypeCandidate> dictionaryExtensions;
  PDFTypeCandidates streams;
  PDFTypeCandidates dictionaries;

  // Publishes at once, so both lists exist before anything is added.
  Registry() { Publish(); }

  // Callers outside the constructor must hold the mutex. Both lists are built in full before
  // either is replaced.
  void Publish() {
    // Streams: added classes (PDFFormXO, PDFImageXO, PDFXObject) before PDFStreamContent.
    auto streamList = std::make_shared<std::vector<PDFTypeCandidate>>(streamExtensions);
    streamList->push_back(MakeTypeCandidate<PDFStreamContent>());
    // Dictionaries: added classes (the font dictionaries) after the standard encryption
    // dictionary; the signature dictionaries after PDFPage.
    auto dictionaryList = std::make_shared<std::vector<PDFTypeCandidate>>();
    dictionaryList->push_back(MakeTypeCandidateWithoutDefaults<PDFStandardEncryptionDictionary>(
        &PDFStandardEncryptionDictionary::KeyRule()));
    dictionaryList->insert(dictionaryList->end(), dictionaryExtensions.begin(), dictionaryExtensions.end());
    // PDFDictionary has to stay last: its rule takes any dictionary, so a candidate behind it
    // would never be reached.
    for (const PDFTypeCandidate& candidate :
         {MakeTypeCandidateWithoutDefaults<PDFPageTreeNode>(&PDFPageTreeNode::KeyRule()),
          MakeTypeCandidateWithoutDefaults<PDFPage>(&PDFPage::KeyRule()),
          MakeTypeCandidate<PDFStandardSignatureDictionary>(&PDFStandardSignatureDictionary::KeyRule()),
          MakeTypeCandidate<PDFDocTSSignatureDictionary>(&PDFDocTSSignatureDictionary::KeyRule()),
          MakeTypeCandidateWithoutDefaults<PDFLinearizationParameterDictionary>(
              &PDFLinearizationParameterDictionary::KeyRule()),
          MakeTypeCandidateWithoutDefaults<PDFFileSpecificationDictionary>(
              &PDFFileSpecificationDictionary::KeyRule()),
          MakeTypeCandidate<PDFSignatureReferenceDictionary>(&PDFSignatureReferenceDictionary::KeyRule()),
          MakeTypeCandidate<PDFDictionary>(&PDFKeyRule::Any())})
      dictionaryList->push_back(candidate);
    streams = std::move(streamList);
    dictionaries = std::move(dictionaryList);
  }
};

// Built on first use, and the language makes that initialisation happen once even with several
// threads.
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

// The result points into candidates, so the caller must hold the snapshot while using it. Null
// means that no candidate matched.
const PDFTypeCandidate* FindTypeCandidate(const std::vector<PDFTypeCandidate>& candidates,
                                          const PDFEntryMap& entries, PDFDoc* doc) {
  AbstractPDFDictionaryTypeDetector::RequireRegistry();
  // Computed once and shared by all rules in the loop.
  const PDFEntryKeys keys(entries);
  for (const PDFTypeCandidate& candidate : candidates) {
    // A rule only filters cheaply; a candidate without one goes straight to matches.
    if (candidate.rule != nullptr) {
      if (!candidate.rule->Admits(keys)) continue;
      if (candidate.rule->TakesAny()) return &candidate;
    }
    if (candidate.matches(entries, doc)) return &candidate;
  }
  return nullptr;
}

void AddTypeCandidate(PDFTypePlace place, const PDFTypeCandidate& candidate) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  std::vector<PDFTypeCandidate>& list = place == PDFTypePlace::kStreamBeforeStreamContent
                                            ? registry.streamExtensions
                                            : registry.dictionaryExtensions;
  // Two candidates are the same when they share the matches function. Adding one again changes
  // nothing, and the first keeps its place.
  auto same = [&](const PDFTypeCandidate& c) { return c.matches == candidate.matches; };
  if (std::any_of(list.begin(), list.end(), same)) return;
  list.push_back(candidate);
  registry.Publish();
}

}  // namespace QORPDFCoreLib
