#include "extapi/GzipStream.h"

#include <limits>

#include "extapi/ResultCodes.h"

namespace MrvxApi {
namespace {

constexpr std::size_t kOutputWindow = 16384;

}  // namespace

GzipStream::GzipStream(int level, bool gzipWrapper) {
  if (deflateInit2(&stream_, level, Z_DEFLATED, gzipWrapper ? 31 : 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw kInitFailed;
}

GzipStream::~GzipStream() { deflateEnd(&stream_); }

std::vector<std::uint8_t> GzipStream::Compress(const std::vector<std::uint8_t>& input) {
  if (input.size() > std::numeric_limits<uInt>::max()) throw kInitFailed;
  std::vector<std::uint8_t> output;
  // Room for the whole result at once (deflate's bound, a little over the input plus the
  // wrapper): the output grows window by window without moving.
  output.reserve(deflateBound(&stream_, static_cast<uLong>(input.size())) + kOutputWindow);
  stream_.next_in = const_cast<Bytef*>(input.data());
  stream_.avail_in = static_cast<uInt>(input.size());
  int rc = Z_OK;
  do {
    const std::size_t before = output.size();
    output.resize(before + kOutputWindow);
    stream_.next_out = output.data() + before;
    stream_.avail_out = static_cast<uInt>(kOutputWindow);
    rc = deflate(&stream_, Z_FINISH);
    output.resize(before + kOutputWindow - stream_.avail_out);
  } while (rc == Z_OK || (rc == Z_BUF_ERROR && stream_.avail_out == 0));
  // Anything short of the end of the stream is a failure, not a short result.
  if (rc != Z_STREAM_END) throw kInitFailed;
  return output;
}

}  // namespace MrvxApi
