// The embedded font once the text it shows is known: a subset of the program with the shown
// glyphs at their own ids, the W array and CIDToGIDMap of the shown codes, the subset tag;
// and the whole program where no subset can be made.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "FontFiles.h"
#include "PdfTestSupport.h"
#include "doc_support.h"
#include "pades/FontSubsetter.h"
#include "pades/FreeTypeFacade.h"
#include "pades/FreeTypeOwners.h"
#include "pades/PDFFont.h"
#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFResolve.h"
#include "pdfcore/PDFStreamContent.h"
#include "pdfcore/PDFString.h"
#include "tests/support/PdfFonts.h"

using namespace QORPDFCoreLib;
using fonttest::FreeSansBytes;

namespace {

template <typename T>
T* Resolved(PDFDictionary& dict, const wchar_t* key) {
  return ResolvePDFObj<T>(dict.GetDictEntry(key), dict.GetDoc());
}

// A font loaded from bytes in a fresh document's update revision, and the objects it fills.
struct LoadedFont {
  explicit LoadedFont(const ByteVector& bytes) {
    auto created = std::make_unique<PDFFontType0>();
    font = created.get();
    file->GetDoc()->AddObject(std::move(created));
    EXPECT_TRUE(font->LoadFromMemory(bytes));
  }
  PDFFontCIDFontType2& Cid() {
    auto* descendants = Resolved<PDFArray>(*font, L"DescendantFonts");
    return *ResolvePDFObj<PDFFontCIDFontType2>(descendants->GetEntry(0), file->GetDoc());
  }
  PDFFontDescriptor& Descriptor() { return *Resolved<PDFFontDescriptor>(Cid(), L"FontDescriptor"); }
  PDFStreamContent& ProgramStream() { return *Resolved<PDFStreamContent>(Descriptor(), L"FontFile2"); }
  ByteVector Program() { return ProgramStream().GetDecodedData(file->GetDoc()); }
  ByteVector Map() {
    return Resolved<PDFStreamContent>(Cid(), L"CIDToGIDMap")->GetDecodedData(file->GetDoc());
  }
  std::string W() { return pdftest::Encoded(*Cid().GetDictEntry(L"W")); }
  // BaseFont of the Type0 and the CIDFontType2 font, and FontName, when all three agree.
  std::wstring Name() {
    const std::wstring name = Resolved<PDFName>(*font, L"BaseFont")->GetValue();
    EXPECT_EQ(name, Resolved<PDFName>(Cid(), L"BaseFont")->GetValue());
    EXPECT_EQ(name, Resolved<PDFName>(Descriptor(), L"FontName")->GetValue());
    return name;
  }

  std::unique_ptr<PDFFile> file = doctest::Open(doctest::SamplePdf());
  PDFFontType0* font = nullptr;
};

// The glyphs of a font program as FreeType reads them.
class Program {
 public:
  explicit Program(ByteVector bytes) : bytes_(std::move(bytes)) {
    FT_Library library = nullptr;
    EXPECT_EQ(0, FT_Init_FreeType(&library));
    library_.reset(library);
    FT_Face face = nullptr;
    EXPECT_EQ(0, FT_New_Memory_Face(library, bytes_.data(), static_cast<FT_Long>(bytes_.size()), 0, &face));
    face_.reset(face);
  }
  ~Program() { face_.reset(); }
  long GlyphCount() const { return face_ ? face_->num_glyphs : -1; }
  std::uint32_t GlyphOf(wchar_t c) const { return FT_Get_Char_Index(face_.get(), static_cast<FT_ULong>(c)); }
  // Outline points of the glyph (-1 when it does not load).
  int Points(std::uint32_t glyph) const {
    if (FT_Load_Glyph(face_.get(), glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) != 0) return -1;
    return face_->glyph->outline.n_points;
  }

