#pragma once

#include <zlib.h>

#include <cstdint>
#include <vector>

namespace MrvxApi {

// Deflate compression of a whole input at once, with a gzip (or zlib) wrapper.
class GzipStream {
 public:
  // Throws the integer code 0x87820001 when the stream cannot be set up.
  GzipStream(int level, bool gzipWrapper);
  ~GzipStream();
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  // The compressed form of the input; 0x87820001 (integer) when deflate does not finish.
  std::vector<std::uint8_t> Compress(const std::vector<std::uint8_t>& input);

 private:
  z_stream stream_{};
};

}  // namespace MrvxApi
