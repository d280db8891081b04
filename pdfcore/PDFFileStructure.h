#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "pdfcore/PDFObj.h"

namespace QORPDFCoreLib {

class PDFArray;

struct PDFXRefSectionEntry {
  std::int32_t offset = 0;  // for a free entry: the next free object number
  std::int32_t generation = 0;
  bool free = false;
};

// A classic cross-reference section: entries by ascending object number.
class PDFXRefSection : public PDFObj {
 public:
  using Entries = std::map<std::int32_t, PDFXRefSectionEntry>;

  PDFXRefSection(std::int32_t byteOffset = 0, std::int32_t byteSize = 0, const PDFToken* token = nullptr);
  void FillInstanceViaToken(const PDFToken*) override {}
  std::wstring Dump(int indent, bool flat) const override;
  std::unique_ptr<PDFObj> Clone() const override;
  using PDFObj::Encode;
  void Encode(ByteVector& output, std::int32_t& offset, bool encrypt) override;
  void Encode(ByteVector& output, std::int32_t& offset) override;

  void Add(std::int32_t objectNumber, const PDFXRefSectionEntry& entry);
  void AddUnchecked(std::int32_t objectNumber, const PDFXRefSectionEntry& entry);
  const Entries& GetEntries() const { return entries_; }
  // Rows of a cross-reference stream with field widths 1, 4, 4.
  ByteVector GetXRefStreamData() const;
  // The /Index array of the same stream: (first, count) per run of consecutive numbers.
  std::unique_ptr<PDFArray> GetIndexArray() const;

 private:
  Entries entries_;
};

// The trailer dictionary after the keyword trailer.
class PDFTrailer : public PDFNonPrimitiveObj {
 public:
  using Entries = std::map<std::wstring, std::unique_ptr<PDFObj>>;

  PDFTrailer(std::int32_t byteOffset = 0, std::int32_t byteSize = 0, const PDFToken* token = nullptr);
  PDFTrailer(const PDFTrailer& other);
  void FillInstanceViaToken(const PDFToken*) override {}
  std::wstring Dump(int indent, bool flat) const override;
  std::unique_ptr<PDFObj> Clone() const override;
  void ClearDirty() override;
  void SetDoc(PDFDoc* doc) override;
  using PDFObj::Encode;
  void Encode(ByteVector& output, std::int32_t& offset, bool encrypt) override;
  void Encode(ByteVector& output, std::int32_t& offset) override;
  bool ReplaceChildObj(PDFObj* oldObj, PDFObj* newObj) override;

  // Stores value under key; a value it replaces is detached and handed back.
  std::unique_ptr<PDFObj> Add(const std::wstring& key, std::unique_ptr<PDFObj> value);
  // Detaches the value and hands it back; an absent key does nothing.
  std::unique_ptr<PDFObj> Remove(const std::wstring& key);
  // The parser's fill, without the editable check.
  void SetEntries(Entries&& entries);
  PDFObj* Get(const std::wstring& key) const;
  const Entries& GetEntries() const { return entries_; }

 private:
  Entries entries_;
};

class PDFStartxref : public PDFObj {
 public:
  PDFStartxref(std::int32_t byteOffset = 0, std::int32_t byteSize = 0, const PDFToken* token = nullptr);
  void FillInstanceViaToken(const PDFToken*) override {}
  std::wstring Dump(int indent, bool flat) const override;
  std::unique_ptr<PDFObj> Clone() const override;
  using PDFObj::Encode;
  void Encode(ByteVector& output, std::int32_t& offset, bool encrypt) override;
  void Encode(ByteVector& output, std::int32_t& offset) override;
  std::int32_t GetValue() const { return value_; }
  void SetValue(std::int32_t value);
  void SetValueUnchecked(std::int32_t value) { value_ = value; }

 private:
  std::int32_t value_ = 0;
};

class PDFEOFFooter : public PDFObj {
 public:
  PDFEOFFooter(std::int32_t byteOffset = 0, std::int32_t byteSize = 0, const PDFToken* token = nullptr);
  void FillInstanceViaToken(const PDFToken*) override {}
  std::wstring Dump(int indent, bool flat) const override;
  std::unique_ptr<PDFObj> Clone() const override;
  using PDFObj::Encode;
  void Encode(ByteVector& output, std::int32_t& offset, bool encrypt) override;
  void Encode(ByteVector& output, std::int32_t& offset) override;
};

}  // namespace QORPDFCoreLib
