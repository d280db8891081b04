#pragma once

#include <atomic>
#include <cstdint>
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
  // Changes whenever the registry is made or destroyed: a detector found under one
  // generation stays valid while it lasts.
  static std::uint64_t Generation() { return s_generation.load(std::memory_order_acquire); }
  // PDFException 54 when the library is not initialised; asked once per thread and generation.
  static void RequireRegistry();

 private:
  static std::unique_ptr<Registry> s_childs;
  static std::atomic<std::uint64_t> s_generation;
};

// Asks T's rules (through one prototype of T) whether parsed entries are a T.
template <typename T>
class PDFDictionaryTypeDetector : public AbstractPDFDictionaryTypeDetector {
 public:
  PDFDictionaryTypeDetector() : prototype_(std::make_unique<T>()) {}

  static bool Matches(const PDFEntryMap& entries, PDFDoc* doc) {
    PDFDictionaryTypeDetector* detector = FindOrCreate();
    detector->mutex_.Lock();
    // A nested check on this thread (a value that refers to another T) gets the same
    // prototype; the outer check's document is put back afterwards. Between checks the
    // prototype keeps the last document, so checks over one document set it only once.
    const bool nested = detector->depth_ > 0;
    PDFDoc* previous = detector->prototype_->GetDoc();
    bool answer = false;
    ++detector->depth_;
    try {
      if (previous != doc) detector->prototype_->SetDoc(doc);
      answer = detector->prototype_->MatchesEntries(entries);
    } catch (...) {
      --detector->depth_;
      if (nested && previous != doc) detector->prototype_->SetDoc(previous);
      detector->mutex_.Unlock();
      throw;
    }
    --detector->depth_;
    if (nested && previous != doc) detector->prototype_->SetDoc(previous);
    detector->mutex_.Unlock();
    return answer;
  }

 private:
  // The detector of this thread's last check, while the registry that owns it lasts.
  static PDFDictionaryTypeDetector* FindOrCreate() {
    thread_local std::uint64_t generation = 0;
    thread_local PDFDictionaryTypeDetector* cached = nullptr;
    const std::uint64_t now = Generation();
    if (cached != nullptr && generation == now) return cached;
    PDFDictionaryTypeDetector* detector = Find();
    if (detector == nullptr) {
      auto created = std::make_unique<PDFDictionaryTypeDetector>();
      detector = created.get();
      AddChild(std::move(created));
    }
    cached = detector;
    generation = now;
    return detector;
  }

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
  int depth_ = 0;  // checks running on the prototype (nested on one thread)
  std::unique_ptr<T> prototype_;
};

}  // namespace QORPDFCoreLib
