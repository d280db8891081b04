#pragma once

#include <cstdint>

#include "pdfcore/PDFObj.h"

namespace QORPDFCoreLib {

// Limits on images from the host, checked from the header before any sample buffer.
constexpr std::uint32_t kMaxImageSide = 65535;
constexpr std::uint64_t kMaxImagePixels = 64ull * 1024 * 1024;
// Progressive JPEG files with more scans are refused (each scan runs over the whole image).
constexpr int kMaxJpegScans = 1000;
// Memory the JPEG decoder may take beyond the samples (coefficients of progressive files).
constexpr long kMaxJpegWorkMemory = 512L * 1024 * 1024;
// Largest ancillary PNG chunk read.
constexpr std::uint32_t kMaxPngChunkBytes = 8u * 1024 * 1024;

// Neither side zero or above kMaxImageSide, at most kMaxImagePixels.
bool ImageSizeAllowed(std::uint64_t width, std::uint64_t height);

// An image file decoded to 8-bit samples: 1 (grey) or 3 (RGB) colour samples per pixel and,
// when the image carries transparency, one alpha sample per pixel.
struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int colorComponents = 0;
  ByteVector color;
  ByteVector alpha;
};

// Each throws PDFException 2 with the format's text ("Bad JPEG image format", ...).
DecodedImage DecodeJpegImage(const ByteVector& bytes);
DecodedImage DecodePngImage(const ByteVector& bytes);
DecodedImage DecodeGifImage(const ByteVector& bytes);

}  // namespace QORPDFCoreLib
