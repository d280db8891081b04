/*
 * Makes PNG, GIF and JPEG data in memory from raw samples and reads PNG files back into samples.
 * The PNG and GIF writers hand libpng and giflib a callback that appends to a byte vector, while
 * libjpeg fills a buffer of its own that is copied at the end. Palettes come as flat RGB triples,
 * and rows are taken from the samples without gaps. Failed PNG writes and GIF opens throw, whereas
 * the PNG reader returns a result without dimensions set.
 */
#include "ImageFiles.h"

#include <cstdio>  // jpeglib.h uses FILE and size_t without including their headers
// clang-format off
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
// clang-format on

#include <cstring>
#include <stdexcept>

namespace imagetest {
namespace {

void AppendPng(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// giflib compares the returned count with the requested one and treats a smaller one as a write
// error.
int AppendGif(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

}  // namespace

Bytes WritePng(const PngSpec& spec) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no error callback given, libpng jumps back here on an error. The structs are freed, and
  // the failure goes on as an exception.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("png write failed");
  }
  png_set_write_fn(png, &out, AppendPng, nullptr);
  png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colorType,
               spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  // An incomplete triple at the end is ignored: 7 bytes give two colours.
  for (std::size_t i = 0; i + 2 < spec.palette.size(); i += 3)
    palette.push_back({spec.palette[i], spec.palette[i + 1], spec.palette[i + 2]});
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  Bytes trns = spec.trnsAlpha;
  if (!trns.empty()) png_set_tRNS(png, info, trns.data(), static_cast<int>(trns.size()), nullptr);
  // A negative value means no transparent grey, because 0 is a valid one.
  if (spec.trnsGrey >= 0) {
    png_color_16 key{};
    key.gray = static_cast<png_uint_16>(spec.trnsGrey);
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  png_write_info(png, info);
  // Rows are packed to whole bytes, so 10 grey pixels of 1 bit take 2 bytes. samples must hold
  // height times this many bytes.
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  std::vector<png_bytep> rows;
  for (int y = 0; y < spec.height; ++y)
    rows.push_back(const_cast<png_bytep>(spec.samples.data()) + rowBytes * y);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes WriteGif(const GifSpec& spec) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, AppendGif, &error);
  if (gif == nullptr) throw std::runtime_error("gif open failed");
  std::vector<GifColorType> colours;
  for (std::size_t i = 0; i + 2 < spec.palette.size(); i += 3)
    colours.push_back({spec.palette[i], spec.palette[i + 1], spec.palette[i + 2]});
  // giflib accepts a colour count that is a power of two, so the palette has to be filled up to
  // one.
  ColorMapObject* map = GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
  // Asks for GIF89a, which the graphics control extension belongs to; it has to be set before the
  // screen descriptor writes the header.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, spec.width, spec.height, 8, 0, spec.localMap ? nullptr : map);
  for (const Bytes& frame : spec.frames) {
    // The control block applies to the image that follows, so it is written ahead of each frame's
    // descriptor. The delay of 10 is in hundredths of a second.
    if (spec.transparentIndex >= 0 || spec.frames.size() > 1) {
      GraphicsControlBlock control{};
      control.DisposalMode = DISPOSAL_UNSPECIFIED;
      control.DelayTime = 10;
      control.TransparentColor = spec.transparentIndex >= 0 ? spec.transparentIndex : NO_TRANSPARENT_COLOR;
      GifByteType block[4];
      EGifGCBToExtension(&control, block);
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, block);
    }
    EGifPutImageDesc(gif, 0, 0, spec.width, spec.height, spec.interlaced, spec.localMap ? map : nullptr);
    // giflib records the interlace flag but writes lines in the order given, so the four passes
    // are made here. For 10 rows the order is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
    if (spec.interlaced) {
      const int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int row = starts[pass]; row < spec.height; row += steps[pass])
          EGifPutLine(gif, const_cast<GifPixelType*>(frame.data()) + row * spec.width, spec.width);
    } else {
      for (int row = 0; row < spec.height; ++row)
        EGifPutLine(gif, const_cast<GifPixelType*>(frame.data()) + row * spec.width, spec.width);
    }
  }
  // Closing writes the trailer, so out is complete only now. giflib works with copies of the
  // colour map, which leaves this one to be freed here.
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

Bytes WriteJpeg(int width, int height, int components, const Bytes& samples, bool progressive) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Starting from null and 0 makes libjpeg allocate the buffer with malloc, hence the free() at
  // the end.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = components;
  info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  // The defaults depend on the input colour space and must come first, as they would overwrite the
  // quality and sampling set below.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  // Sampling factors of 1 keep the colour channels at full resolution, where the default for RGB
  // input would halve them.
  for (int i = 0; i < info.num_components; ++i)
    info.comp_info[i].h_samp_factor = info.comp_info[i].v_samp_factor = 1;
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(samples.data()) + info.next_scanline * width * components;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  // buffer and size are final only after jpeg_finish_compress.
  Bytes out(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return out;
}

ReadPng ReadPngFile(const std::string& path, int wantedChannels) {
  ReadPng result;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return result;
  // libpng converts the file's pixels to this layout, whatever its own colour type. A count other
  // than 1, 2 or 3 selects RGBA.
  image.format = wantedChannels == 1   ? PNG_FORMAT_GRAY
                 : wantedChannels == 2 ? PNG_FORMAT_GA
                 : wantedChannels == 3 ? PNG_FORMAT_RGB
                                       : PNG_FORMAT_RGBA;
  result.samples.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, result.samples.data(), 0, nullptr)) {
    png_image_free(&image);
    return result;
  }
  // The dimensions are set after a complete read, so a failed one leaves them at their initial
  // values even though samples may already have been sized.
  result.width = image.width;
  result.height = image.height;
  result.channels = wantedChannels;
  return result;
}

}  // namespace imagetest
