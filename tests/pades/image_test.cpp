// Appearance images: format detection, decoding of files written by libpng, giflib and
// libjpeg into samples and soft masks, the limits on hostile files, drawing into forms,
// and pdfimages reading what was written.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ImageFiles.h"
#include "PdfTestSupport.h"
#include "doc_support.h"
#include "pades/PDFImage.h"
#include "pades/PDFImageXO.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFObjectParser.h"
#include "pdfcore/PDFPage.h"
#include "pdfcore/PDFResolve.h"
#include "tests/support/Tools.h"

using namespace QORPDFCoreLib;
using imagetest::Bytes;

namespace {

// Samples 0, 37, 74, ... wrapping at 256.
Bytes Ramp(std::size_t count, int step = 37) {
  Bytes bytes(count);
  // The cast does the wrapping: sample 7 is 7 * 37 = 259, stored as 3. An odd step repeats no
  // value within 256 samples.
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(i * step);
  return bytes;
}

// Smooth samples for the lossy JPEG comparisons.
Bytes Smooth(int width, int height, int components) {
  // Samples go row by row with the components of a pixel side by side. The sizes used here stay
  // below 256 (16 x 8 with three components peaks at 40 + 90 + 35 + 60 = 225), so there is no
  // wrap-around edge that lossy coding would blur.
  Bytes bytes;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < components; ++c)
        bytes.push_back(static_cast<unsigned char>(40 + 6 * x + 5 * y + 30 * c));
  return bytes;
}

// One file together with what its decoding must give; the same rows serve the decoder test and the
// pdfimages test.
struct Expected {
  const char* name;
  Bytes file;
  int width, height;
  const wchar_t* colorSpace;
  Bytes color;  // the exact samples, or (for JPEG) the source within 2
  Bytes alpha;  // empty: no /SMask
  // Chooses the comparison in ExpectSamples: exact when false, within 2 per sample when true.
  bool lossy = false;
};

