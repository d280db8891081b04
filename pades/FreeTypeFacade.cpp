/*
 * Turns font bytes into a FreeType face and uses it to write the dictionaries of a composite PDF
 * font or to measure text. LoadFromMemory has to succeed first; FillFontDictionaries then builds
 * the descendant font and its descriptor, and EmbedSubset can afterwards rewrite what was filled.
 * Both end in WriteProgram, which derives the CIDToGIDMap and the W array from one table of glyph
 * index per character code, so that the two agree. The methods share the face, and loading a glyph
 * overwrites its one glyph slot, even in the const methods.
 */
#include "pades/FreeTypeFacade.h"

#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <limits>

#include "pades/FontSubsetter.h"
#include "pades/PDFFont.h"
#include "pades/PadesObjectHelpers.h"
#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFCoreLogger.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFPrimitives.h"
#include "pdfcore/PDFResolve.h"
#include "pdfcore/TextConversion.h"

namespace QORPDFCoreLib {
namespace {

constexpr std::uint32_t kCodeCount = 0x10000;
constexpr const char* kClass = "FreeTypeFacade";

}  // namespace

FreeTypeFacade::FreeTypeFacade() : logger_(std::make_unique<PDFCoreLogger>(L"QORPDFCore.FreeTypeFacade")) {
  FT_Library library = nullptr;
  lastResult_ = FT_Init_FreeType(&library);
  if (lastResult_ != 0)
    throw PDFException(L"An error occured during FreeType initialization", 53, kClass, "FreeTypeFacade",
                       nullptr);
  // The raw handle is handed over only after FreeType has started, so a failed start leaves
  // library_ empty and its deleter has nothing to free.
  library_.reset(library);
}

FreeTypeFacade::~FreeTypeFacade() {
  face_.reset();  // before the library and the bytes it reads
}

// Empty input returns before anything is touched, so a font loaded earlier stays usable. A failure
// further down leaves the facade without a face, and IsLoaded then answers false.
bool FreeTypeFacade::LoadFromMemory(const ByteVector& bytes) {
  if (bytes.empty()) {
    logger_->Error(L"Loading font from empty data");
    return false;
  }
  // FT_New_Memory_Face does not copy the buffer, so the old face must be gone before bytes_ is
  // overwritten, and bytes_ must stay unchanged while the new face lives.
  face_.reset();
  symbolMap_ = false;
  bytes_ = bytes;
  FT_Face face = nullptr;
  lastResult_ =
      FT_New_Memory_Face(library_.get(), bytes_.data(), static_cast<FT_Long>(bytes_.size()), 0, &face);
  if (lastResult_ == FT_Err_Unknown_File_Format) {
    logger_->Error(L"Unknown font format");
    return false;
  }
  // A face without outlines in font units (a bitmap font) has no em to measure with.
  if (lastResult_ != 0 || face->units_per_EM == 0) {
    // A face refused for its zero em was opened successfully and is not yet owned by face_, so it
    // is freed by hand.
    if (face != nullptr) FT_Done_Face(face);
    logger_->Error(L"An error occured during creating Face from font data");
    return false;
  }
  face_.reset(face);
  // A successful select also makes the symbol map the active one, and GlyphTable then has to shift
  // its codes. On failure the map that FreeType chose when opening the face stays active.
  if (FT_Select_Charmap(face, FT_ENCODING_MS_SYMBOL) == 0) symbolMap_ = true;
  logger_->Debug(L"Font has been loaded");
  return true;
}

std::wstring FreeTypeFacade::PostScriptName() const {
  const char* name = FT_Get_Postscript_Name(face_.get());
  if (name == nullptr) name = face_->family_name;
  std::wstring wide = name != nullptr ? MultiByteStringToWide(name, kCodePageAnsi) : L"";
  // A name without a PostScript name: the family name without blanks.
  std::wstring cleaned;
  for (wchar_t c : wide)
    if (c != L' ') cleaned.push_back(c);
  // A name of nothing but blanks ends up here as well, so the dictionaries never get an empty font
  // name.
  return cleaned.empty() ? L"Unnamed" : cleaned;
}

// With 2048 units per em, an advance of 1024 becomes 500. LoadFromMemory refuses an em of 0, so a
// loaded face cannot cause a division by zero.
double FreeTypeFacade::ToThousandths(double fontUnits) const {
  return fontUnits * 1000.0 / face_->units_per_EM;
}

std::vector<std::uint32_t> FreeTypeFacade::GlyphTable() const {
  std::vector<std::uint32_t> glyphs(kCodeCount, 0);
  for (std::uint32_t k = 0; k < kCodeCount; ++k)
    glyphs[k] = FT_Get_Char_Index(face_.get(), symbolMap_ ? (k | 0xF000) : k);
  return glyphs;
}

// The result runs parallel to glyphs, one width per code. FT_LOAD_NO_SCALE gives advances in font
// units, independent of a size set by GetTextWidth. A code without a glyph, or whose glyph fails
// to load, keeps width 0.
std::vector<double> FreeTypeFacade::WidthTable(const std::vector<std::uint32_t>& glyphs) const {
  std::vector<double> widths(glyphs.size(), 0.0);
  for (std::size_t k = 0; k < glyphs.size(); ++k) {
    if (glyphs[k] == 0) continue;
    if (FT_Load_Glyph(face_.get(), glyphs[k], FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) != 0) continue;
    widths[k] = ToThousandths(static_cast<double>(face_->glyph->metrics.horiAdvance));
  }
  return widths;
}

// The end is trimmed first and bounds the search for the start. Glyphs {0, 0, 5, 0, 7, 0} give
// first 2 and end 5, with the gap at 3 kept inside; a table of zeros gives {0, 0}.
FreeTypeFacade::CodeSpan FreeTypeFacade::MappedSpan(const std::vector<std::uint32_t>& glyphs) {
  CodeSpan span{0, glyphs.size()};
  while (span.end > 0 && glyphs[span.end - 1] == 0) --span.end;
  while (span.first < span.end && glyphs[span.first] == 0) ++span.first;
  return span;
}

ByteVector FreeTypeFacade::CidToGidMap(const std::vector<std::uint32_t>& glyphs) {
  return CidToGidMap(glyphs, {0, MappedSpan(glyphs).end});
}

ByteVector FreeTypeFacade::CidToGidMap(const std::vector<std::uint32_t>& glyphs, const CodeSpan& span) {
  // The map is indexed by code from 0, so a span that starts later still gets its leading entries:
  // {65, 66} yields 66 entries, 132 bytes. Glyph 0x0123 is written as the bytes 01 23.
  const std::size_t count = span.first < span.end ? std::min(span.end, glyphs.size()) : 0;
  ByteVector map;
  map.reserve(2 * count);
  for (std::size_t k = 0; k < count; ++k) {
    map.push_back(static_cast<unsigned char>((glyphs[k] >> 8) & 0xFF));
    map.push_back(static_cast<unsigned char>(glyphs[k] & 0xFF));
  }
  return map;
}

std::unique_ptr<PDFArray> FreeTypeFacade::WidthArray(const std::vector<std::uint32_t>& glyphs,
                                                     const std::vector<double>& widths) {
  return WidthArray(widths, MappedSpan(glyphs));
}

// Widths 250, 250, 300, 400 from code 32 on become 32 33 250 34 [300 400]. The span is cut to the
// size of widths, and an empty one gives an empty array.
std::unique_ptr<PDFArray> FreeTypeFacade::WidthArray(const std::vector<double>& widths,
                                                     const CodeSpan& span) {
  auto array = std::make_unique<PDFArray>();
  if (span.first >= std::min(span.end, widths.size())) return array;
  const std::size_t first = span.first;
  const std::size_t last = std::min(span.end, widths.size()) - 1;

  auto writeRun = [&](std::size_t start, std::size_t count, double width) {
    if (count >= 2) {
      array->Add(PDFInteger::Create(static_cast<std::int32_t>(start)));
      array->Add(PDFInteger::Create(static_cast<std::int32_t>(start + count - 1)));
      array->Add(PDFReal::Create(width));
      return;
    }
    // The last entry is an array only if the previous run was a single code too. Runs arrive in
    // code order without gaps, so this width belongs to the next code of that array; after a range
    // the last entry is a number and a new array starts.
    auto* inner = dynamic_cast<PDFArray*>(array->GetLastEntry());
    if (inner == nullptr) {
      array->Add(PDFInteger::Create(static_cast<std::int32_t>(start)));
      auto fresh = std::make_unique<PDFArray>();
      inner = fresh.get();
      array->Add(std::move(fresh));
    }
    inner->Add(PDFReal::Create(width));
  };

  std::size_t runStart = first;
  double runWidth = widths[first];
  for (std::size_t k = first + 1; k <= last; ++k) {
    // Widths less than one unit away from the run's first width join the run and are written with
    // that first width: 500, 500.4 and 499.2 become one run of 500. The comparison is with the
    // start of the run, so small steps cannot add up.
    if (std::trunc(widths[k] - runWidth) == 0) continue;
    writeRun(runStart, k - runStart, runWidth);
    runStart = k;
    runWidth = widths[k];
  }
  writeRun(runStart, last + 1 - runStart, runWidth);
  return array;
}

// Identity-H makes each two-byte code its own CID, which is why the map and the W array can be
// indexed by code. Each new object is taken out of the document again if linking it to its parent
// fails. The PDFExceptions raised on the way are logged and answered with false.
bool FreeTypeFacade::FillFontDictionaries(PDFFontType0* type0) {
  if (face_ == nullptr) {
    logger_->Error(
        L"No font loaded. Font has to be loaded into class instance in order to be able to get text width");
    return false;
  }
  PDFDoc* doc = type0->GetDoc();
  try {
    type0->SetEncoding(L"Identity-H", true);
    type0->SetDescendantFonts(std::make_unique<PDFArray>(), true);
    auto* descendants = static_cast<PDFArray*>(type0->GetDictEntry(L"DescendantFonts"));

    PDFFontCIDFontType2* cidFont = AddNew(doc, std::make_unique<PDFFontCIDFontType2>());
    try {
      descendants->Add(CreateDirect(cidFont));
    } catch (const PDFException&) {
      doc->RemoveObject(cidFont);
      throw;
    }
    cidFont->SetSubtype(L"CIDFontType2", true);

    PDFFontCIDSystemInfo* info = AddNew(doc, std::make_unique<PDFFontCIDSystemInfo>());
    try {
      cidFont->SetCIDSystemInfo(CreateDirect(info), true);
    } catch (const PDFException&) {
      doc->RemoveObject(info);
      throw;
    }
    info->SetRegistry("Adobe", true);
    info->SetOrdering("Identity", true);
    info->SetSupplement(0, true);

    PDFFontDescriptor* descriptor = AddNew(doc, std::make_unique<PDFFontDescriptor>());
    try {
      cidFont->SetFontDescriptor(CreateDirect(descriptor), true);
    } catch (const PDFException&) {
      doc->RemoveObject(descriptor);
      doc->RemoveObject(info);
      throw;
    }
    FT_Face face = face_.get();
    descriptor->SetFlags(32, true);
    descriptor->SetFontBBox(ToThousandths(face->bbox.xMin), ToThousandths(face->bbox.yMin),
                            ToThousandths(face->bbox.xMax), ToThousandths(face->bbox.yMax), true);
    auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST));
    // The post table stores the angle as 16.16 fixed point: -786432 / 65536 is -12. A font without
    // that table counts as upright.
    double italic = post != nullptr ? static_cast<double>(post->italicAngle) / 65536.0 : 0.0;
    descriptor->SetItalicAngle(static_cast<std::int32_t>(std::trunc(italic)), true);
    descriptor->SetAscent(ToThousandths(face->ascender), true);
    descriptor->SetDescent(ToThousandths(face->descender), true);
    descriptor->SetCapHeight(ToThousandths(face->ascender), true);
    descriptor->SetStemV(1, true);
    const std::vector<std::uint32_t> glyphs = GlyphTable();
    const CodeSpan span = MappedSpan(glyphs);
    // WriteProgram finds the descriptor by way of the DescendantFonts entry, so it can run only
    // after the objects above are linked.
    WriteProgram(type0, PostScriptName(), glyphs, {0, span.end}, span, bytes_);
  } catch (const PDFException& e) {
    logger_->Error(e.GetFullDescription());
    return false;
  }
  subsetWritten_ = false;
  return true;
}

