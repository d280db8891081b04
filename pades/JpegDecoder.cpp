// JPEG files through libjpeg: its errors jump back here instead of ending the process.
#include <csetjmp>
#include <cstdio>  // jpeglib.h uses FILE and size_t without including their headers
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "pades/ImageDecoders.h"
#include "pdfcore/PDFException.h"

namespace QORPDFCoreLib {
namespace {

// The base has to stay the first member: libjpeg hands back a pointer to it, and JumpOut casts
// that pointer to the whole struct.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

// libjpeg requires that its error_exit does not return. The jump lands in Decode, whose frame must
// still be active.
[[noreturn]] void JumpOut(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

void Silent(j_common_ptr) {}

// libjpeg calls this monitor repeatedly while it decodes, so a file with too many scans is stopped
// midway and ends as kBad.
void LimitScans(j_common_ptr info) {
  auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_scan_number > kMaxJpegScans) JumpOut(info);
}

// Owns the decompressor, so that every way out of the decoding destroys it.
struct Decompressor {
  jpeg_decompress_struct info{};
  ErrorManager errors{};
  jpeg_progress_mgr progress{};
  bool created = false;
  ~Decompressor() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

enum class Outcome { kDecoded, kBad, kUnsupportedComponents };

// Only trivially destructible objects live in this frame: libjpeg's errors jump into it.
Outcome Decode(Decompressor& d, const ByteVector& bytes, DecodedImage& image) {
  d.info.err = jpeg_std_error(&d.errors.base);
  d.errors.base.error_exit = JumpOut;
  d.errors.base.output_message = Silent;
  // The jump target must be set before the first libjpeg call that can fail. The decompressor and
  // the image belong to the caller, so they outlive the jump and are destroyed normally.
  if (setjmp(d.errors.jump) != 0) return Outcome::kBad;
  jpeg_create_decompress(&d.info);
  d.created = true;
  d.info.mem->max_memory_to_use = kMaxJpegWorkMemory;
  d.progress.progress_monitor = LimitScans;
  d.info.progress = &d.progress;
  jpeg_mem_src(&d.info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&d.info, TRUE);
  // Comes before jpeg_start_decompress, which allocates the working buffers by these sizes.
  if (!ImageSizeAllowed(d.info.image_width, d.info.image_height)) return Outcome::kBad;
  // The output colour space takes effect only if set between reading the header and starting.
  // Three components are converted to RGB.
  if (d.info.num_components == 1)
    d.info.out_color_space = JCS_GRAYSCALE;
  else if (d.info.num_components == 3)
    d.info.out_color_space = JCS_RGB;
  else
    return Outcome::kUnsupportedComponents;
  jpeg_start_decompress(&d.info);
  image.width = d.info.output_width;
  image.height = d.info.output_height;
  image.colorComponents = d.info.output_components;
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * image.colorComponents;
  image.color.resize(rowBytes * image.height);
  // libjpeg advances output_scanline itself, so it serves as both loop counter and row index.
  while (d.info.output_scanline < d.info.output_height) {
    JSAMPROW row = image.color.data() + rowBytes * d.info.output_scanline;
    jpeg_read_scanlines(&d.info, &row, 1);
  }
  jpeg_finish_decompress(&d.info);
  return Outcome::kDecoded;
}

}  // namespace

DecodedImage DecodeJpegImage(const ByteVector& bytes) {
  DecodedImage image;
  Decompressor decompressor;
  switch (Decode(decompressor, bytes, image)) {
    case Outcome::kDecoded:
      return image;
    case Outcome::kUnsupportedComponents:
      throw PDFException(L"Unsupported JPEG image components count", 2, "PDFImageXO", "DecodeJPEG", nullptr);
    case Outcome::kBad:
      break;
  }
  throw PDFException(L"Bad JPEG image format", 2, "PDFImageXO", "DecodeJPEG", nullptr);
}

// The side limits also keep the product far from overflowing. A width of 65535 passes with 1024
// rows (67107840 pixels) but not with 1025.
bool ImageSizeAllowed(std::uint64_t width, std::uint64_t height) {
  return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
         width * height <= kMaxImagePixels;
}

}  // namespace QORPDFCoreLib