std::vector<Expected> GoodImages() {
  std::vector<Expected> cases;
  {
    imagetest::PngSpec rgba{2, 1, PNG_COLOR_TYPE_RGB_ALPHA};
    // An alpha channel that is opaque throughout still yields a mask of 255s. The palette file
    // with an opaque tRNS further down gets no mask.
    rgba.samples = {10, 20, 30, 255, 40, 50, 60, 255};
    cases.push_back({"RGBA PNG, all opaque",
                     imagetest::WritePng(rgba),
                     2,
                     1,
                     L"DeviceRGB",
                     {10, 20, 30, 40, 50, 60},
                     {255, 255}});
  }
  {
    imagetest::PngSpec rgba{5, 4, PNG_COLOR_TYPE_RGB_ALPHA};
    rgba.samples = Ramp(5 * 4 * 4);
    Bytes color, alpha;
    // Splits the interleaved samples in steps of four: three bytes go to the colour and the fourth
    // to the mask, so 80 bytes become 60 and 20.
    for (std::size_t i = 0; i < rgba.samples.size(); i += 4) {
      color.insert(color.end(), rgba.samples.begin() + i, rgba.samples.begin() + i + 3);
      alpha.push_back(rgba.samples[i + 3]);
    }
    cases.push_back({"RGBA PNG", imagetest::WritePng(rgba), 5, 4, L"DeviceRGB", color, alpha});
  }
  {
    imagetest::PngSpec palette{4, 2, PNG_COLOR_TYPE_PALETTE};
    palette.palette = {255, 0, 0, 0, 255, 0, 0, 0, 255};
    // The indexes choose red, green and blue from the palette, so the first row 0 1 2 1 is
    // expected as red, green, blue, green.
    palette.samples = {0, 1, 2, 1, 2, 2, 0, 0};
    cases.push_back({"palette PNG",
                     imagetest::WritePng(palette),
                     4,
                     2,
                     L"DeviceRGB",
                     {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 0, 0},
                     {}});
    // The tRNS list is shorter than the palette. Colours past its end count as opaque, so index 2
    // gets 255 and the row 0 1 2 1 becomes 0 128 255 128.
    palette.trnsAlpha = {0, 128};
    cases.push_back({"palette PNG with tRNS",
                     imagetest::WritePng(palette),
                     4,
                     2,
                     L"DeviceRGB",
                     {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 0, 0},
                     {0, 128, 255, 128, 255, 255, 0, 0}});
    // When the listed alphas are all 255 the mask would say nothing, and none is expected.
    palette.trnsAlpha = {255, 255};
    cases.push_back({"palette PNG with opaque tRNS",
                     imagetest::WritePng(palette),
                     4,
                     2,
                     L"DeviceRGB",
                     {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 0, 0},
                     {}});
  }
  {
    imagetest::PngSpec deep{2, 2, PNG_COLOR_TYPE_RGB, 16};
    deep.samples = Ramp(2 * 2 * 6, 29);
    Bytes high;
    // PNG stores 16-bit samples with the high byte first. Keeping the bytes at even positions
    // turns the 24 bytes into the 12 samples expected after the reduction to 8 bits.
    for (std::size_t i = 0; i < deep.samples.size(); i += 2) high.push_back(deep.samples[i]);
    cases.push_back({"16-bit RGB PNG", imagetest::WritePng(deep), 2, 2, L"DeviceRGB", high, {}});
  }
  {
    imagetest::PngSpec grey{6, 3, PNG_COLOR_TYPE_GRAY};
    grey.samples = Ramp(18);
    cases.push_back({"grey PNG", imagetest::WritePng(grey), 6, 3, L"DeviceGray", grey.samples, {}});
    // The key makes pixels of exactly this grey transparent. In the ramp only the second sample is
    // 37, so the mask has a single 0, in second place.
    grey.trnsGrey = 37;
    cases.push_back(
        {"grey PNG with colour key",
         imagetest::WritePng(grey),
         6,
         3,
         L"DeviceGray",
         grey.samples,
         {255, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}});
  }
  {
    imagetest::PngSpec low{4, 1, PNG_COLOR_TYPE_GRAY, 2};
    // The byte is 00 01 10 11 in bits, four pixels of two bits. Scaling to 8 bits multiplies by
    // 85, giving 0, 85, 170 and 255.
    low.samples = {0x1B};  // 0 1 2 3
    cases.push_back({"2-bit grey PNG", imagetest::WritePng(low), 4, 1, L"DeviceGray", {0, 85, 170, 255}, {}});
  }
  {
    imagetest::PngSpec interlaced{9, 9, PNG_COLOR_TYPE_RGB};
    // The expected samples are in normal row order, so the decoder has to undo the interlacing. At
    // 9 x 9 the picture reaches beyond one 8 x 8 block of the PNG interlace pattern.
    interlaced.interlaced = true;
    interlaced.samples = Ramp(9 * 9 * 3, 13);
    cases.push_back(
        {"interlaced PNG", imagetest::WritePng(interlaced), 9, 9, L"DeviceRGB", interlaced.samples, {}});
  }
  const std::vector<unsigned char> palette = {0, 0, 0, 255, 255, 255, 200, 10, 10, 10, 200, 10};
  {
    // The last value is the transparent index. Pixels with index 2 keep their colour 200 10 10 in
    // the samples, and only the mask turns them off: 0 1 2 3 2 1 gives 255 255 0 255 0 255.
    imagetest::GifSpec gif{3, 2, palette, {{0, 1, 2, 3, 2, 1}}, 2};
    cases.push_back({"GIF with a transparent index",
                     imagetest::WriteGif(gif),
                     3,
                     2,
                     L"DeviceRGB",
                     {0, 0, 0, 255, 255, 255, 200, 10, 10, 10, 200, 10, 200, 10, 10, 255, 255, 255},
                     {255, 255, 0, 255, 0, 255}});
    // With -1 no index is transparent and no mask is expected. The spec is otherwise reused, now
    // with its colours in the frame's own map, and must give the same samples.
    gif.transparentIndex = -1;
    gif.localMap = true;
    cases.push_back({"GIF with a local colour map",
                     imagetest::WriteGif(gif),
                     3,
                     2,
                     L"DeviceRGB",
                     {0, 0, 0, 255, 255, 255, 200, 10, 10, 10, 200, 10, 200, 10, 10, 255, 255, 255},
                     {}});
  }
  {
    Bytes indexes;
    Bytes color;
    for (int row = 0; row < 10; ++row)
      for (int x = 0; x < 2; ++x) {
        // Neighbouring rows start with different indexes, so a decoder that leaves them in stored
        // order is noticed. Ten rows are enough for the four passes of an interlaced GIF: 0 8,
        // then 4, then 2 6, then the odd rows.
        int index = (row + x) % 4;
        indexes.push_back(static_cast<unsigned char>(index));
        color.insert(color.end(), palette.begin() + 3 * index, palette.begin() + 3 * index + 3);
      }
    imagetest::GifSpec gif{2, 10, palette, {indexes}};
    gif.interlaced = true;
    cases.push_back({"interlaced GIF", imagetest::WriteGif(gif), 2, 10, L"DeviceRGB", color, {}});
    // The second frame is index 3 throughout, so showing it, or painting it over the first, would
    // change the samples.
    imagetest::GifSpec animated{2, 10, palette, {indexes, Bytes(20, 3)}};
    cases.push_back({"animated GIF shows its first frame",
                     imagetest::WriteGif(animated),
                     2,
                     10,
                     L"DeviceRGB",
                     color,
                     {}});
  }
  // 10 x 10 is not a multiple of the 8 x 8 JPEG block, so the padding at the right and bottom
  // edges has to be dropped. The source samples serve as the expected ones.
  cases.push_back({"grey JPEG",
                   imagetest::WriteJpeg(10, 10, 1, Smooth(10, 10, 1)),
                   10,
                   10,
                   L"DeviceGray",
                   Smooth(10, 10, 1),
                   {},
                   true});
  cases.push_back({"RGB JPEG",
                   imagetest::WriteJpeg(10, 10, 3, Smooth(10, 10, 3)),
                   10,
                   10,
                   L"DeviceRGB",
                   Smooth(10, 10, 3),
                   {},
                   true});
  cases.push_back({"progressive RGB JPEG",
                   imagetest::WriteJpeg(16, 8, 3, Smooth(16, 8, 3), true),
                   16,
                   8,
                   L"DeviceRGB",
                   Smooth(16, 8, 3),
                   {},
                   true});
  return cases;
}

