// Object access: fetching by number and revision (also out of object streams), adding and
// removing objects of the update revision.
#include <algorithm>
#include <map>
#include <memory>
#include <new>

#include "pdfcore/CompactBytes.h"
#include "pdfcore/ObjectStreamReader.h"
#include "pdfcore/PDFCoreLogger.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFObjectParser.h"
#include "pdfcore/PDFResolve.h"
#include "pdfcore/PDFStreamContent.h"

namespace QORPDFCoreLib {

// Nested fetches (a stream Length, a /Parent checked while a page is typed, an object
// stream) go at most this deep; beyond it the answer is the shared null object.
constexpr std::size_t kMaxNestedFetches = 48;

namespace {

class FetchGuard {
 public:
  // Fetches nest: the numbers form a stack.
  FetchGuard(std::vector<std::int32_t>& fetching, std::int32_t number) : fetching_(fetching) {
    fetching_.push_back(number);
  }
  ~FetchGuard() { fetching_.pop_back(); }
  FetchGuard(const FetchGuard&) = delete;
  FetchGuard& operator=(const FetchGuard&) = delete;

 private:
  std::vector<std::int32_t>& fetching_;
};

// Takes an idle object stream reader of the document, or makes one, and gives it back
// afterwards (a few are kept).
class ReaderLease {
 public:
  ReaderLease(std::vector<std::unique_ptr<ObjectStreamReader>>& idle, const CompactBytes& bytes, PDFDoc* doc)
      : idle_(idle) {
    if (idle_.empty()) {
      reader_ = std::make_unique<ObjectStreamReader>(bytes, doc);
    } else {
      reader_ = std::move(idle_.back());
      idle_.pop_back();
    }
    parser_ = &reader_->Over(bytes);
  }
  ~ReaderLease() {
    if (idle_.size() >= kKeptReaders) return;
    try {
      idle_.push_back(std::move(reader_));
    } catch (const std::bad_alloc&) {
    }
  }
  ReaderLease(const ReaderLease&) = delete;
  ReaderLease& operator=(const ReaderLease&) = delete;

  PDFObjectParser& Parser() { return *parser_; }

