/*
 * Holds one process-wide set of signing options and turns it into the record used for a signature.
 * The record borrows: its text pointers lead into the option strings and its appearance pointer
 * into this object, so it must be used before a string changes.
 */
#include "extapi/PdfOptions.h"

namespace MrvxApi {
namespace {

const wchar_t* OrNull(const std::wstring& text) { return text.empty() ? nullptr : text.c_str(); }
const char* OrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

}  // namespace

PdfOptions& PdfOptions::Instance() {
  static PdfOptions options;
  return options;
}

const MrvPdfSignOptions& PdfOptions::BuildSignOptions() {
  // Starting from a blank record also drops the appearance pointer of an earlier build, which type
  // 3 relies on.
  record_ = MrvPdfSignOptions{};
  record_.profile = MRV_PADES_BES;
  record_.location = OrNull(signLocation);
  record_.signerName = OrNull(signerName);
  record_.reason = OrNull(pdfSignReason);
  record_.addTimeStamp = addTimeStamp;
  if (signatureType == 3) return record_;
  appearance_ = MrvPdfAppearanceOptions{};
  appearance_.anchorPropertyName = OrNull(anchorPropertyName);
  appearance_.anchorPlaceholderText = OrNull(anchorPlaceholderText);
  appearance_.page = signaturePage;
  appearance_.left = posX;
  appearance_.bottom = posY;
  appearance_.width = width;
  appearance_.height = height;
  // Of the visible types, only 2 can carry both description and signature image.
  appearance_.description = signatureType == 1 ? nullptr : OrNull(description);
  appearance_.signatureImage = signatureType == 0 ? nullptr : OrNull(signatureImage);
  appearance_.backgroundImage = OrNull(backgroundImage);
  record_.appearance = &appearance_;
  return record_;
}

void PdfOptions::Reset() {
  record_ = MrvPdfSignOptions{};
  appearance_ = MrvPdfAppearanceOptions{};
  anchorPropertyName.clear();
  anchorPlaceholderText.clear();
  signerName.clear();
  signLocation.clear();
  pdfSignReason.clear();
  description.clear();
  // These values repeat the member initialisers in the class and must change with them.
  signatureType = 3;
  signaturePage = -1;
  addTimeStamp = 0;
  posX = posY = width = height = 0;
  signatureImage.clear();
  backgroundImage.clear();
}

}  // namespace MrvxApi
