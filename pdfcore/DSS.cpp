/*
 * Reads the catalog's DSS entry in every revision of a document and answers which certificates,
 * CRLs and OCSP responses hold in a given revision. LoadValidationData goes through the revisions
 * from the first on, LoadRevision finds the three arrays of one catalog, and LoadItem turns each
 * listed stream into a DSSData or matches it to one already held. The getters work on those three
 * lists alone, so they return nothing until loading has run. Items keep plain pointers to the
 * document and its streams and own only the decoded bytes.
 */
#include "pdfcore/DSS.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "pdfcore/DecodeBudget.h"
#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFCoreLogger.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFResolve.h"
#include "pdfcore/PDFStreamContent.h"

namespace QORPDFCoreLib {
namespace {

// Rethrows a failed lookup under the caller's class and method, with the message and error number
// kept and the original exception passed along as the cause.
std::int32_t AbsoluteRevision(PDFDoc* doc, std::int32_t revision, const char* sourceClass,
                              const char* method) {
  try {
    return doc->GetXRefTable()->GetAbsoluteRevNum(revision);
  } catch (const PDFException& e) {
    throw PDFException(e.GetMessage(), e.GetErrorNumber(), sourceClass, method, &e);
  }
}

}  // namespace

DSSData::DSSData(PDFStreamContent* object, PDFDoc* doc, std::int32_t notBeforeRevision,
                 std::int32_t notAfterRevision)
    : doc_(doc), object_(object), notBefore_(notBeforeRevision), notAfter_(notAfterRevision) {
  if (doc == nullptr) ThrowPDFException(32, L"doc can't be NULL", "DSSData", "ctor");
  if (object == nullptr) ThrowPDFException(22, L"obj can't be NULL", "DSSData", "ctor");
  data_ = object->GetDecodedCompact(doc);
}

// Takes the bytes by value and moves them in, so LoadItem can hand over what it has already
// decoded and hashed without a second decoding.
DSSData::DSSData(PDFStreamContent* object, PDFDoc* doc, CompactBytes data, std::int32_t notBeforeRevision,
                 std::int32_t notAfterRevision)
    : doc_(doc),
      object_(object),
      data_(std::move(data)),
      notBefore_(notBeforeRevision),
      notAfter_(notAfterRevision) {
  if (doc == nullptr) ThrowPDFException(32, L"doc can't be NULL", "DSSData", "ctor");
  if (object == nullptr) ThrowPDFException(22, L"obj can't be NULL", "DSSData", "ctor");
}

DSSBytes DSSData::GetBytes() const { return DSSBytes(data_.ToVector()); }

bool DSSData::IsValid(std::int32_t revision) const {
  std::int32_t a = AbsoluteRevision(doc_, revision, "DSSData", "IsValid");
  // Both ends are inclusive and -1 leaves the range open. With notBefore_ 1 and notAfter_ 3,
  // revisions 1 to 3 pass while 0 and 4 fail; with notAfter_ -1, revision 4 passes too.
  return a >= notBefore_ && (notAfter_ == -1 || notAfter_ >= a);
}

DSS::DSS(PDFDoc* doc) : doc_(doc) {
  if (doc == nullptr) ThrowPDFException(32, L"doc can't be NULL", "DSS", "ctor");
  logger_ = std::make_unique<PDFCoreLogger>(L"QORPDFCore.DSS");
}

DSS::~DSS() = default;

std::int32_t DSS::Absolute(std::int32_t revision, const char* sourceClass, const char* method) const {
  return AbsoluteRevision(doc_, revision, sourceClass, method);
}

// A PDFException costs only the revision it came from: it is logged and the loop goes on. The
// lookup tables live for one call and the lists are not cleared, so a second call would append the
// same items again.
void DSS::LoadValidationData() {
  logger_->Debug(L"Entering <LoadValidationData>");
  Loading loading;
  std::int32_t count = doc_->GetXRefTable()->GetRevisionCount(false);
  for (std::int32_t i = 0; i < count; ++i) {
    try {
      LoadRevision(i, loading);
    } catch (const PDFException& e) {
      WarnSkipped(i, e.GetFullDescription());
    }
  }
  logger_->Debug(L"Exiting <LoadValidationData>");
}

namespace {

struct Kind {
  const wchar_t* key;
  const wchar_t* format;
};
// The position in this table is the kind number used throughout loading, so the order must match
// Items and the per-kind arrays of Loading. Each format takes exactly three integers.
constexpr Kind kKinds[] = {
    {L"Certs", L"DSS Cert loaded: (objNum: %d, notBeforeRev: %d, notAfterRev: %d)"},
    {L"CRLs", L"DSS CRL loaded: (objNum: %d, notBeforeRev: %d, notAfterRev: %d)"},
    {L"OCSPs", L"DSS OCSP loaded: (objNum: %d, notBeforeRev: %d, notAfterRev: %d)"},
};

}  // namespace

void DSS::WarnSkipped(std::int32_t revision, const std::wstring& description) {
  logger_->LogFormat(PDFCoreLogger::kWarn,
                     L"DSS::LoadValidationData - Revision: %d, PDFException occured: %ls", revision,
                     description.c_str());
}

std::vector<DSSData>& DSS::Items(int kind) { return kind == 0 ? certs_ : kind == 1 ? crls_ : ocsps_; }

void DSS::LoadRevision(std::int32_t i, Loading& loading) {
  PDFDictionary* catalog = doc_->GetRoot(i);
  PDFObj* entry = catalog->GetDictEntry(L"DSS");
  if (entry == nullptr) return;
  PDFDictionary* store = ResolvePDFObj<PDFDictionary>(entry, doc_);
  if (store == nullptr) return;
  // All three arrays are resolved before any item is read.
  PDFArray* arrays[3];
  // An exception here leaves for LoadValidationData and drops the whole revision, before any of
  // its items has been added. A missing array merely gives null and is passed over below.
  for (int kind = 0; kind < 3; ++kind)
    arrays[kind] = ResolvePDFObj<PDFArray>(store->GetDictEntry(kKinds[kind].key), doc_);
  for (int kind = 0; kind < 3; ++kind) {
    if (arrays[kind] == nullptr) continue;
    for (std::uint32_t e = 0; e < arrays[kind]->GetSize(); ++e) {
      // Caught per element, so one unreadable stream does not keep the rest of its array, or the
      // later kinds, from loading.
      try {
        LoadItem(arrays[kind]->GetEntry(e), i, kind, loading);
      } catch (const PDFException& ex) {
        WarnSkipped(i, ex.GetFullDescription());
      }
    }
  }
}

// A stream met before (referenced again, or unchanged since an earlier revision) is known by
// its object number and byte offset without decoding it: when an item with its bytes is valid
// in this revision, it is skipped as the byte comparison would skip it. A stream is decoded at
// most once, whatever kinds list it.
void DSS::LoadItem(PDFObj* element, std::int32_t i, int kind, Loading& loading) {
  PDFStreamContent* stream = ResolvePDFObj<PDFStreamContent>(element, doc_);
  if (stream == nullptr) return;
  std::vector<DSSData>& items = Items(kind);
  const std::int32_t number = stream->GetObjectNumber();
  // Only a numbered, indirect stream has an identity that can be looked up again. Others skip the
  // definition tables and are matched by their bytes alone.
  const bool indirect = !stream->IsDirect() && number > 0;
  // The offset is part of the key because an update can define the same object number anew: object
  // 12 at offset 900 and again at 5400 gives two keys, and so two separate decodings.
  const auto definition = std::make_pair(number, stream->GetByteOffset());
  if (indirect) {
    auto known = loading.byDefinition[kind].find(definition);
    // A known item that is not valid in this revision does not end the search: its bytes are
    // reused below, and a new item with another range may follow.
    if (known != loading.byDefinition[kind].end() && items[known->second].IsValid(i)) return;
    auto failed = loading.failed.find(definition);
    // A stream that failed once is not tried again; each further listing only repeats the stored
    // description as a warning.
    if (failed != loading.failed.end()) {
      WarnSkipped(i, failed->second);
      return;
    }
  }
  CompactBytes data;
  const DSSData* decoded = nullptr;
  // The stream's own kind is searched as well, since an item found above may have been turned down
  // only for its range. The pointer leads into a vector that can grow at emplace_back, so the
  // bytes are copied before the new item is added.
  for (int other = 0; indirect && other < 3 && decoded == nullptr; ++other) {
    auto known = loading.byDefinition[other].find(definition);
    if (known != loading.byDefinition[other].end()) decoded = &Items(other)[known->second];
  }
  if (decoded != nullptr) {
    // Held once more: counted against the document's budget like a decoding.
    DecodeAllowance(DecodeAllowance::kMaxStreamBytes, doc_->GetDecodeBudget())
        .Charge(decoded->GetData().size());
    data = decoded->GetData();
  } else {
    try {
      data = stream->GetDecodedCompact(doc_);
    } catch (const PDFException& e) {
      // Remembered for later listings, then thrown on so that LoadRevision logs this first
      // failure.
      if (indirect) loading.failed.emplace(definition, e.GetFullDescription());
      throw;
    }
  }
  const std::size_t hash = data.Hash();
  if (std::optional<std::size_t> same = SameDataValid(data, hash, i, kind, loading)) {
    // The same bytes may sit under another object number. Pointing this definition at the existing
    // item lets the next revision skip the stream without decoding it; an older index, not valid
    // here, is overwritten.
    if (indirect) loading.byDefinition[kind][definition] = *same;
    return;
  }
  XRefTable* table = doc_->GetXRefTable();
  // The range is that of the object number around revision i, so it can begin before i and end
  // after it.
  const std::int32_t notBefore = table->FindNotBeforeRevision(number, i);
  const std::int32_t notAfter = table->FindNotAfterRevision(number, i);
  items.emplace_back(stream, doc_, std::move(data), notBefore, notAfter);
  // Positions are stored instead of pointers because the vector may move its items as it grows.
  // They stay right since loading only appends.
  loading.byHash[kind].emplace(hash, items.size() - 1);
  if (indirect) loading.byDefinition[kind][definition] = items.size() - 1;
  logger_->LogFormat(PDFCoreLogger::kDebug, kKinds[kind].format, number, notBefore, notAfter);
}

// Equal bytes count only when the item is valid in the revision; otherwise the caller adds a
// second item with its own range. The hash merely narrows the candidates, and the full comparison
// decides, after the cheaper range test.
std::optional<std::size_t> DSS::SameDataValid(const CompactBytes& data, std::size_t hash,
                                              std::int32_t revision, int kind, const Loading& loading) {
  const std::vector<DSSData>& items = Items(kind);
  auto [begin, end] = loading.byHash[kind].equal_range(hash);
  for (auto it = begin; it != end; ++it) {
    const DSSData& item = items[it->second];
    if (item.IsValid(revision) && item.GetData() == data) return it->second;
  }
  return std::nullopt;
}

bool DSS::ValidationDataExists(const ByteVector& data, std::int32_t revision,
                               const std::vector<DSSData>& items) const {
  // Translated up front, so an unknown revision is reported under this method's name even when the
  // list is empty.
  std::int32_t a = Absolute(revision, "DSS", "ValidationDataExists");
  // Equal bytes have equal compact forms.
  const CompactBytes compact = MakeCompact(data);
  for (const DSSData& item : items)
    if (item.IsValid(a) && item.GetData() == compact) return true;
  return false;
}

DSSBytesVector DSS::GetCerts(std::int32_t revision) const {
  return GetValidationDatas(revision, certs_, L"Cert");
}
DSSBytesVector DSS::GetCRLs(std::int32_t revision) const {
  return GetValidationDatas(revision, crls_, L"CRL");
}
DSSBytesVector DSS::GetOCSPs(std::int32_t revision) const {
  return GetValidationDatas(revision, ocsps_, L"OCSP");
}
DSSBytesVector DSS::GetCerts(const DSSRetrievalOptions& options) const {
  return GetValidationDatas(options, certs_, L"Cert");
}
DSSBytesVector DSS::GetCRLs(const DSSRetrievalOptions& options) const {
  return GetValidationDatas(options, crls_, L"CRL");
}
DSSBytesVector DSS::GetOCSPs(const DSSRetrievalOptions& options) const {
  return GetValidationDatas(options, ocsps_, L"OCSP");
}

DSSBytesVector DSS::GetValidationDatas(std::int32_t revision, const std::vector<DSSData>& items,
                                       const wchar_t* kind) const try {
  logger_->Debug(L"Entering <GetValidationDatas>");
  std::int32_t a = Absolute(revision, "DSS", "GetValidationDatas");
  DSSBytesVector result;
  // The range test of IsValid, written out because the revision is already translated. For items
  // with the ranges 0 to 1 and 1 to -1, revision 1 returns both and revision 2 only the second, in
  // loading order.
  for (const DSSData& item : items)
    if (a >= item.GetNotBeforeRevision() &&
        (item.GetNotAfterRevision() == -1 || item.GetNotAfterRevision() >= a))
      result.push_back(item.GetBytes());
  logger_->LogFormat(PDFCoreLogger::kDebug,
                     L"%ls validation data retrieved. (revisionNumber: %d[%d], count: %d)", kind, revision, a,
                     static_cast<int>(result.size()));
  return result;
} catch (const std::exception&) {
  // Copies of large items: standard exceptions leave only as the PDF core's general error.
  RethrowAsPDFCoreError(logger_.get(), 6, L"GetValidationDatas: Unknown exception occurred");
}

DSSBytesVector DSS::GetValidationDatas(const DSSRetrievalOptions& options, const std::vector<DSSData>& items,
                                       const wchar_t* kind) const try {
  logger_->Debug(L"Entering <GetValidationDatas>");
  std::int32_t v = 0;
  std::int32_t nb = 0;
  std::int32_t na = 0;
  // Only the fields whose check is switched on are translated, so a number that cannot be resolved
  // in an unused field does no harm. With both checks off, every item is returned.
  if (options.checkValidity) v = Absolute(options.validInRevision, "DSS", "GetValidationDatas");
  if (options.checkCreation) {
    nb = Absolute(options.createdNotBeforeRevision, "DSS", "GetValidationDatas");
    na = Absolute(options.createdNotAfterRevision, "DSS", "GetValidationDatas");
  }
  // Compared after translation: as raw numbers, the default pair 0 and -1 would look reversed.
  if (options.checkCreation && na < nb) {
    logger_->Warn(
        L"Bad parameters (options.createdNotBeforeRevision > options.createdNotAfterRevision). Returning "
        L"empty "
        L"vector.");
    return {};
  }
  // An item created in nb or later cannot be valid in an earlier revision, so the two conditions
  // exclude each other.
  if (options.checkCreation && options.checkValidity && v < nb) {
    logger_->Warn(
        L"Bad parameters (options.createdNotBeforeRevision > options.validInRevision). Returning empty "
        L"vector.");
    return {};
  }
  DSSBytesVector result;
  for (const DSSData& item : items) {
    if (options.checkValidity && !item.IsValid(v)) continue;
    // Creation means the first revision of the item's range. With nb 1, na 2 and v 3, an item from
    // 2 on is returned, one from 3 on fails here, and one from 1 to 2 has already failed the
    // validity check.
    if (options.checkCreation && (item.GetNotBeforeRevision() < nb || item.GetNotBeforeRevision() > na))
      continue;
    result.push_back(item.GetBytes());
  }
  // The text takes several string allocations, so it is put together only when it will be logged.
  if (logger_->IsDebugEnabled()) {
    std::wstring text = std::wstring(kind) + L" validation data retrieved. Count: " +
                        std::to_wstring(result.size()) + L". Retrieval options: ";
    text += options.checkValidity ? L"Valid in revision: " + std::to_wstring(v) + L". "
                                  : L"Validity in particular revision not checked. ";
    text += options.checkCreation ? L"Created not befor revision: " + std::to_wstring(nb) +
                                        L", Created not after revision: " + std::to_wstring(na) + L"."
                                  : L"Creation moment not checked.";
    logger_->Debug(text);
  }
  return result;
} catch (const std::exception&) {
  // Copies of large items: standard exceptions leave only as the PDF core's general error.
  RethrowAsPDFCoreError(logger_.get(), 6, L"GetValidationDatas: Unknown exception occurred");
}

}  // namespace QORPDFCoreLib
