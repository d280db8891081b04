#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pdfcore/PDFObj.h"

namespace QORPDFCoreLib {

// A subset of a TrueType program made with HarfBuzz's subsetter: the glyphs asked for, glyph
// 0 and the components they are built from, each at its own glyph id (the other ids stay,
// empty), without the layout tables a PDF viewer does not read.
class FontSubsetter {
 public:
  // OS/2 fsType bit of a font whose licence forbids embedding a subset.
  static constexpr std::uint16_t kNoSubsetting = 0x0100;

  struct Result {
    ByteVector program;   // empty when no subset was made
    std::wstring reason;  // why not
  };

  // Face 0 of program with the glyphs of glyphIds (ids past the font's last glyph are refused).
  static Result Subset(const ByteVector& program, const std::vector<std::uint32_t>& glyphIds);
  // Six upper-case letters for the name of a subset holding glyphIds (in any order,
  // repeats ignored).
  static std::wstring Tag(std::vector<std::uint32_t> glyphIds);

  // For tests: false embeds whole fonts, as a font that cannot be subset.
  static void EnableForTests(bool enabled);
  static bool Enabled();
};

}  // namespace QORPDFCoreLib
