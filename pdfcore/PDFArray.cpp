/*
 * Implements a PDF array as a vector of owned elements and passes tree-wide work, such as cloning,
 * encoding and setting the revision, down to each element. Slots may hold a null pointer, so the
 * loops test for it. Add, Delete and SetValue check editability first, then update parent links
 * and mark the parents dirty. The rectangle and matrix methods are views over the same elements,
 * tested for shape on each read.
 */
#include "pdfcore/PDFArray.h"

#include "pdfcore/PDFException.h"
#include "pdfcore/PDFResolve.h"

namespace QORPDFCoreLib {
namespace {

constexpr const char* kClass = "PDFArray";
constexpr const wchar_t* kNotEditable = L"Object is not editable";

}  // namespace

PDFArray::PDFArray(std::int32_t byteOffset, std::int32_t byteSize, const PDFToken* token)
    : PDFNonPrimitiveObj(kPDFObjArray, byteOffset, byteSize, token) {}

// Deep copy: each element is cloned and its parent set to this array, so no element is shared.
// Null slots are copied as null, which keeps every index the same.
PDFArray::PDFArray(const PDFArray& other) : PDFNonPrimitiveObj(other) {
  for (const auto& e : other.elements_) {
    if (e == nullptr) {
      elements_.push_back(nullptr);
      continue;
    }
    std::unique_ptr<PDFObj> copy = e->Clone();
    copy->SetParent(this);
    elements_.push_back(std::move(copy));
  }
}

PDFArray::~PDFArray() = default;

void PDFArray::FillInstanceViaToken(const PDFToken*) {}

std::wstring PDFArray::Dump(int indent, bool flat) const {
  std::wstring text = DumpIndent(indent, flat) + L"[";
  for (std::size_t i = 0; i < elements_.size(); ++i) {
    if (i > 0) text += L" ";
    text += elements_[i] != nullptr ? elements_[i]->Dump(0, false) : L"NULL";
  }
  return text + L"]";
}

std::unique_ptr<PDFObj> PDFArray::Clone() const { return std::make_unique<PDFArray>(*this); }

void PDFArray::ClearDirty() {
  SetDirtyFlag(false);
  for (auto& e : elements_)
    if (e != nullptr) e->ClearDirty();
}

void PDFArray::SetDoc(PDFDoc* doc) {
  RequireEditable(kNotEditable, kClass, "SetDoc");
  PDFObj::SetDoc(doc);
  for (auto& e : elements_)
    if (e != nullptr) e->SetDoc(doc);
}

void PDFArray::SetRevision(std::int32_t revision) {
  PDFObj::SetRevision(revision);
  for (auto& e : elements_)
    if (e != nullptr) e->SetRevision(revision);
}

// Compares place by place, so order counts; a null slot equals only another null slot. A null or
// non-array other fails the cast and gives false.
bool PDFArray::IsEqual(const PDFObj* other) const {
  const PDFArray* a = dynamic_cast<const PDFArray*>(other);
  if (a == nullptr || a->elements_.size() != elements_.size()) return false;
  for (std::size_t i = 0; i < elements_.size(); ++i) {
    const PDFObj* x = elements_[i].get();
    const PDFObj* y = a->elements_[i].get();
    if (x == nullptr || y == nullptr) {
      if (x != y) return false;
    } else if (!x->IsEqual(y)) {
      return false;
    }
  }
  return true;
}

// Adds the elements' errors to the base's. Elements are checked against object number 0 and this
// array as parent, not the values passed in.
int PDFArray::CheckConsistency(std::int32_t expectedRevision, std::int32_t expectedObjectNumber,
                               const PDFObj* expectedParent) const {
  int errors = PDFObj::CheckConsistency(expectedRevision, expectedObjectNumber, expectedParent);
  for (const auto& e : elements_)
    if (e != nullptr) errors += e->CheckConsistency(expectedRevision, 0, this);
  return errors;
}

void PDFArray::Decrypt() {
  for (auto& e : elements_)
    if (e != nullptr) e->Decrypt();
}

// The base call comes first because GetDoc() is read after it for the elements, which must follow
// the array into its document. Their parent remains this array.
void PDFArray::SetParent(PDFObj* parent) {
  PDFObj::SetParent(parent);
  for (auto& e : elements_)
    if (e != nullptr) e->SetDoc(GetDoc());
}

void PDFArray::Encode(ByteVector& output, std::int32_t& offset, bool encrypt) {
  RequireEditable(kNotEditable, kClass, "Encode");
  std::int32_t start = offset;
  // Byte position of the next element in the file: with offset 100 the bracket takes 100, the
  // first element starts at 101, and each separating space adds one. It relies on the element's
  // Encode moving it past the bytes written.
  std::int32_t running = offset + 1;
  ByteVector result = {'['};
  for (std::size_t i = 0; i < elements_.size(); ++i) {
    if (elements_[i] == nullptr) continue;
    ByteVector piece;
    elements_[i]->Encode(piece, running, encrypt);
    result.insert(result.end(), piece.begin(), piece.end());
    if (i + 1 != elements_.size()) {
      result.push_back(' ');
      running += 1;
    }
  }
  result.push_back(']');
  output = std::move(result);
  RecordEncoded(output, start, offset);
}

void PDFArray::Encode(ByteVector& output, std::int32_t& offset) { Encode(output, offset, true); }

// Finds the child by address, not by equality. A null oldObj is refused because it would match an
// empty slot. On success the array owns newObj; on false newObj is untouched and still the
// caller's to free.
bool PDFArray::ReplaceChildObj(PDFObj* oldObj, PDFObj* newObj) {
  RequireEditable(kNotEditable, kClass, "ReplaceChildObj");
  if (oldObj == nullptr) return false;
  for (auto& e : elements_) {
    if (e.get() == oldObj) {
      (void)e.release();  // the caller owns oldObj from now on
      e.reset(newObj);
      MarkParentsDirty();
      return true;
    }
  }
  return false;
}

double PDFArray::GetEntryAsDouble(std::int32_t index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= elements_.size())
    ThrowPDFException(3, L"Index out of bounds", kClass, "GetEntryAsDouble");
  PDFObj* e = elements_[static_cast<std::size_t>(index)].get();
  if (IsTypeof<PDFReal>(e, GetDoc())) return ResolvePDFObj<PDFReal>(e, GetDoc())->GetValue();
  if (IsTypeof<PDFInteger>(e, GetDoc())) return ResolvePDFObj<PDFInteger>(e, GetDoc())->GetValue();
  ThrowPDFException(3, L"Array entry is not a number", kClass, "GetEntryAsDouble");
}