 private:
  static constexpr std::size_t kKeptReaders = 4;
  std::vector<std::unique_ptr<ObjectStreamReader>>& idle_;
  std::unique_ptr<ObjectStreamReader> reader_;
  PDFObjectParser* parser_ = nullptr;
};

// One definition of an object stream in the file.
ObjectStreamCache::Key ObjectStreamKey(const PDFStreamContent& stream) {
  return {stream.GetObjectNumber(), stream.GetGenerationNumber(), stream.GetByteOffset()};
}

// Stores a freshly parsed object in its record as read in the given revision.
PDFObj* Keep(XRefRecord& record, std::unique_ptr<PDFObj> obj, std::int32_t absoluteRevision) {
  obj->ClearDirty();
  obj->SetRevision(absoluteRevision);
  record.object = std::move(obj);
  return record.object.get();
}

}  // namespace

// Standard exceptions (std::bad_alloc among them) leave the public calls of the document
// only as the PDF core's general error, PDFCoreException 6.
PDFObj* PDFDoc::GetObject(std::int32_t objNum, std::int32_t revision, bool decrypt) try {
  if (logger_->IsDebugEnabled())
    logger_->Debug(L"Entering <GetObject> (objNum: " + std::to_wstring(static_cast<std::uint32_t>(objNum)) +
                   L", revisionNumber: " + std::to_wstring(revision) + L")");
  CheckIs();
  XRefRecord* record = xref_.GetXRefRecord(objNum, revision, true);
  std::int32_t absolute = xref_.GetAbsoluteRevNum(revision);
  if (record == nullptr || record->isFree) return null_.get();
  if (record->object != nullptr) return record->object.get();
  if (std::find(fetching_.begin(), fetching_.end(), objNum) != fetching_.end()) {
    logger_->Warn(L"Object refers to itself while it is read; answered as null.");
    return null_.get();
  }
  if (fetching_.size() >= kMaxNestedFetches) {
    logger_->Warn(L"Objects refer to each other too deeply; answered as null.");
    return null_.get();
  }
  FetchGuard guard(fetching_, objNum);
  if (record->isCompressed) return FetchFromObjectStream(objNum, revision, *record);
  return FetchFromFile(objNum, absolute, decrypt, *record);
} catch (const std::exception&) {
  RethrowAsPDFCoreError(logger_.get(), 6, L"GetObject: Unknown exception occurred");
}

PDFObj* PDFDoc::FetchFromFile(std::int32_t objNum, std::int32_t absolute, bool decrypt, XRefRecord& record) {
  // A parser of its own: the parsers of the document share the stream, not a tokenizer.
  PDFObjectParser parser(stream_, this);
  if (!parser.CheckObjectNumberAt(record.offset, objNum)) {
    PDFException error(L"Object numbers in xref table are incorrect", 2, "PDFDoc", "GetObject", nullptr);
    error.Log();
    throw error;
  }
  std::unique_ptr<PDFObj> obj = parser.ParseIndirectObjectAt(record.offset, true, decrypt);
  if (obj == nullptr) return null_.get();
  return Keep(record, std::move(obj), absolute);
}

// Each definition of an object stream is decoded at most once while it stays cached; one
// that could not be indexed answers the same way again without being decoded.
std::shared_ptr<const ObjectStreamIndex> PDFDoc::IndexObjectStream(PDFStreamContent& stream) {
  // A stream changed in this session is not the one the file defines.
  const bool cacheable = !stream.IsDirty();
  const ObjectStreamCache::Key key = ObjectStreamKey(stream);
  if (cacheable) {
    if (auto cached = objectStreams_.Find(key)) return cached;
    if (const ObjectStreamFailure* failure = objectStreams_.FindFailure(key)) {
      if (failure->error != nullptr) throw PDFException(*failure->error);
      logger_->Warn(failure->warning.c_str());
      return nullptr;
    }
  }
  ObjectStreamFailure failure;
  std::shared_ptr<const ObjectStreamIndex> index;
  try {
    index = BuildObjectStreamIndex(stream, failure);
  } catch (const PDFException& e) {
    if (cacheable) objectStreams_.RememberFailure(key, {L"", std::make_shared<PDFException>(e)});
    throw;
  }
  if (!cacheable) return index;
  if (index != nullptr)
    objectStreams_.Insert(key, index);
  else
    objectStreams_.RememberFailure(key, std::move(failure));
  return index;
}

std::shared_ptr<const ObjectStreamIndex> PDFDoc::BuildObjectStreamIndex(PDFStreamContent& stream,
                                                                        ObjectStreamFailure& failure) {
  auto index = std::make_shared<ObjectStreamIndex>();
  PDFInteger* n = ResolvePDFObj<PDFInteger>(stream.GetDictEntry(L"N"), this, 0, true, true);
  if (n == nullptr) {
    failure.warning = L"Can't get N object from ObjStm";
    logger_->Warn(failure.warning.c_str());
    return nullptr;
  }
  PDFInteger* first = ResolvePDFObj<PDFInteger>(stream.GetDictEntry(L"First"), this, 0, true, true);
  if (first == nullptr) {
    failure.warning = L"Can't get First object from ObjStm";
    logger_->Warn(failure.warning.c_str());
    return nullptr;
  }
  index->first = first->GetValue();
  static_cast<CompactBytes&>(*index) = stream.GetDecodedCompact(this);
  CompactBytesStreamBuf buffer(*index);
  std::istream in(&buffer);
  PDFObjectParser parser(&in, this);
  const std::int64_t count = std::min<std::int64_t>(n->GetValue(), kMaxPdfObjects);
  for (std::int64_t m = 0; m < count; ++m) {
    std::int32_t number = 0;
    std::int32_t offset = 0;
    const bool numberRead = m == 0 ? parser.ParseIntegerAt(0, number) : parser.ParseNextInteger(number);
    const bool offsetRead = parser.ParseNextInteger(offset);
    if (!numberRead || !offsetRead) {
      index->damaged = true;
      break;
    }
    index->offsets.emplace_back(number, offset);
  }
  index->SortOffsets();
  return index;
}

PDFObj* PDFDoc::FetchFromObjectStream(std::int32_t objNum, std::int32_t revision, XRefRecord& record) {
  std::int32_t absolute = xref_.GetAbsoluteRevNum(revision);
  auto objStmNumber = static_cast<std::int32_t>(record.objStmNumber);
  PDFObj* container = GetObject(objStmNumber, revision, true);
  auto* stream = ResolvePDFObj<PDFStreamContent>(container, this, 0, true, true);
  if (stream == nullptr) return null_.get();
  if (!IsOfType(stream, L"ObjStm")) {
    logger_->Warn(L"Something is wrong. Where should be object stream is not.");
    return null_.get();
  }
  std::shared_ptr<const ObjectStreamIndex> index = IndexObjectStream(*stream);
  if (index == nullptr) return null_.get();
  const std::int32_t* found = index->FindOffset(objNum);
  if (found == nullptr) {
    logger_->Warn(index->damaged ? L"ObjNum or offset is not integer in object stream content"
                                 : L"Object not found in object stream");
    return null_.get();
  }
  std::int64_t offset = static_cast<std::int64_t>(index->first) + *found;
  if (offset == 0) {
    logger_->Warn(L"Object not found in object stream");
    return null_.get();
  }
  if (offset < 0 || offset > static_cast<std::int64_t>(index->size())) return null_.get();
  // The index is shared: the data stays alive while this parse runs even if a nested
  // fetch replaces the cache entry.
  ReaderLease reader(idleReaders_, *index, this);
  std::unique_ptr<PDFObj> obj = reader.Parser().ParseObjectAt(offset, false);
  if (obj == nullptr) return null_.get();
  obj->SetIsInObjectStream(true);
  obj->SetIsDirect(false);
  obj->SetObjectNumber(objNum);
  obj->SetGenerationNumber(0);
  PDFObj* kept = Keep(record, std::move(obj), absolute);
  if (!stream->IsDirty()) objectStreams_.NoteObjectRead(ObjectStreamKey(*stream), *index, objNum);
  return kept;
}

std::int32_t PDFDoc::AddObject(std::unique_ptr<PDFObj> obj) {
  CheckIs();
  if (obj == nullptr) ThrowPDFException(3, L"obj is null", "PDFDoc", "AddObject");
  obj->SetIsDirect(false);
  obj->SetGenerationNumber(0);
  obj->SetDoc(this);
  return xref_.AddObject(std::move(obj));
}

std::unique_ptr<PDFObj> PDFDoc::RemoveObject(PDFObj* obj) {
  CheckIs();
  std::unique_ptr<PDFObj> removed = xref_.RemoveObject(obj);
  removed->SetIsDirect(true);
  return removed;
}

bool PDFDoc::IsOfType(PDFObj* obj, std::wstring_view typeName) {
  try {
    if (obj == nullptr) return false;
    PDFDictionary* dict = ResolvePDFObj<PDFDictionary>(obj, obj->GetDoc(), 0, true, true);
    if (dict == nullptr) return false;
    PDFName* type = ResolvePDFObj<PDFName>(dict->GetDictEntry(L"Type"), dict->GetDoc(), 0, true, true);
    return type != nullptr && type->GetValue() == typeName;
  } catch (const PDFException&) {
    return false;
  }
}

}  // namespace QORPDFCoreLib
