#include "pdfcore/PDFTypeDetection.h"

#include "pdfcore/PDFEncryptionDictionary.h"
#include "pdfcore/PDFOtherDictionaries.h"
#include "pdfcore/PDFPage.h"
#include "pdfcore/PDFStreamContent.h"
#include "pdfcore/PDFTypeDetector.h"

namespace QORPDFCoreLib {
namespace {

template <typename T>
PDFTypeCandidate Candidate() {
  return {&PDFDictionaryTypeDetector<T>::Matches,
          []() -> std::unique_ptr<PDFDictionary> { return std::make_unique<T>(); }};
}

}  // namespace

// The signing side adds its typed classes here, at their places in the order:
// streams PDFFormXO, PDFImageXO, PDFXObject before PDFStreamContent; dictionaries
// PDFFontDescriptor, PDFFontType0, PDFFontCIDFontType2, PDFFontCIDSystemInfo after the
// standard encryption dictionary, and PDFStandardSignatureDictionary,
// PDFDocTSSignatureDictionary after PDFPage.
const std::vector<PDFTypeCandidate>& StreamTypeCandidates() {
  static const std::vector<PDFTypeCandidate> candidates = {Candidate<PDFStreamContent>()};
  return candidates;
}

const std::vector<PDFTypeCandidate>& DictionaryTypeCandidates() {
  static const std::vector<PDFTypeCandidate> candidates = {
      Candidate<PDFStandardEncryptionDictionary>(),
      Candidate<PDFPageTreeNode>(),
      Candidate<PDFPage>(),
      Candidate<PDFLinearizationParameterDictionary>(),
      Candidate<PDFFileSpecificationDictionary>(),
      Candidate<PDFSignatureReferenceDictionary>(),
      Candidate<PDFDictionary>(),
  };
  return candidates;
}

}  // namespace QORPDFCoreLib
