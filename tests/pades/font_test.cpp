// Embedded TrueType fonts: the composite font written for FreeSans, the CIDToGIDMap and W
// builders, text widths, entry rules and detection of parsed font dictionaries.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "PdfTestSupport.h"
#include "doc_support.h"
#include "pades/FreeTypeFacade.h"
#include "pades/PDFFont.h"
#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFObjectParser.h"
#include "pdfcore/PDFResolve.h"
#include "pdfcore/PDFStreamContent.h"
#include "pdfcore/PDFString.h"

using namespace QORPDFCoreLib;

namespace {

// The font is read from this fixed path, so the tests that load it need FreeSans installed there.
// The WidthArray, CidToGidMap and parser tests need no font file, since they build their tables
// and texts in place.
const char* const kFreeSans = "/usr/share/fonts/truetype/freefont/FreeSans.ttf";

ByteVector FreeSansBytes() { return pdftest::ToBytes(pdftest::ReadFile(kFreeSans)); }

// The entry is resolved against the dictionary's own document, so the dictionary has to belong to
// one before a reference in it can be followed.
template <typename T>
T* Resolved(PDFDictionary& dict, const wchar_t* key) {
  return ResolvePDFObj<T>(dict.GetDictEntry(key), dict.GetDoc());
}

// A loaded FreeSans font in a fresh document's update revision.
struct LoadedFont {
  // The document owns the font once it is added, so the raw pointer below stays usable only while
  // this file object lives. The member initializer opens the file before the constructor body
  // runs.
  std::unique_ptr<PDFFile> file = doctest::Open(doctest::SamplePdf());
  PDFFontType0* font = nullptr;

