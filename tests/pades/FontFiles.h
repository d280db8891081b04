#pragma once

// TrueType fonts for the font tests: FreeSans, and copies of it changed the ways a font can
// keep the subsetter away.
#include <cstdint>
#include <string>

#include "pdfcore/PDFObj.h"

namespace fonttest {

using QORPDFCoreLib::ByteVector;

extern const char* const kFreeSansPath;
ByteVector FreeSansBytes();

// The font with its OS/2 fsType set to fsType (the table's checksum made right again).
ByteVector WithFsType(ByteVector font, std::uint16_t fsType);
// The font's tables in a WOFF file, uncompressed: FreeType reads it, HarfBuzz does not.
ByteVector WoffOf(const ByteVector& font);

// Writes bytes to WorkDir()/name and answers the path.
std::string SavedFont(const std::string& name, const ByteVector& bytes);

}  // namespace fonttest
