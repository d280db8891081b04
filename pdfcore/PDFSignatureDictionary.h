#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pdfcore/PDFDictionary.h"

namespace QORPDFCoreLib {

class PDFArray;
class PDFByteRange;
class PDFHexString;

// The value dictionary of a signature field: its entry rules and accessors. /Contents is
// never encrypted or decrypted, and /M is written last.
class PDFSignatureDictionary : public PDFDictionary {
 public:
  PDFSignatureDictionary(const PDFSignatureDictionary& other) = default;

  using PDFDictionary::Encode;
  void Encode(ByteVector& output, std::int32_t& offset, bool encrypt) override;
  bool ShouldDecryptEntry(const std::wstring& key) const override;
  bool IsAllowedEntry(const std::wstring& key, const PDFObj* value) const override;

  // /Filter (empty name), /Contents (empty hex string) and /ByteRange [0 0].
  virtual void SetRequiredEntries();

  // PDFException 6 "Contents entry doesn't exist" when absent.
  ByteVector GetContentsValue() const;
  // Null when absent.
  PDFHexString* GetContents() const;
  std::wstring GetSubFilter() const;
  // -1 when /M is no date; PDFException 6 "M entry doesn't exist" when absent.
  std::int64_t GetM() const;
  // PDFException 6 "ByteRange entry doesn't exist" when absent.
  PDFByteRange GetByteRangeValue() const;

  void SetByteRange(std::unique_ptr<PDFArray> byteRange);
  void SetContents(const ByteVector& bytes);
  void SetFilter(const std::wstring& name);
  void SetSubFilter(const std::wstring& name);
  // A literal ASCII string.
  void SetM(const std::wstring& date);
  // Text strings (UTF-16BE with FE FF).
  void SetName(const std::wstring& text);
  void SetReason(const std::wstring& text);
  void SetLocation(const std::wstring& text);
  void SetContactInfo(const std::wstring& text);

 protected:
  PDFSignatureDictionary(std::int32_t byteOffset, std::int32_t byteSize, const PDFToken* token);
  // The /Type rule of the concrete kind.
  bool HasTypeName(const PDFObj* value, const wchar_t* typeName) const;

 private:
  void RequireEditableSetter(const char* method) const;
  void SetText(const wchar_t* key, const std::wstring& text, const char* method);
};

// /Type /Sig: CMS and CAdES signatures.
class PDFStandardSignatureDictionary : public PDFSignatureDictionary {
 public:
  PDFStandardSignatureDictionary(std::int32_t byteOffset = 0, std::int32_t byteSize = 0,
                                 const PDFToken* token = nullptr);
  PDFStandardSignatureDictionary(const PDFStandardSignatureDictionary& other) = default;

  std::unique_ptr<PDFObj> Clone() const override;
  bool IsAllowedEntry(const std::wstring& key, const PDFObj* value) const override;
  bool MatchesEntries(const PDFEntryMap& entries) const override;
  // The keys MatchesEntries requires and the /Type name it insists on.
  static const PDFKeyRule& KeyRule();
  bool IsMandatoryEntry(const std::wstring& key) const override;
  void SetRequiredEntries() override;
};

// /Type /DocTimeStamp with /SubFilter /ETSI.RFC3161.
class PDFDocTSSignatureDictionary : public PDFSignatureDictionary {
 public:
  PDFDocTSSignatureDictionary(std::int32_t byteOffset = 0, std::int32_t byteSize = 0,
                              const PDFToken* token = nullptr);
  PDFDocTSSignatureDictionary(const PDFDocTSSignatureDictionary& other) = default;

  std::unique_ptr<PDFObj> Clone() const override;
  bool IsAllowedEntry(const std::wstring& key, const PDFObj* value) const override;
  bool MatchesEntries(const PDFEntryMap& entries) const override;
  // The keys MatchesEntries requires and the /Type name it insists on.
  static const PDFKeyRule& KeyRule();
  bool IsMandatoryEntry(const std::wstring& key) const override;
  void SetRequiredEntries() override;
};

}  // namespace QORPDFCoreLib