  LoadedFont() {
    // The raw pointer is taken before the move, which leaves the unique_ptr empty. The font joins
    // the document before it is loaded because a font outside any document refuses its setters
    // with code 47.
    auto created = std::make_unique<PDFFontType0>();
    font = created.get();
    file->GetDoc()->AddObject(std::move(created));
    EXPECT_TRUE(font->LoadFromMemory(FreeSansBytes()));
  }
  // A composite font holds its glyph data in a descendant font, here the first entry of the array.
  // FreeSansIsEmbeddedAsCompositeFont checks that the array has just that one entry.
  PDFFontCIDFontType2* CidFont() {
    auto* descendants = Resolved<PDFArray>(*font, L"DescendantFonts");
    return ResolvePDFObj<PDFFontCIDFontType2>(descendants->GetEntry(0), file->GetDoc());
  }
};

std::wstring NameOf(PDFDictionary& dict, const wchar_t* key) {
  return Resolved<PDFName>(dict, key)->GetValue();
}

// Walks the font from the top down: Type0, its descendant CIDFontType2, the descriptor, then the
// font program and the code map. The ASSERT checks stand before the lines that would dereference a
// null pointer if a level were missing.
TEST(FontTest, FreeSansIsEmbeddedAsCompositeFont) {
  LoadedFont loaded;
  PDFFontType0& font = *loaded.font;
  EXPECT_TRUE(font.IsLoaded());
  EXPECT_EQ(L"Type0", NameOf(font, L"Subtype"));
  EXPECT_EQ(L"FreeSans", NameOf(font, L"BaseFont"));
  EXPECT_EQ(L"Identity-H", NameOf(font, L"Encoding"));
  ASSERT_EQ(1u, Resolved<PDFArray>(font, L"DescendantFonts")->GetSize());

  PDFFontCIDFontType2& cid = *loaded.CidFont();
  EXPECT_EQ(L"CIDFontType2", NameOf(cid, L"Subtype"));
  EXPECT_EQ(L"FreeSans", NameOf(cid, L"BaseFont"));
  // With no DW entry a reader takes the PDF default width of 1000 for codes the W array leaves
  // out.
  EXPECT_EQ(nullptr, cid.GetDictEntry(L"DW"));
  EXPECT_TRUE(cid.GetDictEntry(L"W")->IsDirect());

  auto* info = Resolved<PDFFontCIDSystemInfo>(cid, L"CIDSystemInfo");
  ASSERT_NE(nullptr, info);
  // With Identity-H and this Identity ordering, a two-byte code is itself the CID, so W and
  // CIDToGIDMap can both be indexed by character code.
  EXPECT_EQ("<</Ordering (Identity)/Registry (Adobe)/Supplement 0>>", pdftest::Encoded(*info));

  auto* descriptor = Resolved<PDFFontDescriptor>(cid, L"FontDescriptor");
  ASSERT_NE(nullptr, descriptor);
  EXPECT_EQ(L"FreeSans", NameOf(*descriptor, L"FontName"));
  EXPECT_EQ(32, Resolved<PDFInteger>(*descriptor, L"Flags")->GetValue());
  EXPECT_EQ(1, Resolved<PDFInteger>(*descriptor, L"StemV")->GetValue());
  EXPECT_EQ(0, Resolved<PDFInteger>(*descriptor, L"ItalicAngle")->GetValue());
  double ascent = Resolved<PDFReal>(*descriptor, L"Ascent")->GetValue();
  EXPECT_GT(ascent, 500);
  EXPECT_LT(Resolved<PDFReal>(*descriptor, L"Descent")->GetValue(), 0);
  // CapHeight is expected to be exactly the Ascent value, not a separate measurement.
  EXPECT_EQ(ascent, Resolved<PDFReal>(*descriptor, L"CapHeight")->GetValue());
  EXPECT_TRUE(Resolved<PDFArray>(*descriptor, L"FontBBox")->IsRectangle());

  const ByteVector bytes = FreeSansBytes();
  auto* program = Resolved<PDFStreamContent>(*descriptor, L"FontFile2");
  ASSERT_NE(nullptr, program);
  // Length1 is the length of the program before compression. It must match the font file even
  // though the stored Flate data is shorter, as the last check of this group shows.
  EXPECT_EQ(static_cast<std::int32_t>(bytes.size()), Resolved<PDFInteger>(*program, L"Length1")->GetValue());
  EXPECT_EQ(L"FlateDecode", NameOf(*program, L"Filter"));
  EXPECT_EQ(bytes, program->GetDecodedData(loaded.file->GetDoc()));
  EXPECT_LT(program->GetData().size(), bytes.size());

  // The map gives 'A' the glyph the W array measures; the map ends at the last mapped code.
  ByteVector map = Resolved<PDFStreamContent>(cid, L"CIDToGIDMap")->GetDecodedData(loaded.file->GetDoc());
  ASSERT_EQ(0u, map.size() % 2);
  // Guards the indexing below. Entries are two bytes with the high byte first, so 'A' (65) takes
  // bytes 130 and 131 and the map must hold at least 132.
  ASSERT_GT(map.size(), 2u * 'A' + 1);
  EXPECT_NE(0, map[2 * 'A'] << 8 | map[2 * 'A' + 1]);
  EXPECT_NE(0, map[map.size() - 2] << 8 | map[map.size() - 1]);
  EXPECT_EQ(0, map[0] << 8 | map[1]);  // no glyph for code 0
}

TEST(FontTest, SavedFontIsReadBackAsFontClasses) {
  LoadedFont loaded;
  // The number is noted before saving because it is the only link between this font and its copy
  // in the reread file.
  std::int32_t number = loaded.font->GetObjectNumber();
  std::string saved = doctest::Output(*loaded.file);
  auto reread = doctest::Open(saved);
  PDFDoc* doc = reread->GetDoc();
  auto* font = dynamic_cast<PDFFontType0*>(doc->GetObject(number, -1, true));
  ASSERT_NE(nullptr, font);
  // Parsing restores the dictionary classes but not the font program behind them, so a reread font
  // is not loaded and cannot measure text: GetTextWidth fails with code 50.
  EXPECT_FALSE(font->IsLoaded());
  EXPECT_PDF_ERROR(font->GetTextWidth(L"x", 10), 50);
  auto* cid =
      ResolvePDFObj<PDFFontCIDFontType2>(Resolved<PDFArray>(*font, L"DescendantFonts")->GetEntry(0), doc);
  ASSERT_NE(nullptr, cid);
  EXPECT_NE(nullptr, dynamic_cast<PDFFontCIDSystemInfo*>(Resolved<PDFDictionary>(*cid, L"CIDSystemInfo")));
  EXPECT_NE(nullptr, dynamic_cast<PDFFontDescriptor*>(Resolved<PDFDictionary>(*cid, L"FontDescriptor")));

  // A font read from a file copies like a dictionary (the core clones cached records when
  // they move into the update revision); a loaded one refuses.
  std::unique_ptr<PDFObj> copy = font->Clone();
  EXPECT_NE(nullptr, dynamic_cast<PDFFontType0*>(copy.get()));
  EXPECT_TRUE(copy->IsEqual(font));
  EXPECT_PDF_ERROR(loaded.font->Clone(), 56);
}

TEST(FontTest, BadFontDataAnswersFalseAndKeepsDefaults) {
  const ByteVector font = FreeSansBytes();
  // The third input is the start of a real font, so its header looks right but the data breaks off
  // after 200 bytes. It must fail just like the empty and the plain text input.
  for (const ByteVector& bytes :
       {ByteVector{}, pdftest::ToBytes("not a font at all"), ByteVector(font.begin(), font.begin() + 200)}) {
    auto file = doctest::Open(doctest::SamplePdf());
    auto created = std::make_unique<PDFFontType0>();
    PDFFontType0* font = created.get();
    file->GetDoc()->AddObject(std::move(created));
    EXPECT_FALSE(font->LoadFromMemory(bytes));
    EXPECT_FALSE(font->IsLoaded());
    // A failed load must leave no half-filled entries behind: only the two defaults set at
    // construction remain.
    EXPECT_EQ("<</Subtype /Type0/Type /Font>>", pdftest::Encoded(*font));
    EXPECT_PDF_ERROR(font->GetTextWidth(L"x", 10), 50);
  }
}

TEST(FontTest, TextWidthAgreesWithTheWidthArray) {
  LoadedFont loaded;
  FreeTypeFacade facade;
  ASSERT_TRUE(facade.LoadFromMemory(FreeSansBytes()));
  std::vector<std::uint32_t> glyphs = facade.GlyphTable();
  std::vector<double> widths = facade.WidthTable(glyphs);
  const std::wstring text = L"Signed by John Smith, \u00e1\u010d";
  double fromWidths = 0;
  for (wchar_t c : text) fromWidths += widths[c];
  // Thousandths of the em at 10 points, in inches; hinting at 1000 dpi moves it a little.
  double expected = fromWidths * 10 / 1000 / 72;
  double measured = loaded.font->GetTextWidth(text, 10);
  EXPECT_NEAR(expected, measured, expected * 0.02);
  // At 1000 dpi one pixel is 0.001 inch, so the tolerance allows one and a half pixels of rounding
  // between the single and the doubled letter.
  EXPECT_NEAR(2 * loaded.font->GetTextWidth(L"i", 10), loaded.font->GetTextWidth(L"ii", 10), 0.0015);
  EXPECT_NEAR(2 * measured, loaded.font->GetTextWidth(text, 20), measured * 0.02);

  EXPECT_PDF_ERROR(loaded.font->GetTextWidth(L"", 10), 3);
  EXPECT_PDF_ERROR(loaded.font->GetTextWidth(L"x", 0), 3);
  EXPECT_PDF_ERROR(loaded.font->GetTextWidth(L"x", -1), 3);
  EXPECT_TRUE(std::isinf(loaded.font->GetTextWidth(L"x", 1e7)));  // beyond what FreeType scales to
}

std::string WText(const std::vector<std::uint32_t>& glyphs, const std::vector<double>& widths) {
  std::unique_ptr<PDFArray> array = FreeTypeFacade::WidthArray(glyphs, widths);
  return pdftest::Encoded(*array);
}

// W has two forms: "first last width" for a run of equal widths and "first [w1 w2 ...]" for a list
// of differing ones. The cases pin down where the builder switches between them.
TEST(FontTest, WidthArrayRuns) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint32_t, double>> codes;  // code, width (glyph = code)
    const char* expected;
  };
  // In the third case 66 and 67 differ by 1.4, so comparing neighbours would split them. Measured
  // from the first width, 500, the distances are 0.9 and 0.5, and 500 is what gets written. In the
  // last case code 66 has no glyph but still takes a place in the list, with width 0.
  const std::vector<Case> cases = {
      {"no glyph", {}, "[]"},
      {"equal widths form one run", {{65, 500}, {66, 500}, {67, 500}}, "[65 67 500]"},
      {"differences below one unit do not split", {{65, 500}, {66, 500.9}, {67, 499.5}}, "[65 67 500]"},
      {"all different: one list", {{65, 500}, {66, 600}, {67, 700}}, "[65 [500 600 700]]"},
      {"single code", {{32, 278}}, "[32 [278]]"},
      {"list then run", {{65, 500}, {66, 600}, {67, 600}}, "[65 [500] 66 67 600]"},
      {"run then list", {{65, 500}, {66, 500}, {67, 600}, {68, 700}}, "[65 66 500 67 [600 700]]"},
      {"gaps count as width 0", {{65, 500}, {67, 500}}, "[65 [500 0 500]]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tables have one place for each 16-bit code, and glyph 0 means the font has nothing for
    // that code. A case therefore needs to name only its mapped codes.
    std::vector<std::uint32_t> glyphs(0x10000, 0);
    std::vector<double> widths(0x10000, 0.0);
    for (auto [code, width] : c.codes) {
      glyphs[code] = code;
      widths[code] = width;
    }
    EXPECT_EQ(c.expected, WText(glyphs, widths));
  }
}

