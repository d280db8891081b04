#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pades/PDFSigAppVisible.h"

namespace QORPDFCoreLib {

class PDFCoreLogger;
class PDFDoc;

// The placement rule "[NAME] x y w h" (millimetres): the box's offset from the marker, its
// width and height, and optionally the name of a placeholder series.
class AnchorProperty {
 public:
  AnchorProperty(const std::wstring& text, bool allowName);

  bool IsValid() const { return valid_; }
  const std::wstring& GetText() const { return text_; }
  const std::wstring& GetName() const { return name_; }
  double GetX() const { return x_; }
  double GetY() const { return y_; }
  double GetW() const { return w_; }
  double GetH() const { return h_; }
  std::wstring ToString() const;

 private:
  bool valid_ = false;
  std::wstring text_;
  double x_ = 0, y_ = 0, w_ = 0, h_ = 0;
  std::wstring name_;
};

struct AnchorHit {
  std::int32_t page = 0;
  float x = 0;
  float y = 0;
};

// Finds a word on the last two pages of a document.
class AnchorDetector {
 public:
  AnchorDetector();
  ~AnchorDetector();

  void Search(PDFDoc* doc, const std::wstring& word);
  const std::vector<AnchorHit>& GetHits() const { return hits_; }

 private:
  std::unique_ptr<PDFCoreLogger> logger_;
  std::vector<AnchorHit> hits_;
};

// A visible signature placed at a placeholder word printed on one of the last pages, sized
// by the document's anchor property (JSON in Info /Keywords) or a default one.
class PDFSigAppAnchorBased : public PDFSigAppVisible {
 public:
  // Keywords longer than this, or JSON nested deeper than kMaxJsonDepth, count as no JSON.
  static constexpr std::size_t kMaxKeywordsBytes = 64 * 1024;
  static constexpr int kMaxJsonDepth = 64;

  PDFSigAppAnchorBased();
  // Copies the visible settings and the property name; placeholder, consumed list and flags
  // start empty.
  PDFSigAppAnchorBased(const PDFSigAppAnchorBased& other);
  ~PDFSigAppAnchorBased() override;

  std::unique_ptr<PDFSignatureAppearance> Clone() const override;

  void SetAnchorPropertyName(const std::wstring& name) { propertyName_ = name; }
  std::wstring GetAnchorPropertyName() const { return propertyName_; }
  void SetAnchorPlaceholderText(const std::wstring& text) { placeholder_ = text; }
  const std::wstring& GetAnchorPlaceholderText() const { return placeholder_; }
  const std::wstring& GetConsumedList() const { return consumed_; }

  // 0 placed by the document's property, 1 placed by the default (or nothing placed for an
  // invalid property), 2 no usable JSON or no placeholder found.
  std::int32_t Resolve(PDFDoc* doc, const std::wstring& defaultProperty);
  void MarkAnchorConsumed(PDFDoc* doc);
  // 0 found, 1 missing or empty, 2 no usable JSON.
  std::int32_t ExtractUserPropertyFromJsonDictionaryInKeywords(PDFDoc* doc, std::wstring& propertyText);
  static std::wstring NextPlaceholderName(const std::wstring& consumedList, const std::wstring& seriesName);
  std::wstring ReadConsumedAnchors(PDFDoc* doc);

 private:
  std::int32_t version_ = 0;
  bool consumedFlag_ = false;
  std::wstring placeholder_;
  std::wstring propertyName_;
  std::wstring consumed_;
  std::unique_ptr<PDFCoreLogger> logger_;
};

}  // namespace QORPDFCoreLib
