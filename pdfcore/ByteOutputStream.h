#pragma once

#include <ostream>
#include <streambuf>

#include "pdfcore/PDFObj.h"

namespace QORPDFCoreLib {

// An output stream buffer that appends to a byte vector it does not own.
class ByteVectorStreamBuf : public std::streambuf {
 public:
  explicit ByteVectorStreamBuf(ByteVector& bytes) : bytes_(bytes) {}

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* data, std::streamsize count) override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;

 private:
  ByteVector& bytes_;
};

// An output stream appending to a byte vector: written bytes land in it directly.
class ByteOutputStream : public std::ostream {
 public:
  explicit ByteOutputStream(ByteVector& bytes) : std::ostream(nullptr), buffer_(bytes) { rdbuf(&buffer_); }
  ByteOutputStream(const ByteOutputStream&) = delete;
  ByteOutputStream& operator=(const ByteOutputStream&) = delete;

 private:
  ByteVectorStreamBuf buffer_;
};

}  // namespace QORPDFCoreLib
