#include <cstdint>
#include <cstdlib>

#include "pdfcore/PDFException.h"
#include "pdfcore/PDFFilter.h"

namespace QORPDFCoreLib {
namespace {

struct RowShape {
  std::int64_t bytesPerPixel;
  std::int64_t rowSize;
};

// Sizes in 64 bits: hostile /DecodeParms must not overflow or size a huge row.
RowShape ShapeOf(const DecodeParms& p) {
  std::int64_t bitsPerPixel = static_cast<std::int64_t>(p.Colors) * p.BitsPerComponent;
  // The row's bit count must itself fit: three 31-bit factors can reach 2^93.
  if (bitsPerPixel <= 0 || p.Columns <= 0 || bitsPerPixel > (INT64_MAX - 7) / p.Columns)
    ThrowPDFException(6, L"Invalid predictor parameters", "Predictor", "DecodePredictor");
  std::int64_t b = (bitsPerPixel + 7) / 8;
  if (b < 1) b = 1;
  std::int64_t r = (bitsPerPixel * p.Columns + 7) / 8;
  return {b, r};
}

int Paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

}  // namespace

std::vector<unsigned char> DecodePredictor(const std::vector<unsigned char>& data, const DecodeParms& parms) {
  RowShape shape = ShapeOf(parms);
  const std::size_t bpp = static_cast<std::size_t>(shape.bytesPerPixel);
  if (parms.Predictor == 2) {
    if (parms.BitsPerComponent != 8) return data;
    std::vector<unsigned char> out = data;
    if (static_cast<std::uint64_t>(shape.rowSize) > out.size()) return out;
    const std::size_t r = static_cast<std::size_t>(shape.rowSize);
    for (std::size_t row = 0; row + r <= out.size(); row += r)
      for (std::size_t i = bpp; i < r; ++i)
        out[row + i] = static_cast<unsigned char>(out[row + i] + out[row + i - bpp]);
    return out;
  }
  std::vector<unsigned char> out;
  if (static_cast<std::uint64_t>(shape.rowSize) + 1 > data.size()) return out;
  const std::size_t r = static_cast<std::size_t>(shape.rowSize);
  out.reserve(data.size());
  std::vector<unsigned char> prev(r, 0), cur(r);
  for (std::size_t pos = 0; pos + r + 1 <= data.size(); pos += r + 1) {
    int type = data[pos];
    std::copy(data.begin() + static_cast<std::ptrdiff_t>(pos + 1),
              data.begin() + static_cast<std::ptrdiff_t>(pos + 1 + r), cur.begin());
    for (std::size_t i = 0; i < r; ++i) {
      int a = i >= bpp ? cur[i - bpp] : 0;
      int c = i >= bpp ? prev[i - bpp] : 0;
      int up = prev[i];
      int add = 0;
      switch (type) {
        case 0:
          add = 0;
          break;
        case 1:
          add = a;
          break;
        case 2:
          add = up;
          break;
        case 3:
          add = (a + up) / 2;
          break;
        case 4:
          add = Paeth(a, up, c);
          break;
        default:
          ThrowPDFException(6, L"Unkown predictor type", "Predictor", "DecodePredictor");
      }
      cur[i] = static_cast<unsigned char>(cur[i] + add);
    }
    out.insert(out.end(), cur.begin(), cur.end());
    prev.swap(cur);
  }
  return out;
}

std::vector<unsigned char> EncodePredictor(const std::vector<unsigned char>& data, const DecodeParms& parms) {
  RowShape shape = ShapeOf(parms);
  const std::size_t bpp = static_cast<std::size_t>(shape.bytesPerPixel);
  const std::size_t r = static_cast<std::size_t>(shape.rowSize);
  if (parms.Predictor == 2) {
    if (parms.BitsPerComponent != 8) return data;
    std::vector<unsigned char> out = data;
    for (std::size_t row = 0; row + r <= out.size(); row += r)
      for (std::size_t i = r; i-- > bpp;)
        out[row + i] = static_cast<unsigned char>(out[row + i] - out[row + i - bpp]);
    return out;
  }
  // PNG rows with the Up filter; a short last row is padded with zeros so that it survives.
  if (r > data.size()) ThrowPDFException(6, L"Invalid predictor parameters", "Predictor", "EncodePredictor");
  std::vector<unsigned char> out;
  std::vector<unsigned char> prev(r, 0), cur(r, 0);
  for (std::size_t pos = 0; pos < data.size(); pos += r) {
    std::fill(cur.begin(), cur.end(), 0);
    std::size_t n = std::min(r, data.size() - pos);
    std::copy(data.begin() + static_cast<std::ptrdiff_t>(pos),
              data.begin() + static_cast<std::ptrdiff_t>(pos + n), cur.begin());
    out.push_back(2);
    for (std::size_t i = 0; i < r; ++i) out.push_back(static_cast<unsigned char>(cur[i] - prev[i]));
    prev.swap(cur);
  }
  return out;
}

}  // namespace QORPDFCoreLib
