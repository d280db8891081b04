#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pades/PDFImage.h"
#include "pades/PDFSignatureAppearance.h"
#include "pades/PDFSize.h"

namespace QORPDFCoreLib {

class PDFPage;

// A visible signature: a box on a page (offsets and size on the displayed page; negative
// offsets measure from the right and top edges) showing a background image, a signature
// image and a description in the layered forms viewers know (/FRM, /n0, /n2).
class PDFSigAppVisible : public PDFSignatureAppearance {
 public:
  PDFSigAppVisible();
  PDFSigAppVisible(const PDFSigAppVisible& other);
  PDFSigAppVisible& operator=(const PDFSigAppVisible&) = delete;
  ~PDFSigAppVisible() override;

  PDFFormXO* PrepareAppearanceObj(PDFDoc* doc) override;
  std::unique_ptr<PDFSignatureAppearance> Clone() const override;
  std::unique_ptr<PDFArray> CreateSignatureRectangle(PDFDoc* doc) override;
  int GetSignaturePage() override { return page_; }
  void Validate(PDFDoc* doc) override;

  void SetSignaturePage(int page);
  void SetLeftOffset(const PDFSize& size) { left_ = size.Clone(); }
  void SetBottomOffset(const PDFSize& size) { bottom_ = size.Clone(); }
  void SetWidth(const PDFSize& size) { width_ = size.Clone(); }
  void SetHeight(const PDFSize& size) { height_ = size.Clone(); }
  void SetDescription(const std::wstring& description);
  void SetSignatureImage(const PDFImage& image) { signatureImage_ = image; }
  void SetBackgroundImage(const PDFImage& image) { backgroundImage_ = image; }
  // Core error 5 when the file cannot be opened.
  void SetFontFile(const std::wstring& path);

  const PDFSize* GetLeftOffset() const { return left_.get(); }
  const PDFSize* GetBottomOffset() const { return bottom_.get(); }
  const PDFSize* GetWidth() const { return width_.get(); }
  const PDFSize* GetHeight() const { return height_.get(); }

  // The words of a description, each with one blank appended, and "\n " for each line end.
  static std::vector<std::wstring> SplitDescription(const std::wstring& description);

 protected:
  PDFFormXO* CreateN2Layer(PDFDoc* doc);
  PDFCoreLogger& Logger() { return *logger_; }

 private:
  PDFPage* SignaturePage(PDFDoc* doc);

  std::unique_ptr<PDFCoreLogger> logger_;
  std::wstring description_;
  int page_ = 1;
  PDFImage backgroundImage_;
  PDFImage signatureImage_;
  std::unique_ptr<PDFSize> left_;
  std::unique_ptr<PDFSize> bottom_;
  std::unique_ptr<PDFSize> width_;
  std::unique_ptr<PDFSize> height_;
  std::wstring fontFile_;
};

}  // namespace QORPDFCoreLib