// Each call starts from the whole program in bytes_, not from an earlier subset, so it can be
// repeated with other codes. With subsetting switched off it succeeds and leaves the dictionaries
// as they are.
bool FreeTypeFacade::EmbedSubset(PDFFontType0* type0, const std::set<std::uint16_t>& codes) {
  if (face_ == nullptr) {
    logger_->Error(L"No font loaded. Font has to be loaded into class instance in order to be subset");
    return false;
  }
  if (!FontSubsetter::Enabled()) return true;
  const std::vector<std::uint32_t> all = GlyphTable();
  const CodeSpan whole = MappedSpan(all);
  // A shown code keeps its entries of the whole font's map and W array (glyph 0 and width 0
  // for a code without a glyph), so that viewers draw it as with the whole font: the map
  // runs from code 0, the W array from the first mapped code, both to the last mapped one.
  // The map holds code 0 at least (an empty stream cannot be written).
  std::vector<std::uint32_t> shown(kCodeCount, 0);
  CodeSpan mapped{0, 1};
  // Starts as an empty span that the minimum and maximum below can narrow onto the shown codes.
  // For a font mapped from 32 to 126, codes 65 and 200 give measured {65, 66} and mapped {0, 66},
  // as 200 lies past the end. If no code falls inside, the W array stays empty.
  CodeSpan measured{kCodeCount, 0};
  std::vector<std::uint32_t> glyphIds = {0};
  for (std::uint16_t code : codes) {
    shown[code] = all[code];
    if (all[code] != 0) glyphIds.push_back(all[code]);
    if (code >= whole.end) continue;
    mapped.end = std::max<std::size_t>(mapped.end, code + 1u);
    if (code < whole.first) continue;
    measured.first = std::min<std::size_t>(measured.first, code);
    measured.end = std::max<std::size_t>(measured.end, code + 1u);
  }
  FontSubsetter::Result subset = FontSubsetter::Subset(bytes_, glyphIds);
  std::wstring reason = subset.reason;
  // The map keeps the whole font's glyph indexes, so the subset is usable only if each requested
  // glyph is still found under its old index.
  if (reason.empty()) reason = SubsetMismatch(subset.program, glyphIds);
  try {
    if (reason.empty()) {
      WriteProgram(type0, FontSubsetter::Tag(glyphIds) + L"+" + PostScriptName(), shown, mapped, measured,
                   subset.program);
      subsetWritten_ = true;
      return true;
    }
    logger_->Warn((L"Embedding the whole font: " + reason).c_str());
    // The dictionaries need restoring only if an earlier call put a subset there; otherwise they
    // still hold the whole program.
    if (subsetWritten_) WriteProgram(type0, PostScriptName(), all, {0, whole.end}, whole, bytes_);
    subsetWritten_ = false;
  } catch (const PDFException& e) {
    logger_->Error(e.GetFullDescription());
    return false;
  }
  return true;
}

