#include <zlib.h>

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>

#include "foundation/qorstd/QORException.h"
#include "pdfcore/CompactBytes.h"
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

// Inflate's output straight into one growing vector.
class VectorOutput {
 public:
  explicit VectorOutput(std::vector<unsigned char>& out) : out_(out) {}
  std::size_t Size() const { return out_.size(); }
  // Room for up to room bytes; bound: what the whole output may still grow to.
  unsigned char* Prepare(std::size_t& room, std::size_t bound) {
    before_ = out_.size();
    if (!reserved_ && before_ >= kReserveWholeFrom && before_ + room > out_.capacity()) {
      reserved_ = true;
      try {
        ReserveLarge(out_, before_ + bound);
      } catch (const std::bad_alloc&) {
        // Address space is short: keep growing by steps.
      } catch (const std::length_error&) {
      }
    }
    out_.resize(before_ + room);
    return out_.data() + before_;
  }
  void Commit(std::size_t produced) { out_.resize(before_ + produced); }
  void Finish() {
    // A bound far above what came out is given back (only untouched room is copied away from).
    if (reserved_ && out_.capacity() - out_.size() > out_.size() / 4) out_.shrink_to_fit();
  }

 private:
  std::vector<unsigned char>& out_;
  std::size_t before_ = 0;
  bool reserved_ = false;
};

// Inflate's output in blocks whose runs of one byte are not stored.
class CompactOutput {
 public:
  explicit CompactOutput(CompactBytes& out) : out_(out), builder_(out) {}
  std::size_t Size() const { return builder_.Size(); }
  unsigned char* Prepare(std::size_t& room, std::size_t bound) {
    // Many bytes without runs: their room is reserved once, as for a vector.
    if (!reserved_ && out_.data.size() >= kReserveWholeFrom) {
      reserved_ = true;
      try {
        ReserveLarge(out_.data, out_.data.size() + bound);
      } catch (const std::bad_alloc&) {
      } catch (const std::length_error&) {
      }
    }
    std::size_t free = 0;
    unsigned char* at = builder_.Room(free);
    room = std::min(room, free);
    return at;
  }
  void Commit(std::size_t produced) { builder_.Commit(produced); }
  void Finish() {
    builder_.Finish();
    if (reserved_ && out_.data.capacity() - out_.data.size() > out_.data.size() / 4)
      out_.data.shrink_to_fit();
  }

 private:
  CompactBytes& out_;
  CompactBytesBuilder builder_;
  bool reserved_ = false;
};

// Inflates never more than the allowance leaves plus one byte, and stops once stopAt bytes
// are there.
template <typename Output>
void InflateInto(const std::vector<unsigned char>& encoded, DecodeAllowance& allowance, std::size_t stopAt,
                 Output& out) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) InflateFailed("inflateInit failed");
  std::unique_ptr<z_stream, InflateEnd> guard(&zs);
  std::size_t offered = 0;
  int rc = Z_OK;
  // The room offered to inflate starts near what the input may give and doubles up to the
  // window: a small stream never costs a window of zeroed memory.
  std::size_t step = std::clamp<std::size_t>(encoded.size() * 4, 4096, kWindow);
  while (rc != Z_STREAM_END && out.Size() < stopAt) {
    if (zs.avail_in == 0 && offered < encoded.size()) {
      std::size_t piece = std::min<std::size_t>(encoded.size() - offered, 1u << 30);
      zs.next_in = const_cast<unsigned char*>(encoded.data()) + offered;
      zs.avail_in = static_cast<uInt>(piece);
      offered += piece;
    }
    const std::size_t bound = std::min(stopAt - out.Size(), allowance.Remaining() + 1);
    std::size_t room = std::min(step, bound);
    step = std::min(step * 2, kWindow);
    zs.next_out = out.Prepare(room, bound);
    zs.avail_out = static_cast<uInt>(room);
    rc = inflate(&zs, Z_NO_FLUSH);
    std::size_t produced = room - zs.avail_out;
    out.Commit(produced);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      if (rc == Z_BUF_ERROR && zs.avail_in == 0 && offered == encoded.size()) InflateFailed("truncated data");
      if (rc != Z_BUF_ERROR) InflateFailed(zs.msg != nullptr ? zs.msg : "corrupt data");
    }
    allowance.Charge(produced);
    if (rc == Z_OK && produced == 0 && zs.avail_in == 0 && offered == encoded.size())
      InflateFailed("truncated data");
  }
  out.Finish();
}

// The stream's own cap applies when no allowance is given; running out of memory is an
// inflate failure.
template <typename Output>
void InflateWithin(const std::vector<unsigned char>& encoded, DecodeAllowance* allowance, std::size_t stopAt,
                   Output& out) {
  if (encoded.empty()) qorstd::ThrowStdLibException(qorstd::StdLibException::kOutOfBounds, nullptr);
  DecodeAllowance own(DecodeAllowance::StreamLimit(encoded.size()), nullptr);
  try {
    InflateInto(encoded, allowance != nullptr ? *allowance : own, stopAt, out);
  } catch (const std::bad_alloc&) {
    InflateFailed("out of memory");
  } catch (const std::length_error&) {
    InflateFailed("out of memory");
  }
}

}  // namespace

std::vector<unsigned char> FlateDecodeFilter::Decode() {
  std::vector<unsigned char> out;
  VectorOutput output(out);
  InflateWithin(encoded_, allowance_, PredictorInputFor(wanted_, parms_), output);
  try {
    decoded_ = parms_.Predictor != 0 ? DecodePredictor(std::move(out), parms_) : std::move(out);
  } catch (const std::bad_alloc&) {
    InflateFailed("out of memory");
  } catch (const std::length_error&) {
    InflateFailed("out of memory");
  }
  if (decoded_.size() > wanted_) decoded_.resize(wanted_);
  return std::move(decoded_);
}

CompactBytes FlateDecodeFilter::DecodeCompact() {
  if (parms_.Predictor != 0) return MakeCompact(Decode());
  CompactBytes out;
  CompactOutput output(out);
  InflateWithin(encoded_, allowance_, wanted_, output);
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
