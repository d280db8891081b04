// PNG files through libpng's classic reader: palettes, low-bit grey and tRNS expanded,
// 16-bit samples cut to their high byte, interlaced rows put together.
#include <png.h>

#include <cstring>
#include <vector>

#include "pades/ImageDecoders.h"
#include "pdfcore/PDFException.h"

namespace QORPDFCoreLib {
namespace {

struct MemorySource {
  const ByteVector* bytes;
  std::size_t position;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
  auto* source = static_cast<MemorySource*>(png_get_io_ptr(png));
  if (count > source->bytes->size() - source->position) png_error(png, "truncated");
  std::memcpy(out, source->bytes->data() + source->position, count);
  source->position += count;
}

[[noreturn]] void JumpOut(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void Silent(png_structp, png_const_charp) {}

// Owns the reader, so that every way out of the decoding destroys it.
struct Reader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~Reader() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }
};

// What the header says about transparency: an alpha channel, or a tRNS chunk (for a
// palette only when some entry is not opaque).
bool CarriesAlpha(png_structp png, png_infop info, int colorType) {
  if ((colorType & PNG_COLOR_MASK_ALPHA) != 0) return true;
  if (png_get_valid(png, info, PNG_INFO_tRNS) == 0) return false;
  if (colorType != PNG_COLOR_TYPE_PALETTE) return true;
  png_bytep alphas = nullptr;
  int count = 0;
  png_get_tRNS(png, info, &alphas, &count, nullptr);
  for (int i = 0; i < count; ++i)
    if (alphas[i] < 255) return true;
  return false;
}

struct Header {
  bool grey = false;
  bool alpha = false;
  int channels = 0;
};

// Only trivially destructible objects live in this frame: libpng's errors jump into it.
bool Decode(Reader& r, MemorySource& source, DecodedImage& image, ByteVector& samples,
            std::vector<png_bytep>& rows, Header& header) {
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, JumpOut, Silent);
  if (r.png == nullptr) return false;
  r.info = png_create_info_struct(r.png);
  if (r.info == nullptr) return false;
  if (setjmp(png_jmpbuf(r.png)) != 0) return false;
  png_set_read_fn(r.png, &source, ReadFromMemory);
  png_set_user_limits(r.png, kMaxImageSide, kMaxImageSide);
  png_set_chunk_malloc_max(r.png, kMaxPngChunkBytes);
  png_read_info(r.png, r.info);
  const png_uint_32 width = png_get_image_width(r.png, r.info);
  const png_uint_32 height = png_get_image_height(r.png, r.info);
  if (!ImageSizeAllowed(width, height)) return false;
  const int colorType = png_get_color_type(r.png, r.info);
  header.grey = (colorType & PNG_COLOR_MASK_COLOR) == 0;
  header.alpha = CarriesAlpha(r.png, r.info, colorType);
  png_set_expand(r.png);
  png_set_strip_16(r.png);
  png_set_interlace_handling(r.png);
  png_read_update_info(r.png, r.info);
  header.channels = png_get_channels(r.png, r.info);
  const std::size_t rowBytes = static_cast<std::size_t>(width) * header.channels;
  if (png_get_rowbytes(r.png, r.info) != rowBytes) return false;
  samples.resize(rowBytes * height);
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = samples.data() + rowBytes * y;
  png_read_image(r.png, rows.data());
  image.width = width;
  image.height = height;
  return true;
}

}  // namespace

DecodedImage DecodePngImage(const ByteVector& bytes) {
  DecodedImage image;
  ByteVector samples;
  std::vector<png_bytep> rows;
  Header header;
  MemorySource source{&bytes, 0};
  {
    Reader reader;
    if (!Decode(reader, source, image, samples, rows, header))
      throw PDFException(L"Bad PNG image format", 2, "PDFImageXO", "DecodePNG", nullptr);
  }
  // After expansion: grey 1, grey and alpha 2, RGB 3, RGBA 4 samples per pixel.
  const int channels = header.channels;
  const bool alphaInSamples = channels == 2 || channels == 4;
  image.colorComponents = header.grey ? 1 : 3;
  const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
  if (!alphaInSamples) {
    image.color = std::move(samples);
    return image;
  }
  image.color.resize(pixels * image.colorComponents);
  if (header.alpha) image.alpha.resize(pixels);
  for (std::size_t i = 0; i < pixels; ++i) {
    const unsigned char* pixel = samples.data() + i * channels;
    std::memcpy(image.color.data() + i * image.colorComponents, pixel, image.colorComponents);
    if (header.alpha) image.alpha[i] = pixel[channels - 1];
  }
  return image;
}

}  // namespace QORPDFCoreLib
