#pragma once

// Image files written by the reference libraries (libpng, giflib, libjpeg) for the tests,
// and PNG files read back with libpng's simplified reader.
#include <cstdint>
#include <string>
#include <vector>

namespace imagetest {

using Bytes = std::vector<unsigned char>;

struct PngSpec {
  PngSpec(int w, int h, int type, int depth = 8) : width(w), height(h), colorType(type), bitDepth(depth) {}
  int width = 0, height = 0;
  int colorType = 0;  // PNG_COLOR_TYPE_*
  int bitDepth = 8;
  bool interlaced = false;
  Bytes samples;                       // rows of packed samples at bitDepth (16-bit big-endian)
  std::vector<unsigned char> palette;  // RGB triples for palette images
  Bytes trnsAlpha;                     // palette alpha entries
  int trnsGrey = -1;                   // grey colour key
};
Bytes WritePng(const PngSpec& spec);

struct GifSpec {
  GifSpec(int w, int h, std::vector<unsigned char> colours, std::vector<Bytes> images, int transparent = -1)
      : width(w),
        height(h),
        palette(std::move(colours)),
        frames(std::move(images)),
        transparentIndex(transparent) {}
  int width = 0, height = 0;
  std::vector<unsigned char> palette;  // RGB triples, a power of two of them
  std::vector<Bytes> frames;           // indexes, width x height each
  int transparentIndex = -1;
  bool interlaced = false;
  bool localMap = false;  // the palette on the first frame instead of the screen
};
Bytes WriteGif(const GifSpec& spec);

// components 1 (grey), 3 (RGB) or 4 (CMYK); quality 100 without chroma subsampling.
Bytes WriteJpeg(int width, int height, int components, const Bytes& samples, bool progressive = false);

// A PNG file read into 8-bit grey, grey+alpha, RGB or RGBA samples; channels 0 on failure.
struct ReadPng {
  int width = 0, height = 0, channels = 0;
  Bytes samples;
};
ReadPng ReadPngFile(const std::string& path, int wantedChannels);

}  // namespace imagetest
