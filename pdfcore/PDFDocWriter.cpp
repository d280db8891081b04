// The incremental writer: the input (or the previous output) unchanged, then the changed
// objects of the update revision and a new cross-reference section.
#include <climits>
#include <ostream>

#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFCoreLogger.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFFile.h"
#include "pdfcore/PDFFileStructure.h"
#include "pdfcore/PDFPrimitives.h"
#include "pdfcore/PDFStreamContent.h"

namespace QORPDFCoreLib {
namespace {

constexpr const char* kVersion = "v4.3.2.1";

// Checks that the bytes still fit a 32-bit offset, but leaves count unchanged, so callers must
// advance it themselves. With count at 2147483000, another 1000 bytes would end at 2147484000,
// above 2147483647, and the call throws before writing any of them.
void Write(std::ostream& out, const ByteVector& bytes, std::int32_t& count) {
  if (static_cast<std::int64_t>(count) + static_cast<std::int64_t>(bytes.size()) > INT32_MAX)
    ThrowPDFException(18, L"Output is too large", "PDFDoc", "WriteIncrementalUpdate");
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) ThrowPDFException(18, L"ostream::write() failed", "PDFDoc", "WriteIncrementalUpdate");
}

// Unlike Write, this advances count as well, so the caller must not add the length again.
void WriteText(std::ostream& out, const std::string& text, std::int32_t& count) {
  Write(out, ByteVector(text.begin(), text.end()), count);
  count += static_cast<std::int32_t>(text.size());
}

}  // namespace

std::int32_t copy_stream(std::istream& in, std::ostream& out) {
  auto fail = [](const wchar_t* message) { ThrowPDFException(18, message, "PDFDoc", "copy_stream"); };
  // An earlier read may have left the end-of-file or fail bit set, and seeking doesn't work on a
  // failed stream.
  in.clear();
  in.seekg(0, std::ios::end);
  if (!in) fail(L"istream::seekg() failed");
  std::streamoff size = in.tellg();
  if (size < 0) fail(L"istream::tellg() failed");
  if (size > INT32_MAX) fail(L"istream::read() failed");
  in.seekg(0);
  if (!in) fail(L"istream::seekg() failed");
  // Inserting an empty buffer sets the output's fail bit, which would make an empty input look
  // like a write error below.
  if (size == 0) return 0;
  // From the input's buffer straight into the output's: the input is never copied whole
  // into a buffer of its own on the way.
  out << in.rdbuf();
  const bool written = static_cast<bool>(out);
  // The input's read position tells which side failed. For 5000 bytes, a failed output with 1200
  // consumed is reported as a write error. A good output with only 1200 consumed is a read error,
  // and so is a failed output with nothing consumed.
  std::streamoff copied = in.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in);
  if (!written && copied > 0) fail(L"ostream::write() failed");
  if (copied != size) fail(L"istream::read() failed");
  if (!written) fail(L"ostream::write() failed");
  return static_cast<std::int32_t>(size);
}

bool PDFDoc::IsSomethingDirty() {
  logger_->Debug(L"Entering <IsSomethingDirty>");
  // Every record of the update revision, whatever its number.
  bool dirty = false;
  // Only the update revision's layer is looked at; objects of older revisions don't count, even if
  // a record holds one.
  xref_.GetLayer(xref_.GetUpdateRevisionNum()).ForEach([&](std::int32_t, const XRefRecord& record) {
    dirty = dirty || (record.object != nullptr && record.object->IsDirty());
  });
  return dirty;
}

