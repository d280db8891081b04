/*
 * Holds and writes the parts that end a PDF section: the cross-reference table, the trailer
 * dictionary, the startxref number and the end marker. Each Encode replaces output with its own
 * bytes and moves offset on through RecordEncoded, so a caller encodes the parts in file order and
 * joins the pieces itself. The cross-reference entries can also leave as rows plus an index array
 * for a cross-reference stream; both forms walk the same ordered map, so rows and index agree. The
 * trailer owns its values and keeps their parent links in step as they come and go.
 */
#include "pdfcore/PDFFileStructure.h"

#include <cstdio>

#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFEntryCodec.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFPrimitives.h"

namespace QORPDFCoreLib {
namespace {

// Zero-pads to at least width characters and never cuts: 17 at width 10 gives 0000000017. Ten
// digits hold every non-negative 32-bit value, the largest being 2147483647.
std::wstring Padded(std::int32_t value, int width) {
  wchar_t buffer[32];
  std::swprintf(buffer, 32, L"%0*d", width, value);
  return buffer;
}

// Runs of consecutive object numbers: (first, count).
template <typename Sink>
void ForEachRun(const PDFXRefSection::Entries& entries, Sink sink) {
  // Object numbers 0, 1, 2, 5, 6 give two calls: first 0 with count 3, then first 5 with count 2.
  // An empty map gives no call at all, so callers that need output for it must handle that case
  // themselves.
  auto it = entries.begin();
  while (it != entries.end()) {
    auto runEnd = it;
    // 64 bits wide, so stepping past the highest 32-bit object number does not overflow.
    std::int64_t expected = it->first;
    std::int32_t count = 0;
    while (runEnd != entries.end() && runEnd->first == expected) {
      ++runEnd;
      ++expected;
      ++count;
    }
    sink(it, runEnd, count);
    it = runEnd;
  }
}

}  // namespace

// ---- PDFXRefSection ----
PDFXRefSection::PDFXRefSection(std::int32_t byteOffset, std::int32_t byteSize, const PDFToken* token)
    : PDFObj(kPDFObjXRefSection, byteOffset, byteSize, token) {}

std::wstring PDFXRefSection::Dump(int indent, bool flat) const {
  std::wstring ind = DumpIndent(indent, flat);
  std::wstring text = ind + L"<XRefSection";
  for (const auto& [number, e] : entries_) {
    text += L"\n" + ind + std::to_wstring(number) + L" " + std::to_wstring(e.offset) + L" " +
            std::to_wstring(e.generation) + L" " + (e.free ? L"f" : L"n");
  }
  return text + L"\n" + ind + L">";
}

// The copy goes through PDFObj's copy constructor, which resets the revision to -1, so the clone
// can be edited even where this section cannot.
std::unique_ptr<PDFObj> PDFXRefSection::Clone() const { return std::make_unique<PDFXRefSection>(*this); }

// A second entry for the same object number replaces the first.
void PDFXRefSection::Add(std::int32_t objectNumber, const PDFXRefSectionEntry& entry) {
  RequireEditable(L"PDFXRefSection::Add() : Object is not editable");
  entries_[objectNumber] = entry;
}

// Skips the revision test, which refuses older revisions and throws when a revision is set but no
// document is.
void PDFXRefSection::AddUnchecked(std::int32_t objectNumber, const PDFXRefSectionEntry& entry) {
  entries_[objectNumber] = entry;
}

// The encrypt flag has no effect here: a cross-reference table is written in plain form.
void PDFXRefSection::Encode(ByteVector& output, std::int32_t& offset, bool) { Encode(output, offset); }

void PDFXRefSection::Encode(ByteVector& output, std::int32_t& offset) {
  RequireEditable(L"PDFXRefSection::Encode() : Object is not editable");
  std::wstring text = L"xref\n";
  // The keyword needs at least one subsection header after it, and ForEachRun emits none for an
  // empty map.
  if (entries_.empty()) text += L"0 0\n";
  ForEachRun(entries_, [&](Entries::const_iterator first, Entries::const_iterator end, std::int32_t count) {
    text += std::to_wstring(first->first) + L" " + std::to_wstring(count) + L"\n";
    for (auto it = first; it != end; ++it) {
      // Rows are 20 bytes, as the format demands so that readers can reach a row by arithmetic: 10
      // digits, space, 5 digits, space, letter, then space and newline. Offset 17, generation 0,
      // in use, gives "0000000017 00000 n ".
      text += Padded(it->second.offset, 10) + L" " + Padded(it->second.generation, 5) + L" " +
              (it->second.free ? L"f" : L"n") + L" \n";
    }
  });
  std::int32_t start = offset;
  output = WideToByteArray(text);
  RecordEncoded(output, start, offset);
}

// Rows of 9 bytes in ascending object number, the order that GetIndexArray describes. A reader
// pairs the two by position, so they must be taken from the same entries.
ByteVector PDFXRefSection::GetXRefStreamData() const {
  ByteVector data;
  data.reserve(entries_.size() * 9);
  auto put32 = [&](std::int32_t v) {
    // Unsigned, so the shifts bring down no sign bits. The highest byte goes first: 300 becomes 0,
    // 0, 1, 44.
    auto u = static_cast<std::uint32_t>(v);
    for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<unsigned char>(u >> shift));
  };
  for (const auto& [number, e] : entries_) {
    // Row type 0 is a free object and 1 an object at a byte offset. Type 2, for objects inside
    // object streams, is not produced.
    data.push_back(e.free ? 0 : 1);
    put32(e.offset);
    put32(e.generation);
  }
  return data;
}

