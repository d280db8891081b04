// Visible signatures with a subset of their font, judged by pdffonts, pdftoppm, pdfsig and
// qpdf: drawn pixel for pixel as with the whole font, one subset per signature, and the whole
// font where no subset can be made.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "AppearanceSupport.h"
#include "FontFiles.h"
#include "ImageFiles.h"
#include "PdfTestSupport.h"
#include "SigningSupport.h"
#include "doc_support.h"
#include "pades/FontSubsetter.h"
#include "pades/PDFSigner.h"
#include "tests/support/PdfFonts.h"
#include "tests/support/Tools.h"

using namespace QORPDFCoreLib;

namespace {

// Czech, German and Greek letters, and an ideograph FreeSans has no glyph for.
const std::wstring kDescription =
    L"Podepsal Ji\u0159\u00ed \u010cern\u00fd\nGr\u00fc\u00dfe aus "
    L"K\u00f6ln\n\u0395\u03bb\u03bb\u03ac\u03b4\u03b1 "
    L"\u4e2d";

// The tests sign a page, mostly twice with the FontSubsetter switch on and off, and compare fonts,
// file sizes and rendered pixels. The switch is global, so a test that turns it off must turn it
// on again before the next Sign that should make a subset.
class SubsetSignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MRV_REQUIRE_TOOL("pdftoppm");
    MRV_REQUIRE_TOOL("pdffonts");
    MRV_REQUIRE_TOOL("pdfsig");
    MRV_REQUIRE_TOOL("qpdf");
  }
  // Turns subsetting back on even when a test ends early, so a switch left off cannot change the
  // tests that follow.
  void TearDown() override { FontSubsetter::EnableForTests(true); }

  // input signed with a box 260 x 90 at 40, bottom (from the top edge when negative).
  static std::string Sign(const std::string& input, const std::wstring& description, double bottom,
                          const std::string& font = fonttest::kFreeSansPath) {
    PDFSigAppVisible appearance = appearancetest::Placed(40, bottom, 260, 90);
    appearance.SetDescription(description);
    // The path is widened byte by byte, which gives the right name only for ASCII paths.
    appearance.SetFontFile(std::wstring(font.begin(), font.end()));
    PDFSignerSig signer(0);
    signer.SetAppearance(appearance);
    return signtest::SignDocument(input, signer, &signtest::CmsSign).output;
  }

  // The name becomes the file name in the work directory, so a second call with the same name
  // replaces the first file.
  static std::vector<mrvtest::PdfFont> Fonts(const std::string& pdf, const std::string& name) {
    return mrvtest::PdfFonts(doctest::Save(name + ".pdf", pdf));
  }

  // The first page at 150 dpi as RGB samples; pdftoppm must have nothing to say.
  static imagetest::ReadPng Render(const std::string& pdf, const std::string& name) {
    const std::string path = doctest::Save(name + ".pdf", pdf);
    const std::string prefix = doctest::WorkDir() + "/" + name;
    // -singlefile makes pdftoppm write exactly prefix.png, without a page number, which is the
    // name read below. Comparing the output with an empty string turns a warning about the font or
    // the page into a failure.
    EXPECT_EQ("", signtest::Shell("pdftoppm -r 150 -png -singlefile -f 1 -l 1 " + signtest::Quote(path) +
                                  " " + signtest::Quote(prefix)));
    return imagetest::ReadPngFile(prefix + ".png", 3);
  }

  // Counts colour samples, not pixels: a black RGB pixel adds 3, so a limit of 500 is passed by
  // 167 black pixels. The value 127 is dark and 128 is not.
  static int DarkSamples(const imagetest::ReadPng& image) {
    int dark = 0;
    for (unsigned char sample : image.samples) dark += sample < 128 ? 1 : 0;
    return dark;
  }

  // The ASSERT leaves only this helper, so the calling test goes on after a wrong number of
  // signatures.
  static void ExpectValid(const std::string& pdf, std::size_t signatures) {
    std::string report;
    EXPECT_TRUE(doctest::QpdfCheckClean(pdf, &report)) << report;
    const std::map<std::string, std::string> blocks = signtest::PdfSig(pdf);
    ASSERT_EQ(signatures, blocks.size());
    for (const auto& [field, block] : blocks)
      EXPECT_NE(std::string::npos, block.find("Signature Validation: Signature is Valid.")) << block;
  }

  // The page is blank, so dark samples come from the signatures alone, and the growth of the file
  // is the size of the updates.
  const std::string input_ = appearancetest::PagesPdf({""});
};

