#pragma once

#include <memory>

namespace QORPDFCoreLib {

class PDFArray;
class PDFCoreLogger;
class PDFDoc;
class PDFFormXO;

// What a signature widget takes from its appearance: the page, the rectangle and the
// normal appearance stream. The PDF signer works on its own clone.
class PDFSignatureAppearance {
 public:
  virtual ~PDFSignatureAppearance() = default;
  // The normal appearance stream, already indirect in the document.
  virtual PDFFormXO* PrepareAppearanceObj(PDFDoc* doc) = 0;
  virtual std::unique_ptr<PDFSignatureAppearance> Clone() const = 0;
  // The widget's /Rect in default user space, a new direct array of four numbers.
  virtual std::unique_ptr<PDFArray> CreateSignatureRectangle(PDFDoc* doc) = 0;
  // 1-based.
  virtual int GetSignaturePage() = 0;
  // Checks (and may normalise) the settings against the document; throws on failure.
  virtual void Validate(PDFDoc* doc) { (void)doc; }
};

// A zero-size widget on page 1 with an empty form.
class PDFSigAppInvisible : public PDFSignatureAppearance {
 public:
  PDFSigAppInvisible();
  ~PDFSigAppInvisible() override;

  PDFFormXO* PrepareAppearanceObj(PDFDoc* doc) override;
  std::unique_ptr<PDFSignatureAppearance> Clone() const override;
  std::unique_ptr<PDFArray> CreateSignatureRectangle(PDFDoc* doc) override;
  int GetSignaturePage() override { return 1; }

 private:
  std::unique_ptr<PDFCoreLogger> logger_;
};

}  // namespace QORPDFCoreLib