void ExpectSamples(const Bytes& expected, const Bytes& actual, bool lossy) {
  // The sizes are checked first because the loop below indexes both vectors. A failed ASSERT
  // leaves only this helper, not the test that called it.
  ASSERT_EQ(expected.size(), actual.size());
  if (!lossy) {
    EXPECT_EQ(expected, actual);
    return;
  }
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(expected[i], actual[i], 2) << "sample " << i;
}

struct DocImage {
  // The file owns the document, and doc is initialised from it, so the two members have to stay in
  // this order.
  std::unique_ptr<PDFFile> file = doctest::Open(doctest::SamplePdf());
  PDFDoc* doc = file->GetDoc();

  PDFImageXO* Load(const Bytes& bytes) {
    auto created = std::make_unique<PDFImageXO>();
    // The raw pointer is taken before the move hands the image to the document. It is good for as
    // long as this DocImage lives, and the caller must not delete it.
    PDFImageXO* image = created.get();
    doc->AddObject(std::move(created));
    // The filter is set before the load, and the tests then read the samples back through
    // GetDecodedData.
    image->SetFilter(L"FlateDecode", true);
    image->LoadFromMemory(bytes);
    return image;
  }
};

TEST(ImageTest, DecodedSamplesAndMasks) {
  for (const Expected& c : GoodImages()) {
    SCOPED_TRACE(c.name);
    DocImage d;
    PDFImageXO* image = d.Load(c.file);
    EXPECT_EQ(c.width, image->GetWidthValue());
    EXPECT_EQ(c.height, image->GetHeightValue());
    EXPECT_EQ(c.colorSpace, image->GetDictEntryValue(L"ColorSpace"));
    // The depth is 8 whatever the source had; the 2-bit and the 16-bit PNG pass through this check
    // as well.
    EXPECT_EQ(8, ResolvePDFObj<PDFInteger>(image->GetDictEntry(L"BitsPerComponent"), d.doc)->GetValue());
    ExpectSamples(c.color, image->GetDecodedData(d.doc), c.lossy);
    auto* mask = ResolvePDFObj<PDFImageXO>(image->GetDictEntry(L"SMask"), d.doc);
    if (c.alpha.empty()) {
      EXPECT_EQ(nullptr, mask);
      continue;
    }
    ASSERT_NE(nullptr, mask);
    EXPECT_EQ(L"DeviceGray", mask->GetDictEntryValue(L"ColorSpace"));
    EXPECT_EQ(c.width, mask->GetWidthValue());
    EXPECT_EQ(c.height, mask->GetHeightValue());
    // The mask is compared exactly even in a lossy row, which works because the JPEG rows have no
    // alpha.
    EXPECT_EQ(c.alpha, mask->GetDecodedData(d.doc));
  }
}

