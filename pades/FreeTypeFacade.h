#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pades/FreeTypeOwners.h"
#include "pdfcore/PDFObj.h"

namespace QORPDFCoreLib {

class PDFArray;
class PDFCoreLogger;
class PDFFontType0;

// A TrueType font program read through FreeType: the glyphs, metrics and widths that the
// embedded composite font and the text layout need. Each facade has its own library.
class FreeTypeFacade {
 public:
  // PDFException 53 when FreeType cannot start.
  FreeTypeFacade();
  ~FreeTypeFacade();
  FreeTypeFacade(const FreeTypeFacade&) = delete;
  FreeTypeFacade& operator=(const FreeTypeFacade&) = delete;

  // Face 0 of the bytes (kept for as long as the face); false with an Error record.
  bool LoadFromMemory(const ByteVector& bytes);
  bool IsLoaded() const { return face_ != nullptr; }
  // Fills the Type0 font (indirect in its document) and its descendant objects with the
  // whole program.
  bool FillFontDictionaries(PDFFontType0* type0Font);
  // Rewrites the dictionaries FillFontDictionaries filled for a subset of the program that
  // holds the glyphs of codes (and glyph 0), named with its subset tag; the W array and the
  // CIDToGIDMap cover those codes. Where no subset can be made the whole program stays,
  // with a warning that says why. False when the dictionaries cannot be written.
  bool EmbedSubset(PDFFontType0* type0Font, const std::set<std::uint16_t>& codes);
  // Width of the UTF-16 units of the text at size points, in inches.
  double GetTextWidth(const std::wstring& text, double size);

  // Glyph index of every code 0..0xFFFF through the font's character map.
  std::vector<std::uint32_t> GlyphTable() const;
  // Codes first .. end - 1 (none when first >= end): those the W array and the CIDToGIDMap
  // cover.
  struct CodeSpan {
    std::size_t first = 0;
    std::size_t end = 0;
  };
  // From the first to the last code with a glyph.
  static CodeSpan MappedSpan(const std::vector<std::uint32_t>& glyphs);
  // The CIDToGIDMap bytes: big-endian glyph index per code from 0 to the span's end (its
  // first code counts only for an empty span; by default to the last mapped code).
  static ByteVector CidToGidMap(const std::vector<std::uint32_t>& glyphs);
  static ByteVector CidToGidMap(const std::vector<std::uint32_t>& glyphs, const CodeSpan& span);
  // The W array of the span's codes (by default from the first to the last code with a
  // glyph, codes between without one at width 0): runs of equal widths as "first last
  // width", single codes gathered as "first [w1 w2 ...]".
  static std::unique_ptr<PDFArray> WidthArray(const std::vector<std::uint32_t>& glyphs,
                                              const std::vector<double>& widths);
  static std::unique_ptr<PDFArray> WidthArray(const std::vector<double>& widths, const CodeSpan& span);
  std::vector<double> WidthTable(const std::vector<std::uint32_t>& glyphs) const;
  std::wstring PostScriptName() const;
  // Font units to thousandths of the em.
  double ToThousandths(double fontUnits) const;

 private:
  // The names, program, CIDToGIDMap (of the mapped span) and W array (of the measured one)
  // of the filled dictionaries.
  void WriteProgram(PDFFontType0* type0, const std::wstring& name, const std::vector<std::uint32_t>& glyphs,
                    const CodeSpan& mapped, const CodeSpan& measured, const ByteVector& program);
  // The subset's glyph ids as FreeType reads them: the same outlines' points and advances as
  // in the whole font. Empty when they agree, else why not.
  std::wstring SubsetMismatch(const ByteVector& subset, const std::vector<std::uint32_t>& glyphIds) const;

  std::unique_ptr<PDFCoreLogger> logger_;
  ByteVector bytes_;
  FreeTypeLibraryPtr library_;
  FreeTypeFacePtr face_;
  bool symbolMap_ = false;
  int lastResult_ = 0;
  bool subsetWritten_ = false;
};

}  // namespace QORPDFCoreLib
