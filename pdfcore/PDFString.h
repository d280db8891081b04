#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pdfcore/PDFObj.h"

namespace QORPDFCoreLib {

// A PDF string: the raw bytes, with text, ASCII and date views on them. The kind
// (hexadecimal or literal) only decides the written form.
class PDFString : public PDFObj {
 public:
  enum StringType : std::int32_t { TextString = 0, ASCIIString = 1, ByteString = 2 };

  void Decrypt() override;
  bool IsEqual(const PDFObj* other) const override;
  using PDFObj::Encode;
  void Encode(ByteVector& output, std::int32_t& offset) override;
  // Seconds since 1970 UTC of a PDF date "D:YYYYMMDDHHmmSSOHH'mm'".
  virtual std::int64_t DecodeDate() const;

  const ByteVector& GetByteString() const { return bytes_; }
  void SetByteString(const ByteVector& bytes);
  std::wstring GetTextString() const;
  // Always UTF-16 big-endian with the mark FE FF.
  void SetTextString(const std::wstring& text);
  std::wstring GetASCIIString() const;
  void SetASCIIString(const std::wstring& text);
  std::wstring GetString(std::int32_t type) const;
  void SetString(const std::wstring& text, std::int32_t type);

  ByteVector EncryptData(const ByteVector& bytes);

 protected:
  PDFString(std::int32_t byteOffset, std::int32_t byteSize);
  PDFString(const PDFString& other) = default;
  void FillBytes(const PDFToken* token, PDFTokenKind kind, std::int32_t wrongKindCode,
                 const wchar_t* wrongKindText);
  // The bytes to write: encrypted when asked and the document is encrypted.
  ByteVector BytesToWrite(bool encrypt);

 private:
  ByteVector bytes_;
};

class PDFHexString : public PDFString {
 public:
  PDFHexString(std::int32_t byteOffset = 0, std::int32_t byteSize = 0, const PDFToken* token = nullptr);
  static std::unique_ptr<PDFHexString> Create(const ByteVector& bytes);
  void FillInstanceViaToken(const PDFToken* token) override;
  std::wstring Dump(int indent, bool flat) const override;
  std::unique_ptr<PDFObj> Clone() const override;
  using PDFString::Encode;
  void Encode(ByteVector& output, std::int32_t& offset, bool encrypt) override;
};

class PDFLiteralString : public PDFString {
 public:
  PDFLiteralString(std::int32_t byteOffset = 0, std::int32_t byteSize = 0, const PDFToken* token = nullptr);
  static std::unique_ptr<PDFLiteralString> Create(const std::wstring& text, std::int32_t type);
  void FillInstanceViaToken(const PDFToken* token) override;
  std::wstring Dump(int indent, bool flat) const override;
  std::unique_ptr<PDFObj> Clone() const override;
  using PDFString::Encode;
  void Encode(ByteVector& output, std::int32_t& offset, bool encrypt) override;
};

// The literal form of the bytes, parentheses included, lines broken after 200 characters.
std::wstring EscapeLiteralString(const ByteVector& bytes);

// The date of a (referenced) string, or -1.
std::int64_t GetPDFDateValue(PDFObj* obj, PDFDoc* doc);
// The text of a (referenced) string, or "".
std::wstring GetPDFTextStringValue(PDFObj* obj, PDFDoc* doc);

// Seconds since 1970 of a UTC calendar time, normalised like timegm; false outside 1970..3000.
bool CalendarToTime(int year, int month, int day, int hour, int minute, int second, std::int64_t& result);

}  // namespace QORPDFCoreLib