// Takes ownership without checking that the array is editable; Add is the checked way in. A null
// object is ignored, so the size may stay the same.
PDFArray& PDFArray::AddInternal(std::unique_ptr<PDFObj> object) {
  if (object == nullptr) return *this;
  PDFObj* added = object.get();
  elements_.push_back(std::move(object));
  added->SetParent(this);
  added->SetRevision(GetRevision());
  MarkParentsDirty();
  return *this;
}

PDFArray& PDFArray::Add(std::unique_ptr<PDFObj> object) {
  RequireEditable(kNotEditable, kClass, "Add");
  return AddInternal(std::move(object));
}

// Destroys the element and moves later ones down by one, so pointers to it and saved indexes go
// stale. An index past the end is ignored.
void PDFArray::Delete(std::uint32_t index) {
  RequireEditable(kNotEditable, kClass, "Delete");
  if (index >= elements_.size()) return;
  if (elements_[index] != nullptr) elements_[index]->SetParent(nullptr);
  elements_.erase(elements_.begin() + index);
  MarkParentsDirty();
}

PDFObjVector PDFArray::SetValue(PDFObjVector elements) {
  RequireEditable(kNotEditable, kClass, "SetValue");
  for (auto& e : elements_)
    if (e != nullptr) e->SetParent(nullptr);
  PDFObjVector old = std::move(elements_);
  elements_ = std::move(elements);
  for (auto& e : elements_)
    if (e != nullptr) e->SetParent(this);
  MarkParentsDirty();
  return old;
}