void PDFDoc::WriteIncrementalUpdate(std::ostream& out, bool writeLast, std::int32_t n,
                                    const ByteVector* previousOutput) {
  // The current offset in the output. The object offsets, the startxref value and the size check
  // all derive from it, so every byte written has to be counted here exactly once.
  std::int32_t count = 0;
  if (previousOutput != nullptr) {
    Write(out, *previousOutput, count);
    // Write doesn't advance count, so it is set by hand. In the other branch copy_stream returns
    // the length.
    count = static_cast<std::int32_t>(previousOutput->size());
  } else {
    CheckIs();
    count = copy_stream(*stream_, out);
  }
  // Keeps the update apart from a last line that has no line end. After 5000 copied bytes the
  // first object starts at 5001.
  WriteText(out, "\n", count);

  PDFXRefSection section;
  auto writeObject = [&](std::int32_t number) {
    XRefRecord* record = xref_.GetXRefRecord(number, -1, false);
    if (record != nullptr && record->object != nullptr && record->object->IsDirty()) {
      PDFObj& obj = *record->object;
      ByteVector bytes;
      // EncodeIndirect advances count while it encodes, but Write needs the offset where the bytes
      // begin. An object of 300 bytes at 5001 leaves count at 5301; passing that to Write would
      // count the 300 bytes twice in its size check.
      std::int32_t start = count;
      obj.EncodeIndirect(bytes, count, true);
      Write(out, bytes, start);
      WriteText(out, "\n", count);
      // The object now stands on its own in the output, whatever held it before. With the dirty
      // mark cleared, a later save doesn't write it again unless it changes.
      obj.SetIsInObjectStream(false);
      obj.ClearDirty();
      section.Add(obj.GetObjectNumber(),
                  PDFXRefSectionEntry{obj.GetByteOffset(), obj.GetGenerationNumber(), false});
      return;
    }
    // An object that isn't dirty is not written again. If its record is marked repaired, though,
    // the new section still lists it, with the offset, generation and free state from that record.
    if (record == nullptr) record = xref_.GetXRefRecord(number, -1, true);
    if (record != nullptr && record->repaired)
      section.Add(number, PDFXRefSectionEntry{static_cast<std::int32_t>(record->offset),
                                              static_cast<std::int32_t>(record->generation), record->isFree});
  };
  // Only numbers that some revision holds: the others would be skipped anyway.
  for (std::int32_t number : xref_.GetObjNums(-1))
    if (!(writeLast && number == n)) writeObject(number);
  // Object n was left out of the loop, so that it follows all the other objects of this update.
  if (writeLast) writeObject(n);

  // The leading % makes the line a PDF comment. It is counted too, so startxref points behind it.
  WriteText(out, std::string("%Document signed by Q.OR signing technology. (QORPDFCore ") + kVersion + ")\n",
            count);
  const std::int32_t startxref = count;
  // Each section's /Prev names the one before it. If this section starts at 8000, the next update
  // written from this document gets /Prev 8000.
  const std::int32_t previousStartxref = lastStartxref_;
  lastStartxref_ = startxref;

  auto reference = [&](std::int32_t number) -> std::unique_ptr<PDFObj> {
    XRefRecord* record = xref_.GetXRefRecord(number, -1, true);
    auto generation = record != nullptr ? static_cast<std::int32_t>(record->generation) : 0;
    return PDFReferenceObj::Create(number, generation);
  };
  std::int32_t root = xref_.FindLastRootObjNum(-1);
  std::int32_t info = xref_.FindLastInfoObjNum(-1);
  PDFTrailerContent& trailerContent = xref_.FindLastTrailerContent(-1);

  if (writeXRefStreams_) {
    auto created = std::make_unique<PDFStreamContent>();
    PDFStreamContent* xrefStream = created.get();
    // Must come before the object number and /Size are read: both depend on the stream being in
    // the document.
    AddObject(std::move(created));
    xrefStream->ClearDirty();
    // The stream lists itself, at startxref, because nothing has been written since that offset
    // was taken. It has to be added before the index array and the data are made from the section.
    section.Add(xrefStream->GetObjectNumber(), PDFXRefSectionEntry{startxref, 0, false});
    xrefStream->SetDictEntry(L"Type", PDFName::Create(L"XRef"), true);
    auto widths = std::make_unique<PDFArray>();
    // Field widths in bytes: each entry takes 1 + 4 + 4 = 9, and the data from GetXRefStreamData
    // must follow this layout.
    for (std::int32_t w : {1, 4, 4}) widths->Add(PDFInteger::Create(w));
    xrefStream->SetDictEntry(L"W", std::move(widths), true);
    xrefStream->SetDictEntry(L"Index", section.GetIndexArray(), true);
    xrefStream->SetDictEntry(L"Prev", PDFInteger::Create(previousStartxref), true);
    // One more than the highest object number, so 42 when the last object is 41. The new stream is
    // included.
    xrefStream->SetDictEntry(L"Size", PDFInteger::Create(xref_.GetLastObjNum(-1) + 1), true);
    if (root != 0) xrefStream->SetDictEntry(L"Root", reference(root), true);
    if (info != 0) xrefStream->SetDictEntry(L"Info", reference(info), true);
    // The dictionary takes ownership of its values, so it gets clones and the revision keeps its
    // own trailer entries.
    for (const auto& [key, value] : trailerContent)
      if (value != nullptr) xrefStream->SetDictEntry(key, value->Clone(), true);
    xrefStream->SetData(section.GetXRefStreamData());
    ByteVector bytes;
    std::int32_t start = count;
    xrefStream->EncodeIndirect(bytes, count, false);
    Write(out, bytes, start);
    WriteText(out, "\n", count);
    // Written: a later save must not write it again.
    xrefStream->ClearDirty();
  } else {
    ByteVector bytes;
    std::int32_t start = count;
    section.Encode(bytes, count);
    Write(out, bytes, start);
    PDFTrailer trailer;
    trailer.Add(L"Prev", PDFInteger::Create(previousStartxref));
    trailer.Add(L"Size", PDFInteger::Create(xref_.GetLastObjNum(-1) + 1));
    if (root != 0) trailer.Add(L"Root", reference(root));
    if (info != 0) trailer.Add(L"Info", reference(info));
    for (const auto& [key, value] : trailerContent)
      if (value != nullptr) trailer.Add(key, value->Clone());
    start = count;
    trailer.Encode(bytes, count);
    Write(out, bytes, start);
    WriteText(out, "\n", count);
  }
  PDFStartxref startxrefObj;
  // The start of the cross-reference section, not the current offset, which already lies behind
  // it.
  startxrefObj.SetValue(startxref);
  ByteVector bytes;
  std::int32_t start = count;
  startxrefObj.Encode(bytes, count);
  Write(out, bytes, start);
  WriteText(out, "%%EOF\n", count);
}

}  // namespace QORPDFCoreLib
