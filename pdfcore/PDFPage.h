#pragma once

#include <cstdint>
#include <memory>

#include "pdfcore/PDFCoreLogger.h"
#include "pdfcore/PDFDictionary.h"

namespace QORPDFCoreLib {

class PDFArray;
class PDFPageTreeNode;

// User units (points scaled by /UserUnit) to millimetres.
double UserUnitsToMillimeters(double value, double userUnit);

// A page dictionary; the boxes and the rotation are inherited through /Parent.
class PDFPage : public PDFDictionary {
 public:
  PDFPage(std::int32_t byteOffset = 0, std::int32_t byteSize = 0, const PDFToken* token = nullptr);
  explicit PDFPage(const PDFDictionary& other);
  PDFPage(const PDFPage& other);
  ~PDFPage() override;

  std::unique_ptr<PDFObj> Clone() const override;
  bool IsAllowedEntry(const std::wstring& key, const PDFObj* value) const override;
  bool MatchesEntries(const PDFEntryMap& entries) const override;
  // The keys MatchesEntries requires and the /Type name it insists on.
  static const PDFKeyRule& KeyRule();
  bool IsMandatoryEntry(const std::wstring& key) const override;

  PDFPageTreeNode* GetParent() const;
  PDFArray* GetMediaBox() const;
  PDFArray* GetCropBox(bool fallBackToMediaBox) const;
  std::int32_t GetRotate() const;
  double GetUserUnit() const;
  double GetWidth(bool inMillimetres, bool honourRotation) const;
  double GetHeight(bool inMillimetres, bool honourRotation) const;

 protected:
  // Made on first use: a document holds a page object per page, most of which never log.
  PDFCoreLogger& Logger() const;

 private:
  double BoxExtent(bool width, bool inMillimetres) const;

  mutable std::unique_ptr<PDFCoreLogger> logger_;
};

// A node of the page tree: /Type /Pages with /Kids and /Count.
class PDFPageTreeNode : public PDFPage {
 public:
  PDFPageTreeNode(std::int32_t byteOffset = 0, std::int32_t byteSize = 0, const PDFToken* token = nullptr);
  explicit PDFPageTreeNode(const PDFDictionary& other);
  PDFPageTreeNode(const PDFPageTreeNode& other);
  ~PDFPageTreeNode() override;

  std::unique_ptr<PDFObj> Clone() const override;
  bool IsAllowedEntry(const std::wstring& key, const PDFObj* value) const override;
  bool MatchesEntries(const PDFEntryMap& entries) const override;
  // The keys MatchesEntries requires and the /Type name it insists on.
  static const PDFKeyRule& KeyRule();
  bool IsMandatoryEntry(const std::wstring& key) const override;

  // "Count" as an integer, else PDFException 2; "Kids" as an array, or null.
  std::int32_t GetCount() const;
  PDFArray* GetKids() const;
};

}  // namespace QORPDFCoreLib
