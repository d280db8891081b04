#pragma once

// The PDF signature options of the extended family and the first family's record built
// from them for each PAdES signature.

#include <cstdint>
#include <mutex>
#include <string>

#include "MorvaneExt.h"

namespace MrvxApi {

class PdfOptions {
 public:
  static PdfOptions& Instance();
  virtual ~PdfOptions() = default;

  // Replaces the record with one built from the current values: texts are null when empty,
  // type 3 gives no appearance, type 1 leaves out the description and type 0 the signature
  // image. It stays valid until the next build or reset.
  const MrvPdfSignOptions& BuildSignOptions();
  void Reset();

  std::wstring anchorPropertyName;
  std::wstring anchorPlaceholderText;
  std::wstring signerName;
  std::wstring signLocation;
  std::wstring pdfSignReason;
  std::wstring description;
  std::int32_t signatureType = 3;   // 0-2 visible, 3 invisible
  std::int32_t signaturePage = -1;  // from 0; negative counts from the end
  std::int32_t addTimeStamp = 0;
  float posX = 0;
  float posY = 0;
  float width = 0;
  float height = 0;
  std::string signatureImage;   // Base64
  std::string backgroundImage;  // Base64

  // Hosts set options and sign on one thread at a time; the lock keeps concurrent use
  // from corrupting the object.
  std::recursive_mutex mutex;

 private:
  PdfOptions() = default;

  MrvPdfSignOptions record_{};
  MrvPdfAppearanceOptions appearance_{};
};

}  // namespace MrvxApi