TEST(FontTest, PrintableAsciiFontCoversExactlyItsCodes) {
  std::vector<std::uint32_t> glyphs(0x10000, 0);
  std::vector<double> widths(0x10000, 0.0);
  for (std::uint32_t code = 0x20; code <= 0x7E; ++code) {
    // Glyph ids start at 1 so that no covered code looks unmapped: 0x20 gets 1 and 0x7E gets 0x5F.
    glyphs[code] = code - 0x1F;
    widths[code] = 600;
  }
  EXPECT_EQ("[32 126 600]", WText(glyphs, widths));
  ByteVector map = FreeTypeFacade::CidToGidMap(glyphs);
  // The map starts at code 0 whatever the first mapped code is, so codes 0 to 0x7E make 0x7F
  // entries of two bytes, 254 in all.
  ASSERT_EQ(2u * 0x7F, map.size());
  EXPECT_EQ(0, map[2 * 0x1F + 1]);
  EXPECT_EQ(1, map[2 * 0x20 + 1]);
  EXPECT_EQ(0x5F, map[2 * 0x7E + 1]);
}

TEST(FontTest, CidToGidMapEndsAtTheLastMappedCode) {
  std::vector<std::uint32_t> glyphs(0x10000, 0);
  EXPECT_TRUE(FreeTypeFacade::CidToGidMap(glyphs).empty());
  glyphs[0x41] = 3;
  // The two bytes of 0x1234 differ, so the checks below would catch a swapped byte order.
  glyphs[0xFFFD] = 0x1234;
  ByteVector map = FreeTypeFacade::CidToGidMap(glyphs);
  ASSERT_EQ(2u * 0xFFFE, map.size());
  EXPECT_EQ(0x12, map[map.size() - 2]);
  EXPECT_EQ(0x34, map[map.size() - 1]);
  EXPECT_EQ(3, map[2 * 0x41 + 1]);
}

