// Opening a document: the last startxref, the cross-reference chain, the security handler
// and the document security store.
#include <algorithm>
#include <climits>
#include <set>
#include <stdexcept>

#include "pdfcore/DSS.h"
#include "pdfcore/ObjectStreamReader.h"
#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFCoreLogger.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFFile.h"
#include "pdfcore/PDFFileStructure.h"
#include "pdfcore/PDFObjectParser.h"
#include "pdfcore/PDFResolve.h"
#include "pdfcore/PDFSecurityHandler.h"
#include "pdfcore/PDFStreamContent.h"

namespace QORPDFCoreLib {
namespace {

// Turns the tail of the input stream into a filled cross-reference table, then makes the document
// usable. SeekLastStartxref scans backwards for the newest startxref, and LoadXRefTable follows
// the sections from there to older ones. A section in the chain is inserted as the oldest
// revision, so its records, trailer entries and offset go to layer 0 while it is read.
// ParseXRefSection and ParseXRefStream handle the two section formats and share TakeTrailerEntries
// and the optional repair of entries. The security handler is loaded after the chain, because only
// then is it known whether a trailer names Encrypt, and the security store comes last.
constexpr const char* kClass = "PDFDoc";
// Cross-reference streams are held to kMaxPdfObjects over the whole chain: their rows are
// compressed, so without it a small file could make the table take more memory than the
// machine has.

[[noreturn]] void Fail(const wchar_t* message, const char* method) {
  ThrowPDFException(2, message, kClass, method);
}

[[noreturn]] void FailStream(const wchar_t* message) { Fail(message, "ParseXRefStream"); }

bool IsLineEndByte(char c) { return c == '\n' || c == '\r'; }

// Integer value of a stream dictionary entry, references followed; null when absent.
PDFInteger* IntegerEntry(PDFDictionary& dict, const wchar_t* key, PDFDoc* doc, const wchar_t* badType) {
  // An entry that holds null counts as absent, since GetDictEntry answers null for both. Only a
  // value of another type fails, and the error names ParseXRefStream, so the helper belongs to
  // that method.
  PDFObj* value = dict.GetDictEntry(key);
  if (value == nullptr) return nullptr;
  PDFInteger* integer = ResolvePDFObj<PDFInteger>(value, doc, 0, true, true);
  if (integer == nullptr) FailStream(badType);
  return integer;
}

}  // namespace

PDFDoc::PDFDoc()
    : logger_(std::make_unique<PDFCoreLogger>(L"QORPDFCore.PDFDoc")), null_(std::make_unique<PDFNull>()) {
  xref_.SetDoc(this);
}

PDFDoc::PDFDoc(PDFFile* file) : logger_(std::make_unique<PDFCoreLogger>(L"QORPDFCore.PDFDoc")), file_(file) {
  try {
    stream_ = file != nullptr ? file->GetInputStream() : nullptr;
    if (stream_ == nullptr) ThrowPDFException(45, L"input stream can't be NULL", kClass, "ctor");
    // The shared null and the table's link to the document must exist before Open: reading the
    // chain can already resolve references through GetObject, which answers with null_ for missing
    // objects.
    null_ = std::make_unique<PDFNull>();
    xref_.SetDoc(this);
    Open();
  } catch (const PDFException& e) {
    // The original error travels along as the cause. Other standard exceptions are logged below
    // and leave with their own type.
    throw PDFException(L"PDFDoc ctor failed.", kClass, "ctor", &e);
  } catch (const std::exception& e) {
    logger_->LogFormatA(PDFCoreLogger::kError, "PDFDoc ctor failed. Exception= %s", e.what());
    throw;
  }
}

PDFDoc::~PDFDoc() {
  // The store refers to cached objects; it goes before the table.
  dss_.reset();
}

void PDFDoc::Open() {
  // The cross-reference records live as long as the document: beside its objects.
  PDFObjectArena::Scope arena(&objectArena_);
  LoadXRefTable();
  // An older section can be the one that names Encrypt, so the flag is final only when the whole
  // chain is read. Until then no handler exists, and the sections are read without decryption.
  if (encrypted_) LoadSecurityHandler();
  // After the handler: the store's streams of an encrypted file need it.
  dss_ = std::make_unique<DSS>(this);
  dss_->LoadValidationData();
}

bool PDFDoc::IsEncrypted() { return encrypted_; }

PDFSecurityHandler* PDFDoc::GetSecurityHandler() { return securityHandler_.get(); }

// Asking the table directly creates the update layer when there is none. During loading that would
// put it into a chain whose older sections are still being inserted, so the layer count is
// answered instead.
std::int32_t PDFDoc::GetUpdateRevisionNum() {
  // While the chain loads, every layer is older than the update revision to come.
  if (loadingXRef_ && !xref_.HasUpdateRevision()) return xref_.GetRevisionCount(false);
  return xref_.GetUpdateRevisionNum();
}

std::int32_t PDFDoc::GetAbsoluteRevNum(std::int32_t revision) { return xref_.GetAbsoluteRevNum(revision); }

void PDFDoc::CheckIs() const {
  if (stream_ == nullptr) ThrowPDFException(2, L"Input stream is null", kClass, "CheckIs");
}

char PDFDoc::SetOffsetAndGetChar(std::int32_t offset) {
  // The backward scans in SeekLastStartxref have no lower bound of their own: a step from offset 0
  // to -1 ends here.
  if (offset < 0) ThrowPDFException(2, L"PDF document is too short", kClass, "SetOffsetAndGetChar");
  // An earlier read may have left the end-of-file or fail state set, and seekg would then not
  // move. The call leaves the position one byte past the offset.
  stream_->clear();
  stream_->seekg(offset);
  int c = stream_->get();
  // The comparison is made on the int, before narrowing, so that a byte 0xFF in the file is not
  // taken for the end of the stream.
  if (c == std::char_traits<char>::eof())
    ThrowPDFException(2, L"PDF document is too short", kClass, "SetOffsetAndGetChar");
  return static_cast<char>(c);
}

// Returns the offset of the line end before the startxref keyword, or of its CR when that is a CR
// LF pair. Example: with startxref at 100 to 108, line ends at 99, 109 and 113, %%EOF at 114 and a
// last line end at 119, the first loop stops at 113. The second loop then passes 109 and returns
// 99.
std::int32_t PDFDoc::SeekLastStartxref() {
  logger_->Debug(L"Entering <SeekLastStartxref>");
  CheckIs();
  stream_->clear();
  stream_->seekg(0, std::ios::end);
  std::int64_t size = static_cast<std::int64_t>(stream_->tellg());
  // Offsets are kept as 32-bit signed integers throughout the document, so a larger file could not
  // be addressed.
  if (size > INT32_MAX) Fail(L"PDF document is too large", "SeekLastStartxref");
  // An empty stream gives 0 and a failed tellg gives -1. Both leave fileSize_ at 0 and make last
  // negative, which the next check rejects.
  fileSize_ = size > 0 ? static_cast<std::int32_t>(size) : 0;
  std::int32_t last = static_cast<std::int32_t>(size) - 1;
  if (last < 0) Fail(L"PDF document doesn't contain %%EOF token", "SeekLastStartxref");

  // Walk the lines from the end; lineEnd is the offset of the line end after the line
  // being looked at (the file size for the last line).
  std::int32_t p = last;
  std::int32_t lineEnd = fileSize_;
  for (;;) {
    char c = SetOffsetAndGetChar(p);
    if (!IsLineEndByte(c)) {
      --p;
      continue;
    }
    std::int32_t lineStart = p + 1;
    // A CR LF pair is one line break: breakStart moves to the CR, so the pair does not show up as
    // an extra empty line.
    std::int32_t breakStart = (c == '\n' && p > 0 && SetOffsetAndGetChar(p - 1) == '\r') ? p - 1 : p;
    // Empty lines behind the marker are skipped. Other lines are tolerated only if they start with
    // a percent sign, so a trailing comment line is passed over while the search goes on towards
    // the start.
    if (lineStart < lineEnd) {
      if (SetOffsetAndGetChar(lineStart) != '%')
        Fail(L"PDF document contains invalid data after %%EOF token (or doesn't contain %%EOF token at all)",
             "SeekLastStartxref");
      if (fileSize_ - lineStart >= 5) {
        std::string marker;
        for (int i = 0; i < 5; ++i) marker.push_back(SetOffsetAndGetChar(lineStart + i));
        if (marker == "%%EOF") {
          p = breakStart;
          break;
        }
      }
    }
    lineEnd = breakStart;
    p = breakStart - 1;
  }
  // Two more line ends back: the second precedes the line of the startxref keyword.
  std::int32_t result = p;
  for (int found = 0; found < 2;) {
    --result;
    char c = SetOffsetAndGetChar(result);
    if (!IsLineEndByte(c)) continue;
    if (c == '\n' && result > 0 && SetOffsetAndGetChar(result - 1) == '\r') --result;
    ++found;
  }
  return result;
}

void PDFDoc::LoadXRefTable() {
  logger_->Debug(L"Entering <LoadXRefTable>");
  // The destructor clears the flag on an exception too. GetUpdateRevisionNum depends on it and
  // would otherwise keep giving its loading answer.
  struct LoadingFlag {
    bool& flag;
    explicit LoadingFlag(bool& f) : flag(f) { flag = true; }
    ~LoadingFlag() { flag = false; }
  } loading(loadingXRef_);

  PDFObjectParser parser(stream_, this);
  std::unique_ptr<PDFObj> startxref = parser.ParseObjectAt(SeekLastStartxref(), false);
  if (startxref == nullptr) Fail(L"Startxref object not found", "LoadXRefTable");
  auto* startxrefObj = dynamic_cast<PDFStartxref*>(startxref.get());
  if (startxrefObj == nullptr) Fail(L"Bad object type on startxref position", "LoadXRefTable");
  lastStartxref_ = startxrefObj->GetValue();
  startxref.reset();

  bool hybridSeen = false;
  bool streamSeen = false;
  // Every section is read once: a Prev or XRefStm that leads back ends the walk.
  std::set<std::int32_t> visited;
  auto visit = [&](std::int32_t offset) {
    if (!visited.insert(offset).second)
      Fail(L"Cross-reference chain leads back to a section already read", "LoadXRefTable");
  };
  std::int32_t offset = lastStartxref_;
  bool more = true;
  // A startxref or Prev of zero or less ends the walk without an error. A negative Prev sets more
  // but fails the offset test.
  while (offset > 0 && more) {
    more = false;
    visit(offset);
    std::unique_ptr<PDFObj> section = parser.ParseObjectAt(offset, false);
    if (section == nullptr) Fail(L"XRefSection not found", "LoadXRefTable");
    bool encrypted = false;
    std::int32_t prev = 0;
    if (dynamic_cast<PDFXRefSection*>(section.get()) != nullptr) {
      xref_.InsertOldestRevision();
      xref_.SetOffset(offset, 0);
      std::int32_t xrefStm = 0;
      ParseXRefSection(std::move(section), parser, encrypted, xrefStm, prev);
      if (prev != 0) {
        more = true;
        offset = prev;
      }
      // The stream named by XRefStm adds to the layer of the table just read, so no revision is
      // inserted for it. It still counts as visited, which stops a later Prev from reading it a
      // second time.
      if (xrefStm != 0) {
        hybridSeen = true;
        visit(xrefStm);
        bool streamEncrypted = false;
        std::int32_t streamPrev = 0;
        ParseXRefStream(xrefStm, parser, streamEncrypted, streamPrev, true);
        encrypted = encrypted || streamEncrypted;
        streamSeen = true;
        // The stream's own Prev wins over the trailer's: with Prev 500 in the trailer and 900 in
        // the stream, the walk goes on at 900.
        if (streamPrev != 0) {
          offset = streamPrev;
          more = true;
        }
      }
    } else if (dynamic_cast<PDFInteger*>(section.get()) != nullptr) {
      // The integer is the object number that opens an indirect object, as in 12 0 obj.
      // ParseXRefStream starts again at the same offset and reads the object whole.
      section.reset();
      xref_.InsertOldestRevision();
      xref_.SetOffset(offset, 0);
      ParseXRefStream(offset, parser, encrypted, prev, false);
      if (prev != 0) {
        more = true;
        offset = prev;
      }
      streamSeen = true;
    } else {
      Fail(L"Bad object type on XRefSection position", "LoadXRefTable");
    }
    if (encrypted) encrypted_ = true;
  }

  // Revision numbers are settled only now, since inserting an older layer renumbers the newer
  // ones. The update layer is created afterwards, on top of the layers from the file.
  xref_.StampRevisions();
  xref_.CreateUpdateRevision();
  // Tables and plain streams may be mixed in the chain and still give true, but a single section
  // with XRefStm makes it false.
  writeXRefStreams_ = streamSeen && !hybridSeen;
  bool repair = file_ != nullptr && file_->GetRepair();
  if (!xref_.CheckObjNums(repair, fileSize_))
    Fail(L"PDF document has object numbers which are not in the cross-reference table", "LoadXRefTable");
  logger_->Debug(L"XRef table loaded");
}

namespace {
// The two overloads let TakeTrailerEntries read a classic trailer and a cross-reference stream
// alike; a PDFStreamContent binds to the dictionary one.
PDFObj* EntryOf(PDFTrailer& trailer, const wchar_t* key) { return trailer.Get(key); }
PDFObj* EntryOf(PDFDictionary& dict, const wchar_t* key) { return dict.GetDictEntry(key); }
}  // namespace

// The trailer or stream passed in is destroyed when its parse method returns. Encrypt and ID are
// therefore moved out of it into the layer, while Root and Info are kept only as object numbers:
// Root 5 0 R stores 5. Root and Info must be references; a direct object there fails with the
// caller's message.
template <typename Trailer>
bool PDFDoc::TakeTrailerEntries(Trailer& trailer, const wchar_t* rootBadType, const wchar_t* infoBadType,
                                const char* method) {
  bool encrypted = false;
  PDFTrailerContent& content = xref_.GetTrailerContent(0);
  content.clear();
  for (const wchar_t* key : {L"Encrypt", L"ID"}) {
    std::unique_ptr<PDFObj> value = trailer.Remove(key);
    if (value == nullptr) continue;
    value->SetDoc(this);
    if (std::wstring(key) == L"Encrypt") encrypted = true;
    content[key] = std::move(value);
  }
  // Zero means that the entry is absent. It cannot clash with a real target, because object 0 in a
  // PDF file is always the head of the free list.
  auto objectNumber = [&](const wchar_t* key, const wchar_t* badType) {
    PDFObj* value = EntryOf(trailer, key);
    if (value == nullptr) return 0;
    auto* ref = dynamic_cast<PDFReferenceObj*>(value);
    if (ref == nullptr) Fail(badType, method);
    return ref->GetObjectId().objectNumber;
  };
  if (std::int32_t root = objectNumber(L"Root", rootBadType)) xref_.SetRootObjNum(root, 0);
  if (std::int32_t info = objectNumber(L"Info", infoBadType)) xref_.SetInfoObjNum(info, 0);
  return encrypted;
}

void PDFDoc::ParseXRefSection(std::unique_ptr<PDFObj> sectionObj, PDFObjectParser& parser, bool& encrypted,
                              std::int32_t& xrefStm, std::int32_t& prev) {
  encrypted = false;
  xrefStm = 0;
  prev = 0;
  // The cast relies on LoadXRefTable having checked the type before handing the section over.
  auto* section = static_cast<PDFXRefSection*>(sectionObj.get());
  bool repair = file_ != nullptr && file_->GetRepair();
  for (const auto& [number, entry] : section->GetEntries()) {
    if (number < 0) continue;
    XRefRecord record;
    record.offset = static_cast<std::uint32_t>(entry.offset);
    record.generation = static_cast<std::uint32_t>(entry.generation);
    record.isFree = entry.free;
    std::int32_t fileNumber = number;
    // Free entries have no object header to compare with. For the others the check may change
    // fileNumber, and the record is then stored under the number found in the file.
    if (!entry.free && repair) ValidateAndRepairXRefData(parser, fileNumber, record);
    xref_.AddXRefData(fileNumber, std::move(record), 0);
  }
  // The trailer follows directly behind the table. The position has to be taken before the section
  // is released, and it is summed in 64 bits because two 32-bit values could overflow.
  std::int64_t trailerOffset =
      static_cast<std::int64_t>(section->GetByteOffset()) + static_cast<std::int64_t>(section->GetByteSize());
  sectionObj.reset();
  std::unique_ptr<PDFObj> trailerObj = parser.ParseObjectAt(trailerOffset, false);
  if (trailerObj == nullptr) Fail(L"PDF Trailer not found", "ParseXRefSection");
  auto* trailer = dynamic_cast<PDFTrailer*>(trailerObj.get());
  if (trailer == nullptr) Fail(L"Bad object type on trailer position", "ParseXRefSection");

  if (xref_.GetRootObjNum(0) == 0)
    encrypted = TakeTrailerEntries(*trailer, L"Root element in trailer has bad type",
                                   L"Info element in trailer has bad type", "ParseXRefSection");
  if (PDFObj* value = trailer->Get(L"XRefStm")) {
    auto* integer = dynamic_cast<PDFInteger*>(value);
    if (integer == nullptr) Fail(L"Bad syntax of XRefStm entry in trailer", "ParseXRefSection");
    xrefStm = integer->GetValue();
  }
  if (PDFObj* value = trailer->Get(L"Prev")) {
    auto* integer = dynamic_cast<PDFInteger*>(value);
    if (integer == nullptr) Fail(L"Bad syntax of Prev entry in trailer", "ParseXRefSection");
    prev = integer->GetValue();
  }
}

void PDFDoc::ParseXRefStream(std::int32_t offset, PDFObjectParser& parser, bool& encrypted,
                             std::int32_t& prev, bool hybrid) {
  encrypted = false;
  prev = 0;
  // The last argument turns decryption off: cross-reference streams are never encrypted in PDF,
  // and they are needed before a security handler can be loaded.
  std::unique_ptr<PDFObj> obj = parser.ParseIndirectObjectAt(offset, false, false);
  if (obj == nullptr) FailStream(L"Can't parse Cross-reference stream");
  auto* stream = dynamic_cast<PDFStreamContent*>(obj.get());
  if (stream == nullptr) FailStream(L"Cross-reference stream object has bad type");

  PDFObj* type = stream->GetDictEntry(L"Type");
  if (type == nullptr) FailStream(L"XrefStm: Type not found");
  PDFName* typeName = ResolvePDFObj<PDFName>(type, this, 0, true, true);
  if (typeName == nullptr) FailStream(L"XRefStm: Type has bad type");
  if (typeName->GetValue() != L"XRef") FailStream(L"XRefStm: Type has bad value (other than XRef)");
  if (PDFInteger* prevValue = IntegerEntry(*stream, L"Prev", this, L"XRefStm: Prev has bad type"))
    prev = prevValue->GetValue();

  // In a hybrid file the classic trailer has already set the root: the stream's entries
  // are not used there.
  if (xref_.GetRootObjNum(0) == 0)
    encrypted = TakeTrailerEntries(*stream, L"XrefStm: Root has bad type", L"XRefStm: Info has bad type",
                                   "ParseXRefStream");
  // Size is required even when Index is present, although its value is used only without Index, as
  // the single range from 0.
  if (stream->GetDictEntry(L"Size") == nullptr) FailStream(L"XRefStm: Size not found");
  PDFInteger* size = IntegerEntry(*stream, L"Size", this, L"XRefStm: Size has bad type");

  // (first, count) pairs; the sum of the counts is checked against the data below.
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  // Index [0 3 20 2] becomes the ranges (0, 3) and (20, 2), which cover objects 0 to 2 and 20 to
  // 21.
  if (PDFObj* indexObj = stream->GetDictEntry(L"Index")) {
    PDFArray* index = ResolvePDFObj<PDFArray>(indexObj, this, 0, true, true);
    if (index == nullptr) FailStream(L"XRefStm: Index array has bad type");
    std::vector<std::int64_t> values;
    for (std::uint32_t i = 0; i < index->GetSize(); ++i) {
      PDFObj* element = index->GetEntry(i);
      if (element == nullptr) FailStream(L"XRefStm: Index array contains NULL");
      // The exact type is compared, so a reference to an integer is refused here, while the
      // elements of W are resolved.
      if (typeid(*element) != typeid(PDFInteger))
        FailStream(L"XRefStm: Index array contains non integer value");
      values.push_back(static_cast<PDFInteger*>(element)->GetValue());
    }
    if (values.size() % 2 != 0) FailStream(L"XRefStm: Bad index array size");
    for (std::size_t i = 0; i < values.size(); i += 2) ranges.emplace_back(values[i], values[i + 1]);
  } else {
    ranges.emplace_back(0, size->GetValue());
  }

  PDFObj* wObj = stream->GetDictEntry(L"W");
  if (wObj == nullptr) FailStream(L"XRefStm: W not found");
  PDFArray* wArray = ResolvePDFObj<PDFArray>(wObj, this, 0, true, true);
  if (wArray == nullptr) FailStream(L"XRefStm: W has bad type");
  if (wArray->GetSize() < 3) FailStream(L"XRefStm: W has less than 3 elements");
  std::int32_t w[3];
  for (std::uint32_t i = 0; i < 3; ++i) {
    PDFObj* element = wArray->GetEntry(i);
    if (element == nullptr) FailStream(L"XRefStm: W array contains NULL");
    PDFInteger* width = ResolvePDFObj<PDFInteger>(element, this, 0, true, true);
    if (width == nullptr) FailStream(L"XRefStm: W array contains non integer value");
    w[i] = width->GetValue();
  }
  // Widths are checked before they size anything.
  for (std::int32_t width : w)
    if (width < 0 || width > 4) FailStream(L"XRefStm: Field size more than 4 bytes not supported");
  // The second field carries the offset or the object stream number and has no default, unlike the
  // first and third, which may have width 0.
  if (w[1] == 0) FailStream(L"XRefStm: W2 can't be 0");
  const std::int64_t rowSize = w[0] + w[1] + w[2];

  std::int64_t objectCount = 0;
  for (const auto& [first, count] : ranges) {
    if (count <= 0) continue;
    // This keeps the later cast of n to 32 bits exact: first 2147483647 with count 1 passes, with
    // count 2 it fails. Ranges with a count of zero or less add no rows here or in the loop below.
    if (first < 0 || first + count - 1 > INT32_MAX) FailStream(L"XRefStm: Index array is out of range");
    objectCount += count;
  }
  // Only the rows the entries need are inflated, and never more rows than the table may
  // still take; one byte more tells that the data is longer.
  const std::int64_t allowed = kMaxPdfObjects - static_cast<std::int64_t>(xref_.GetRecordCount());
  // With W [1 2 1] and 100 entries, rowSize is 4, needed is 400 and at most 401 bytes are asked
  // for. If the entries exceed the allowance, the request is capped at one row more than allowed,
  // and the excess is reported after the size check.
  const auto needed = static_cast<std::size_t>(std::min(objectCount, allowed + 1) * rowSize);
  ByteVector data = stream->GetDecodedPrefix(this, needed + 1);
  if (data.size() < needed) FailStream(L"XRefStm: Bad decoded data size");
  if (objectCount > allowed) FailStream(L"XRefStm: More entries than a PDF file can hold");
  if (data.size() > needed)
    logger_->Warn(L"XRefStm: Decoded data is longer than its entries need; the rest is ignored.");

  bool repair = file_ != nullptr && file_->GetRepair();
  std::size_t pos = 0;
  // Reads a big-endian number: the bytes 01 2C give 300. The reads have no bounds check of their
  // own; they rely on the size checks above, as the ranges together consume exactly needed bytes.
  // Widths up to 4 fit the 32-bit value.
  auto field = [&](std::int32_t width) {
    std::uint32_t value = 0;
    for (std::int32_t i = 0; i < width; ++i) value = (value << 8) | data[pos++];
    return value;
  };
  for (const auto& [first, count] : ranges) {
    for (std::int64_t n = first; n < first + count; ++n) {
      // A width of 0 means the field is left out and its default applies: type 1 here, and 0 for
      // the third field. With W [1 2 1], the row 01 01 2C 00 is an object at offset 300 with
      // generation 0, and 02 00 0C 03 is entry 3 of object stream 12.
      std::uint32_t type1 = w[0] == 0 ? 1 : field(w[0]);
      std::uint32_t f2 = field(w[1]);
      std::uint32_t f3 = w[2] == 0 ? 0 : field(w[2]);
      auto number = static_cast<std::int32_t>(n);
      XRefRecord record;
      switch (type1) {
        case 0:
          // In a free row the second field is the number of the next free object, not a position
          // in the file.
          record.offset = f2;
          record.generation = f3;
          record.isFree = true;
          break;
        case 1:
          record.offset = f2;
          record.generation = f3;
          if (repair) ValidateAndRepairXRefData(parser, number, record);
          break;
        case 2:
          record.isCompressed = true;
          record.objStmNumber = f2;
          record.objStmIndex = f3;
          break;
        default:
          // Rows of unknown type leave no record. Their fields have already been read, so pos
          // stands at the next row.
          continue;
      }
      xref_.AddXRefData(number, std::move(record), 0, hybrid);
    }
  }
}

// Takes the object header in the file as the truth and corrects number and generation to match it;
// the offset is not changed. Both callers use it only in repair mode and add the record afterwards
// under the number it leaves in objNum.
void PDFDoc::ValidateAndRepairXRefData(PDFObjectParser& parser, std::int32_t& objNum, XRefRecord& record) {
  PDFObjectHeader header;
  bool readable = false;
  try {
    // Record offsets are unsigned 32-bit values, while the stream is addressed with signed ones.
    // The range test comes first so that a larger offset is never sought.
    readable = record.offset <= INT32_MAX && parser.ReadObjectHeaderAt(record.offset, header);
  } catch (const PDFException&) {
    readable = false;
  }
  // Only the correction is skipped: the caller still adds the record as the table stated it.
  if (!readable) {
    logger_->Warn(
        L"PDFDoc::ValidateAndRepairXRefData: Error when parsing indirect object identifier. Skipping this "
        L"object.");
    return;
  }
  if (header.objectNumber == objNum && static_cast<std::uint32_t>(header.generation) == record.generation)
    return;
  // An entry for object 7 whose offset leads to 8 0 obj is stored as object 8, generation 0, and
  // marked as repaired.
  objNum = header.objectNumber;
  record.generation = static_cast<std::uint32_t>(header.generation);
  record.repaired = true;
}

void PDFDoc::LoadSecurityHandler() {
  PDFTrailerContent& content = xref_.FindLastTrailerContent(-1);
  auto it = content.find(L"Encrypt");
  PDFDictionary* dict = nullptr;
  try {
    if (it != content.end()) dict = ResolvePDFObj<PDFDictionary>(it->second.get(), this, 0, false, false);
  } catch (PDFException& e) {
    e.Log();
    throw;
  }
  // A trailer content without Encrypt and an entry that resolves to nothing both end here, since
  // dict stays null in either case.
  if (dict == nullptr) {
    PDFException error(L"Encryption dictionary not found", 2, kClass, "LoadSecurityHandler", nullptr);
    error.Log();
    throw error;
  }
  securityHandler_ = PDFSecurityHandler::Load(dict);
  // Code 13 sets a document that needs a password apart from the code 2 used for malformed files.
  if (!securityHandler_->AuthenticateUserPassword({})) {
    PDFException error(L"User password is required before the document can be opened", 13, kClass,
                       "LoadSecurityHandler", nullptr);
    error.Log();
    throw error;
  }
}

}  // namespace QORPDFCoreLib
