/*
 * Converts between wide text and the bytes of PDF strings in ASCII, UTF-16 and PDFDocEncoding.
 * Decoding ends at the first zero character in all three, and the ASCII and PDFDocEncoding
 * encoders stop there too. The byte-level rules of PDFDocEncoding sit in mbtowc and wctomb, which
 * its Encode and Decode apply one character at a time.
 */
#include "pdfcore/Encodings.h"

#include <cstdint>
#include <cwchar>

#include "pdfcore/PDFException.h"
#include "pdfcore/TextConversion.h"

namespace QORPDFCoreLib {
namespace {

std::wstring UpToNul(std::wstring text) {
  std::size_t n = text.find(L'\0');
  if (n != std::wstring::npos) text.resize(n);
  return text;
}

// Bytes 0x18..0x1F of PDFDocEncoding.
constexpr char16_t kAccents[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
// Bytes 0x80..0x9E of PDFDocEncoding.
constexpr char16_t kHighTable[31] = {0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044,
                                     0x2039, 0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018,
                                     0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160,
                                     0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E};
constexpr char16_t kEuro = 0x20AC;

}  // namespace

std::vector<unsigned char> ASCIIEncoding::Encode(const std::wstring& text) const {
  std::wstring t = UpToNul(text);
  std::string narrow = WideToMultiByte(t.data(), t.size(), kCodePageAscii);
  return std::vector<unsigned char>(narrow.begin(), narrow.end());
}

std::wstring ASCIIEncoding::Decode(const unsigned char* bytes, std::size_t count) const {
  return UpToNul(MultiByteToWide(bytes, count, kCodePageAscii));
}

std::vector<unsigned char> UTF16Encoding::Encode(const std::wstring& text) const {
  std::vector<std::uint16_t> units = WideToUtf16Units(text, byteOrderMark_);
  std::vector<unsigned char> out;
  out.reserve(units.size() * 2);
  for (std::uint16_t u : units) {
    // U+20AC becomes 20 AC in big-endian order and AC 20 in little-endian order.
    unsigned char hi = static_cast<unsigned char>(u >> 8), lo = static_cast<unsigned char>(u & 0xFF);
    out.push_back(bigEndian_ ? hi : lo);
    out.push_back(bigEndian_ ? lo : hi);
  }
  return out;
}

std::wstring UTF16Encoding::Decode(const unsigned char* bytes, std::size_t count) const {
  bool big = bigEndian_;
  std::size_t i = 0;
  // A mark overrides the configured order and is skipped, so it does not show up in the text.
  // Without one, bigEndian_ decides.
  if (count >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    big = true;
    i = 2;
  } else if (count >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    big = false;
    i = 2;
  }
  std::vector<std::uint16_t> units;
  units.reserve(count / 2);
  // Needs a whole pair, so five bytes without a mark give two units.
  for (; i + 1 < count; i += 2) {
    std::uint16_t u = big ? static_cast<std::uint16_t>(bytes[i] << 8 | bytes[i + 1])
                          : static_cast<std::uint16_t>(bytes[i + 1] << 8 | bytes[i]);
    if (u == 0) break;
    units.push_back(u);
  }
  return Utf16UnitsToWide(units);
}

// The two tables are indexed from the start of their ranges: 0x92 is entry 18 of kHighTable,
// U+2122. Codes outside the tables and the special cases equal their Unicode value.
wchar_t PDFDocEncoding::mbtowc(unsigned char byte) {
  if (byte >= 0x18 && byte <= 0x1F) return static_cast<wchar_t>(kAccents[byte - 0x18]);
  if (byte >= 0x80 && byte <= 0x9E) return static_cast<wchar_t>(kHighTable[byte - 0x80]);
  if (byte == 0xA0) return static_cast<wchar_t>(kEuro);
  if (byte == 0x7F || byte == 0x9F || byte == 0xAD)
    ThrowPDFException(6, L"Invalid character code in input sequence", "PDFDocEncoding", "mbtowc");
  return static_cast<wchar_t>(byte);
}

unsigned char PDFDocEncoding::wctomb(wchar_t character) {
  auto c = static_cast<std::uint32_t>(character);
  // Leaves out the values whose byte means something else or nothing. U+00A0, for one, cannot pass
  // as it is, because byte 0xA0 stands for the euro sign; it matches no table either and ends in
  // the exception.
  if (c <= 0x17 || (c >= 0x20 && c <= 0x7E) || (c >= 0xA1 && c <= 0xFF && c != 0xAD))
    return static_cast<unsigned char>(c);
  for (int i = 0; i < 8; ++i)
    if (kAccents[i] == c) return static_cast<unsigned char>(0x18 + i);
  for (int i = 0; i < 31; ++i)
    if (kHighTable[i] == c) return static_cast<unsigned char>(0x80 + i);
  if (c == kEuro) return 0xA0;
  // Eight hexadecimal digits and the terminator fit, even for the largest 32-bit value.
  wchar_t code[16];
  std::swprintf(code, 16, L"%04x", c);
  ThrowPDFException(
      6,
      std::wstring(L"Supplied Unicode character (U+") + code + L") cannot be represented in PDFDocEncoding",
      "PDFDocEncoding", "wctomb");
}

std::vector<unsigned char> PDFDocEncoding::Encode(const std::wstring& text) const {
  std::vector<unsigned char> out;
  for (wchar_t c : text) {
    // Stops before converting, so characters after the zero cannot cause an exception; one before
    // it that has no code fails the whole call.
    if (c == L'\0') break;
    out.push_back(wctomb(c));
  }
  return out;
}

std::wstring PDFDocEncoding::Decode(const unsigned char* bytes, std::size_t count) const {
  std::wstring out;
  for (std::size_t i = 0; i < count && bytes[i] != 0; ++i) out.push_back(mbtowc(bytes[i]));
  return out;
}

}  // namespace QORPDFCoreLib
