#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace QORPDFCoreLib {

class PDFCoreLogger;
class PDFDictionary;
class PDFStreamContent;

// Unicode value of each code of a base encoding; 0 where it defines no glyph.
using BaseEncoding = std::array<std::uint16_t, 256>;
const BaseEncoding& StandardEncoding();
const BaseEncoding& MacRomanEncoding();
const BaseEncoding& WinAnsiEncoding();

// The Unicode values of the codes a page shows with one font: from its ToUnicode CMap, else
// from its base encoding (StandardEncoding when nothing else is usable). Read only.
class FontUnicodeMap {
 public:
  // Codes written by the bfrange sections of one CMap at most (each range may name 65536).
  static constexpr std::uint32_t kMaxRangeWrites = 1u << 22;

  // fontName only names the font in log texts; the page's document reads the CMap.
  FontUnicodeMap(const std::wstring& fontName, PDFDictionary* fontDict, PDFDictionary* pageDict);
  ~FontUnicodeMap();
  FontUnicodeMap(const FontUnicodeMap&) = delete;
  FontUnicodeMap& operator=(const FontUnicodeMap&) = delete;

  // 0 for a code without a value.
  std::uint16_t GetUnicode(std::uint16_t code) const { return values_[code]; }
  bool HasEntries() const { return entryCount_ > 0; }

 private:
  void ParseToUnicode(PDFStreamContent& cmap, PDFDictionary* pageDict);
  void LoadBaseEncoding(const BaseEncoding& table);
  void Set(std::uint16_t code, std::uint16_t value);

  std::unique_ptr<PDFCoreLogger> logger_;
  std::vector<std::uint16_t> values_;
  std::vector<bool> present_;
  std::size_t entryCount_ = 0;
};

}  // namespace QORPDFCoreLib
