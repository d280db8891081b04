/*
 * Gives PDF objects their shared state: file position, object number, revision, dirty flag, and
 * links to parent and document. The checked setters call RequireEditable first, which weighs the
 * object's revision against the document's update revision; those that change number, position or
 * placement then mark the object and its ancestors dirty and tell the document. For output,
 * EncodeIndirect wraps the body from the virtual Encode in its obj and endobj lines, while
 * RecordEncoded notes where a body landed and how long it is.
 */
#include "pdfcore/PDFObj.h"

#include <cstdio>
#include <sstream>

#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFObjectArena.h"

namespace QORPDFCoreLib {
namespace {

constexpr std::int32_t kNotEditable = 21;

std::string Address(const void* p) {
  std::ostringstream out;
  out << std::hex << reinterpret_cast<std::uintptr_t>(p);
  return out.str();
}

}  // namespace

ByteVector WideToByteArray(const std::wstring& text) {
  ByteVector bytes;
  AppendWide(bytes, text);
  return bytes;
}

void AppendWide(ByteVector& output, const std::wstring& text) {
  for (wchar_t c : text) {
    // The text ends at the first null character, even when the string is longer.
    if (c == L'\0') break;
    // Keeps the low 8 bits, so the text must already hold one character per byte.
    output.push_back(static_cast<unsigned char>(static_cast<std::uint32_t>(c) & 0xFF));
  }
}

std::wstring DumpIndent(int indent, bool flat) {
  return (!flat && indent > 0) ? std::wstring(static_cast<std::size_t>(indent), L'\t') : std::wstring();
}

PDFObj::PDFObj(std::int32_t type, std::int32_t byteOffset, std::int32_t byteSize, const PDFToken* /*token*/)
    : byteOffset_(byteOffset), byteSize_(byteSize), type_(static_cast<std::uint8_t>(type)) {}

// A copy starts at revision -1, which makes it editable whatever the source's revision. It keeps
// the source's parent pointer, though the parent does not list it as a child; attach it with
// SetParent.
PDFObj::PDFObj(const PDFObj& other)
    : byteOffset_(other.byteOffset_),
      byteSize_(other.byteSize_),
      objectNumber_(other.objectNumber_),
      generation_(other.generation_),
      revision_(-1),
      type_(other.type_),
      direct_(other.direct_),
      inObjectStream_(other.inObjectStream_),
      dirty_(other.dirty_),
      doc_(other.doc_),
      parent_(other.parent_) {}

PDFObj::~PDFObj() = default;

// Pairs with the operator delete below: memory taken from the arena has to go back through the
// arena.
void* PDFObj::operator new(std::size_t size) { return PDFObjectArena::AllocateInScope(size); }

void PDFObj::operator delete(void* memory) noexcept { PDFObjectArena::Free(memory); }

// Types that are filled from a token must override this; the base can only throw.
void PDFObj::FillInstanceViaToken(const PDFToken* /*token*/) {
  ThrowPDFException(31, L"FillInstanceViaToken from PDFObj not avaible");
}

std::wstring PDFObj::Dump(int indent, bool flat) const {
  return DumpIndent(indent, flat) + L"PDFObj(" + std::to_wstring(type_) + L")";
}

std::unique_ptr<PDFObj> PDFObj::Clone() const { return std::make_unique<PDFObj>(*this); }

// Revision -1 marks an object still being built, which needs no document. Otherwise the document
// decides: with update revision 3, an object whose absolute revision is 3 is editable and one at 2
// is not.
bool PDFObj::isEditable() const {
  if (revision_ == -1) return true;
  if (doc_ == nullptr) ThrowPDFException(32, L"Error in PDFObj::isEditable(): m_doc is NULL.");
  try {
    std::int32_t update = doc_->GetUpdateRevisionNum();
    std::int32_t absolute = doc_->GetAbsoluteRevNum(revision_);
    return absolute >= update;
  } catch (const PDFException& e) {
    // Adds the class and method to the error and passes the first exception along as its cause.
    throw PDFException(e.GetMessage(), "PDFObj", "isEditable", &e);
  }
}

void PDFObj::RequireEditable(const wchar_t* message) const {
  if (!isEditable()) ThrowPDFException(kNotEditable, message);
}

void PDFObj::RequireEditable(const wchar_t* message, const char* sourceClass,
                             const char* sourceMethod) const {
  if (!isEditable()) ThrowPDFException(kNotEditable, message, sourceClass, sourceMethod);
}

// Climbs to the root even past ancestors that are already dirty, because the root's revision and
// document decide whether the edit is reported.
void PDFObj::MarkParentsDirty() {
  PDFObj* top = this;
  for (PDFObj* o = this; o != nullptr; o = o->parent_) {
    o->dirty_ = true;
    top = o;
  }
  // Objects still being built (revision -1) are not part of the document yet.
  if (top->revision_ != -1 && top->doc_ != nullptr) top->doc_->NoteEdit();
}

void PDFObj::SetByteOffset(std::int32_t value) {
  RequireEditable(L"PDFObj::SetByteOffset() : Object is not editable.");
  SetByteOffsetUnchecked(value);
}

void PDFObj::SetByteSize(std::int32_t value) {
  RequireEditable(L"PDFObj::SetByteSize() : Object is not editable.");
  SetByteSizeUnchecked(value);
}

// Skips the editable test but still marks the object and its ancestors dirty.
void PDFObj::SetByteOffsetUnchecked(std::int32_t value) {
  byteOffset_ = value;
  MarkParentsDirty();
}

void PDFObj::SetByteSizeUnchecked(std::int32_t value) {
  byteSize_ = value;
  MarkParentsDirty();
}

void PDFObj::SetObjectNumber(std::int32_t value) {
  RequireEditable(L"PDFObj::SetObjectNumber() : Object is not editable.");
  objectNumber_ = value;
  MarkParentsDirty();
}

void PDFObj::SetGenerationNumber(std::int32_t value) {
  RequireEditable(L"PDFObj::SetGenerationNumber() : Object is not editable.");
  generation_ = value;
  MarkParentsDirty();
}

void PDFObj::SetIsDirect(bool value) {
  RequireEditable(L"PDFObj::SetIsDirect() : Object is not editable.");
  direct_ = value;
  MarkParentsDirty();
}

void PDFObj::SetIsInObjectStream(bool value) {
  RequireEditable(L"PDFObj::SetIsInObjectStream() : Object is not editable.");
  inObjectStream_ = value;
  MarkParentsDirty();
}

void PDFObj::SetDirty() {
  RequireEditable(L"PDFObj::SetDirty() : Object is not editable.");
  MarkParentsDirty();
}

// Clears this object only, not its ancestors; containers override it to reach their children.
void PDFObj::ClearDirty() {
  RequireEditable(L"PDFObj::ClearDirty() : Object is not editable.");
  dirty_ = false;
}

void PDFObj::SetDoc(PDFDoc* doc) {
  RequireEditable(L"PDFObj::SetDoc() : Object is not editable.");
  doc_ = doc;
}

// The test runs against the old revision. Once the revision is no longer -1, the next checked call
// throws if the document is unset, so set the document as well before going on.
void PDFObj::SetRevision(std::int32_t revision) {
  RequireEditable(L"PDFObj::SetRevision() : Object is not editable.");
  revision_ = revision;
}

void PDFObj::SetParent(PDFObj* parent) {
  RequireEditable(L"PDFObj::SetParent() : Object is not editable.");
  parent_ = parent;
  // The document follows the parent, so detaching with null clears it too. Only this object's
  // pointer changes here; objects below it keep theirs.
  doc_ = parent != nullptr ? parent->doc_ : nullptr;
}

// The base has no content to compare, so any object at all counts as equal; types with a value
// need their own version.
bool PDFObj::IsEqual(const PDFObj* other) const { return other != nullptr; }

// Goes through all four tests rather than stopping at the first mismatch, prints one line for each
// to standard output and answers their number, so 0 means consistent and 4 is the most.
int PDFObj::CheckConsistency(std::int32_t expectedRevision, std::int32_t expectedObjectNumber,
                             const PDFObj* expectedParent) const {
  int errors = 0;
  std::string begin = "Error in object at address 0x" + Address(this);
  if (objectNumber_ != expectedObjectNumber) {
    std::printf("%s. Expected object number: %d, actual object number: %d\n", begin.c_str(),
                expectedObjectNumber, objectNumber_);
    ++errors;
  }
  if (revision_ != expectedRevision) {
    std::printf("%s. Expected revision: %d, actual revision: %d\n", begin.c_str(), expectedRevision,
                revision_);
    ++errors;
  }
  if (parent_ != expectedParent) {
    std::printf("%s. Expected parent: 0x%s, actual parent: 0x%s\n", begin.c_str(),
                Address(expectedParent).c_str(), Address(parent_).c_str());
    ++errors;
  }
  if (doc_ == nullptr) {
    std::printf("%s: m_doc is not set\n", begin.c_str());
    ++errors;
  }
  std::fflush(stdout);
  return errors;
}

void PDFObj::Decrypt() {}

// Drops the encrypt flag and goes to the two-argument virtual, so a type with nothing to encrypt
// need only override that one.
void PDFObj::Encode(ByteVector& output, std::int32_t& offset, bool /*encrypt*/) { Encode(output, offset); }

// A plain PDFObj is written as the null object.
void PDFObj::Encode(ByteVector& output, std::int32_t& offset) {
  output = {'n', 'u', 'l', 'l'};
  offset += 4;
}

void PDFObj::RecordEncoded(const ByteVector& output, std::int32_t startOffset, std::int32_t& offset) {
  // An indirect object's offset must point at its "obj" header, which EncodeIndirect sets; the
  // start of the body would be wrong for it.
  if (direct_) byteOffset_ = startOffset;
  byteSize_ = static_cast<std::int32_t>(output.size());
  offset = startOffset + byteSize_;
}

// Object 12, generation 0, with body null at offset 1000: the header takes 9 bytes, so the body
// starts at 1009 and ends at 1013, and the closing text brings offset to 1020 and the size to 20.
void PDFObj::EncodeIndirect(ByteVector& output, std::int32_t& offset, bool encrypt) {
  RequireEditable(L"PDFObj::EncodeIndirect() : Object is not editable.");
  std::int32_t start = offset;
  byteOffset_ = start;
  std::wstring header = std::to_wstring(static_cast<std::uint32_t>(objectNumber_)) + L" " +
                        std::to_wstring(static_cast<std::uint32_t>(generation_)) + L" obj\n";
  ByteVector result = WideToByteArray(header);
  // Must come before the body is encoded, so that objects nested in it record their true file
  // positions.
  offset += static_cast<std::int32_t>(result.size());
  ByteVector body;
  Encode(body, offset, encrypt);
  result.insert(result.end(), body.begin(), body.end());
  static const char kTrailer[] = "\nendobj";
  // Seven bytes leave out the array's closing null character.
  result.insert(result.end(), kTrailer, kTrailer + 7);
  offset += 7;
  // Encoding the body may have stored the body's own position and size, so both are set again for
  // the whole object, header included.
  byteOffset_ = start;
  byteSize_ = static_cast<std::int32_t>(result.size());
  output = std::move(result);
}

}  // namespace QORPDFCoreLib
