#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdfcore/PDFToken.h"

namespace QORPDFCoreLib {

class PDFDoc;

using ByteVector = std::vector<unsigned char>;

// Type codes of the object model.
enum PDFObjType : std::int32_t {
  kPDFObjBare = 0,
  kPDFObjArray = 1,
  kPDFObjBoolean = 2,
  kPDFObjString = 4,
  kPDFObjInteger = 5,
  kPDFObjReal = 6,
  kPDFObjDictionary = 7,
  kPDFObjName = 8,
  kPDFObjStream = 9,
  kPDFObjNull = 10,
  kPDFObjReference = 11,
  kPDFObjTrailer = 12,
  kPDFObjXRefSection = 13,
  kPDFObjStartxref = 14,
  kPDFObjEOFFooter = 15,
};

// Base of every PDF object. An object may change only while it is editable: new
// (revision -1) or in the document's update revision. Every change marks the object and
// its ancestors dirty so that the incremental writer finds it.
class PDFObj {
 public:
  PDFObj(std::int32_t type, std::int32_t byteOffset, std::int32_t byteSize, const PDFToken* token);
  PDFObj(const PDFObj& other);
  PDFObj& operator=(const PDFObj&) = delete;
  virtual ~PDFObj();
  // Objects take their memory from the arena of the document being parsed, if any.
  static void* operator new(std::size_t size);
  static void operator delete(void* memory) noexcept;

  virtual void FillInstanceViaToken(const PDFToken* token);
  virtual std::wstring Dump(int indent, bool flat) const;
  virtual std::unique_ptr<PDFObj> Clone() const;
  virtual void ClearDirty();
  virtual void SetDoc(PDFDoc* doc);
  virtual void SetRevision(std::int32_t revision);
  virtual bool IsEqual(const PDFObj* other) const;
  virtual int CheckConsistency(std::int32_t expectedRevision, std::int32_t expectedObjectNumber,
                               const PDFObj* expectedParent) const;
  virtual void Decrypt();
  virtual void SetParent(PDFObj* parent);
  virtual void Encode(ByteVector& output, std::int32_t& offset, bool encrypt);
  virtual void Encode(ByteVector& output, std::int32_t& offset);
  void EncodeIndirect(ByteVector& output, std::int32_t& offset, bool encrypt);

  std::int32_t GetType() const { return type_; }
  std::int32_t GetByteOffset() const { return byteOffset_; }
  std::int32_t GetByteSize() const { return byteSize_; }
  std::int32_t GetObjectNumber() const { return objectNumber_; }
  std::int32_t GetGenerationNumber() const { return generation_; }
  bool IsDirect() const { return direct_; }
  bool IsInObjectStream() const { return inObjectStream_; }
  std::int32_t GetRevision() const { return revision_; }
  PDFDoc* GetDoc() const { return doc_; }
  bool IsDirty() const { return dirty_; }
  PDFObj* GetParent() const { return parent_; }

  void SetByteOffset(std::int32_t value);
  void SetByteSize(std::int32_t value);
  void SetObjectNumber(std::int32_t value);
  void SetGenerationNumber(std::int32_t value);
  void SetIsDirect(bool value);
  void SetIsInObjectStream(bool value);
  void SetDirty();
  // For the object parser while it builds a new object: no editable check.
  void SetByteOffsetUnchecked(std::int32_t value);
  void SetByteSizeUnchecked(std::int32_t value);

  bool isEditable() const;
  void MarkParentsDirty();

 protected:
  // Throws PDFException 21 with the message (class and method "Unknown") when not editable.
  void RequireEditable(const wchar_t* message) const;
  void RequireEditable(const wchar_t* message, const char* sourceClass, const char* sourceMethod) const;
  // The encoder's bookkeeping: byte offset of a direct object, byte size, running offset.
  void RecordEncoded(const ByteVector& output, std::int32_t startOffset, std::int32_t& offset);
  void SetDirtyFlag(bool value) { dirty_ = value; }
  void SetDocUnchecked(PDFDoc* doc) { doc_ = doc; }
  void SetParentUnchecked(PDFObj* parent) { parent_ = parent; }
  void SetRevisionUnchecked(std::int32_t revision) { revision_ = revision; }

 private:
  // Packed: a document holds tens of thousands of these (a value under 56 bytes keeps the
  // primitives in the allocator's 64-byte class).
  std::int32_t byteOffset_;
  std::int32_t byteSize_;
  std::int32_t objectNumber_ = 0;
  std::int32_t generation_ = 0;
  std::int32_t revision_ = -1;
  std::uint8_t type_;  // a PDFObjType
  bool direct_ = true;
  bool inObjectStream_ = false;
  bool dirty_ = false;
  PDFDoc* doc_ = nullptr;
  PDFObj* parent_ = nullptr;
};

// Base of the containers (dictionary, array, trailer).
class PDFNonPrimitiveObj : public PDFObj {
 public:
  using PDFObj::PDFObj;
  // Puts newObj in every place that holds oldObj. On success the container owns newObj and
  // gives up oldObj, which the caller now owns; on failure newObj stays the caller's.
  virtual bool ReplaceChildObj(PDFObj* oldObj, PDFObj* newObj) = 0;
};

// One byte per character, the character's low 8 bits, up to the first NUL.
ByteVector WideToByteArray(const std::wstring& text);
void AppendWide(ByteVector& output, const std::wstring& text);

// Indentation of the debug text form.
std::wstring DumpIndent(int indent, bool flat);

}  // namespace QORPDFCoreLib