 private:
  ByteVector bytes_;
  FreeTypeLibraryPtr library_;
  FreeTypeFacePtr face_;
};

// Code -> width of a W array in its two forms ("c [w1 w2 ...]" and "first last w").
std::map<std::uint32_t, double> Widths(PDFArray& w) {
  std::map<std::uint32_t, double> widths;
  for (std::uint32_t i = 0; i + 1 < w.GetSize();) {
    const auto first = static_cast<std::uint32_t>(w.GetEntryAsDouble(i));
    if (auto* list = dynamic_cast<PDFArray*>(w.GetEntry(i + 1))) {
      for (std::uint32_t k = 0; k < list->GetSize(); ++k) widths[first + k] = list->GetEntryAsDouble(k);
      i += 2;
      continue;
    }
    const auto last = static_cast<std::uint32_t>(w.GetEntryAsDouble(i + 1));
    for (std::uint32_t code = first; code <= last; ++code) widths[code] = w.GetEntryAsDouble(i + 2);
    i += 3;
  }
  return widths;
}

std::uint32_t MapEntry(const ByteVector& map, std::uint32_t code) {
  return 2 * code + 1 < map.size() ? static_cast<std::uint32_t>(map[2 * code] << 8 | map[2 * code + 1]) : 0;
}

const std::wstring kShown = L"Podepsal Jan Nov\u00e1k \u010cern\u00fd, Gr\u00fc\u00dfe, \u03a9\u03bb";

TEST(FontSubsetTest, TheSubsetHoldsTheShownGlyphsAtTheirIds) {
  const ByteVector whole = FreeSansBytes();
  const Program original(whole);
  FreeTypeFacade facade;
  ASSERT_TRUE(facade.LoadFromMemory(whole));
  const std::vector<double> allWidths = facade.WidthTable(facade.GlyphTable());

  LoadedFont loaded(whole);
  ASSERT_TRUE(loaded.font->EmbedSubsetFor(kShown));

  // One tag on the three names, made from the glyph ids (glyph 0 among them).
  const std::wstring name = loaded.Name();
  ASSERT_TRUE(mrvtest::HasSubsetTag(doctest::Narrow(name))) << doctest::Narrow(name);
  EXPECT_EQ(L"+FreeSans", name.substr(6));
  std::vector<std::uint32_t> ids = {0};
  for (wchar_t c : kShown) ids.push_back(original.GlyphOf(c));
  EXPECT_EQ(FontSubsetter::Tag(ids), name.substr(0, 6));

  // The program keeps every glyph id; the shown glyphs have their outlines, others none.
  const ByteVector program = loaded.Program();
  EXPECT_EQ(static_cast<std::int32_t>(program.size()),
            Resolved<PDFInteger>(loaded.ProgramStream(), L"Length1")->GetValue());
  EXPECT_LT(program.size() * 10, whole.size());
  const Program subset(program);
  std::uint32_t highest = 0;
  for (wchar_t c : kShown) highest = std::max(highest, original.GlyphOf(c));
  EXPECT_GT(subset.GlyphCount(), static_cast<long>(highest));
  EXPECT_LE(subset.GlyphCount(), original.GlyphCount());
  for (wchar_t c : kShown) {
    SCOPED_TRACE(static_cast<int>(c));
    EXPECT_EQ(original.Points(original.GlyphOf(c)), subset.Points(original.GlyphOf(c)));
  }
  EXPECT_GT(original.Points(original.GlyphOf(L'Q')), 0);
  EXPECT_EQ(0, subset.Points(original.GlyphOf(L'Q')));

  // The map and the widths cover the shown codes only, with the whole font's values.
  const ByteVector map = loaded.Map();
  EXPECT_EQ(2u * (0x03BB + 1), map.size());  // ends at the last shown code, lambda
  auto* w = Resolved<PDFArray>(loaded.Cid(), L"W");
  ASSERT_NE(nullptr, w);
  const std::map<std::uint32_t, double> widths = Widths(*w);
  for (std::uint32_t code = 0; code <= 0x03BB; ++code) {
    const bool shown = kShown.find(static_cast<wchar_t>(code)) != std::wstring::npos;
    SCOPED_TRACE(code);
    EXPECT_EQ(shown ? original.GlyphOf(static_cast<wchar_t>(code)) : 0u, MapEntry(map, code));
    const auto width = widths.find(code);
    const double written = width == widths.end() ? 0 : width->second;
    EXPECT_EQ(shown ? allWidths[code] : 0.0, written);
  }
  EXPECT_EQ(0u, widths.count(0x03BC));

  // More text shown later joins the subset under a new tag; the streams are the same objects.
  const std::int32_t programObject = loaded.ProgramStream().GetObjectNumber();
  ASSERT_TRUE(loaded.font->EmbedSubsetFor(L"Q"));
  const std::wstring grown = loaded.Name();
  EXPECT_NE(name, grown);
  EXPECT_EQ(L"+FreeSans", grown.substr(6));
  EXPECT_EQ(programObject, loaded.ProgramStream().GetObjectNumber());
  const Program more(loaded.Program());
  EXPECT_EQ(original.Points(original.GlyphOf(L'Q')), more.Points(original.GlyphOf(L'Q')));
  EXPECT_EQ(original.Points(original.GlyphOf(L'\u03a9')), more.Points(original.GlyphOf(L'\u03a9')));
  EXPECT_EQ(original.GlyphOf(L'Q'), MapEntry(loaded.Map(), L'Q'));

  // The same text in another document gives the same tag.
  LoadedFont again(whole);
  ASSERT_TRUE(again.font->EmbedSubsetFor(kShown + L"Q"));
  EXPECT_EQ(grown, again.Name());
}

TEST(FontSubsetTest, CharactersTheFontLacksShowGlyphZero) {
  // An ideograph and an emoji (two UTF-16 units): FreeSans has no glyph for either. As with
  // the whole font, the map gives them glyph 0 and the W array width 0 (beyond the map a
  // viewer would take the code for the glyph id).
  FreeTypeFacade facade;
  ASSERT_TRUE(facade.LoadFromMemory(FreeSansBytes()));
  LoadedFont loaded(FreeSansBytes());
  ASSERT_TRUE(loaded.font->EmbedSubsetFor(L"a\u4e2d\U0001F600"));
  EXPECT_TRUE(mrvtest::HasSubsetTag(doctest::Narrow(loaded.Name())));
  const ByteVector map = loaded.Map();
  EXPECT_EQ(2u * (0xDE00 + 1), map.size());  // to the emoji's low surrogate
  for (std::uint32_t code : {0x4E2Du, 0xD83Du, 0xDE00u}) EXPECT_EQ(0u, MapEntry(map, code)) << code;
  EXPECT_NE(0u, MapEntry(map, 'a'));
  const std::map<std::uint32_t, double> widths = Widths(*Resolved<PDFArray>(loaded.Cid(), L"W"));
  ASSERT_EQ(0xDE00u, widths.rbegin()->first);
  EXPECT_EQ(facade.WidthTable(facade.GlyphTable())['a'], widths.at('a'));
  for (std::uint32_t code : {0x4E2Du, 0xD83Du, 0xDE00u}) EXPECT_EQ(0.0, widths.at(code)) << code;
  EXPECT_EQ("[97 [" + pdftest::Encoded(*PDFReal::Create(widths.at('a'))) + "] 98 56832 0]", loaded.W());
  const Program subset(loaded.Program());
  EXPECT_GT(subset.Points(0), 0);  // .notdef stands in for them
}

TEST(FontSubsetTest, TagIsSixLettersOfTheGlyphSet) {
  const std::wstring tag = FontSubsetter::Tag({0, 36, 68, 1200});
  ASSERT_EQ(6u, tag.size());
  for (wchar_t c : tag) EXPECT_TRUE(c >= L'A' && c <= L'Z') << doctest::Narrow(tag);
  EXPECT_EQ(tag, FontSubsetter::Tag({1200, 68, 0, 36, 68}));  // order and repeats do not count
  EXPECT_NE(tag, FontSubsetter::Tag({0, 36, 68, 1201}));
  EXPECT_NE(tag, FontSubsetter::Tag({0, 36, 68}));
  EXPECT_NE(FontSubsetter::Tag({0}), FontSubsetter::Tag({0, 1}));
}

TEST(FontSubsetTest, WholeFontWhereNoSubsetCanBeMade) {
  struct Case {
    const char* name;
    ByteVector font;
    bool subsetsOn;
    const wchar_t* warning;  // null: a subset is made
  };
  const ByteVector freeSans = FreeSansBytes();
  const std::vector<Case> cases = {
      {"licence forbids subsetting", fonttest::WithFsType(freeSans, 0x0100), true,
       L"the font's licence forbids subsetting (OS/2 fsType bit 0x0100)"},
      {"no subsetting among other bits", fonttest::WithFsType(freeSans, 0x0108), true,
       L"the font's licence forbids subsetting (OS/2 fsType bit 0x0100)"},
      {"WOFF: FreeType reads it, HarfBuzz does not", fonttest::WoffOf(freeSans), true,
       L"HarfBuzz finds no glyphs in the font"},
      {"subsetting off for tests", freeSans, false, L""},
      // The restricted-licence bit forbids embedding altogether, which the library has always
      // done anyway; only the no-subsetting bit keeps a subset away.
      {"restricted licence", fonttest::WithFsType(freeSans, 0x0002), true, nullptr},
      {"editable embedding", fonttest::WithFsType(freeSans, 0x0008), true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pdftest::LogCapture capture;
    LoadedFont loaded(c.font);
    const ByteVector wholeMap = loaded.Map();
    const std::string wholeW = loaded.W();
    FontSubsetter::EnableForTests(c.subsetsOn);
    const bool embedded = loaded.font->EmbedSubsetFor(kShown);
    FontSubsetter::EnableForTests(true);
    ASSERT_TRUE(embedded);

    std::vector<std::wstring> warnings;
    for (const std::wstring& line : capture.lines)
      if (line.rfind(L"WARN ", 0) == 0) warnings.push_back(line);
    if (c.warning == nullptr) {
      EXPECT_TRUE(mrvtest::HasSubsetTag(doctest::Narrow(loaded.Name())));
      EXPECT_LT(loaded.Program().size(), c.font.size());
      EXPECT_TRUE(warnings.empty()) << doctest::Narrow(warnings.front());
      continue;
    }
    EXPECT_EQ(L"FreeSans", loaded.Name());
    EXPECT_EQ(c.font, loaded.Program());
    EXPECT_EQ(wholeMap, loaded.Map());
    EXPECT_EQ(wholeW, loaded.W());
    if (*c.warning == L'\0') {
      EXPECT_TRUE(warnings.empty());
    } else {
      ASSERT_EQ(1u, warnings.size());
      EXPECT_EQ(L"WARN QORPDFCore.FreeTypeFacade: Embedding the whole font: " + std::wstring(c.warning),
                warnings[0]);
    }
  }
}

TEST(FontSubsetTest, NothingToSubsetBeforeALoad) {
  auto file = doctest::Open(doctest::SamplePdf());
  auto created = std::make_unique<PDFFontType0>();
  PDFFontType0* font = created.get();
  file->GetDoc()->AddObject(std::move(created));
  EXPECT_FALSE(font->EmbedSubsetFor(L"x"));
  EXPECT_FALSE(font->LoadFromMemory(pdftest::ToBytes("not a font")));
  EXPECT_FALSE(font->EmbedSubsetFor(L"x"));
  EXPECT_EQ("<</Subtype /Type0/Type /Font>>", pdftest::Encoded(*font));
}

}  // namespace
