/*
 * Builds a table from 16-bit character codes to UTF-16 units for one PDF font. The constructor
 * settles on one source: a ToUnicode stream first, then a known named encoding, and
 * StandardEncoding as the last resort. Both loaders write through Set, which keeps the values, the
 * presence flags and the entry count in step, so a code mapped to 0 can be told from an unmapped
 * one. A ToUnicode stream is read with the PDF object parser, and a small state machine follows
 * its bfchar and bfrange sections.
 */
#include "pades/FontUnicodeMap.h"

#include <sstream>

#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFCoreLogger.h"
#include "pdfcore/PDFDictionary.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFObjectParser.h"
#include "pdfcore/PDFResolve.h"
#include "pdfcore/PDFStreamContent.h"
#include "pdfcore/PDFString.h"
#include "pdfcore/TextConversion.h"

namespace QORPDFCoreLib {
namespace {

// The big-endian number of a hexadecimal string's bytes, kept to its low 16 bits.
std::uint16_t CodeValue(const PDFObj* obj) {
  auto* hex = dynamic_cast<const PDFHexString*>(obj);
  // A keyword or any other object that is not a hexadecimal string reads as 0. The bytes shift in
  // from the left: <012345> ends as 0x2345.
  if (hex == nullptr) return 0;
  std::uint16_t value = 0;
  for (unsigned char byte : hex->GetByteString()) value = static_cast<std::uint16_t>((value << 8) | byte);
  return value;
}

// The first UTF-16 unit of a string (a bfrange target given as an array of strings).
bool FirstUnit(const PDFObj* obj, std::uint16_t& unit) {
  auto* text = dynamic_cast<const PDFString*>(obj);
  // One unit takes two bytes, so a shorter string leaves unit untouched; bytes 00 41 give 0x0041.
  if (text == nullptr || text->GetByteString().size() < 2) return false;
  const ByteVector& bytes = text->GetByteString();
  unit = static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
  return true;
}

std::wstring KeywordText(const PDFObj& obj, const ByteVector& data) {
  // Only bare words have keyword text. It is cut from data by the object's offset, so data must be
  // the same bytes the parser is reading.
  if (obj.GetType() != kPDFObjBare || obj.GetByteSize() == 0) return L"";
  const auto offset = static_cast<std::size_t>(obj.GetByteOffset());
  const auto size = static_cast<std::size_t>(obj.GetByteSize());
  // Comparing size with the remainder avoids an overflowing offset + size, and the first test
  // keeps the subtraction from going below zero.
  if (offset > data.size() || size > data.size() - offset) return L"";
  return MultiByteToWide(data.data() + offset, size, kCodePageAnsi);
}

}  // namespace

FontUnicodeMap::FontUnicodeMap(const std::wstring& fontName, PDFDictionary* fontDict, PDFDictionary* pageDict)
    : logger_(std::make_unique<PDFCoreLogger>(L"FontUnicodeMap")),
      values_(0x10000, 0),
      present_(0x10000, false) {
  PDFDoc* doc = fontDict->GetDoc();
  if (PDFStreamContent* cmap = ResolvePDFObj<PDFStreamContent>(fontDict->GetDictEntry(L"ToUnicode"), doc)) {
    logger_->LogFormat(PDFCoreLogger::kDebug, L"Font definition for '%ls' taken from 'ToUnicode' dictionary.",
                       fontName.c_str());
    // Once a ToUnicode stream is found, Encoding is not looked at, even if the stream yields no
    // entries.
    ParseToUnicode(*cmap, pageDict);
    return;
  }
  std::wstring encoding;
  PDFObj* entry = fontDict->GetDictEntry(L"Encoding");
  if (PDFName* name = ResolvePDFObj<PDFName>(entry, doc, 0, true, true)) {
    encoding = name->GetValue();
  } else if (PDFDictionary* differences = ResolvePDFObj<PDFDictionary>(entry, doc, 0, true, true)) {
    // Of an encoding dictionary only the BaseEncoding name is used here; without it encoding stays
    // empty and the fallback at the end applies.
    if (auto* base = dynamic_cast<PDFName*>(differences->GetDictEntry(L"BaseEncoding")))
      encoding = base->GetValue();
  }
  if (!encoding.empty()) {
    logger_->LogFormat(PDFCoreLogger::kDebug, L"Encoding '%ls' in font definition '%ls'.", encoding.c_str(),
                       fontName.c_str());
    // The names are compared exactly. Any other name leaves table null, which logs a warning and
    // goes on to StandardEncoding.
    const BaseEncoding* table = encoding == L"WinAnsiEncoding"    ? &WinAnsiEncoding()
                                : encoding == L"StandardEncoding" ? &StandardEncoding()
                                : encoding == L"MacRomanEncoding" ? &MacRomanEncoding()
                                                                  : nullptr;
    if (table != nullptr) {
      LoadBaseEncoding(*table);
      return;
    }
    logger_->LogFormat(PDFCoreLogger::kWarn, L"Unknown encoding '%ls' in font definition '%ls'.",
                       encoding.c_str(), fontName.c_str());
  }
  logger_->LogFormat(
      PDFCoreLogger::kWarn,
      L"Font definition for '%ls' does not contain the dictionary 'ToUnicode' or any known encoding. "
      L"Desperately trying 'StandardEncoding'.",
      fontName.c_str());
  LoadBaseEncoding(StandardEncoding());
}

FontUnicodeMap::~FontUnicodeMap() = default;

void FontUnicodeMap::Set(std::uint16_t code, std::uint16_t value) {
  // A code set twice keeps the later value but is counted once, so entryCount_ is the number of
  // distinct codes.
  if (!present_[code]) {
    present_[code] = true;
    ++entryCount_;
  }
  values_[code] = value;
}

void FontUnicodeMap::LoadBaseEncoding(const BaseEncoding& table) {
  // A 0 in the table means the code has no character, so it stays absent instead of being mapped
  // to 0.
  for (int code = 0; code < 256; ++code)
    if (table[code] != 0) Set(static_cast<std::uint16_t>(code), table[code]);
}

void FontUnicodeMap::ParseToUnicode(PDFStreamContent& cmap, PDFDictionary* pageDict) {
  PDFDoc* doc = pageDict != nullptr ? pageDict->GetDoc() : cmap.GetDoc();
  const ByteVector data = cmap.GetDecodedData(doc);
  std::istringstream in(std::string(data.begin(), data.end()));
  PDFObjectParser parser(&in, doc);
  enum class State { kIdle, kCharSource, kCharTarget, kRangeLow, kRangeHigh, kRangeTarget };
  // For "beginbfchar <01> <0041> endbfchar" the state goes from kIdle to kCharSource, then
  // kCharTarget, where code 1 is set to 0x41, back to kCharSource and to kIdle.
  State state = State::kIdle;
  std::uint16_t source = 0, low = 0, high = 0;
  std::uint32_t rangeWrites = 0;
  bool limitLogged = false;
  while (std::unique_ptr<PDFObj> obj = parser.ParseNextObject()) {
    const std::wstring keyword = KeywordText(*obj, data);
    const std::uint16_t value = CodeValue(obj.get());
    switch (state) {
      case State::kIdle:
        // Everything outside a section, such as the entry count before the keyword, is ignored.
        if (keyword == L"beginbfchar") state = State::kCharSource;
        if (keyword == L"beginbfrange") state = State::kRangeLow;
        break;
      case State::kCharSource:
        if (keyword == L"endbfchar") {
          state = State::kIdle;
        } else {
          source = value;
          state = State::kCharTarget;
        }
        break;
      case State::kCharTarget:
        Set(source, value);
        state = State::kCharSource;
        break;
      case State::kRangeLow:
        // The end keyword is recognised only where a new range would start, so entries are taken
        // in whole groups of three objects.
        if (keyword == L"endbfrange") {
          state = State::kIdle;
        } else {
          low = value;
          state = State::kRangeHigh;
        }
        break;
      case State::kRangeHigh:
        high = value;
        state = State::kRangeTarget;
        break;
      case State::kRangeTarget: {
        auto* targets = dynamic_cast<PDFArray*>(obj.get());
        // The counter is wider than the codes: with high at 0xFFFF a 16-bit one would wrap to 0
        // and the loop would not end. A range whose low exceeds its high writes nothing.
        for (std::uint32_t c = low; c <= high; ++c) {
          // The limit counts codes over all ranges of the map together. The break leaves only this
          // loop, so parsing goes on and later bfchar entries are still taken.
          if (rangeWrites >= kMaxRangeWrites) {
            if (!limitLogged) logger_->Warn(L"Too many bfrange codes in a ToUnicode map. Ignoring the rest.");
            limitLogged = true;
            break;
          }
          ++rangeWrites;
          std::uint16_t unit = 0;
          // A single target counts up with the code: <20> <22> <0041> maps 0x20, 0x21 and 0x22 to
          // 0x41, 0x42 and 0x43. An array gives each code its own entry, and codes past its end or
          // with an unusable entry are not set.
          if (targets == nullptr)
            Set(static_cast<std::uint16_t>(c), static_cast<std::uint16_t>(value + (c - low)));
          else if (c - low < targets->GetSize() && FirstUnit(targets->GetEntry(c - low), unit))
            Set(static_cast<std::uint16_t>(c), unit);
        }
        state = State::kRangeLow;
        break;
      }
    }
  }
}

}  // namespace QORPDFCoreLib
