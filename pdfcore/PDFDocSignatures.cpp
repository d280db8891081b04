// The document's signatures: the cached list of signature infos and the preparation of a
// new signature.
#include <algorithm>

#include "pdfcore/PDFByteRange.h"
#include "pdfcore/PDFCoreLogger.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFFile.h"
#include "pdfcore/PDFResolve.h"
#include "pdfcore/PDFSignatureDictionary.h"
#include "pdfcore/PDFSignerInterface.h"

namespace QORPDFCoreLib {

// The reference is to the cache itself. The next enumeration clears that vector, so references to
// its elements must not be kept across a call that drops the cache.
std::vector<PDFSignatureInfo>& PDFDoc::GetSignatureInfos() {
  if (!signaturesValid_) EnumerateSignatures();
  return signatures_;
}

void PDFDoc::EnumerateSignatures() {
  const bool debug = logger_->IsDebugEnabled();
  if (debug) logger_->Debug(L"Entering <EnumerateSignatures>");
  if (!signaturesValid_)
    EnumerateSignaturesCore();
  else if (debug)
    logger_->Debug(L"Enumerating signatures [from CACHE]");
  if (debug) logger_->Debug(L"Enumeration result: Signature count = " + std::to_wstring(signatures_.size()));
  // Set only once the core has returned. If it throws, the flag stays false and the next call
  // enumerates again.
  signaturesValid_ = true;
}

void PDFDoc::EnumerateSignaturesCore() {
  // A failed run can leave some entries behind; clearing first keeps a retry from listing them
  // twice.
  signatures_.clear();
  try {
    EnumerateSignatureFields([this](PDFDictionary& field, const std::wstring& name) {
      PDFSignatureDictionary* value = ResolvePDFObj<PDFSignatureDictionary>(field.GetDictEntry(L"V"), this);
      if (value == nullptr) {
        logger_->Warn(L"Found corrupted or empty signature field");
        return;
      }
      // A /ByteRange that is malformed or inconsistent drops this signature only.
      const std::int32_t covered = value->GetByteRangeValue().CheckConsistency();
      signatures_.emplace_back(covered, value, name, &field);
    });
    // Ascending covered length puts a signature over a shorter part of the file first. The sort is
    // stable, so equal lengths keep the order in which the fields were enumerated: lengths 900,
    // 500, 900 become 500, then the two 900s as found.
    std::stable_sort(signatures_.begin(), signatures_.end(),
                     [](const PDFSignatureInfo& a, const PDFSignatureInfo& b) {
                       return a.GetCoveredLength() < b.GetCoveredLength();
                     });
    if (logger_->IsDebugEnabled()) {
      std::wstring text = L"Signature fileds sorted in ascending order:";
      for (std::size_t i = 0; i < signatures_.size(); ++i)
        text += L"\n[" + std::to_wstring(i) + L"] " + signatures_[i].GetFieldName();
      logger_->Debug(text);
    }
  } catch (...) {
    RethrowAsPDFCoreError(logger_.get(), 6, L"EnumerateSignaturesCore: Unknown exception occurred");
  }
}

PDFSignatureInfo PDFDoc::PrepareSignature(PDFSignerInterface& signer) {
  logger_->Debug(L"Entering <PrepareSignature>");
  try {
    if (file_ != nullptr && file_->IsSaved()) ThrowPDFCoreError(logger_.get(), 8, L"");
    signer.Validate(this);
    PDFSignatureInfo info = signer.Prepare(this);
    // The cached list may lack the field just prepared, so the next GetSignatureInfos has to
    // enumerate again. The info is returned by value and doesn't depend on the vector that this
    // will clear.
    signaturesValid_ = false;
    if (file_ != nullptr) file_->SetSaved(false);
    return info;
  } catch (...) {
    RethrowAsPDFCoreError(logger_.get(), 6, L"PrepareSignature: Unknown exception occurred");
  }
}

}  // namespace QORPDFCoreLib
