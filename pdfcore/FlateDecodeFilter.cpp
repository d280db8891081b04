#include <zlib.h>

#include <algorithm>
#include <memory>

#include "foundation/qorstd/QORException.h"
#include "pdfcore/PDFCoreLogger.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFFilter.h"

namespace QORPDFCoreLib {
namespace {

constexpr std::size_t kWindow = 0x80000;
// Deflate cannot compress by more than about 1032:1; anything beyond this ratio is a bomb.
constexpr std::size_t kMaxRatio = 1100;
constexpr std::size_t kMinLimit = std::size_t{1} << 20;

struct InflateEnd {
  void operator()(z_stream* s) const { inflateEnd(s); }
};
struct DeflateEnd {
  void operator()(z_stream* s) const { deflateEnd(s); }
};

[[noreturn]] void InflateFailed(const char* reason) {
  PDFCoreLogger logger(L"QORPDFCore.FlateDecodeFilter");
  logger.LogFormatA(PDFCoreLogger::kError, "FlateDecodeFilter: %s", reason);
  ThrowPDFException(34, L"FlateDecodeFilter: inflate failed.");
}

}  // namespace

std::vector<unsigned char> FlateDecodeFilter::Decode() {
  if (encoded_.empty()) qorstd::ThrowStdLibException(qorstd::StdLibException::kOutOfBounds, nullptr);
  std::size_t limit = encoded_.size() > FlateDecodeFilter::kMaxDecodedSize / kMaxRatio
                          ? FlateDecodeFilter::kMaxDecodedSize
                          : std::max(kMinLimit, encoded_.size() * kMaxRatio);
  limit = std::min(limit, FlateDecodeFilter::kMaxDecodedSize);

  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) InflateFailed("inflateInit failed");
  std::unique_ptr<z_stream, InflateEnd> guard(&zs);
  std::vector<unsigned char> window(kWindow);
  std::vector<unsigned char> out;
  std::size_t offered = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (zs.avail_in == 0 && offered < encoded_.size()) {
      std::size_t piece = std::min<std::size_t>(encoded_.size() - offered, 1u << 30);
      zs.next_in = encoded_.data() + offered;
      zs.avail_in = static_cast<uInt>(piece);
      offered += piece;
    }
    zs.next_out = window.data();
    zs.avail_out = static_cast<uInt>(window.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    std::size_t produced = window.size() - zs.avail_out;
    if (rc != Z_OK && rc != Z_STREAM_END) {
      if (rc == Z_BUF_ERROR && zs.avail_in == 0 && offered == encoded_.size())
        InflateFailed("truncated data");
      if (rc != Z_BUF_ERROR) InflateFailed(zs.msg != nullptr ? zs.msg : "corrupt data");
    }
    if (out.size() + produced > limit) InflateFailed("decoded size exceeds the limit");
    out.insert(out.end(), window.begin(), window.begin() + static_cast<std::ptrdiff_t>(produced));
    if (rc == Z_OK && produced == 0 && zs.avail_in == 0 && offered == encoded_.size())
      InflateFailed("truncated data");
  }
  decoded_ = parms_.Predictor != 0 ? DecodePredictor(out, parms_) : std::move(out);
  return decoded_;
}

std::vector<unsigned char> FlateDecodeFilter::Encode() {
  std::vector<unsigned char> input = parms_.Predictor != 0 ? EncodePredictor(decoded_, parms_) : decoded_;
  if (input.empty()) qorstd::ThrowStdLibException(qorstd::StdLibException::kOutOfBounds, nullptr);
  z_stream zs{};
  if (deflateInit(&zs, 9) != Z_OK) ThrowPDFException(35, L"FlateDecodeFilter: deflate failed.");
  std::unique_ptr<z_stream, DeflateEnd> guard(&zs);
  std::vector<unsigned char> window(kWindow);
  std::vector<unsigned char> out;
  std::size_t offered = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (zs.avail_in == 0 && offered < input.size()) {
      std::size_t piece = std::min<std::size_t>(input.size() - offered, 1u << 30);
      zs.next_in = input.data() + offered;
      zs.avail_in = static_cast<uInt>(piece);
      offered += piece;
    }
    zs.next_out = window.data();
    zs.avail_out = static_cast<uInt>(window.size());
    rc = deflate(&zs, offered == input.size() ? Z_FINISH : Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
      ThrowPDFException(35, L"FlateDecodeFilter: deflate failed.");
    out.insert(out.end(), window.begin(),
               window.begin() + static_cast<std::ptrdiff_t>(window.size() - zs.avail_out));
  }
  encoded_ = std::move(out);
  return encoded_;
}

}  // namespace QORPDFCoreLib
