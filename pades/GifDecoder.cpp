// GIF files through giflib's record calls: only the first frame is read, sized before any
// buffer is allocated.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "pades/ImageDecoders.h"
#include "pdfcore/PDFException.h"

namespace QORPDFCoreLib {
namespace {

struct MemorySource {
  const ByteVector* bytes;
  std::size_t position;
};

int ReadFromMemory(GifFileType* gif, GifByteType* out, int count) {
  auto* source = static_cast<MemorySource*>(gif->UserData);
  if (count <= 0) return 0;
  const std::size_t n = std::min(static_cast<std::size_t>(count), source->bytes->size() - source->position);
  // Nothing left (or an empty file, whose vector may have no storage): nothing to copy.
  if (n == 0) return 0;
  std::memcpy(out, source->bytes->data() + source->position, n);
  source->position += n;
  return static_cast<int>(n);
}

struct GifCloser {
  GifFileType* gif;
  ~GifCloser() {
    int error = 0;
    if (gif != nullptr) DGifCloseFile(gif, &error);
  }
};

[[noreturn]] void Bad() {
  throw PDFException(L"Bad GIF image format", 2, "PDFImageXO", "DecodeGIF", nullptr);
}

void Check(int result) {
  if (result == GIF_ERROR) Bad();
}

// Skips the extensions before the first image; answers the transparent index of the last
// graphic control block among them (-1: none).
int ReadUpToFirstImage(GifFileType* gif) {
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    Check(DGifGetRecordType(gif, &type));
    if (type == IMAGE_DESC_RECORD_TYPE) return transparent;
    if (type != EXTENSION_RECORD_TYPE) Bad();  // the end, or no image at all
    int code = 0;
    GifByteType* block = nullptr;
    Check(DGifGetExtension(gif, &code, &block));
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
      GraphicsControlBlock control{};
      transparent = DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK ? control.TransparentColor
                                                                                : NO_TRANSPARENT_COLOR;
    }
    while (block != nullptr) Check(DGifGetExtensionNext(gif, &block));
  }
}

}  // namespace

DecodedImage DecodeGifImage(const ByteVector& bytes) {
  MemorySource source{&bytes, 0};
  int error = 0;
  GifCloser closer{DGifOpen(&source, ReadFromMemory, &error)};
  GifFileType* gif = closer.gif;
  if (gif == nullptr) Bad();
  const int transparent = ReadUpToFirstImage(gif);
  Check(DGifGetImageDesc(gif));
  const GifImageDesc& frame = gif->Image;
  if (frame.Width < 0 || frame.Height < 0 || !ImageSizeAllowed(frame.Width, frame.Height)) Bad();
  const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
  if (map == nullptr || map->Colors == nullptr) Bad();

  const std::size_t width = frame.Width;
  const std::size_t height = frame.Height;
  ByteVector indexes(width * height);
  if (frame.Interlace) {
    // The four passes of an interlaced GIF: rows from 0, 4, 2, 1 in steps of 8, 8, 4, 2.
    const std::size_t starts[] = {0, 4, 2, 1};
    const std::size_t steps[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (std::size_t row = starts[pass]; row < height; row += steps[pass])
        Check(DGifGetLine(gif, indexes.data() + row * width, static_cast<int>(width)));
  } else {
    for (std::size_t row = 0; row < height; ++row)
      Check(DGifGetLine(gif, indexes.data() + row * width, static_cast<int>(width)));
  }

  DecodedImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.colorComponents = 3;
  image.color.resize(width * height * 3);
  if (transparent != NO_TRANSPARENT_COLOR) image.alpha.resize(width * height);
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    const int index = indexes[i];
    if (index >= map->ColorCount) Bad();  // never read past the colour map
    const GifColorType& colour = map->Colors[index];
    image.color[3 * i] = colour.Red;
    image.color[3 * i + 1] = colour.Green;
    image.color[3 * i + 2] = colour.Blue;
    if (!image.alpha.empty()) image.alpha[i] = index == transparent ? 0 : 255;
  }
  closer.gif = nullptr;
  if (DGifCloseFile(gif, &error) != GIF_OK) Bad();
  return image;
}

}  // namespace QORPDFCoreLib
