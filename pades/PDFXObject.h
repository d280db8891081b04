#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pdfcore/PDFStreamContent.h"

namespace QORPDFCoreLib {

class Matrix;
class PDFArray;

// An XObject stream: /Type /XObject and a /Subtype name.
class PDFXObject : public PDFStreamContent {
 public:
  PDFXObject(std::int32_t byteOffset = 0, std::int32_t byteSize = 0, const PDFToken* token = nullptr);
  PDFXObject(const PDFXObject& other) = default;
  ~PDFXObject() override;

  std::unique_ptr<PDFObj> Clone() const override;
  bool IsAllowedEntry(const std::wstring& key, const PDFObj* value) const override;
  bool MatchesEntries(const PDFEntryMap& entries) const override;
  // The keys MatchesEntries requires and the /Type name it insists on.
  static const PDFKeyRule& KeyRule();
  bool IsMandatoryEntry(const std::wstring& key) const override;
};

// A form XObject: /Subtype /Form with a /BBox, optionally /Matrix, /FormType, /Resources.
class PDFFormXO : public PDFXObject {
 public:
  PDFFormXO(std::int32_t byteOffset = 0, std::int32_t byteSize = 0, const PDFToken* token = nullptr);
  PDFFormXO(const PDFFormXO& other) = default;
  ~PDFFormXO() override;

  std::unique_ptr<PDFObj> Clone() const override;
  bool IsAllowedEntry(const std::wstring& key, const PDFObj* value) const override;
  bool MatchesEntries(const PDFEntryMap& entries) const override;
  // The keys MatchesEntries requires and the /Type name it insists on.
  static const PDFKeyRule& KeyRule();
  bool IsMandatoryEntry(const std::wstring& key) const override;

  void SetBBox(double x1, double y1, double x2, double y2);
  void SetBBox(std::unique_ptr<PDFArray> bbox);
  void SetMatrix(double a, double b, double c, double d, double e, double f);
  // The elements (0,0), (0,1), (1,0), (1,1), (2,0), (2,1) of a 3 x 3 matrix.
  void SetMatrix(const Matrix& matrix);
  void SetMatrix(std::unique_ptr<PDFArray> matrix);
  void SetFormType(int formType);
  void SetFormType(std::unique_ptr<PDFObj> formType);
  void SetResources(std::unique_ptr<PDFDictionary> resources);
  // Null when absent; a value of another class gives the resolver's error.
  PDFDictionary* GetResources() const;
  // /Resources /<category> (Font, XObject), each made when absent; a value of another
  // class gives the resolver's error.
  PDFDictionary* GetResourceCategory(const wchar_t* category);
};

}  // namespace QORPDFCoreLib
