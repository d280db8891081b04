#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace QORPDFCoreLib {

// Conversion between wide text and the bytes of a PDF string.
class Encoding {
 public:
  virtual ~Encoding() = default;
  virtual std::vector<unsigned char> Encode(const std::wstring& text) const = 0;
  virtual std::wstring Decode(const unsigned char* bytes, std::size_t count) const = 0;
  std::wstring Decode(const std::vector<unsigned char>& bytes) const {
    return Decode(bytes.data(), bytes.size());
  }
};

// US-ASCII; characters outside it are written as "?", bytes above 0x7F read as U+FFFD.
class ASCIIEncoding : public Encoding {
 public:
  std::vector<unsigned char> Encode(const std::wstring& text) const override;
  using Encoding::Decode;
  std::wstring Decode(const unsigned char* bytes, std::size_t count) const override;
};

// UTF-16; a leading byte-order mark decides the byte order when decoding.
class UTF16Encoding : public Encoding {
 public:
  UTF16Encoding(bool bigEndian, bool byteOrderMark) : bigEndian_(bigEndian), byteOrderMark_(byteOrderMark) {}
  std::vector<unsigned char> Encode(const std::wstring& text) const override;
  // A final odd byte has no partner and is dropped.
  using Encoding::Decode;
  std::wstring Decode(const unsigned char* bytes, std::size_t count) const override;

 private:
  bool bigEndian_;
  bool byteOrderMark_;
};

// PDFDocEncoding of ISO 32000-1, Annex D; undefined codes throw PDFException 6.
class PDFDocEncoding : public Encoding {
 public:
  std::vector<unsigned char> Encode(const std::wstring& text) const override;
  using Encoding::Decode;
  std::wstring Decode(const unsigned char* bytes, std::size_t count) const override;
  static wchar_t mbtowc(unsigned char byte);
  static unsigned char wctomb(wchar_t character);
};

}  // namespace QORPDFCoreLib