// Sets a big-endian 32-bit value in a PNG header and fixes the chunk's CRC.
Bytes PngWithSize(std::uint32_t width, std::uint32_t height) {
  imagetest::PngSpec small{1, 1, PNG_COLOR_TYPE_GRAY};
  small.samples = {0};
  Bytes png = imagetest::WritePng(small);
  for (int i = 0; i < 4; ++i) {
    // The header fields sit at fixed places: 8 bytes of signature, 4 of length and 4 of type put
    // the width at 16 and the height at 20. A width of 70000 is written as 00 01 11 70.
    png[16 + i] = static_cast<unsigned char>(width >> (24 - 8 * i));
    png[20 + i] = static_cast<unsigned char>(height >> (24 - 8 * i));
  }
  // The checksum covers the chunk's type and its 13 data bytes, 17 from offset 12, and is stored
  // at 29. Left stale, it would make the file fail for its checksum instead of its size. The pixel
  // data stays that of a 1 x 1 image.
  std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17));
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
  return png;
}

// A 1 x 1 GIF87a with two colours whose one pixel has the given index (LZW by hand:
// clear, the index, end, in 3-bit codes).
Bytes HandGif(int index) {
  // Codes are packed from the lowest bit: clear is 4, end is 5, so the value is 4 + (index << 3) +
  // (5 << 6). Index 1 gives 0x14C, stored as 4C 01. Only indexes 0 to 3 are pixel codes here; 4
  // and 5 would be taken for clear and end.
  const unsigned char codes = static_cast<unsigned char>(0x44 | (index << 3));
  // The cases below patch this layout by offset: 10 holds the colour map flag, 13 to 18 the two
  // colours and 24 the low byte of the frame's width.
  return {'G', 'I',  'F', '8', '7', 'a', 1, 0, 1, 0, 0x80, 0, 0, 10,    20, 30, 40,  50,
          60,  0x2C, 0,   0,   0,   0,   1, 0, 1, 0, 0,    2, 2, codes, 1,  0,  0x3B};
}

// A JPEG whose frame header says height 0.
Bytes JpegOfHeightZero() {
  Bytes jpeg = imagetest::WriteJpeg(8, 8, 1, Smooth(8, 8, 1));
  // Looks for the baseline frame header FF C0. After the marker come two length bytes and one for
  // the precision, so the height is at 5 and 6. The bound keeps those offsets inside the file.
  for (std::size_t i = 0; i + 8 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = 0;
      jpeg[i + 6] = 0;
      break;
    }
  return jpeg;
}

// A progressive JPEG whose last scan is repeated: libjpeg reads repeated scans (with a
// warning), so a file may carry any number of them.
Bytes JpegWithRepeatedLastScan(int repeats) {
  Bytes jpeg = imagetest::WriteJpeg(8, 8, 1, Smooth(8, 8, 1), true);
  std::size_t lastScan = 0;
  // Keeps the last FF DA found. Inside the coded data an FF byte is followed by 00 or a restart
  // marker, so the pair cannot turn up there by chance.
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) lastScan = i;
  const Bytes scan(jpeg.begin() + lastScan, jpeg.end() - 2);  // up to the end marker
  // The copy stops before the two-byte end marker, which is written again after the repeats; a
  // marker left in the middle would end the image before them.
  Bytes out(jpeg.begin(), jpeg.end() - 2);
  for (int i = 0; i < repeats; ++i) out.insert(out.end(), scan.begin(), scan.end());
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

TEST(ImageTest, ProgressiveJpegScansAreLimited) {
  DocImage d;
  EXPECT_EQ(8, d.Load(JpegWithRepeatedLastScan(20))->GetWidthValue());
  // The file's own scans count too, so 980 repeats leave room for them below the limit, while 1000
  // repeats exceed it in any case.
  EXPECT_EQ(8, d.Load(JpegWithRepeatedLastScan(980))->GetWidthValue());  // under 1000 scans in all
  try {
    d.Load(JpegWithRepeatedLastScan(1000));
    ADD_FAILURE() << "no error";
  } catch (const PDFException& e) {
    EXPECT_EQ(L"Bad JPEG image format", e.GetMessage());
  }
}

TEST(ImageTest, HandMadeGifDecodes) {
  DocImage d;
  // Index 1 is the second colour of the map, 40 50 60. This proves the hand-made bytes are a valid
  // file, so the broken variants below fail for the change made to them.
  EXPECT_EQ((Bytes{40, 50, 60}), d.Load(HandGif(1))->GetDecodedData(d.doc));
}

