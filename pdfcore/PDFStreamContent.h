#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "pdfcore/PDFDictionary.h"
#include "pdfcore/PDFFilter.h"

namespace QORPDFCoreLib {

// A stream: its dictionary and its raw (encoded) data.
class PDFStreamContent : public PDFDictionary {
 public:
  PDFStreamContent();
  PDFStreamContent(std::int32_t byteOffset, std::int32_t byteSize, const PDFToken* token);
  PDFStreamContent(const PDFStreamContent& other) = default;

  void FillInstanceViaToken(const PDFToken* token) override;
  std::wstring Dump(int indent, bool flat) const override;
  std::unique_ptr<PDFObj> Clone() const override;
  bool IsEqual(const PDFObj* other) const override;
  void Decrypt() override;
  using PDFDictionary::Encode;
  void Encode(ByteVector& output, std::int32_t& offset, bool encrypt) override;
  bool IsAllowedEntry(const std::wstring& key, const PDFObj* value) const override;

  const ByteVector& GetData() const { return data_; }
  void SetData(const ByteVector& bytes);
  ByteVector GetDecodedData(PDFDoc* doc);
  // The first bytes of the decoded data, at most wanted of them: decoding stops there.
  ByteVector GetDecodedPrefix(PDFDoc* doc, std::size_t wanted);
  // The decoded data with its long runs of one byte held by length: what GetDecodedData
  // gives, with the same errors and the same charge to the document's budget.
  CompactBytes GetDecodedCompact(PDFDoc* doc);
  void SetDecodedData(const ByteVector& bytes, PDFDoc* doc);
  // The low byte of every character up to the first NUL, through the stream's filters.
  // (A template, so that SetDecodedData({}, doc) still means bytes.)
  template <typename Text, typename = std::enable_if_t<std::is_convertible_v<const Text&, std::wstring_view>>>
  void SetDecodedData(const Text& text, PDFDoc* doc) {
    SetDecodedText(std::wstring(std::wstring_view(text)), doc);
  }
  // Sets /Filter to the name (or object); replace deletes a value already there.
  void SetFilter(const std::wstring& filterName, bool replace);
  void SetFilter(std::unique_ptr<PDFObj> filter, bool replace);
  ByteVector DecodeData(const ByteVector& raw, PDFDoc* doc);
  ByteVector DecodeDataWithFilter(const std::wstring& name, const ByteVector& raw);
  ByteVector EncodeDataWithFilter(const std::wstring& name, const ByteVector& bytes);
  ByteVector EncryptData(const ByteVector& bytes);
  const DecodeParms& GetDecodeParms() const { return decodeParms_; }

 private:
  void SetDecodedText(const std::wstring& text, PDFDoc* doc);
  // The filter names of /Filter in array order; wraps a resolution error.
  std::vector<std::wstring> FilterNames(PDFDoc* doc, const char* method);
  ByteVector Decode(const ByteVector& raw, PDFDoc* doc, std::size_t wanted, CompactBytes* compact);

  ByteVector data_;
  DecodeParms decodeParms_;
};

}  // namespace QORPDFCoreLib
