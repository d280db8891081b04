// Document queries: catalog, version, extensions, page tree, document information and the
// walk over the signature fields.
#include <algorithm>
#include <cwctype>
#include <exception>

#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFCoreLogger.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFPage.h"
#include "pdfcore/PDFResolve.h"
#include "pdfcore/PDFString.h"
#include "pdfcore/PDFTokenizer.h"

namespace QORPDFCoreLib {
namespace {

constexpr const char* kClass = "PDFDoc";
// Page tree and field nesting beyond this is refused: the walks recurse.
constexpr std::size_t kMaxTreeDepth = 256;

// Logs the error first, then throws it. Being noreturn, it lets callers use a pointer straight
// after the null check that calls it, with no else branch.
[[noreturn]] void FailLogged(std::int32_t code, const wchar_t* message, const char* method) {
  PDFException error(message, code, kClass, method, nullptr);
  error.Log();
  throw error;
}

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// The size test comes first so that both index reads stay in range. Only positions 0 and 2 are
// tested because GetPDFVersion takes its two digits from there: "1.7" gives 1 and 7.
bool IsVersionText(const std::wstring& text) {
  return text.size() >= 3 && IsDigit(text[0]) && IsDigit(text[2]);
}

// Gives the entry the value: an entry of class T changes only when the value differs;
// otherwise a new T is stored.
template <typename T, typename V>
void UpdateOrCreate(PDFDictionary& dict, const wchar_t* key, const V& value, PDFCoreLogger& logger,
                    const wchar_t* createdText) {
  T* present = ResolvePDFObj<T>(dict.GetDictEntry(key), dict.GetDoc(), 0, true, true);
  if (present != nullptr) {
    if (present->GetValue() != value) present->SetValue(value);
    return;
  }
  logger.Info(createdText);
  dict.SetDictEntry(key, T::Create(value), true);
}

}  // namespace

// Throws when no integer Count can be resolved, and the callers differ in what they make of that:
// GetPageList falls back to the walk per page, ListPages only marks the counts as wrong, and
// ExplorePageTreeNode lets the exception go up.
std::int32_t PDFPageTreeNode::GetCount() const {
  PDFInteger* count = ResolvePDFObj<PDFInteger>(GetDictEntry(L"Count"), GetDoc(), 0, true, true);
  if (count == nullptr) ThrowPDFException(2, L"Entry Count doesn't exists", "PDFPageTreeNode", "GetCount");
  return count->GetValue();
}

// Gives null instead of throwing when Kids is no array, so each caller must test the result.
// ListPages then treats the node as having no kids, while ExplorePageTreeNode fails.
PDFArray* PDFPageTreeNode::GetKids() const {
  return ResolvePDFObj<PDFArray>(GetDictEntry(L"Kids"), GetDoc(), 0, true, true);
}

PDFDictionary* PDFDoc::GetRoot(std::int32_t revision) try {
  CheckIs();
  std::int32_t n = xref_.FindLastRootObjNum(revision);
  // Object number 0 stands for "none found". It can't be a real root, because PDF reserves object
  // 0 as the head of the free list.
  if (n == 0) FailLogged(55, L"Root object number not set", "GetRoot");
  PDFDictionary* root = ResolvePDFObj<PDFDictionary>(GetObject(n, revision, true), this, 0, true, true);
  if (root == nullptr) FailLogged(2, L"Root dictionary not found", "GetRoot");
  return root;
} catch (const std::exception&) {
  RethrowAsPDFCoreError(logger_.get(), 6, L"GetRoot: Unknown exception occurred");
}

// Takes the version from the file header, then lets a Version name in the catalog replace it:
// header 1.4 with catalog 1.7 gives 1 and 7. Both outputs are written only at the very end, so a
// failure leaves the caller's variables as they were.
void PDFDoc::GetPDFVersion(int& major, int& minor) try {
  CheckIs();
  // An earlier read may have left the stream in a failed state, in which seekg would not move it,
  // so the state is cleared before seeking.
  stream_->clear();
  stream_->seekg(0);
  PDFTokenizer tokenizer;
  tokenizer.SetStream(stream_, 0);
  PDFToken first = tokenizer.Next(true);
  if (first.kind != HEADER) FailLogged(2, L"First token in file is not header", "GetPDFVersion");
  // Tested apart from the format so that the log tells a version that is too short from one with
  // wrong characters.
  if (first.text.size() < 3) FailLogged(2, L"Version in header is shorter than 3 chars", "GetPDFVersion");
  if (!IsVersionText(first.text)) FailLogged(2, L"Bad format of version in header", "GetPDFVersion");
  std::wstring version = first.text;
  PDFName* catalogVersion = ResolvePDFObj<PDFName>(GetRoot(-1)->GetDictEntry(L"Version"), this);
  if (catalogVersion != nullptr) {
    if (!IsVersionText(catalogVersion->GetValue()))
      FailLogged(2, L"Bad format of version in Version in catalog", "GetPDFVersion");
    version = catalogVersion->GetValue();
  }
  // IsVersionText has made sure that both characters are digits, so subtracting L'0' gives 0 to 9:
  // L'7' - L'0' is 7.
  major = version[0] - L'0';
  minor = version[2] - L'0';
} catch (const std::exception&) {
  RethrowAsPDFCoreError(logger_.get(), 6, L"GetPDFVersion: Unknown exception occurred");
}

// Raises the version but never lowers it. The new value goes into the catalog and the header stays
// as it is, which is enough because GetPDFVersion prefers the catalog entry.
void PDFDoc::ElevatePDFVersion(int major, int minor) try {
  logger_->Debug(L"Entering <ElevatePDFVersion>");
  int currentMajor = 0;
  int currentMinor = 0;
  GetPDFVersion(currentMajor, currentMinor);
  // The minor number counts only when the major numbers are equal. From 1.7, a request for 2.0
  // passes because 2 > 1 although 0 < 7, while a request for 1.4 changes nothing.
  if (major > currentMajor || (major == currentMajor && minor > currentMinor)) {
    // GetPDFVersion reads one digit on each side of the separator, so major and minor need to be 0
    // to 9 for this text to read back as the same version.
    std::wstring text = std::to_wstring(major) + L"." + std::to_wstring(minor);
    PDFDictionary* root = GetRoot(-1);
    if (PDFName* existing = ResolvePDFObj<PDFName>(root->GetDictEntry(L"Version"), this))
      existing->SetValue(text);
    else
      root->SetDictEntry(L"Version", PDFName::Create(text), true);
  }
  logger_->Debug(L"Exiting <ElevatePDFVersion>");
} catch (const std::exception&) {
  RethrowAsPDFCoreError(logger_.get(), 6, L"ElevatePDFVersion: Unknown exception occurred");
}

// Makes sure that the catalog holds Extensions, that Extensions holds a dictionary under prefix,
// and that this one carries the two values. Dictionaries already there are kept and updated, so
// their other entries survive and a repeated call adds no second entry.
void PDFDoc::AddExtension(const std::wstring& prefix, const std::wstring& baseVersion,
                          int extensionLevel) try {
  logger_->Debug(L"Entering <AddExtension>");
  // A dictionary entry, made when it is absent or not a dictionary.
  auto subDictionary = [this](PDFDictionary& parent, const std::wstring& key,
                              const std::wstring& infoWhenCreated) -> PDFDictionary* {
    PDFDictionary* found = nullptr;
    // A PDFException while resolving counts as "no dictionary", so the entry is replaced below
    // instead of the whole call failing. Other exceptions go on to the handler of AddExtension.
    try {
      found = ResolvePDFObj<PDFDictionary>(parent.GetDictEntry(key), this);
    } catch (const PDFException&) {
      found = nullptr;
    }
    if (found != nullptr) return found;
    if (infoWhenCreated.empty())
      logger_->Debug(L"Creating Extensions dictionary ...");
    else
      logger_->LogFormat(PDFCoreLogger::kInfo, L"Creating %ls dictionary ...", infoWhenCreated.c_str());
    auto created = std::make_unique<PDFDictionary>();
    // The pointer is taken before the move, since created gives up the dictionary to parent on the
    // next line. From then on the pointer is good only while parent keeps that entry.
    PDFDictionary* raw = created.get();
    parent.SetDictEntry(key, std::move(created), true);
    return raw;
  };
  // The outer dictionary has to be attached to the catalog first, because the entry for prefix is
  // looked up and created inside it.
  PDFDictionary* extensions = subDictionary(*GetRoot(-1), L"Extensions", L"");
  PDFDictionary* entry = subDictionary(*extensions, prefix, prefix);
  // An entry of another type is replaced by one of the right type.
  UpdateOrCreate<PDFName>(*entry, L"BaseVersion", baseVersion, *logger_, L"Creating BaseVersion name ...");
  UpdateOrCreate<PDFInteger>(*entry, L"ExtensionLevel", extensionLevel, *logger_,
                             L"Creating ExtensionLevel integer ...");
} catch (const std::exception&) {
  RethrowAsPDFCoreError(logger_.get(), 6, L"AddExtension: Unknown exception occurred");
}

// Page numbers start at 1. A number below 1 or past the last page gives null, not an exception.
// The answer normally comes from the list built by GetPageList; the walk by Counts runs only when
// that list could not be made.
PDFPage* PDFDoc::GetPage(int pageNumber, std::int32_t revision) try {
  logger_->Debug(L"Entering <GetPage>");
  if (pageNumber <= 0) return nullptr;
  PDFObj* pages = GetRoot(revision)->GetDictEntry(L"Pages");
  PageList& list = GetPageList(revision, pages);
  if (!list.walkEachTime)
    return static_cast<std::size_t>(pageNumber) <= list.pages.size() ? list.pages[pageNumber - 1] : nullptr;
  // counter is the number of the next page the walk will meet, so it starts at 1. Both counter and
  // visited belong to this one walk and must start fresh on each call.
  std::int64_t counter = 1;
  std::set<const PDFObj*> visited;
  return ExplorePageTreeNode(pageNumber, counter, ResolvePDFObj<PDFPageTreeNode>(pages, this, 0, true, true),
                             visited, 0);
} catch (const std::exception&) {
  RethrowAsPDFCoreError(logger_.get(), 6, L"GetPage: Unknown exception occurred");
}

// The pages of a revision in tree order, at most as many as the root's Count: GetPage and
// GetPageCount answer from this one list, so they agree. A tree whose Counts are right gives
// what the walk by Counts gives; in a damaged one the Counts below the root are not trusted
// (a Count the tree cannot reach would otherwise promise pages that are never found). A root
// that is no page tree node is left to the walk per page, which reports it.
PDFDoc::PageList& PDFDoc::GetPageList(std::int32_t revision, PDFObj* pagesEntry) {
  // Slots are indexed by the number GetAbsoluteRevNum returns, so revision arguments that map to
  // the same number share one list. Use the returned reference at once: a later call may resize
  // pageLists_ or rebuild the slot.
  auto absolute = static_cast<std::size_t>(xref_.GetAbsoluteRevNum(revision));
  if (pageLists_.size() <= absolute) pageLists_.resize(absolute + 1);
  PageList& list = pageLists_[absolute];
  // A list is reused only while both counters still equal the values stamped at the end of the
  // build. A change in either one forces a rebuild, so code that alters the document must move one
  // of them or GetPage keeps serving old pages.
  if (list.built && list.edits == editCount_ && list.replaces == xref_.GetReplaceCount()) return list;
  list = PageList();
  try {
    PDFPageTreeNode* root = ResolvePDFObj<PDFPageTreeNode>(pagesEntry, this, 0, true, true);
    if (root == nullptr || !IsPageTreeNode(root) || root->GetKids() == nullptr) {
      list.walkEachTime = true;
    } else {
      // Read before the walk: if the root has no usable Count this throws, and the slot is
      // switched to the walk per page without listing the tree.
      const std::int64_t count = root->GetCount();
      std::set<const PDFObj*> visited;
      bool countsRight = true;
      ListPages(root, list.pages, visited, 0, countsRight);
      // With 12 pages found and a Count of 10, the list is cut to 10. With 10 found and a Count of
      // 12 it stays at 10. The max with 0 keeps a negative Count from turning into a huge size.
      if (static_cast<std::int64_t>(list.pages.size()) > count)
        list.pages.resize(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
      // Both tests are needed. After a cut from 12 to 10 the size equals Count again, and only
      // countsRight, cleared by ListPages at the root, still shows the mismatch.
      if (!countsRight || static_cast<std::int64_t>(list.pages.size()) != count)
        logger_->LogFormat(PDFCoreLogger::kWarn,
                           L"Count in Page Tree Node has probably bad value. The tree gives %d pages.",
                           static_cast<int>(list.pages.size()));
    }
  } catch (const qorstd::QORException&) {
    list.walkEachTime = true;
  } catch (const std::exception&) {
    // The walk per page meets the same fault only when it reaches that part of the tree.
    list.walkEachTime = true;
  }
  // An exception in the middle of the walk can leave some pages behind; a partial list is dropped
  // so that it can't be taken for the full one.
  if (list.walkEachTime) list.pages = {};
  // Stamped after the walk: reading the tree stores objects but changes none.
  list.edits = editCount_;
  list.replaces = xref_.GetReplaceCount();
  // Set in the walkEachTime case too, so a tree that could not be listed is not tried again until
  // one of the two counters changes.
  list.built = true;
  return list;
}

// Appends the pages below node in tree order. A node met twice (a loop or a shared subtree),
// nesting beyond kMaxTreeDepth and kids that cannot be read are skipped with a warning;
// countsRight turns false where a node's Count differs from the pages it holds.
void PDFDoc::ListPages(PDFPageTreeNode* node, std::vector<PDFPage*>& pages, std::set<const PDFObj*>& visited,
                       std::size_t depth, bool& countsRight) {
  if (node == nullptr) return;
  if (!visited.insert(node).second) {
    logger_->Warn(L"Page Tree node is reached twice; skipped.");
    countsRight = false;
    return;
  }
  if (depth >= kMaxTreeDepth) {
    logger_->Warn(L"Page tree is nested too deeply; the deeper nodes are skipped.");
    countsRight = false;
    return;
  }
  PDFArray* kids = node->GetKids();
  // The difference from this size is the number of pages below node, nested ones included. With 4
  // pages before and 9 after, its Count should be 5.
  const std::size_t before = pages.size();
  for (std::uint32_t i = 0; kids != nullptr && i < kids->GetSize(); ++i) {
    PDFObj* kid = kids->GetEntry(i);
    // The try sits inside the loop, so a kid that can't be read costs only its own pages and its
    // siblings are still listed. Exceptions not caught here end the listing and are handled in
    // GetPageList.
    try {
      if (IsPage(kid)) {
        pages.push_back(ResolvePDFObj<PDFPage>(kid, this));
      } else if (IsPageTreeNode(kid)) {
        ListPages(ResolvePDFObj<PDFPageTreeNode>(kid, this, 0, true, true), pages, visited, depth + 1,
                  countsRight);
      } else {
        logger_->Warn(L"Page Tree contains unkown object !!");
      }
    } catch (const qorstd::QORException& e) {
      logger_->LogFormat(PDFCoreLogger::kWarn, L"Page Tree kid can't be read; skipped: %ls",
                         e.GetFullDescription().c_str());
    }
  }
  // Compared only after all kids are listed. A missing Count is treated as a wrong one and does
  // not stop the listing.
  try {
    if (node->GetCount() != static_cast<std::int64_t>(pages.size() - before)) countsRight = false;
  } catch (const qorstd::QORException&) {
    countsRight = false;
  }
}

// Finds page n by using Count to pass over whole subtrees. counter is shared by the entire
// recursion. For n = 5, a first subtree with Count 3 covers pages 1 to 3 and is passed over,
// moving counter to 4; the next with Count 4 covers 4 to 7 and is entered, where the second page
// is number 5.
PDFPage* PDFDoc::ExplorePageTreeNode(int n, std::int64_t& counter, PDFPageTreeNode* node,
                                     std::set<const PDFObj*>& visited, std::size_t depth) {
  logger_->Debug(L"Entering <ExplorePageTreeNode>");
  if (node == nullptr)
    FailLogged(2, L"Root pages tree node doesn't exists or has bad object type", "ExplorePageTreeNode");
  if (!IsPageTreeNode(node)) FailLogged(2, L"Node is not a Page Tree node", "ExplorePageTreeNode");
  if (depth >= kMaxTreeDepth) FailLogged(2, L"Page tree is nested too deeply", "ExplorePageTreeNode");
  // Inserted before the kids are looked at, so a kid that points back to this node or to one of
  // its ancestors is recognised in the loop below.
  visited.insert(node);
  std::int64_t count = node->GetCount();
  // The sum is done in 64 bits because counter and count are std::int64_t, so a large Count can't
  // overflow it. A node with Count 0 covers no page: the test is then true for any n, and counter
  // stays put.
  if (n < counter || n > counter + count - 1) {
    counter += count;
    return nullptr;
  }
  PDFArray* kids = node->GetKids();
  if (kids == nullptr) FailLogged(2, L"Node contains bad Kids array", "ExplorePageTreeNode");
  for (std::uint32_t i = 0; i < kids->GetSize(); ++i) {
    PDFObj* kid = kids->GetEntry(i);
    if (IsPage(kid)) {
      if (counter == n) return ResolvePDFObj<PDFPage>(kid, this);
      ++counter;
    } else if (IsPageTreeNode(kid)) {
      PDFPageTreeNode* child = ResolvePDFObj<PDFPageTreeNode>(kid, this, 0, true, true);
      // A node reached twice is a loop or a shared subtree: a page tree has neither.
      if (child != nullptr && visited.count(child) != 0) {
        logger_->Warn(L"Page Tree node is reached twice; skipped.");
        continue;
      }
      // Null means that the page is not in this child. The child has already moved counter past
      // what it covers, so the loop simply goes on with the next kid.
      if (PDFPage* page = ExplorePageTreeNode(n, counter, child, visited, depth + 1)) return page;
    } else {
      logger_->Warn(L"Page Tree contains unkown object !!");
    }
  }
  // Reached when Count promised page n but the kids ran out before it.
  logger_->Warn(L"Count in Page Tree Node has probably bad value.");
  return nullptr;
}

int PDFDoc::GetPageCount() try {
  logger_->Debug(L"Entering <GetPageCount>");
  CheckIs();
  PDFDictionary* pages =
      ResolvePDFObj<PDFDictionary>(GetRoot(-1)->GetDictEntry(L"Pages"), this, 0, true, true);
  // This check and the one on Count run even when a page list is at hand. They give a missing
  // entry its own error and guarantee that count is not null in the return below.
  if (pages == nullptr) FailLogged(2, L"Pages dictionary not found", "GetPageCount");
  PDFInteger* count = ResolvePDFObj<PDFInteger>(pages->GetDictEntry(L"Count"), this, 0, true, true);
  if (count == nullptr) FailLogged(2, L"Page count object not found", "GetPageCount");
  // The pages GetPage hands out: a Count the tree cannot reach is corrected.
  const PageList& list = GetPageList(-1, GetRoot(-1)->GetDictEntry(L"Pages"));
  logger_->Debug(L"Exiting <GetPageCount>");
  // Without a list there is no corrected number, so the root's Count is returned as it stands.
  // GetPage may then still give null for a number within it.
  return list.walkEachTime ? count->GetValue() : static_cast<int>(list.pages.size());
} catch (const std::exception&) {
  RethrowAsPDFCoreError(logger_.get(), 6, L"GetPageCount: Unknown exception occurred");
}

// Shared body of GetPageHeight and GetPageWidth; height selects the page method called as well as
// the log and error texts.
double PDFDoc::PageExtent(int pageNumber, bool height, bool inMillimetres, bool honourRotation) {
  logger_->Debug(height ? L"Entering <GetPageHeight>" : L"Entering <GetPageWidth>");
  try {
    // The test against 0 comes first, so a number below 1 is refused without counting the pages.
    if (pageNumber <= 0 || pageNumber > GetPageCount())
      ThrowPDFCoreError(logger_.get(), 3, L"Page number is out of bounds");
    PDFPage* page = GetPage(pageNumber, -1);
    // Still possible for a number within bounds: when GetPageCount had to rely on the root's
    // Count, the walk may not find that many pages.
    if (page == nullptr) ThrowPDFCoreError(logger_.get(), 65, L"Retrieve Page object failed");
    return height ? page->GetHeight(inMillimetres, honourRotation)
                  : page->GetWidth(inMillimetres, honourRotation);
  } catch (...) {
    // The handler takes every exception type, including the errors raised on purpose above, so all
    // failures leave through this one call.
    RethrowAsPDFCoreError(
        logger_.get(), 6,
        height ? L"GetPageHeight: Unknown exception occurred" : L"GetPageWidth: Unknown exception occurred");
  }
}

double PDFDoc::GetPageHeight(int pageNumber, bool inMillimetres, bool honourRotation) {
  return PageExtent(pageNumber, true, inMillimetres, honourRotation);
}

double PDFDoc::GetPageWidth(int pageNumber, bool inMillimetres, bool honourRotation) {
  return PageExtent(pageNumber, false, inMillimetres, honourRotation);
}

// Gives null after logging when there is no Info object or it can't be read as a dictionary, so
// callers must test the result. updating changes only the wording of the warning.
PDFDictionary* PDFDoc::GetInfoDictionary(bool updating) {
  std::int32_t n = xref_.FindLastInfoObjNum(-1);
  if (n == 0) {
    logger_->Warn(updating ? L"Attempt to update properties in a PDF file without any /Info object."
                           : L"Attempt to read properties in a PDF file without any /Info object.");
    return nullptr;
  }
  PDFDictionary* info = nullptr;
  // A PDFException is turned into null and so shares the error message below with an object of the
  // wrong type. Other exceptions pass on to the handler of the calling method.
  try {
    info = ResolvePDFObj<PDFDictionary>(GetObject(n, -1, true), this, 0, true, true);
  } catch (const PDFException&) {
    info = nullptr;
  }
  if (info == nullptr)
    logger_->Error(L"Failed to obtain Document Information Dictionary object from this revision.");
  return info;
}

// Returns an empty string when there is no Info dictionary, when the entry is not a string and
// when its text can't be decoded. A caller can tell these from a property that is really empty
// only by the log.
std::wstring PDFDoc::GetInfoProperty(const std::wstring& key) try {
  PDFDictionary* info = GetInfoDictionary(false);
  if (info == nullptr) return L"";
  PDFObj* entry = info->GetDictEntry(key);
  if (!IsTypeof<PDFString>(entry, this)) {
    logger_->Warn(L"Extracted property is not a text string.");
    return L"";
  }
  try {
    return ResolvePDFObj<PDFString>(entry, this)->GetString(PDFString::TextString);
  } catch (const std::exception&) {
    // UTF-16 with an unpaired surrogate: not a text string either.
    logger_->Warn(L"Extracted property is not a text string.");
    return L"";
  }
} catch (const std::exception&) {
  RethrowAsPDFCoreError(logger_.get(), 6, L"GetInfoProperty: Unknown exception occurred");
}

// An empty value removes the property. Without an Info dictionary nothing is written and none is
// created; the only trace is the logged message.
void PDFDoc::SetInfoProperty(const std::wstring& key, const std::wstring& value) try {
  PDFDictionary* info = GetInfoDictionary(true);
  if (info == nullptr) return;
  if (!value.empty())
    info->SetDictEntryString(key, value, PDFString::TextString, true);
  else if (info->GetEntries().count(key) != 0)
    info->Delete(key);
} catch (const std::exception&) {
  RethrowAsPDFCoreError(logger_.get(), 6, L"SetInfoProperty: Unknown exception occurred");
}

// Calls visit for the fields of type Sig, going through the AcroForm tree depth first with each
// parent before its kids. A document without a form or a Fields array simply has no fields to
// report, which is no error.
void PDFDoc::EnumerateSignatureFields(const SignatureFieldVisitor& visit) try {
  PDFDictionary* form =
      ResolvePDFObj<PDFDictionary>(GetRoot(-1)->GetDictEntry(L"AcroForm"), this, 0, true, true);
  if (form == nullptr) return;
  PDFArray* fields = ResolvePDFObj<PDFArray>(form->GetDictEntry(L"Fields"), this, 0, true, true);
  if (fields == nullptr) return;
  // One set serves the whole walk, so a field listed in two branches is reported once, under the
  // name of the path that reached it first.
  std::set<const PDFObj*> seen;
  ProcessFieldArray(*fields, L"", visit, seen, 0, L"Exception occurred while processing a field: %ls");
} catch (const std::exception&) {
  RethrowAsPDFCoreError(logger_.get(), 6, L"EnumerateSignatureFields: Unknown exception occurred");
}

// Recurses in turn with ProcessSignatureField, which calls back here for the kids of a field.
// exceptionFormat must hold exactly one %ls, as LogFormat is given a single string for it.
void PDFDoc::ProcessFieldArray(PDFArray& fields, const std::wstring& parentName,
                               const SignatureFieldVisitor& visit, std::set<const PDFObj*>& seen, int depth,
                               const wchar_t* exceptionFormat) {
  for (std::uint32_t i = 0; i < fields.GetSize(); ++i) {
    // Each entry has its own try, so a broken field is logged and the ones after it are still
    // processed.
    try {
      PDFDictionary* field = ResolvePDFObj<PDFDictionary>(fields.GetEntry(i), this, 0, true, true);
      if (field == nullptr) {
        logger_->Warn(L"Found corrupted field. Field is not a PDFDictionary");
        continue;
      }
      ProcessSignatureField(*field, parentName, visit, seen, depth);
    } catch (const qorstd::QORException& e) {
      logger_->LogFormat(PDFCoreLogger::kWarn, exceptionFormat, e.GetFullDescription().c_str());
    }
  }
}

void PDFDoc::ProcessSignatureField(PDFDictionary& field, const std::wstring& parentName,
                                   const SignatureFieldVisitor& visit, std::set<const PDFObj*>& seen,
                                   int depth) {
  // A field reached twice (a /Kids loop, or one field listed twice) is processed once.
  if (!seen.insert(&field).second) {
    logger_->Warn(L"Field is reached twice; skipped.");
    return;
  }
  if (static_cast<std::size_t>(depth) >= kMaxTreeDepth) {
    logger_->Warn(L"Fields are nested too deeply; skipped.");
    return;
  }
  std::wstring partial;
  try {
    partial = GetPDFTextStringValue(field.GetDictEntry(L"T"), this);
  } catch (const std::exception&) {
    logger_->Warn(L"Field name is not a text string; taken as empty.");
  }
  // Builds the full field name: parent "form" and partial "sig1" give "form.sig1". A kid without a
  // name of its own keeps "form", and a top-level field has just its partial name, so no stray
  // dots appear.
  std::wstring name = parentName.empty() ? partial
                      : partial.empty()  ? parentName
                                         : parentName + L"." + partial;
  // FT is read from this dictionary alone. A kid without its own FT is not passed to visit, but
  // its Kids are still walked.
  PDFName* type = ResolvePDFObj<PDFName>(field.GetDictEntry(L"FT"), this, 0, true, true);
  if (type == nullptr) {
    logger_->Debug(L"Field type not specified, probably a non-terminal field.");
  } else if (type->GetValue() == L"Sig") {
    // Caught here and not left to ProcessFieldArray, so that a failing visit does not keep the
    // kids of this field from being processed.
    try {
      visit(field, name);
    } catch (const qorstd::QORException& e) {
      logger_->LogFormat(PDFCoreLogger::kWarn, L"Exception occurred while processing a signature field: %ls",
                         e.GetFullDescription().c_str());
    }
  }
  PDFArray* kids = ResolvePDFObj<PDFArray>(field.GetDictEntry(L"Kids"), this, 0, true, true);
  if (kids != nullptr)
    ProcessFieldArray(*kids, name, visit, seen, depth + 1,
                      L"Exception occurred while processing a child field: %ls");
}

}  // namespace QORPDFCoreLib