TEST_F(SubsetSignatureTest, DrawnAsWithTheWholeFont) {
  const std::string subset = Sign(input_, kDescription, -60);
  // The two Sign calls differ in nothing but this switch, which is what makes the size and pixel
  // comparisons below meaningful.
  FontSubsetter::EnableForTests(false);
  const std::string whole = Sign(input_, kDescription, -60);
  FontSubsetter::EnableForTests(true);
  ExpectValid(subset, 1);

  const std::vector<mrvtest::PdfFont> fonts = Fonts(subset, "subset-fonts");
  ASSERT_EQ(1u, fonts.size());
  EXPECT_TRUE(mrvtest::HasSubsetTag(fonts[0].name)) << fonts[0].name;
  // A subset tag is six letters and a plus sign, so substr(6) of a name like "ABCDEF+FreeSans"
  // gives "+FreeSans".
  EXPECT_EQ("+FreeSans", fonts[0].name.substr(6));
  EXPECT_EQ("CID TrueType", fonts[0].type);
  EXPECT_EQ("Identity-H", fonts[0].encoding);
  EXPECT_TRUE(fonts[0].embedded);
  EXPECT_TRUE(fonts[0].subset);
  const std::vector<mrvtest::PdfFont> wholeFonts = Fonts(whole, "whole-fonts");
  ASSERT_EQ(1u, wholeFonts.size());
  EXPECT_EQ("FreeSans", wholeFonts[0].name);
  EXPECT_FALSE(wholeFonts[0].subset);

  // The update shrinks by the font program, W array and map of the whole font.
  EXPECT_LT(subset.size() - input_.size(), 32u * 1024);
  EXPECT_GT(whole.size() - subset.size(), 400u * 1024);

  const imagetest::ReadPng withSubset = Render(subset, "subset");
  const imagetest::ReadPng withWhole = Render(whole, "whole");
  ASSERT_EQ(3, withSubset.channels);
  EXPECT_GT(DarkSamples(withSubset), 500);  // the text is there
  EXPECT_EQ(withWhole.width, withSubset.width);
  EXPECT_EQ(withWhole.height, withSubset.height);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print the contents of both sample vectors
  // on a failure.
  EXPECT_TRUE(withWhole.samples == withSubset.samples) << "the pages differ";
}

TEST_F(SubsetSignatureTest, EachSignatureHasItsOwnSubset) {
  const std::string once = Sign(input_, L"Erste Unterschrift", -60);
  // The second box is placed 140 points away from the first and is 90 high, so the two texts do
  // not overlap. The size check below measures the second update alone.
  const std::string twice = Sign(once, kDescription, -200);
  EXPECT_LT(twice.size() - once.size(), 32u * 1024);
  ExpectValid(twice, 2);

  const std::vector<mrvtest::PdfFont> fonts = Fonts(twice, "twice-fonts");
  ASSERT_EQ(2u, fonts.size());
  for (const mrvtest::PdfFont& font : fonts) {
    EXPECT_TRUE(font.embedded);
    EXPECT_TRUE(font.subset);
    EXPECT_EQ("+FreeSans", font.name.substr(6));
  }
  // The subsets hold different glyphs, so they need different tags; with equal names a viewer
  // could take one for the other.
  EXPECT_NE(fonts[0].name, fonts[1].name);

  FontSubsetter::EnableForTests(false);
  const std::string whole = Sign(Sign(input_, L"Erste Unterschrift", -60), kDescription, -200);
  FontSubsetter::EnableForTests(true);
  const imagetest::ReadPng withSubsets = Render(twice, "twice-subset");
  EXPECT_GT(DarkSamples(withSubsets), 1000);
  EXPECT_TRUE(Render(whole, "twice-whole").samples == withSubsets.samples) << "the pages differ";
}

// A description of blanks and line ends shows no character: the subset holds glyph 0 alone,
// with an empty W array and map, and viewers still read it.
TEST_F(SubsetSignatureTest, NothingShown) {
  const std::string pdf = Sign(input_, L" \n \r\n ", -60);
  ExpectValid(pdf, 1);
  const std::vector<mrvtest::PdfFont> fonts = Fonts(pdf, "nothing-fonts");
  ASSERT_EQ(1u, fonts.size());
  EXPECT_TRUE(fonts[0].subset) << fonts[0].name;
  // Exactly zero also proves that the appearance draws no dark border or background of its own.
  EXPECT_EQ(0, DarkSamples(Render(pdf, "nothing")));
}

TEST_F(SubsetSignatureTest, FontsThatCannotBeSubsetAreEmbeddedWhole) {
  const fonttest::ByteVector freeSans = fonttest::FreeSansBytes();
  struct Case {
    const char* name;
    fonttest::ByteVector font;
    const wchar_t* reason;
  };
  // The first font is refused by its licence bits. The second is still read well enough to be
  // embedded, but wrapped as WOFF it shows HarfBuzz no glyphs.
  const std::vector<Case> cases = {
      {"no-subsetting.ttf", fonttest::WithFsType(freeSans, 0x0100),
       L"the font's licence forbids subsetting (OS/2 fsType bit 0x0100)"},
      {"font.woff", fonttest::WoffOf(freeSans), L"HarfBuzz finds no glyphs in the font"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Created anew for each font, so the count at the end sees the lines of this font only.
    pdftest::LogCapture capture;
    const std::string pdf = Sign(input_, kDescription, -60, fonttest::SavedFont(c.name, c.font));
    ExpectValid(pdf, 1);
    const std::vector<mrvtest::PdfFont> fonts = Fonts(pdf, "whole-font");
    ASSERT_EQ(1u, fonts.size());
    EXPECT_EQ("FreeSans", fonts[0].name);
    EXPECT_TRUE(fonts[0].embedded);
    EXPECT_FALSE(fonts[0].subset);
    // The limit is a third of the font file because the stream is compressed; it separates a whole
    // program from a subset.
    EXPECT_GT(pdf.size() - input_.size(), c.font.size() / 3);  // the program, deflated
    const std::wstring warning =
        L"WARN QORPDFCore.FreeTypeFacade: Embedding the whole font: " + std::wstring(c.reason);
    // The entire line is compared, level and category included, and it must appear once, not once
    // per step of the embedding.
    EXPECT_EQ(1, std::count(capture.lines.begin(), capture.lines.end(), warning));
  }
}

}  // namespace
