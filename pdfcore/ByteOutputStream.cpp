/*
 * Turns ostream writes into appends to the caller's vector. No put area is set, so single
 * characters arrive in overflow and blocks in xsputn.
 */
#include "pdfcore/ByteOutputStream.h"

namespace QORPDFCoreLib {

ByteVectorStreamBuf::int_type ByteVectorStreamBuf::overflow(int_type c) {
  // An eof argument carries no character: nothing is appended, and not_eof still reports success.
  if (!traits_type::eq_int_type(c, traits_type::eof()))
    bytes_.push_back(static_cast<unsigned char>(traits_type::to_char_type(c)));
  return traits_type::not_eof(c);
}

std::streamsize ByteVectorStreamBuf::xsputn(const char* data, std::streamsize count) {
  if (count <= 0) return 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  bytes_.insert(bytes_.end(), bytes, bytes + count);
  return count;
}

ByteVectorStreamBuf::pos_type ByteVectorStreamBuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                                           std::ios_base::openmode which) {
  // Only the position can be asked for (tellp): the stream appends.
  if (off != 0 || dir == std::ios_base::beg || (which & std::ios_base::out) == 0)
    return pos_type(off_type(-1));
  // The append position equals the vector's size, including bytes it held beforehand.
  return pos_type(static_cast<off_type>(bytes_.size()));
}

}  // namespace QORPDFCoreLib