TEST(ImageTest, BadFilesGiveTheirFormatsError) {
  imagetest::PngSpec grey{4, 4, PNG_COLOR_TYPE_GRAY};
  grey.samples = Ramp(16);
  const Bytes png = imagetest::WritePng(grey);
  const Bytes jpeg = imagetest::WriteJpeg(8, 8, 3, Smooth(8, 8, 3));
  struct Case {
    const char* name;
    Bytes file;
    int code;
    const wchar_t* text;
  };
  // The code tells how far a file got: 1 means that no format was recognised, 2 that a decoder was
  // chosen and refused the content. FF D8 FF is of the second kind, because two bytes are enough
  // to be taken for a JPEG.
  const std::vector<Case> cases = {
      {"FF D8 FF", {0xFF, 0xD8, 0xFF}, 2, L"Bad JPEG image format"},
      {"the letters G I", {'G', 'I'}, 1, L"Image format not supported"},
      {"GIF88a", {'G', 'I', 'F', '8', '8', 'a'}, 1, L"Image format not supported"},
      {"nothing", {}, 1, L"Image format not supported"},
      {"truncated JPEG", Bytes(jpeg.begin(), jpeg.begin() + 100), 2, L"Bad JPEG image format"},
      {"JPEG of height 0", JpegOfHeightZero(), 2, L"Bad JPEG image format"},
      {"CMYK JPEG", imagetest::WriteJpeg(4, 4, 4, Smooth(4, 4, 4)), 2,
       L"Unsupported JPEG image components count"},
      {"truncated PNG", Bytes(png.begin(), png.begin() + 40), 2, L"Bad PNG image format"},
      {"PNG of width 0", PngWithSize(0, 1), 2, L"Bad PNG image format"},
      {"PNG wider than 65535", PngWithSize(70000, 1), 2, L"Bad PNG image format"},
      {"PNG of 10000 x 10000 (above 64 Mpx)", PngWithSize(10000, 10000), 2, L"Bad PNG image format"},
      {"GIF index past the colour map", HandGif(3), 2, L"Bad GIF image format"},
      {"GIF without an image",
       {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B},
       2,
       L"Bad GIF image format"},
      {"GIF of width 0",
       [] {
         Bytes gif = HandGif(0);
         gif[24] = 0;  // the frame's width
         return gif;
       }(),
       2, L"Bad GIF image format"},
      {"GIF without a colour map",
       [] {
         Bytes gif = HandGif(0);
         gif[10] = 0;  // no global map, and no local one
         // The six colour bytes have to go along with the flag. Left in place, they would be read
         // as the start of the next block and the file would fail for another reason.
         gif.erase(gif.begin() + 13, gif.begin() + 19);
         return gif;
       }(),
       2, L"Bad GIF image format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new document for each case keeps whatever a failed load left behind away from the next
    // one.
    DocImage d;
    try {
      d.Load(c.file);
      ADD_FAILURE() << "no error";
    } catch (const PDFException& e) {
      EXPECT_EQ(c.code, e.GetErrorNumber());
      EXPECT_EQ(c.text, e.GetMessage());
    }
  }
  DocImage d;
  auto created = std::make_unique<PDFImageXO>();
  PDFImageXO* image = created.get();
  d.doc->AddObject(std::move(created));
  // Called directly, without the format detection in front, these two decoders answer empty input
  // with a StdLibException. The GIF decoder reports a PDF error instead, as
  // ShortPrefixesAreUnknown checks.
  EXPECT_THROW(image->DecodeJPEG({}), qorstd::StdLibException);
  EXPECT_THROW(image->DecodePNG({}), qorstd::StdLibException);
}

TEST(ImageTest, FormatDetection) {
  // A JPEG is known by two bytes, a GIF by six and a PNG only by its full eight. Bytes after the
  // signature do not matter, as the seven-byte GIF shows.
  const std::vector<std::pair<Bytes, int>> cases = {
      {{0xFF, 0xD8}, PDFImageXO::kJpeg},
      {{'G', 'I', 'F', '8', '7', 'a'}, PDFImageXO::kGif},
      {{'G', 'I', 'F', '8', '9', 'a', 0}, PDFImageXO::kGif},
      {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, PDFImageXO::kPng},
      {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}, PDFImageXO::kUnknown},
      {{0xFF}, PDFImageXO::kUnknown},
      {{'G', 'I', 'F', '8', '9'}, PDFImageXO::kUnknown},
      {{}, PDFImageXO::kUnknown},
  };
  for (const auto& [bytes, format] : cases) EXPECT_EQ(format, PDFImageXO::DetectImageFormat(bytes));
}

