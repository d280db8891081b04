#pragma once

#include <istream>
#include <streambuf>

#include "pdfcore/PDFObj.h"

namespace QORPDFCoreLib {

// A seekable read-only stream buffer over bytes it does not own.
class ByteViewStreamBuf : public std::streambuf {
 public:
  ByteViewStreamBuf(const unsigned char* data, std::size_t size);

 protected:
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
};

// An input stream over its own copy of some bytes.
class ByteInputStream : public std::istream {
 public:
  explicit ByteInputStream(ByteVector bytes);
  ByteInputStream(const ByteInputStream&) = delete;
  ByteInputStream& operator=(const ByteInputStream&) = delete;

  const ByteVector& GetBytes() const { return bytes_; }

 private:
  ByteVector bytes_;
  ByteViewStreamBuf buffer_;
};

}  // namespace QORPDFCoreLib
