/*
 * Declares the PDF values that hold no other objects, each a PDFObj that can be filled from a
 * token, dumped, cloned, compared and encoded. Each class hands its own type code to PDFObj, and
 * AsKind and ResolvePDFObj rule classes out by that code before any cast, so codes and PDFKindsOf
 * must stay in step. The using declarations keep base overloads of Encode callable, which the
 * override would otherwise hide.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pdfcore/PDFEntryMap.h"
#include "pdfcore/PDFObj.h"

namespace QORPDFCoreLib {

// An object that stands for null, distinct from a null pointer; ResolvePDFObj gives a null pointer
// for both.
class PDFNull : public PDFObj {
 public:
  PDFNull(std::int32_t byteOffset = 0, std::int32_t byteSize = 0, const PDFToken* token = nullptr);
  void FillInstanceViaToken(const PDFToken* token) override;
  std::wstring Dump(int indent, bool flat) const override;
  std::unique_ptr<PDFObj> Clone() const override;
  bool IsEqual(const PDFObj* other) const override;
  using PDFObj::Encode;
  void Encode(ByteVector& output, std::int32_t& offset) override;
};

// Has no setter: the value comes from a token or from copying another boolean, and is false
// otherwise.
class PDFBoolean : public PDFObj {
 public:
  PDFBoolean(std::int32_t byteOffset = 0, std::int32_t byteSize = 0, const PDFToken* token = nullptr);
  void FillInstanceViaToken(const PDFToken* token) override;
  std::wstring Dump(int indent, bool flat) const override;
  std::unique_ptr<PDFObj> Clone() const override;
  bool IsEqual(const PDFObj* other) const override;
  using PDFObj::Encode;
  void Encode(ByteVector& output, std::int32_t& offset) override;
  // 1 means true, any other value false.
  std::uint8_t GetValue() const { return value_; }

 private:
  // FillInstanceViaToken stores just 0 or 1, which lets IsEqual compare the raw numbers.
  std::uint8_t value_ = 0;
};

// Resolving to this class does not accept a PDFReal, nor the reverse; only IsEqual treats the two
// as one kind of number.
class PDFInteger : public PDFObj {
 public:
  PDFInteger(std::int32_t byteOffset = 0, std::int32_t byteSize = 0, const PDFToken* token = nullptr);
  static std::unique_ptr<PDFInteger> Create(std::int32_t value);
  void FillInstanceViaToken(const PDFToken* token) override;
  std::wstring Dump(int indent, bool flat) const override;
  std::unique_ptr<PDFObj> Clone() const override;
  bool IsEqual(const PDFObj* other) const override;
  using PDFObj::Encode;
  void Encode(ByteVector& output, std::int32_t& offset) override;
  std::int32_t GetValue() const { return value_; }
  void SetValue(std::int32_t value);

 private:
  std::int32_t value_ = 0;
};

class PDFReal : public PDFObj {
 public:
  PDFReal(std::int32_t byteOffset = 0, std::int32_t byteSize = 0, const PDFToken* token = nullptr);
  static std::unique_ptr<PDFReal> Create(double value);
  void FillInstanceViaToken(const PDFToken* token) override;
  std::wstring Dump(int indent, bool flat) const override;
  std::unique_ptr<PDFObj> Clone() const override;
  bool IsEqual(const PDFObj* other) const override;
  using PDFObj::Encode;
  void Encode(ByteVector& output, std::int32_t& offset) override;
  double GetValue() const { return value_; }
  // Keeps the decimals, so a number read from the file is written back with as many.
  void SetValue(double value);
  std::int32_t GetDecimals() const { return decimals_; }

 private:
  double value_ = 0.0;
  // Digits after the point as given by the token; -1 when the number was not read from one, which
  // makes Encode choose the general format.
  std::int32_t decimals_ = -1;
};

// Holds the name unescaped and without its slash; both are added only by EncodeNameText when the
// name is written.
class PDFName : public PDFObj {
 public:
  PDFName(std::int32_t byteOffset = 0, std::int32_t byteSize = 0, const PDFToken* token = nullptr);
  // The value without the slash; each character holds one byte of the name.
  static std::unique_ptr<PDFName> Create(const std::wstring& value);
  void FillInstanceViaToken(const PDFToken* token) override;
  std::wstring Dump(int indent, bool flat) const override;
  std::unique_ptr<PDFObj> Clone() const override;
  bool IsEqual(const PDFObj* other) const override;
  using PDFObj::Encode;
  void Encode(ByteVector& output, std::int32_t& offset) override;
  // Returns a reference, so copy the text if it must outlast this object or a later SetValue.
  const std::wstring& GetValue() const { return value_.Text(); }
  void SetValue(const std::wstring& value);

 private:
  PDFKey value_;  // common names are shared, like dictionary keys
};

// Holds only the number and generation of its target, never a pointer, so it neither owns the
// target nor keeps it alive.
class PDFReferenceObj : public PDFObj {
 public:
  PDFReferenceObj(std::int32_t byteOffset = 0, std::int32_t byteSize = 0, const PDFToken* token = nullptr);
  static std::unique_ptr<PDFReferenceObj> Create(std::int32_t objectNumber, std::int32_t generation);
  void FillInstanceViaToken(const PDFToken* token) override;
  std::wstring Dump(int indent, bool flat) const override;
  std::unique_ptr<PDFObj> Clone() const override;
  bool IsEqual(const PDFObj* other) const override;
  using PDFObj::Encode;
  void Encode(ByteVector& output, std::int32_t& offset) override;
  PDFObjectId GetObjectId() const { return target_; }
  // Object number 0 is accepted here, but ResolvePDFObj throws PDFException 2 when it has to
  // follow such a reference, and IsTypeof answers false.
  void SetValue(PDFObjectId target);
  // The named object from the given document (owned by the document).
  PDFObj* GetObject(PDFDoc* doc) const;

 private:
  PDFObjectId target_;
};

// A new reference to an indirect object.
std::unique_ptr<PDFReferenceObj> CreateDirect(const PDFObj* obj);

// The written form of a name: "/" and the value with #xx escapes.
std::wstring EncodeNameText(const std::wstring& value);

}  // namespace QORPDFCoreLib