// Numbers 0, 1, 2, 5 give [0 3 5 1]; an empty section gives [0 0].
std::unique_ptr<PDFArray> PDFXRefSection::GetIndexArray() const {
  auto index = std::make_unique<PDFArray>();
  if (entries_.empty()) {
    index->Add(PDFInteger::Create(0));
    index->Add(PDFInteger::Create(0));
  }
  ForEachRun(entries_, [&](Entries::const_iterator first, Entries::const_iterator, std::int32_t count) {
    index->Add(PDFInteger::Create(first->first));
    index->Add(PDFInteger::Create(count));
  });
  return index;
}

// ---- PDFTrailer ----
PDFTrailer::PDFTrailer(std::int32_t byteOffset, std::int32_t byteSize, const PDFToken* token)
    : PDFNonPrimitiveObj(kPDFObjTrailer, byteOffset, byteSize, token) {}

// The map owns its values, so the copy needs clones of them, made with this trailer as their
// parent.
PDFTrailer::PDFTrailer(const PDFTrailer& other) : PDFNonPrimitiveObj(other) {
  CloneEntries(other.entries_, entries_, this);
}

std::wstring PDFTrailer::Dump(int indent, bool flat) const {
  // Ignores flat on purpose of layout: only the first line continues the caller's text, while the
  // later ones start fresh and still need their tabs.
  std::wstring tabs(indent > 0 ? static_cast<std::size_t>(indent) : 0, L'\t');
  std::wstring text = DumpIndent(indent, flat) + L"<TRAILER>-<<";
  for (const auto& [key, value] : entries_)
    text += L"\n" + tabs + L"/" + key + L"\t" + (value != nullptr ? value->Dump(indent + 1, true) : L"NULL");
  return text + L"\n" + tabs + L">>";
}

std::unique_ptr<PDFObj> PDFTrailer::Clone() const { return std::make_unique<PDFTrailer>(*this); }

void PDFTrailer::ClearDirty() {
  RequireEditable(L"PDFTrailer::ClearDirty() : Object is not editable");
  SetDirtyFlag(false);
  for (auto& [key, value] : entries_)
    if (value != nullptr) value->ClearDirty();
}

// The base version sets only this object's pointer, so the values are visited one by one.
void PDFTrailer::SetDoc(PDFDoc* doc) {
  RequireEditable(L"PDFTrailer::SetDoc() : Object is not editable");
  PDFObj::SetDoc(doc);
  for (auto& [key, value] : entries_)
    if (value != nullptr) value->SetDoc(doc);
}

void PDFTrailer::Encode(ByteVector& output, std::int32_t& offset, bool) { Encode(output, offset); }

void PDFTrailer::Encode(ByteVector& output, std::int32_t& offset) {
  RequireEditable(L"PDFTrailer::Encode() : Object is not editable");
  std::int32_t start = offset;
  // Follows the file position inside the dictionary. With offset 1000 the opening text takes 10
  // bytes, so the first entry starts at 1010.
  std::int32_t running = offset;
  ByteVector result = WideToByteArray(L"trailer\n<<");
  running += static_cast<std::int32_t>(result.size());
  for (auto& [key, value] : entries_) {
    // A missing value is left out, which in PDF means the same as a null entry.
    if (value != nullptr) AppendNamedEntry(result, running, key, *value, key != L"ID");
  }
  result.push_back('>');
  result.push_back('>');
  output = std::move(result);
  // Derives the final offset from the start and the finished size, so running is not needed any
  // further.
  RecordEncoded(output, start, offset);
}