// Every prefix of a signature that is too short, the empty one included, is no known format
// and is read without touching memory past it (the empty vector has no storage at all).
TEST(ImageTest, ShortPrefixesAreUnknown) {
  const Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  const Bytes gif = {'G', 'I', 'F', '8', '9', 'a'};
  // The loop ends one short of the PNG signature, which would be recognised when complete. The GIF
  // prefixes stop at five bytes for the same reason.
  for (std::size_t length = 0; length < png.size(); ++length) {
    SCOPED_TRACE(length);
    EXPECT_EQ(PDFImageXO::kUnknown, PDFImageXO::DetectImageFormat(Bytes(png.begin(), png.begin() + length)));
    if (length < gif.size()) {
      EXPECT_EQ(PDFImageXO::kUnknown,
                PDFImageXO::DetectImageFormat(Bytes(gif.begin(), gif.begin() + length)));
    }
  }
  EXPECT_EQ(PDFImageXO::kUnknown, PDFImageXO::DetectImageFormat(Bytes{0xFF}));
  // Empty bytes refused by the loader with the unknown format's error, and by the GIF decoder
  // as a bad file.
  DocImage d;
  auto created = std::make_unique<PDFImageXO>();
  PDFImageXO* image = created.get();
  d.doc->AddObject(std::move(created));
  EXPECT_PDF_MESSAGE(image->LoadFromMemory({}), 1, L"Image format not supported");
  EXPECT_PDF_MESSAGE(image->DecodeGIF({}), 2, L"Bad GIF image format");
}

TEST(ImageTest, EntryRulesSettersAndDetection) {
  PDFImageXO image;
  EXPECT_EQ(
      "<</BitsPerComponent 8/ColorSpace /DeviceRGB/Height 0/Length 0/Subtype /Image/Type /XObject/Width 0>>\n"
      "stream\n\nendstream",
      pdftest::Encoded(image));
  EXPECT_PDF_MESSAGE(image.SetColorSpace(6, true), 6, L"ColorSpace doesn't exists");
  // The free-standing image accepts this change, while the one put into a document further down
  // refuses its setters as not editable.
  image.SetColorSpace(PDFImageXO::kLab, true);
  EXPECT_EQ(L"Lab", image.GetDictEntryValue(L"ColorSpace"));
  // Width has to be an integer object. The detection cases below follow the same rule: 2.0 is a
  // real, so that stream stays a plain PDFXObject.
  EXPECT_PDF_ERROR(image.SetDictEntry(L"Width", PDFReal::Create(2.5), true), 3);
  EXPECT_PDF_ERROR(image.SetDictEntry(L"Subtype", PDFName::Create(L"Form"), true), 3);
  EXPECT_PDF_ERROR(image.Delete(L"Height"), 3);

  pdftest::MemoryDoc doc;
  auto* stored = static_cast<PDFImageXO*>(doc.Put(4, std::make_unique<PDFImageXO>()));
  EXPECT_PDF_MESSAGE(stored->SetWidth(3, true), 6, L"Object is not editable");
  EXPECT_PDF_MESSAGE(stored->SetAlphaChannel({1}, 1, 1, 8), 6, L"Object is not editable");

  struct Case {
    const char* dictionary;
    const std::type_info& expected;
  };
  // Subtype with integer Width and Height is enough for the image class, and Type may be absent.
  // The first row shows that an array is accepted as ColorSpace.
  for (const Case& c :
       {Case{"/Type /XObject /Subtype /Image /Width 2 /Height 3 /ColorSpace [/Indexed /DeviceRGB 1 <>]",
             typeid(PDFImageXO)},
        Case{"/Subtype /Image /Width 2 /Height 3", typeid(PDFImageXO)},
        Case{"/Subtype /Image /Width 2.0 /Height 3", typeid(PDFXObject)},
        Case{"/Subtype /Image /Width 2", typeid(PDFXObject)},
        Case{"/Subtype /Form /BBox [0 0 1 1]", typeid(PDFFormXO)}}) {
    SCOPED_TRACE(c.dictionary);
    std::istringstream in(std::string("<< ") + c.dictionary + " /Length 1 >>\nstream\nx\nendstream");
    PDFObjectParser parser(&in, nullptr);
    std::unique_ptr<PDFObj> parsed = parser.ParseObjectAt(0, false);
    ASSERT_NE(nullptr, parsed);
    const PDFObj& obj = *parsed;
    // Names are compared instead of type_info objects so that a failure prints both classes. The
    // reference to the base class still gives the real class of the object.
    EXPECT_EQ(std::string(c.expected.name()), typeid(obj).name());
  }
}