// The lookups come before the first setter, so dictionaries that were never filled raise the
// exception without being half rewritten. The name goes into three dictionaries and has to be the
// same in each.
void FreeTypeFacade::WriteProgram(PDFFontType0* type0, const std::wstring& name,
                                  const std::vector<std::uint32_t>& glyphs, const CodeSpan& mapped,
                                  const CodeSpan& measured, const ByteVector& program) {
  PDFDoc* doc = type0->GetDoc();
  auto* descendants = ResolvePDFObj<PDFArray>(type0->GetDictEntry(L"DescendantFonts"), doc);
  auto* cidFont = descendants != nullptr && descendants->GetSize() == 1
                      ? ResolvePDFObj<PDFFontCIDFontType2>(descendants->GetEntry(0), doc)
                      : nullptr;
  auto* descriptor = cidFont != nullptr
                         ? ResolvePDFObj<PDFFontDescriptor>(cidFont->GetDictEntry(L"FontDescriptor"), doc)
                         : nullptr;
  if (descriptor == nullptr)
    throw PDFException(L"The font's dictionaries are not filled", 3, kClass, "WriteProgram", nullptr);
  type0->SetBaseFont(name, true);
  cidFont->SetBaseFont(name, true);
  cidFont->SetCIDToGIDMap(CidToGidMap(glyphs, mapped), true);
  cidFont->SetW(WidthArray(WidthTable(glyphs), measured), true);
  descriptor->SetFontName(name, true);
  descriptor->SetFontFile2(program, true);
}

