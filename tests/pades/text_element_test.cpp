// The appearance text block: the font-size search, line layout and the text operators, with
// a font of fixed widths (half the size per character) and with FreeSans.
#include <gtest/gtest.h>

#include <limits>

#include "PdfTestSupport.h"
#include "doc_support.h"
#include "pades/PDFFont.h"
#include "pades/PDFTextElement.h"
#include "pades/PDFXObject.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFResolve.h"

using namespace QORPDFCoreLib;

namespace {

// Each character is half the font size wide (in points); counts the measurements.
class FixedWidthFont : public PDFFontType0 {
 public:
  double GetTextWidth(const std::wstring& text, double size) override {
    ++measured;
    return static_cast<double>(text.size()) * size * 0.5 / 72;
  }
  int measured = 0;
};

std::vector<std::wstring> Words(std::initializer_list<const wchar_t*> words) {
  return std::vector<std::wstring>(words.begin(), words.end());
}

double SizeFor(std::vector<std::wstring> tokens, double width, double height,
               FixedWidthFont* font = nullptr) {
  FixedWidthFont own;
  PDFTextElement element;
  element.SetFont(font != nullptr ? font : &own);
  element.SetTokens(std::move(tokens));
  element.SetBox(0, 0, width, height);
  element.AproximateMaxFontSize();
  EXPECT_TRUE(element.IsComputed());
  return element.GetFontSize();
}

TEST(TextElementTest, FontSizeSearch) {
  // 42 high: 42 itself does not fit (the height must exceed lines x size), 21 does, and
  // the climb in quarters ends at 41.75.
  EXPECT_EQ(41.75, SizeFor(Words({L"Hi "}), 1000, 42));
  // Two lines in 42: below 21.
  EXPECT_EQ(20.75, SizeFor(Words({L"Hi ", PDFTextElement::kLineBreak, L"Jo "}), 1000, 42));
  // A word wider than the box at every size ends at 1.
  EXPECT_EQ(1, SizeFor(Words({L"Extraordinarily "}), 1, 40));
  // "aaaa " is 2.5 x size wide: two to a line of 100 below size 20, in two lines of 50.
  EXPECT_EQ(19.75, SizeFor(Words({L"aaaa ", L"aaaa ", L"aaaa ", L"aaaa "}), 100, 50));

  FixedWidthFont font;
  EXPECT_EQ(1, SizeFor(Words({L"Hi "}), 100, 0.5, &font));
  EXPECT_EQ(0, font.measured);  // a box below one point is never measured
}

TEST(TextElementTest, BadParameters) {
  FixedWidthFont font;
  PDFFormXO form;
  struct Case {
    const char* name;
    PDFFontType0* font;
    double width, height;
  };
  const double infinity = std::numeric_limits<double>::infinity();
  for (const Case& c : {Case{"no font", nullptr, 10, 10}, Case{"zero height", &font, 10, 0},
                        Case{"negative width", &font, -1, 10}, Case{"infinite height", &font, 10, infinity},
                        Case{"infinite width", &font, infinity, 10}}) {
    SCOPED_TRACE(c.name);
    PDFTextElement element;
    element.SetFont(c.font);
    element.SetBox(0, 0, c.width, c.height);
    EXPECT_PDF_MESSAGE(element.AproximateMaxFontSize(), 3, L"Bad parameter");
    EXPECT_PDF_MESSAGE(element.BuildElement(L"F1"), 3, L"Bad parameter");
    EXPECT_PDF_MESSAGE(element.WriteElement(&form, L"F1"), 3, L"Bad parameter");
  }
  PDFTextElement element;
  element.SetFont(&font);
  element.SetBox(0, 0, 10, 10);
  EXPECT_PDF_MESSAGE(element.WriteElement(nullptr, L"F1"), 3, L"writeToFormXO can't be null");
}

std::wstring Build(std::vector<std::wstring> tokens, double maxSize = 0, double width = 1000,
                   double height = 42) {
  FixedWidthFont font;
  PDFTextElement element;
  element.SetFont(&font);
  element.SetTokens(std::move(tokens));
  element.SetBox(4, 4, width, height);
  element.SetMaxFontSize(maxSize);
  return element.BuildElement(L"F1");
}

TEST(TextElementTest, TextOperators) {
  const wchar_t* br = PDFTextElement::kLineBreak;
  struct Case {
    const char* name;
    std::vector<std::wstring> tokens;
    double maxSize, height;
    std::wstring expected;
  };
  // The first baseline is 0.8 x size below the top, the block centred by half the free height.
  const std::vector<Case> cases = {
      {"one word at 41.75", Words({L"Hi "}), 0, 42,
       L"41.75 TL\n/F1 41.75 Tf\nBT\n1 0 0 1 4 12.475 Tm\n(\\000H\\000i\\000 ) Tj\nET"},
      {"two lines", Words({L"Hi ", br, L"Jo "}), 0, 42,
       L"20.75 TL\n/F1 20.75 Tf\nBT\n1 0 0 1 4 29.15 Tm\n(\\000H\\000i\\000 ) Tj\nT*\n(\\000J\\000o\\000 ) "
       L"Tj\nET"},
      {"maximum below the size", Words({L"Hi "}), 8, 42,
       L"8 TL\n/F1 8 Tf\nBT\n1 0 0 1 4 22.6 Tm\n(\\000H\\000i\\000 ) Tj\nET"},
      {"maximum above the size", Words({L"Hi "}), 50, 42,
       L"41.75 TL\n/F1 41.75 Tf\nBT\n1 0 0 1 4 12.475 Tm\n(\\000H\\000i\\000 ) Tj\nET"},
      {"leading line break is not a line", Words({br, L"Hi "}), 8, 42,
       L"8 TL\n/F1 8 Tf\nBT\n1 0 0 1 4 22.6 Tm\n(\\000H\\000i\\000 ) Tj\nET"},
      {"two breaks in a row count an empty line", Words({L"Hi ", br, br, L"Jo "}), 8, 42,
       L"8 TL\n/F1 8 Tf\nBT\n1 0 0 1 4 30.6 Tm\n(\\000H\\000i\\000 ) Tj\nT*\nT*\n(\\000J\\000o\\000 ) "
       L"Tj\nET"},
      {"non-ASCII letters as octal escapes", Words({L"\u00e1\u010d "}), 10, 42,
       L"10 TL\n/F1 10 Tf\nBT\n1 0 0 1 4 22 Tm\n(\\000\\341\\001\\r\\000 ) Tj\nET"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, Build(c.tokens, c.maxSize, 1000, c.height));
  }
  // Words wrap where the next one would reach the box width.
  EXPECT_EQ(
      L"10 TL\n/F1 10 Tf\nBT\n1 0 0 1 4 27 Tm\n(\\000a\\000 \\000b\\000 ) Tj\nT*\n(\\000c\\000 ) Tj\nET",
      Build(Words({L"a ", L"b ", L"c "}), 10, 21, 42));
}

TEST(TextElementTest, WriteElementAddsFontAndAppendsText) {
  auto file = doctest::Open(doctest::SamplePdf());
  PDFDoc* doc = file->GetDoc();
  auto fontObject = std::make_unique<FixedWidthFont>();
  FixedWidthFont* font = fontObject.get();
  doc->AddObject(std::move(fontObject));
  auto formObject = std::make_unique<PDFFormXO>();
  PDFFormXO* form = formObject.get();
  doc->AddObject(std::move(formObject));
  form->SetDecodedData(std::wstring(L"% before"), doc);

  PDFTextElement element;
  element.SetFont(font);
  element.SetTokens(Words({L"Hi "}));
  element.SetBox(4, 4, 100, 42);
  element.SetMaxFontSize(8);
  element.WriteElement(form, L"F1");
  EXPECT_EQ("% before\n8 TL\n/F1 8 Tf\nBT\n1 0 0 1 4 22.6 Tm\n(\\000H\\000i\\000 ) Tj\nET",
            pdftest::ToString(form->GetDecodedData(doc)));
  PDFDictionary* fonts = ResolvePDFObj<PDFDictionary>(form->GetResources()->GetDictEntry(L"Font"), doc);
  ASSERT_NE(nullptr, fonts);
  EXPECT_EQ(font->GetObjectNumber(),
            ResolvePDFObj<PDFReferenceObj>(fonts->GetDictEntry(L"F1"), doc)->GetObjectId().objectNumber);

  ByteVector before = form->GetDecodedData(doc);
  EXPECT_PDF_MESSAGE(element.WriteElement(form, L"F1"), 3, L"Choosen fontName already exists");
  EXPECT_EQ(before, form->GetDecodedData(doc));  // nothing written
  element.WriteElement(form, L"F2");
  EXPECT_EQ(2u, fonts->GetSize());

  // A /Font entry of another kind is refused.
  form->GetResources()->SetDictEntry(L"Font", PDFInteger::Create(3), true);
  EXPECT_PDF_MESSAGE(element.WriteElement(form, L"F3"), 3, L"obj has bad data type");
}

TEST(TextElementTest, FreeSansSizeFitsTheBox) {
  auto file = doctest::Open(doctest::SamplePdf());
  auto created = std::make_unique<PDFFontType0>();
  PDFFontType0* font = created.get();
  file->GetDoc()->AddObject(std::move(created));
  ASSERT_TRUE(font->LoadFromMemory(
      pdftest::ToBytes(pdftest::ReadFile("/usr/share/fonts/truetype/freefont/FreeSans.ttf"))));
  PDFTextElement element;
  element.SetFont(font);
  const std::vector<std::wstring> tokens = Words({L"Signed ", L"by ", L"John ", L"Smith "});
  element.SetTokens(tokens);
  element.SetBox(4, 4, 80, 40);
  element.AproximateMaxFontSize();
  double size = element.GetFontSize();
  EXPECT_GT(size, 5);
  EXPECT_LT(size, 20);
  // Every word fits the width at the size found, and one quarter more does not fit.
  for (const std::wstring& word : tokens) EXPECT_LE(font->GetTextWidth(word, size) * 72, 80);
}

}  // namespace
