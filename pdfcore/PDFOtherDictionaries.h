#pragma once

#include <cstdint>
#include <memory>

#include "pdfcore/PDFCoreLogger.h"
#include "pdfcore/PDFDictionary.h"

namespace QORPDFCoreLib {

class PDFLinearizationParameterDictionary : public PDFDictionary {
 public:
  PDFLinearizationParameterDictionary(std::int32_t byteOffset = 0, std::int32_t byteSize = 0,
                                      const PDFToken* token = nullptr);
  explicit PDFLinearizationParameterDictionary(const PDFDictionary& other);
  PDFLinearizationParameterDictionary(const PDFLinearizationParameterDictionary& other);
  ~PDFLinearizationParameterDictionary() override;

  std::unique_ptr<PDFObj> Clone() const override;
  bool IsAllowedEntry(const std::wstring& key, const PDFObj* value) const override;
  bool MatchesEntries(const PDFEntryMap& entries) const override;
  // The keys MatchesEntries requires and the /Type name it insists on.
  static const PDFKeyRule& KeyRule();
  bool IsMandatoryEntry(const std::wstring& key) const override;

 private:
  std::unique_ptr<PDFCoreLogger> logger_;
};

class PDFFileSpecificationDictionary : public PDFDictionary {
 public:
  PDFFileSpecificationDictionary(std::int32_t byteOffset = 0, std::int32_t byteSize = 0,
                                 const PDFToken* token = nullptr);
  explicit PDFFileSpecificationDictionary(const PDFDictionary& other);
  PDFFileSpecificationDictionary(const PDFFileSpecificationDictionary& other);
  ~PDFFileSpecificationDictionary() override;

  std::unique_ptr<PDFObj> Clone() const override;
  bool IsAllowedEntry(const std::wstring& key, const PDFObj* value) const override;
  bool MatchesEntries(const PDFEntryMap& entries) const override;
  // The keys MatchesEntries requires and the /Type name it insists on.
  static const PDFKeyRule& KeyRule();
  bool IsMandatoryEntry(const std::wstring& key) const override;

 private:
  std::unique_ptr<PDFCoreLogger> logger_;
};

// Keeps /DigestValue out of decryption; its clone is a plain PDFDictionary.
class PDFSignatureReferenceDictionary : public PDFDictionary {
 public:
  PDFSignatureReferenceDictionary() = default;

  bool ShouldDecryptEntry(const std::wstring& key) const override;
  bool IsAllowedEntry(const std::wstring& key, const PDFObj* value) const override;
  bool MatchesEntries(const PDFEntryMap& entries) const override;
  // The keys MatchesEntries requires and the /Type name it insists on.
  static const PDFKeyRule& KeyRule();
  bool IsMandatoryEntry(const std::wstring& key) const override;
};

}  // namespace QORPDFCoreLib
