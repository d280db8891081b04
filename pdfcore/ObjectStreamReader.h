#pragma once

#include <istream>

#include "pdfcore/CompactBytes.h"
#include "pdfcore/PDFObjectParser.h"

namespace QORPDFCoreLib {

class PDFDoc;

// A parser over decoded object stream data. A document keeps a few between fetches, so
// that fetching an object builds no stream and no parser of its own.
class ObjectStreamReader {
 public:
  ObjectStreamReader(const CompactBytes& bytes, PDFDoc* doc)
      : buffer_(bytes), in_(&buffer_), parser_(&in_, doc) {}
  ObjectStreamReader(const ObjectStreamReader&) = delete;
  ObjectStreamReader& operator=(const ObjectStreamReader&) = delete;

  // The parser, reading bytes (which must stay alive while it is used).
  PDFObjectParser& Over(const CompactBytes& bytes) {
    buffer_.Reset(bytes);
    in_.clear();
    return parser_;
  }

 private:
  CompactBytesStreamBuf buffer_;
  std::istream in_;
  PDFObjectParser parser_;
};

}  // namespace QORPDFCoreLib
