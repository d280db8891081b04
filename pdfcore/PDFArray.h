/*
 * Declares an array node of the PDF object tree that owns its elements and answers shape questions
 * about them. A parser can reserve room with ReserveInternal and fill it through AddInternal,
 * while Add, Delete and SetValue are the checked edits. Reads hand out raw pointers that stay the
 * array's property, valid until the element is removed or the array is destroyed.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pdfcore/PDFObj.h"
#include "pdfcore/PDFObjectArena.h"

namespace QORPDFCoreLib {

using PDFObjVector = std::vector<std::unique_ptr<PDFObj>, ArenaAllocator<std::unique_ptr<PDFObj>>>;

// An ordered list of owned objects, with the rectangle and matrix views PDF uses.
class PDFArray : public PDFNonPrimitiveObj {
 public:
  PDFArray(std::int32_t byteOffset = 0, std::int32_t byteSize = 0, const PDFToken* token = nullptr);
  PDFArray(const PDFArray& other);
  ~PDFArray() override;

  void FillInstanceViaToken(const PDFToken* token) override;
  std::wstring Dump(int indent, bool flat) const override;
  std::unique_ptr<PDFObj> Clone() const override;
  void ClearDirty() override;
  void SetDoc(PDFDoc* doc) override;
  void SetRevision(std::int32_t revision) override;
  bool IsEqual(const PDFObj* other) const override;
  int CheckConsistency(std::int32_t expectedRevision, std::int32_t expectedObjectNumber,
                       const PDFObj* expectedParent) const override;
  void Decrypt() override;
  void SetParent(PDFObj* parent) override;
  void Encode(ByteVector& output, std::int32_t& offset, bool encrypt) override;
  void Encode(ByteVector& output, std::int32_t& offset) override;
  bool ReplaceChildObj(PDFObj* oldObj, PDFObj* newObj) override;

  // Throws when index is negative, past the end or names an element that does not resolve to a
  // number.
  virtual double GetEntryAsDouble(std::int32_t index) const;
  virtual PDFArray& AddInternal(std::unique_ptr<PDFObj> object);
  // Room for the elements a parser is about to add.
  void ReserveInternal(std::size_t count) { elements_.reserve(count); }
  // Replaces all elements and hands the previous ones back, detached.
  virtual PDFObjVector SetValue(PDFObjVector elements);
  // Counts empty slots too, so it can exceed the number of objects.
  virtual std::uint32_t GetSize() const;
  virtual PDFObj* GetEntry(std::uint32_t index) const;
  virtual PDFObj* GetLastEntry() const;
  virtual PDFArray& Add(std::unique_ptr<PDFObj> object);
  virtual bool IsRectangle() const;
  virtual void RectSet(double llx, double lly, double urx, double ury);
  virtual double RectGetLLX() const;
  virtual double RectGetLLY() const;
  virtual double RectGetURX() const;
  virtual double RectGetURY() const;
  virtual bool IsMatrix() const;
  // Replaces all elements by six reals in the order a to f, the order the getters below read.
  virtual void MatrixSet(double a, double b, double c, double d, double e, double f);
  virtual double MatrixGetA() const;
  virtual double MatrixGetB() const;
  virtual double MatrixGetC() const;
  virtual double MatrixGetD() const;
  virtual double MatrixGetE() const;
  virtual double MatrixGetF() const;

  // May contain null pointers; test each before use.
  const PDFObjVector& GetValue() const { return elements_; }
  void Delete(std::uint32_t index);
  bool IsByteRangeArray() const;

 private:
  bool AllNumbers(std::size_t count) const;
  // method is the public accessor's name, used in the exception when the shape is wrong.
  double RectEntry(int index, const char* method) const;
  double MatrixEntry(int index, const char* method) const;
  void RemoveAll(const char* method);

  PDFObjVector elements_;
};

}  // namespace QORPDFCoreLib
