#pragma once

#include <memory>
#include <typeinfo>
#include <vector>

#include "pdfcore/PDFCoreLibrary.h"
#include "pdfcore/PDFDictionary.h"

namespace QORPDFCoreLib {

class PDFDoc;

// A registered detector: one per typed class, created on first use, owned by the registry.
class AbstractPDFDictionaryTypeDetector {
 public:
  using Registry = std::vector<std::unique_ptr<AbstractPDFDictionaryTypeDetector>>;

  virtual ~AbstractPDFDictionaryTypeDetector() = default;

  // PDFException 54 when the library is not initialised.
  static Registry& GetChilds();
  static void AddChild(std::unique_ptr<AbstractPDFDictionaryTypeDetector> detector);

  static void CreateRegistry();
  static void DestroyRegistry();

 private:
  static std::unique_ptr<Registry> s_childs;
};

// Asks T's rules (through one prototype of T) whether parsed entries are a T.
template <typename T>
class PDFDictionaryTypeDetector : public AbstractPDFDictionaryTypeDetector {
 public:
  PDFDictionaryTypeDetector() : prototype_(std::make_unique<T>()) {}

  static bool Matches(const PDFEntryMap& entries, PDFDoc* doc) {
    PDFDictionaryTypeDetector* detector = Find();
    if (detector == nullptr) {
      auto created = std::make_unique<PDFDictionaryTypeDetector>();
      detector = created.get();
      AddChild(std::move(created));
    }
    detector->mutex_.Lock();
    // A nested check on this thread (a value that refers to another T) gets the same
    // prototype; the outer check's document is put back afterwards.
    PDFDoc* previous = detector->prototype_->GetDoc();
    bool answer = false;
    try {
      detector->prototype_->SetDoc(doc);
      answer = detector->prototype_->MatchesEntries(entries);
    } catch (...) {
      detector->prototype_->SetDoc(previous);
      detector->mutex_.Unlock();
      throw;
    }
    detector->prototype_->SetDoc(previous);
    detector->mutex_.Unlock();
    return answer;
  }

 private:
  static PDFDictionaryTypeDetector* Find() {
    LockRegistryRead();
    PDFDictionaryTypeDetector* found = nullptr;
    try {
      for (auto& child : GetChilds()) {
        const AbstractPDFDictionaryTypeDetector& candidate = *child;
        if (typeid(candidate) == typeid(PDFDictionaryTypeDetector)) {
          found = static_cast<PDFDictionaryTypeDetector*>(child.get());
          break;
        }
      }
    } catch (...) {
      UnlockRegistryRead();
      throw;
    }
    UnlockRegistryRead();
    return found;
  }

  Mutex mutex_;
  std::unique_ptr<T> prototype_;
};

}  // namespace QORPDFCoreLib