std::uint32_t PDFArray::GetSize() const { return static_cast<std::uint32_t>(elements_.size()); }

// Null means either a bad index or an empty slot; compare with GetSize to tell them apart. The
// array keeps ownership.
PDFObj* PDFArray::GetEntry(std::uint32_t index) const {
  return index < elements_.size() ? elements_[index].get() : nullptr;
}

PDFObj* PDFArray::GetLastEntry() const { return elements_.empty() ? nullptr : elements_.back().get(); }

bool PDFArray::AllNumbers(std::size_t count) const {
  if (elements_.size() != count) return false;
  for (const auto& e : elements_)
    if (!IsTypeof<PDFInteger>(e.get(), GetDoc()) && !IsTypeof<PDFReal>(e.get(), GetDoc())) return false;
  return true;
}

bool PDFArray::IsRectangle() const { return AllNumbers(4); }
bool PDFArray::IsMatrix() const { return AllNumbers(6); }

// Tests only the shape: 2, 4, 6 or more integers in pairs. An empty array fails; signs, order and
// overlap are not looked at.
bool PDFArray::IsByteRangeArray() const {
  if (elements_.size() < 2 || elements_.size() % 2 != 0) return false;
  for (const auto& e : elements_)
    if (!IsTypeof<PDFInteger>(e.get(), GetDoc())) return false;
  return true;
}

// Checks the whole array on each call, so even entry 0 throws when there are five elements. The
// method name goes to the exception.
double PDFArray::RectEntry(int index, const char* method) const {
  if (!IsRectangle()) ThrowPDFException(3, L"PDFArray is not a rectangle", kClass, method);
  return GetEntryAsDouble(index);
}

double PDFArray::MatrixEntry(int index, const char* method) const {
  if (!IsMatrix()) ThrowPDFException(3, L"PDFArray is not a matrix", kClass, method);
  return GetEntryAsDouble(index);
}

double PDFArray::RectGetLLX() const { return RectEntry(0, "RectGetLLX"); }
double PDFArray::RectGetLLY() const { return RectEntry(1, "RectGetLLY"); }
double PDFArray::RectGetURX() const { return RectEntry(2, "RectGetURX"); }
double PDFArray::RectGetURY() const { return RectEntry(3, "RectGetURY"); }
double PDFArray::MatrixGetA() const { return MatrixEntry(0, "MatrixGetA"); }
double PDFArray::MatrixGetB() const { return MatrixEntry(1, "MatrixGetB"); }
double PDFArray::MatrixGetC() const { return MatrixEntry(2, "MatrixGetC"); }
double PDFArray::MatrixGetD() const { return MatrixEntry(3, "MatrixGetD"); }
double PDFArray::MatrixGetE() const { return MatrixEntry(4, "MatrixGetE"); }
double PDFArray::MatrixGetF() const { return MatrixEntry(5, "MatrixGetF"); }

// Deletes from the back, so no element has to be shifted.
void PDFArray::RemoveAll(const char* method) {
  RequireEditable(kNotEditable, kClass, method);
  while (!elements_.empty()) Delete(static_cast<std::uint32_t>(elements_.size() - 1));
}

void PDFArray::RectSet(double llx, double lly, double urx, double ury) {
  RemoveAll("RectSet");
  for (double v : {llx, lly, urx, ury}) Add(PDFReal::Create(v));
}

void PDFArray::MatrixSet(double a, double b, double c, double d, double e, double f) {
  RemoveAll("MatrixSet");
  for (double v : {a, b, c, d, e, f}) Add(PDFReal::Create(v));
}

}  // namespace QORPDFCoreLib
