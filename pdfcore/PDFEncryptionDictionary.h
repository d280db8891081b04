#pragma once

#include <cstdint>
#include <memory>

#include "pdfcore/PDFCoreLogger.h"
#include "pdfcore/PDFDictionary.h"

namespace QORPDFCoreLib {

// An encryption dictionary; only built by construction, never detected.
class PDFEncryptionDictionary : public PDFDictionary {
 public:
  PDFEncryptionDictionary(std::int32_t byteOffset = 0, std::int32_t byteSize = 0,
                          const PDFToken* token = nullptr);
  explicit PDFEncryptionDictionary(const PDFDictionary& other);
  PDFEncryptionDictionary(const PDFEncryptionDictionary& other);
  ~PDFEncryptionDictionary() override;

  std::unique_ptr<PDFObj> Clone() const override;
  bool IsAllowedEntry(const std::wstring& key, const PDFObj* value) const override;
  bool MatchesEntries(const PDFEntryMap& entries) const override;
  // The keys MatchesEntries requires and the /Type name it insists on.
  static const PDFKeyRule& KeyRule();
  bool IsMandatoryEntry(const std::wstring& key) const override;

  // Entries as the security handler reads them, references followed; absent entries give
  // V 0, Length 40, StmF and StrF "Identity", CF null.
  std::int32_t GetV() const;
  std::int32_t GetLength() const;
  std::wstring GetStmF() const;
  std::wstring GetStrF() const;
  PDFDictionary* GetCF() const;

 protected:
  PDFCoreLogger& Logger() const { return *logger_; }

 private:
  std::unique_ptr<PDFCoreLogger> logger_;
};

// The standard security handler's dictionary: /Filter /Standard with R, O, U and P.
class PDFStandardEncryptionDictionary : public PDFEncryptionDictionary {
 public:
  PDFStandardEncryptionDictionary(std::int32_t byteOffset = 0, std::int32_t byteSize = 0,
                                  const PDFToken* token = nullptr);
  explicit PDFStandardEncryptionDictionary(const PDFDictionary& other) : PDFEncryptionDictionary(other) {}
  PDFStandardEncryptionDictionary(const PDFStandardEncryptionDictionary& other) = default;

  std::unique_ptr<PDFObj> Clone() const override;
  bool IsAllowedEntry(const std::wstring& key, const PDFObj* value) const override;
  bool MatchesEntries(const PDFEntryMap& entries) const override;
  // The keys MatchesEntries requires and the /Type name it insists on.
  static const PDFKeyRule& KeyRule();
  bool IsMandatoryEntry(const std::wstring& key) const override;

  // R, O, U and P are mandatory: PDFException 6 when absent. EncryptMetadata is true when absent.
  std::int32_t GetR() const;
  ByteVector GetOValue() const;
  ByteVector GetUValue() const;
  std::int32_t GetPValue() const;
  bool GetEncryptMetadata() const;
};

}  // namespace QORPDFCoreLib