std::unique_ptr<PDFObj> Parse(const std::string& text) {
  // The parser gets a pointer to this stream, so the stream must outlive it.
  std::istringstream in(text);
  PDFObjectParser parser(&in, nullptr);
  return parser.ParseObjectAt(0, false);
}

TEST(FontTest, ParsedFontDictionariesTakeTheirClasses) {
  struct Case {
    const char* text;
    // A type_info cannot be copied. The reference stays valid because typeid objects live until
    // the program ends.
    const std::type_info& expected;
  };
  // Valid dictionaries stand beside near misses, which fall back to PDFDictionary instead of
  // failing to parse. The type of a value counts too: DW 1.5 and Flags 32.0 are refused where an
  // integer is needed, while a hexadecimal string is accepted as Ordering. The system info has no
  // Type entry and is recognised by its other entries.
  const std::vector<Case> cases = {
      {"<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [] >>",
       typeid(PDFFontType0)},
      {"<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H >>", typeid(PDFDictionary)},
      {"<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding 5 /DescendantFonts [] >>",
       typeid(PDFDictionary)},
      {"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /CIDSystemInfo << >> /FontDescriptor << >> "
       "/CIDToGIDMap /Identity /DW 1000 >>",
       typeid(PDFFontCIDFontType2)},
      {"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /CIDSystemInfo << >> /FontDescriptor << >> /DW "
       "1.5 >>",
       typeid(PDFDictionary)},
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", typeid(PDFDictionary)},
      {"<< /Registry (Adobe) /Ordering <4964> /Supplement 0 >>", typeid(PDFFontCIDSystemInfo)},
      {"<< /Registry /Adobe /Ordering (Identity) /Supplement 0 >>", typeid(PDFDictionary)},
      {"<< /Type /FontDescriptor /FontName /X /Flags 32 /ItalicAngle -12.5 /FontBBox [0 -200 1000 900] >>",
       typeid(PDFFontDescriptor)},
      {"<< /Type /FontDescriptor /FontName /X /Flags 32 /ItalicAngle 0 /FontBBox [0 -200 1000] >>",
       typeid(PDFDictionary)},
      {"<< /Type /FontDescriptor /FontName /X /Flags 32.0 /ItalicAngle 0 >>", typeid(PDFDictionary)},
      {"<< /Type /FontDescriptor /FontName /X /Flags 32 >>", typeid(PDFDictionary)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<PDFObj> obj = Parse(c.text);
    ASSERT_NE(nullptr, obj);
    // Through a reference typeid gives the object's real class. The comparison is exact, whereas a
    // dynamic_cast to PDFDictionary would also accept the font classes derived from it.
    const PDFObj& parsed = *obj;
    EXPECT_EQ(std::string(c.expected.name()), typeid(parsed).name());
  }
}

TEST(FontTest, DefaultsSettersAndTheirErrors) {
  EXPECT_EQ("<</Flags 0/FontName /name/ItalicAngle 0/Type /FontDescriptor>>",
            pdftest::Encoded(*std::make_unique<PDFFontDescriptor>()));
  EXPECT_EQ("<</Subtype /CIDFontType2/Type /Font>>",
            pdftest::Encoded(*std::make_unique<PDFFontCIDFontType2>()));

  PDFFontType0 orphan;
  EXPECT_PDF_ERROR(orphan.SetEncoding(L"Identity-H", true), 47);
  EXPECT_PDF_ERROR(orphan.SetBaseFont(L"X", true), 47);

  // Unlike the Type0 font above, a descriptor outside any document accepts this setter. It refuses
  // an array that is not a rectangle and the removal of FontName, both with code 3, and still
  // takes a proper box afterwards.
  PDFFontDescriptor descriptor;
  EXPECT_PDF_ERROR(descriptor.SetFontBBox(std::make_unique<PDFArray>(), true), 3);  // not a rectangle
  EXPECT_PDF_ERROR(descriptor.Delete(L"FontName"), 3);
  descriptor.SetFontBBox(-1, -2, 3, 4, true);
  EXPECT_EQ("[-1 -2 3 4]", pdftest::Encoded(*descriptor.GetDictEntry(L"FontBBox")));

  // Objects of a stored revision refuse changes (code 21 for fonts, 6 for descriptors).
  auto file = doctest::Open(doctest::SamplePdf());
  pdftest::MemoryDoc doc;
  auto* stored = static_cast<PDFFontType0*>(doc.Put(9, std::make_unique<PDFFontType0>()));
  EXPECT_PDF_ERROR(stored->SetEncoding(L"Identity-H", true), 21);
  // The font data is good here, so the refusal comes from the stored revision. It is thrown as an
  // error, while unreadable font data only makes LoadFromMemory return false.
  EXPECT_PDF_ERROR(stored->LoadFromMemory(FreeSansBytes()), 21);
  auto* storedDescriptor =
      static_cast<PDFFontDescriptor*>(doc.Put(10, std::make_unique<PDFFontDescriptor>()));
  EXPECT_PDF_ERROR(storedDescriptor->SetFlags(4, true), 6);
  EXPECT_PDF_ERROR(storedDescriptor->SetAscent(4, true), 6);
}

}  // namespace
