#pragma once

#include "pdfcore/PDFSignatureInfo.h"

namespace QORPDFCoreLib {

class PDFDoc;

// What PDFDoc::PrepareSignature needs of a signer: a check of its settings, then the
// preparation of the signature field, dictionary and saved update.
class PDFSignerInterface {
 public:
  virtual ~PDFSignerInterface() = default;
  virtual void Validate(PDFDoc* doc) = 0;
  virtual PDFSignatureInfo Prepare(PDFDoc* doc) = 0;
};

}  // namespace QORPDFCoreLib