std::wstring FreeTypeFacade::SubsetMismatch(const ByteVector& subset,
                                            const std::vector<std::uint32_t>& glyphIds) const {
  FT_Face loaded = nullptr;
  const FT_Error error =
      FT_New_Memory_Face(library_.get(), subset.data(), static_cast<FT_Long>(subset.size()), 0, &loaded);
  FreeTypeFacePtr face(loaded);
  if (error != 0 || face == nullptr) return L"FreeType cannot read the subset";
  constexpr FT_Int32 kFlags = FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP;
  for (std::uint32_t id : glyphIds) {
    const bool whole = FT_Load_Glyph(face_.get(), id, kFlags) == 0;
    const FT_Pos advance = face_->glyph->metrics.horiAdvance;
    const short points = face_->glyph->outline.n_points;
    const bool part = FT_Load_Glyph(face.get(), id, kFlags) == 0;
    // A glyph that fails to load in both faces counts as equal. Advance and points are compared
    // only after a successful load, since the slot holds no valid values otherwise.
    if (whole != part ||
        (whole && (advance != face->glyph->metrics.horiAdvance || points != face->glyph->outline.n_points)))
      return L"the subset's glyph " + std::to_wstring(id) + L" differs from the font's";
  }
  return L"";
}

double FreeTypeFacade::GetTextWidth(const std::wstring& text, double size) {
  // Written as a negation so that a NaN size is refused too.
  if (text.empty() || !(size > 0)) throw PDFException(L"Wrong arguments", 3, kClass, "GetTextWidth", nullptr);
  if (face_ == nullptr)
    throw PDFException(
        L"Font not loaded. Font has to be loaded into class instance in order to be able to get text width",
        50, kClass, "GetTextWidth", nullptr);
  FT_Face face = face_.get();
  // 26.6 fixed point. A size FreeType cannot scale to (about 4700 points and more at
  // 1000 dpi) fits nowhere.
  const double scaled = std::min(size * 64.0, 2147483647.0);
  // At 1000 dpi a pixel is a thousandth of an inch, which is why the sum is divided by 1000 at the
  // end: at 72 points the em is 1000 pixels, or one inch.
  lastResult_ = FT_Set_Char_Size(face, static_cast<FT_F26Dot6>(scaled), 0, 1000, 1000);
  if (lastResult_ != 0) return std::numeric_limits<double>::infinity();
  std::int64_t total = 0;
  FT_UInt previous = 0;
  const bool kerning = FT_HAS_KERNING(face);
  for (std::uint16_t unit : WideToUtf16Units(text, false)) {
    FT_UInt glyph = FT_Get_Char_Index(face, unit);
    // Kerning needs two real glyphs, so the first unit and units without a glyph get none. The
    // shifts by 6 drop the fraction of the 26.6 values and leave whole pixels.
    if (kerning && previous != 0 && glyph != 0) {
      FT_Vector delta{0, 0};
      if (FT_Get_Kerning(face, previous, glyph, FT_KERNING_DEFAULT, &delta) == 0) total += delta.x >> 6;
    }
    if (FT_Load_Glyph(face, glyph, FT_LOAD_DEFAULT) != 0) continue;
    previous = glyph;
    total += face->glyph->advance.x >> 6;
  }
  return static_cast<double>(total) / 1000.0;
}

}  // namespace QORPDFCoreLib
