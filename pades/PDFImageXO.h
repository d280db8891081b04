#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pades/PDFXObject.h"

namespace QORPDFCoreLib {

class PDFCoreLogger;
struct DecodedImage;

// An image XObject made from a JPEG, PNG or GIF file: 8-bit samples stored through the
// stream's filter, transparency as a soft-mask image.
class PDFImageXO : public PDFXObject {
 public:
  enum ImageFormat { kJpeg = 0, kGif = 1, kPng = 2, kUnknown = 3 };
  enum ColorSpace { kDeviceRGB = 0, kDeviceGray = 1, kDeviceCMYK = 2, kCalGray = 3, kCalRGB = 4, kLab = 5 };

  PDFImageXO(std::int32_t byteOffset = 0, std::int32_t byteSize = 0, const PDFToken* token = nullptr);
  PDFImageXO(const PDFImageXO& other);
  ~PDFImageXO() override;

  std::unique_ptr<PDFObj> Clone() const override;
  bool IsAllowedEntry(const std::wstring& key, const PDFObj* value) const override;
  bool MatchesEntries(const PDFEntryMap& entries) const override;
  // The keys MatchesEntries requires and the /Type name it insists on.
  static const PDFKeyRule& KeyRule();
  bool IsMandatoryEntry(const std::wstring& key) const override;

  std::int32_t GetWidthValue() const;
  std::int32_t GetHeightValue() const;
  void SetWidth(std::int32_t width, bool replace);
  void SetHeight(std::int32_t height, bool replace);
  void SetBPC(std::int32_t bits, bool replace);
  void SetColorSpace(int colorSpace, bool replace);
  void SetSMask(std::unique_ptr<PDFObj> mask, bool replace);
  // A new indirect DeviceGray image of the alpha samples, set as /SMask.
  void SetAlphaChannel(const ByteVector& alpha, std::int32_t width, std::int32_t height, std::int32_t bits);

  static int DetectImageFormat(const ByteVector& bytes);
  // Decodes the file into this XObject (the caller sets /Filter first).
  void LoadFromMemory(const ByteVector& bytes);
  void DecodeJPEG(const ByteVector& bytes);
  void DecodePNG(const ByteVector& bytes);
  void DecodeGIF(const ByteVector& bytes);

  // Draws the image into the form under name with the placement matrix a b c d e f.
  void WriteElement(PDFFormXO* form, const std::wstring& name, double a, double b, double c, double d,
                    double e, double f);

 private:
  void Store(DecodedImage& image);
  void SetIntegerEntry(const wchar_t* key, std::int32_t value, bool replace, const char* method);
  std::int32_t IntegerEntry(const wchar_t* key, const wchar_t* missingText, const char* method) const;

  std::unique_ptr<PDFCoreLogger> logger_;
};

}  // namespace QORPDFCoreLib