// Finds the child by address, not by content. The trailer takes newObj over only when the answer
// is true; on false it still belongs to the caller.
bool PDFTrailer::ReplaceChildObj(PDFObj* oldObj, PDFObj* newObj) {
  RequireEditable(L"PDFTrailer::ReplaceChildObj() : Object is not editable");
  // Entries may hold null values, and a null oldObj would otherwise match the first of them.
  if (oldObj == nullptr) return false;
  for (auto& [key, value] : entries_) {
    if (value.get() == oldObj) {
      (void)value.release();  // the caller owns oldObj from now on
      value.reset(newObj);
      return true;
    }
  }
  return false;
}

std::unique_ptr<PDFObj> PDFTrailer::Add(const std::wstring& key, std::unique_ptr<PDFObj> value) {
  RequireEditable(L"PDFTrailer::Add() : Object is not editable");
  std::unique_ptr<PDFObj> old;
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    // Moved out before the slot is overwritten, since the assignment below would destroy it.
    // Clearing its parent also clears its document pointer.
    old = std::move(it->second);
    if (old != nullptr) old->SetParent(nullptr);
  }
  if (value != nullptr) value->SetParent(this);
  entries_[key] = std::move(value);
  return old;
}

// Null comes back both for an absent key and for a key that held no value.
std::unique_ptr<PDFObj> PDFTrailer::Remove(const std::wstring& key) {
  RequireEditable(L"PDFTrailer::Remove() : Object is not editable");
  auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  std::unique_ptr<PDFObj> value = std::move(it->second);
  if (value != nullptr) value->SetParent(nullptr);
  entries_.erase(it);
  return value;
}

// The trailer's own editability is not tested, but PDFObj::SetParent still tests that of the
// values.
void PDFTrailer::SetEntries(Entries&& entries) {
  for (auto& [key, value] : entries_)
    if (value != nullptr) value->SetParent(nullptr);
  // Destroys the former values, so pointers obtained earlier from Get are dead after this.
  entries_ = std::move(entries);
  for (auto& [key, value] : entries_)
    if (value != nullptr) value->SetParent(this);
}

// The trailer keeps ownership of the result. Null means either no such key or a key without a
// value.
PDFObj* PDFTrailer::Get(const std::wstring& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second.get();
}

// ---- PDFStartxref ----
PDFStartxref::PDFStartxref(std::int32_t byteOffset, std::int32_t byteSize, const PDFToken* token)
    : PDFObj(kPDFObjStartxref, byteOffset, byteSize, token) {}

std::wstring PDFStartxref::Dump(int indent, bool flat) const {
  return DumpIndent(indent, flat) + L"<startxref " + std::to_wstring(value_) + L">";
}

std::unique_ptr<PDFObj> PDFStartxref::Clone() const { return std::make_unique<PDFStartxref>(*this); }

// The number is the byte offset of the cross-reference section, so that section must have its
// place before this object is encoded.
void PDFStartxref::SetValue(std::int32_t value) {
  RequireEditable(L"PDFStartxref::SetValue() : Object is not editable");
  value_ = value;
}

void PDFStartxref::Encode(ByteVector& output, std::int32_t& offset, bool) { Encode(output, offset); }

void PDFStartxref::Encode(ByteVector& output, std::int32_t& offset) {
  RequireEditable(L"PDFStartxref::Encode() : Object is not editable");
  std::int32_t start = offset;
  // The closing newline puts the end marker on its own line. Value 1234 gives 15 bytes, so offset
  // 2000 becomes 2015.
  output = WideToByteArray(L"startxref\n" + std::to_wstring(value_) + L"\n");
  RecordEncoded(output, start, offset);
}

// ---- PDFEOFFooter ----
PDFEOFFooter::PDFEOFFooter(std::int32_t byteOffset, std::int32_t byteSize, const PDFToken* token)
    : PDFObj(kPDFObjEOFFooter, byteOffset, byteSize, token) {}

std::wstring PDFEOFFooter::Dump(int indent, bool flat) const { return DumpIndent(indent, flat) + L"%%EOF"; }

std::unique_ptr<PDFObj> PDFEOFFooter::Clone() const { return std::make_unique<PDFEOFFooter>(*this); }

void PDFEOFFooter::Encode(ByteVector& output, std::int32_t& offset, bool) { Encode(output, offset); }

void PDFEOFFooter::Encode(ByteVector& output, std::int32_t& offset) {
  RequireEditable(L"PDFEOFFooter::Encode() : Object is not editable.");
  std::int32_t start = offset;
  // Five bytes with no line break after them; whoever appends more must start a new line.
  output = WideToByteArray(L"%%EOF");
  RecordEncoded(output, start, offset);
}

}  // namespace QORPDFCoreLib
