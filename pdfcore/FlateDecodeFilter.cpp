#include <zlib.h>

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>

#include "foundation/qorstd/QORException.h"
#include "pdfcore/PDFCoreLogger.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFFilter.h"

namespace QORPDFCoreLib {
namespace {

constexpr std::size_t kWindow = 0x80000;
// Past this size the output's room is reserved up to its bound at once: every regrowth of a
// large vector would copy it into fresh memory, whose first touch is the main cost here.
constexpr std::size_t kReserveWholeFrom = std::size_t{4} << 20;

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
  DecodeAllowance own(DecodeAllowance::StreamLimit(encoded_.size()), nullptr);
  DecodeAllowance& allowance = allowance_ != nullptr ? *allowance_ : own;
  try {
    std::vector<unsigned char> out = Inflate(allowance, PredictorInputFor(wanted_, parms_));
    decoded_ = parms_.Predictor != 0 ? DecodePredictor(std::move(out), parms_) : std::move(out);
  } catch (const std::bad_alloc&) {
    InflateFailed("out of memory");
  } catch (const std::length_error&) {
    InflateFailed("out of memory");
  }
  if (decoded_.size() > wanted_) decoded_.resize(wanted_);
  return std::move(decoded_);
}

// Inflates straight into the result, never more than the allowance leaves plus one byte,
// and stops once stopAt bytes are there.
std::vector<unsigned char> FlateDecodeFilter::Inflate(DecodeAllowance& allowance, std::size_t stopAt) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) InflateFailed("inflateInit failed");
  std::unique_ptr<z_stream, InflateEnd> guard(&zs);
  std::vector<unsigned char> out;
  std::size_t offered = 0;
  int rc = Z_OK;
  // The room offered to inflate starts near what the input may give and doubles up to the
  // window: a small stream never costs a window of zeroed memory.
  std::size_t step = std::clamp<std::size_t>(encoded_.size() * 4, 4096, kWindow);
  bool reserved = false;
  while (rc != Z_STREAM_END && out.size() < stopAt) {
    if (zs.avail_in == 0 && offered < encoded_.size()) {
      std::size_t piece = std::min<std::size_t>(encoded_.size() - offered, 1u << 30);
      zs.next_in = encoded_.data() + offered;
      zs.avail_in = static_cast<uInt>(piece);
      offered += piece;
    }
    std::size_t room = std::min({step, stopAt - out.size(), allowance.Remaining() + 1});
    step = std::min(step * 2, kWindow);
    std::size_t before = out.size();
    if (!reserved && before >= kReserveWholeFrom && before + room > out.capacity()) {
      reserved = true;
      try {
        out.reserve(before + std::min(stopAt - before, allowance.Remaining() + 1));
      } catch (const std::bad_alloc&) {
        // Address space is short: keep growing by steps.
      } catch (const std::length_error&) {
      }
    }
    out.resize(before + room);
    zs.next_out = out.data() + before;
    zs.avail_out = static_cast<uInt>(room);
    rc = inflate(&zs, Z_NO_FLUSH);
    std::size_t produced = room - zs.avail_out;
    out.resize(before + produced);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      if (rc == Z_BUF_ERROR && zs.avail_in == 0 && offered == encoded_.size())
        InflateFailed("truncated data");
      if (rc != Z_BUF_ERROR) InflateFailed(zs.msg != nullptr ? zs.msg : "corrupt data");
    }
    allowance.Charge(produced);
    if (rc == Z_OK && produced == 0 && zs.avail_in == 0 && offered == encoded_.size())
      InflateFailed("truncated data");
  }
  // A bound far above what came out is given back (only untouched room is copied away from).
  if (reserved && out.capacity() - out.size() > out.size() / 4) out.shrink_to_fit();
  return out;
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