TEST(ImageTest, WriteElementDrawsUnderFreshNames) {
  DocImage d;
  auto formObject = std::make_unique<PDFFormXO>();
  PDFFormXO* form = formObject.get();
  d.doc->AddObject(std::move(formObject));
  imagetest::PngSpec grey{1, 1, PNG_COLOR_TYPE_GRAY};
  grey.samples = {7};
  PDFImageXO* image = d.Load(imagetest::WritePng(grey));
  // Numbers are written with at most two decimals: 123.456 becomes 123.46, 1e-7 becomes 0 and
  // -2.25 stays. Each drawing is wrapped in q and Q, so its matrix does not reach the next one,
  // and the second is appended after a line break.
  image->WriteElement(form, L"Im0", 100, 0, 0, 0.5, 123.456, 123456);
  image->WriteElement(form, L"Im1", 1, 0, 0, 1, 1e-7, -2.25);
  EXPECT_EQ("q 100 0 0 0.5 123.46 123456 cm /Im0 Do Q\nq 1 0 0 1 0 -2.25 cm /Im1 Do Q",
            pdftest::ToString(form->GetDecodedData(d.doc)));
  EXPECT_PDF_MESSAGE(image->WriteElement(form, L"Im0", 1, 0, 0, 1, 0, 0), 3,
                     L"Choosen imageName already exists");
  EXPECT_PDF_MESSAGE(image->WriteElement(nullptr, L"Im2", 1, 0, 0, 1, 0, 0), 3,
                     L"writeToFormXO can't be null");
  PDFDictionary* xobjects =
      ResolvePDFObj<PDFDictionary>(form->GetResources()->GetDictEntry(L"XObject"), d.doc);
  // Two entries, one for each accepted drawing: the refused calls have added nothing to the
  // resources.
  EXPECT_EQ(2u, xobjects->GetSize());
}

TEST(ImageTest, FilesAreReadInOneBoundedRead) {
  const std::string dir = pdftest::MakeTempDir();
  const std::string path = dir + "/image.bin";
  pdftest::WriteFile(path, "0123456789");
  const std::wstring wide(path.begin(), path.end());
  EXPECT_EQ(pdftest::ToBytes("0123456789"), FileUtils::LoadFromFile(wide));
  // The name ends at the embedded null character, so the tail is ignored and the same file is
  // read.
  EXPECT_EQ(pdftest::ToBytes("0123456789"), FileUtils::LoadFromFile(wide + std::wstring(1, L'\0') + L"tail"));
  // Each of these must end in the same error. The device never runs out of data, so reading it to
  // the end would not finish, and the ten-byte file is one byte above its limit of 9.
  for (const auto& [name, target, limit] :
       {std::tuple<const char*, std::wstring, std::uint64_t>{"missing", wide + L".none",
                                                             FileUtils::kMaxFileBytes},
        {"a folder", std::wstring(dir.begin(), dir.end()), FileUtils::kMaxFileBytes},
        {"a device", L"/dev/zero", FileUtils::kMaxFileBytes},
        {"above the limit", wide, 9}}) {
    SCOPED_TRACE(name);
    EXPECT_PDF_MESSAGE(FileUtils::LoadFromFile(target, limit), 49, L"Error occured in loading file.");
  }
}

// Error output is merged into the result and the exit status is dropped, so a failed command shows
// only in what the caller checks afterwards.
std::string Shell(const std::string& command) {
  std::string output;
  pdftest::RunCommand(command + " 2>&1", &output);
  return output;
}

