/*
 * Lets istream code read bytes already in memory. The whole range is the get area, so running out
 * of it means end of data, and a seek only moves the read pointer.
 */
#include "pdfcore/ByteInputStream.h"

namespace QORPDFCoreLib {

ByteViewStreamBuf::ByteViewStreamBuf(const unsigned char* data, std::size_t size) {
  // std::streambuf reads through char pointers; the bytes are never written.
  char* begin = const_cast<char*>(reinterpret_cast<const char*>(data));
  setg(begin, begin, begin + size);
}

ByteViewStreamBuf::pos_type ByteViewStreamBuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                                       std::ios_base::openmode which) {
  if ((which & std::ios_base::in) == 0) return pos_type(off_type(-1));
  off_type base = 0;
  if (dir == std::ios_base::cur)
    base = gptr() - eback();
  else if (dir == std::ios_base::end)
    base = egptr() - eback();
  off_type target = base + off;
  // The end itself is a valid target: with 10 bytes, 10 is accepted and 11 refused without moving.
  if (target < 0 || target > egptr() - eback()) return pos_type(off_type(-1));
  setg(eback(), eback() + target, egptr());
  return pos_type(target);
}

ByteViewStreamBuf::pos_type ByteViewStreamBuf::seekpos(pos_type pos, std::ios_base::openmode which) {
  return seekoff(off_type(pos), std::ios_base::beg, which);
}

ByteInputStream::ByteInputStream(ByteVector bytes)
    : std::istream(nullptr), bytes_(std::move(bytes)), buffer_(bytes_.data(), bytes_.size()) {
  // Set only now because the base is constructed before buffer_; rdbuf also clears the bad state
  // left by the null buffer.
  rdbuf(&buffer_);
}

}  // namespace QORPDFCoreLib
