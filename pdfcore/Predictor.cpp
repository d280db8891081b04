#include <cstdint>
#include <cstdlib>
#include <vector>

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

std::vector<unsigned char> DecodePredictor(std::vector<unsigned char> data, const DecodeParms& parms) {
  RowShape shape = ShapeOf(parms);
  const std::size_t bpp = static_cast<std::size_t>(shape.bytesPerPixel);
  if (parms.Predictor == 2) {
    if (parms.BitsPerComponent != 8) return data;
    if (static_cast<std::uint64_t>(shape.rowSize) > data.size()) return data;
    const std::size_t r = static_cast<std::size_t>(shape.rowSize);
    for (std::size_t row = 0; row + r <= data.size(); row += r)
      for (std::size_t i = bpp; i < r; ++i)
        data[row + i] = static_cast<unsigned char>(data[row + i] + data[row + i - bpp]);
    return data;
  }
  if (static_cast<std::uint64_t>(shape.rowSize) + 1 > data.size()) return {};
  const std::size_t r = static_cast<std::size_t>(shape.rowSize);
  // Row k is read from k * (r + 1) + 1 and written to k * r: a byte is only written over
  // bytes of this row that were already read, so the rows decode in place.
  std::size_t rows = 0;
  for (std::size_t pos = 0; pos + r + 1 <= data.size(); pos += r + 1, ++rows) {
    const int type = data[pos];
    if (type > 4) ThrowPDFException(6, L"Unkown predictor type", "Predictor", "DecodePredictor");
    unsigned char* cur = data.data() + rows * r;
    const unsigned char* in = data.data() + pos + 1;
    const unsigned char* prev = rows > 0 ? cur - r : nullptr;
    for (std::size_t i = 0; i < r; ++i) {
      int a = i >= bpp ? cur[i - bpp] : 0;
      int up = prev != nullptr ? prev[i] : 0;
      int c = i >= bpp && prev != nullptr ? prev[i - bpp] : 0;
      int add = 0;
      switch (type) {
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
          break;
      }
      cur[i] = static_cast<unsigned char>(in[i] + add);
    }
  }
  data.resize(rows * r);
  return data;
}

// Whole rows: a row cut short would not decode as it does in the whole data.
std::size_t PredictorInputFor(std::size_t decodedBytes, const DecodeParms& parms) {
  if (decodedBytes == SIZE_MAX || parms.Predictor == 0) return decodedBytes;
  const std::uint64_t r = static_cast<std::uint64_t>(ShapeOf(parms).rowSize);
  const std::uint64_t rows = decodedBytes / r + (decodedBytes % r != 0 ? 1 : 0);
  const std::uint64_t stored = parms.Predictor == 2 ? r : r + 1;
  if (rows > SIZE_MAX / stored) return SIZE_MAX;
  return static_cast<std::size_t>(rows * stored);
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