// Every good image drawn on page 1 through one form; pdfimages lists and extracts them.
TEST(ImageTest, PdfimagesReadsTheImages) {
  MRV_REQUIRE_TOOL("pdfimages");
  MRV_REQUIRE_TOOL("qpdf");
  const std::vector<Expected> cases = GoodImages();
  DocImage d;
  auto formObject = std::make_unique<PDFFormXO>();
  PDFFormXO* form = formObject.get();
  d.doc->AddObject(std::move(formObject));
  form->SetBBox(0, 0, 612, 792);
  // Images 20 wide are set 30 apart, so they stand side by side on the 612 wide form without
  // overlapping.
  for (std::size_t i = 0; i < cases.size(); ++i)
    d.Load(cases[i].file)->WriteElement(form, L"Im" + std::to_wstring(i), 20, 0, 0, 20, 30.0 * i, 100);
  auto content = std::make_unique<PDFStreamContent>();
  PDFStreamContent* contentStream = content.get();
  d.doc->AddObject(std::move(content));
  // The page itself draws only the form, and the images are reached through the form's own
  // resources. The name Fm has to match the entry put into the page's XObject dictionary below.
  contentStream->SetDecodedData(std::wstring(L"/Fm Do"), d.doc);
  PDFPage* page = d.doc->GetPage(1, -1);
  auto xobjects = std::make_unique<PDFDictionary>();
  xobjects->SetDictEntry(L"Fm", CreateDirect(form), true);
  auto resources = std::make_unique<PDFDictionary>();
  resources->SetDictEntry(L"XObject", std::move(xobjects), true);
  page->SetDictEntry(L"Resources", std::move(resources), true);
  page->SetDictEntry(L"Contents", CreateDirect(contentStream), true);
  const std::string pdf = doctest::Output(*d.file);
  std::string report;
  EXPECT_TRUE(doctest::QpdfCheckClean(pdf, &report)) << report;

  const std::string dir = pdftest::MakeTempDir();
  const std::string path = dir + "/images.pdf";
  pdftest::WriteFile(path, pdf);
  std::istringstream list(Shell("pdfimages -list '" + path + "'"));
  std::string line;
  // The listing starts with two heading lines, the column titles and a rule, which are read and
  // dropped.
  std::getline(list, line);
  std::getline(list, line);
  std::size_t number = 0;
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.name);
    const bool grey = std::wstring(c.colorSpace) == L"DeviceGray";
    ASSERT_TRUE(std::getline(list, line));
    std::istringstream fields(line);
    std::string pageNo, num, type, width, height, color, comp, bpc;
    fields >> pageNo >> num >> type >> width >> height >> color >> comp >> bpc;
    EXPECT_EQ("image", type) << line;
    EXPECT_EQ(std::to_string(c.width), width) << line;
    EXPECT_EQ(std::to_string(c.height), height) << line;
    EXPECT_EQ(grey ? "gray" : "rgb", color) << line;
    EXPECT_EQ("8", bpc) << line;
    char name[32];
    std::snprintf(name, sizeof(name), "/img-%03zu.png", number);
    std::string extracted = dir + name;
    ++number;
    if (!c.alpha.empty()) {
      // A soft mask has a line of its own right after its image, so it has to be read here or the
      // next case would be compared with it.
      ASSERT_TRUE(std::getline(list, line));
      std::istringstream maskFields(line);
      maskFields >> pageNo >> num >> type >> width >> height >> color;
      EXPECT_EQ("smask", type) << line;
      EXPECT_EQ("gray", color) << line;
      ++number;
    }
    (void)extracted;
  }
  // pdfimages -png writes each image and mask; their samples are the source's.
  Shell("cd '" + dir + "' && pdfimages -png images.pdf img");
  // Files are numbered in the order of the listing, and a mask takes a number too. The first case
  // therefore uses 000 and 001, the second 002 and 003, and the palette PNG without a mask only
  // 004.
  number = 0;
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.name);
    const int channels = std::wstring(c.colorSpace) == L"DeviceGray" ? 1 : 3;
    char name[32];
    std::snprintf(name, sizeof(name), "/img-%03zu.png", number++);
    imagetest::ReadPng read = imagetest::ReadPngFile(dir + name, channels);
    ASSERT_EQ(channels, read.channels) << name;
    // The extracted picture is held to the same samples and tolerance as the library's own
    // decoding, so both readers have to agree with the source.
    ExpectSamples(c.color, read.samples, c.lossy);
    if (c.alpha.empty()) continue;
    std::snprintf(name, sizeof(name), "/img-%03zu.png", number++);
    imagetest::ReadPng mask = imagetest::ReadPngFile(dir + name, 1);
    ASSERT_EQ(1, mask.channels) << name;
    EXPECT_EQ(c.alpha, mask.samples);
  }
}

}  // namespace
