// Anchor-based placement: the property text, the next placeholder of a series, the anchor
// JSON in Info /Keywords, the search on the last pages, and anchored signatures judged by
// qpdf, pdftoppm and pdfsig.
#include <gtest/gtest.h>

#include <cmath>

#include "ImageFiles.h"
#include "PdfTestSupport.h"
#include "SigningSupport.h"
#include "doc_support.h"
#include "pades/PDFSigAppAnchorBased.h"
#include "pades/PDFSigner.h"
#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFPage.h"
#include "pdfcore/PDFResolve.h"
#include "tests/support/StdRegex.h"
#include "tests/support/Tools.h"

using namespace QORPDFCoreLib;

namespace {

// The flag decides whether a leading name is accepted: "SIG 1 2 3 4" is valid with it and invalid
// without it. Fewer than four numbers fail, while a fifth number is ignored, and a lower case name
// is refused.
TEST(AnchorPropertyTest, Texts) {
  struct Case {
    std::wstring text;
    bool allowName;
    bool valid;
    std::wstring name;
    double x, y, w, h;
  };
  const std::vector<Case> cases = {
      {L"-25 0 50 10", false, true, L"", -25, 0, 50, 10},
      {L" -25 0 50 10", false, true, L"", -25, 0, 50, 10},
      {L"SIG 1 2 3 4", true, true, L"SIG", 1, 2, 3, 4},
      {L"SIG 1 2 3 4", false, false, L"", 0, 0, 0, 0},
      {L"SIG_A -20 5 60 15", true, true, L"SIG_A", -20, 5, 60, 15},
      {L"-25 0 50", false, false, L"", 0, 0, 0, 0},
      {L"sig 1 2 3 4", true, false, L"", 0, 0, 0, 0},
      {L"1 2 3 4 5", false, true, L"", 1, 2, 3, 4},
      {L"1.5 2.25 3 4\t", false, true, L"", 1.5, 2.25, 3, 4},
      {L"1 2 3 x", false, false, L"", 0, 0, 0, 0},
      {L"SIG", true, false, L"", 0, 0, 0, 0},
      {L"", false, false, L"", 0, 0, 0, 0},
      {L"  1 2 3 4", false, true, L"", 1, 2, 3, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(doctest::Narrow(c.text));
    AnchorProperty property(c.text, c.allowName);
    EXPECT_EQ(c.valid, property.IsValid());
    // Only validity is specified for a bad text, so the getters are not compared for it.
    if (!c.valid) continue;
    EXPECT_EQ(c.name, property.GetName());
    EXPECT_EQ(c.x, property.GetX());
    EXPECT_EQ(c.y, property.GetY());
    EXPECT_EQ(c.w, property.GetW());
    EXPECT_EQ(c.h, property.GetH());
  }
  EXPECT_EQ(L"AnchorProperty(INVALID)", AnchorProperty(L"-25 0 50", false).ToString());
  EXPECT_EQ(L"AnchorProperty(x=-25,y=0,w=50,h=10.5)", AnchorProperty(L"-25 0 50 10.5", false).ToString());
  // A long text is scanned without recursion.
  EXPECT_FALSE(AnchorProperty(std::wstring(1 << 20, L'1') + L"x", false).IsValid());
}

// The next name is one above the highest number already used in the series, not the count of
// entries: "SIG7 SIG2" gives SIG8. Entries must match the series name exactly, so in "XSIG9 SIG2
// SIGA4 sig5" only SIG2 counts and the result is SIG3. The largest 32-bit number still counts, and
// its successor must not wrap to 0.
TEST(AnchorPropertyTest, NextPlaceholderOfASeries) {
  struct Case {
    std::wstring consumed, series, expected;
  };
  const std::vector<Case> cases = {
      {L"", L"SIG", L"SIG1"},
      {L"SIG1 SIG2", L"SIG", L"SIG3"},
      {L"SIG7 SIG2", L"SIG", L"SIG8"},
      {L"XSIG9 SIG2 SIGA4 sig5", L"SIG", L"SIG3"},
      {L"SIG1 OTHER9", L"OTHER", L"OTHER10"},
      {L"SIG99999999999 SIG3", L"SIG", L"SIG4"},  // above 32 bits: skipped
      {L"SIG4294967295", L"SIG", L"SIG4294967296"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, PDFSigAppAnchorBased::NextPlaceholderName(c.consumed, c.series))
        << doctest::Narrow(c.consumed);
}

std::string StreamObject(const std::string& data) {
  // Length covers the data alone, not the line break before endstream.
  return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Pages of 595 x 842 with the given contents (each shown with Helvetica, object 3 + 2n
// the page, 4 + 2n its content), and an Info dictionary with the given entries.
std::string AnchorPdf(const std::vector<std::string>& contents, const std::string& info = "",
                      const std::vector<std::string>& pageExtras = {}) {
  // The second entry is a placeholder for the page tree, which is filled in after the loop has
  // collected the page numbers.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  // Two pages take objects 3 and 5 with contents 4 and 6, so the shared font is 3 + 2 * 2 = 7. It
  // must be the first object added after the loop, or the pages' font references break.
  const std::size_t fontNumber = 3 + 2 * contents.size();
  for (std::size_t i = 0; i < contents.size(); ++i) {
    kids += std::to_string(3 + 2 * i) + " 0 R ";
    const std::string extra = i < pageExtras.size() ? pageExtras[i] : "";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 " +
                      std::to_string(fontNumber) + " 0 R >> >> /Contents " + std::to_string(4 + 2 * i) +
                      " 0 R " + extra + " >>");
    objects.push_back(StreamObject(contents[i]));
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>";
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  objects.push_back("<< /Producer (test) " + info + " >>");
  // Info is the last object, so the object count is also its number, 8 for two pages.
  return doctest::BuildPdf(objects, "/Info " + std::to_string(objects.size()) + " 0 R");
}

std::string Show(const std::string& word, int x, int y) {
  return "BT /F1 12 Tf " + std::to_string(x) + " " + std::to_string(y) + " Td (" + word + ") Tj ET ";
}

// A PDF literal string of the text.
std::string Keywords(const std::string& json) {
  std::string escaped;
  for (char c : json) {
    // Brackets and backslashes would otherwise end or alter the literal string and change the JSON
    // that the reader gets.
    if (c == '(' || c == ')' || c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return "/Keywords (" + escaped + ")";
}

struct Resolved {
  std::int32_t answer;
  int page;
  double left, bottom, width, height;  // millimetres
  std::wstring placeholder, consumed;
};

Resolved ResolveIn(const std::string& pdf, const std::wstring& propertyName,
                   const std::wstring& placeholder) {
  auto file = doctest::Open(pdf);
  PDFSigAppAnchorBased appearance;
  appearance.SetAnchorPropertyName(propertyName);
  appearance.SetAnchorPlaceholderText(placeholder);
  // A braced list is evaluated from left to right, so Resolve runs before the getters that read
  // its results. Moving the answer member behind the others would read the state before the
  // search.
  Resolved r{appearance.Resolve(file->GetDoc(), L"-25 0 50 10"),
             appearance.GetSignaturePage(),
             0,
             0,
             0,
             0,
             appearance.GetAnchorPlaceholderText(),
             appearance.GetConsumedList()};
  // Without a resolved position there are no offsets, and the four measures stay 0.
  if (appearance.GetLeftOffset() != nullptr) {
    r.left = appearance.GetLeftOffset()->GetValue();
    r.bottom = appearance.GetBottomOffset()->GetValue();
    r.width = appearance.GetWidth()->GetValue();
    r.height = appearance.GetHeight()->GetValue();
  }
  return r;
}

TEST(AnchorResolveTest, DefaultPropertyAndSearchRange) {
  const std::string last = Show("SIG1", 100, 200);
  {
    Resolved r = ResolveIn(AnchorPdf({"", last}), L"", L"SIG1");
    EXPECT_EQ(1, r.answer);
    EXPECT_EQ(2, r.page);
    // The marker's 100 units are 35.28 mm, and the property's -25 moves the left edge to 10.28 mm.
    // The comparison is in float because the expected value is rounded to it.
    EXPECT_FLOAT_EQ(static_cast<float>(100 * (25.4 / 72) - 25), r.left);
    EXPECT_FLOAT_EQ(static_cast<float>(200 * (25.4 / 72)), r.bottom);
    EXPECT_EQ(50, r.width);
    EXPECT_EQ(10, r.height);
  }
  // Only the last two pages are searched; the second-to-last page's hit wins.
  EXPECT_EQ(2, ResolveIn(AnchorPdf({last, "", ""}), L"", L"SIG1").answer);
  // Pages 2 and 3 both hold the marker, and the answer must be page 2.
  EXPECT_EQ(2, ResolveIn(AnchorPdf({"", last, Show("SIG1", 10, 20)}), L"", L"SIG1").page);
  EXPECT_EQ(1, ResolveIn(AnchorPdf({last}), L"", L"SIG1").page);
  // A placeholder split by the content is not found.
  EXPECT_EQ(2, ResolveIn(AnchorPdf({Show("SI G1", 10, 10)}), L"", L"SIG1").answer);
  // On a page turned by 90 the box is placed on the displayed page: the marker at (100, 200)
  // stands 200 from the displayed left edge and 595 - 100 above its bottom.
  Resolved turned = ResolveIn(AnchorPdf({last}, "", {"/Rotate 90"}), L"", L"SIG1");
  // The displayed left edge is 70.56 - 25 = 45.56 mm; the bottom is 495 units, or 174.63 mm, with
  // no vertical shift.
  EXPECT_FLOAT_EQ(static_cast<float>(200 * (25.4 / 72) - 25), turned.left);
  EXPECT_FLOAT_EQ(static_cast<float>(495 * (25.4 / 72)), turned.bottom);
}

TEST(AnchorResolveTest, DocumentProperty) {
  // SIG2 is left out on purpose: with SIG1 and SIG2 consumed the series goes on to SIG3, which is
  // on the page.
  const std::string page = Show("SIG1", 100, 200) + Show("SIG3", 300, 400) + Show("HERE", 50, 60);
  struct Case {
    const char* name;
    std::string info;
    std::int32_t answer;
    std::wstring placeholder, consumed;
  };
  // In these cases 0 means that the document's property was used and 1 that the default text
  // passed to Resolve was. HERE is on the page in every case, so an answer of 2 is caused by the
  // Keywords and not by a missing marker. Only a series changes the placeholder and the consumed
  // list; otherwise HERE stays and the list is empty.
  const std::vector<Case> cases = {
      {"series continues",
       Keywords(R"({"AnchorVer":"2.3","SignPos":"SIG -20 5 60 15"})") + " /AnchorConsumed (SIG1 SIG2)", 0,
       L"SIG3", L"SIG1 SIG2 SIG3"},
      {"first of a series", Keywords(R"({"AnchorVer":"2.5","SignPos":"SIG -20 5 60 15"})"), 0, L"SIG1",
       L"SIG1"},
      {"series without AnchorVer is invalid", Keywords(R"({"SignPos":"SIG -20 5 60 15"})"), 1, L"HERE", L""},
      {"AnchorVer as a number", Keywords(R"({"AnchorVer":2.3,"SignPos":"SIG -20 5 60 15"})"), 1, L"HERE",
       L""},
      {"plain property", Keywords(R"({"SignPos":"-20 5 60 15"})"), 0, L"HERE", L""},
      {"no Keywords", "", 2, L"HERE", L""},
      {"plain text", "/Keywords (contract, 2024)", 2, L"HERE", L""},
      {"member missing: default", Keywords(R"({"Other":"1 2 3 4"})"), 1, L"HERE", L""},
      {"member not a string", Keywords(R"({"SignPos":5})"), 2, L"HERE", L""},
      {"not an object", Keywords(R"(["SignPos"])"), 2, L"HERE", L""},
      {"nested deeper than 64", Keywords(std::string(65, '[') + std::string(65, ']')), 2, L"HERE", L""},
      {"longer than 64 KiB", Keywords(R"({"SignPos":"-20 5 60 15","x":")" + std::string(70000, 'a') + "\"}"),
       2, L"HERE", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Resolved r = ResolveIn(AnchorPdf({page}, c.info), L"SignPos", L"HERE");
    EXPECT_EQ(c.answer, r.answer);
    EXPECT_EQ(c.placeholder, r.placeholder);
    EXPECT_EQ(c.consumed, r.consumed);
  }
  Resolved series =
      ResolveIn(AnchorPdf({page}, Keywords(R"({"AnchorVer":"2.3","SignPos":"SIG -20 5 60 15"})") +
                                      " /AnchorConsumed (SIG1 SIG2)"),
                L"SignPos", L"HERE");
  // SIG3 stands at (300, 400), so the box starts at 105.83 - 20 = 85.83 mm and 141.11 + 5 = 146.11
  // mm.
  EXPECT_FLOAT_EQ(static_cast<float>(300 * (25.4 / 72) - 20), series.left);
  EXPECT_FLOAT_EQ(static_cast<float>(400 * (25.4 / 72) + 5), series.bottom);
  EXPECT_EQ(60, series.width);
  EXPECT_EQ(15, series.height);

  auto file = doctest::Open(AnchorPdf({page}));
  PDFSigAppAnchorBased appearance;
  EXPECT_THROW(appearance.Resolve(nullptr, L"-25 0 50 10"), PDFException);
}

std::vector<double> RectOfLastWidget(const std::string& pdf) {
  auto file = doctest::Open(pdf);
  PDFDoc* doc = file->GetDoc();
  auto& infos = doc->GetSignatureInfos();
  std::vector<double> rect;
  PDFPage* page = doc->GetPage(doc->GetPageCount(), -1);
  PDFArray* annots = ResolvePDFObj<PDFArray>(page->GetDictEntry(L"Annots"), doc);
  // An empty result stands for a document without annotations or signatures; the caller must check
  // the size before indexing.
  if (annots == nullptr || infos.empty()) return rect;
  // The last annotation is taken as the newest signature's widget, which holds as long as signing
  // appends to the array.
  auto* widget = ResolvePDFObj<PDFDictionary>(annots->GetEntry(annots->GetSize() - 1), doc);
  PDFArray* r = ResolvePDFObj<PDFArray>(widget->GetDictEntry(L"Rect"), doc);
  for (std::uint32_t i = 0; i < r->GetSize(); ++i) rect.push_back(r->GetEntryAsDouble(i));
  return rect;
}

// The signing API's road: resolve, mark, validate, sign with the visible settings.
signtest::Signed SignAnchored(const std::string& input, std::int32_t* answer) {
  auto file = doctest::Open(input);
  PDFDoc* doc = file->GetDoc();
  PDFSigAppAnchorBased appearance;
  appearance.SetAnchorPropertyName(L"SignPos");
  appearance.SetAnchorPlaceholderText(L"HERE");
  *answer = appearance.Resolve(doc, L"-25 0 50 10");
  // Marking comes before PrepareSignature so that the consumed list is part of the signed
  // revision. Without it the next signing would resolve SIG1 again.
  appearance.MarkAnchorConsumed(doc);
  appearance.SetDescription(L"Signed by Jan Nov\u00e1k");
  appearance.SetFontFile(L"/usr/share/fonts/truetype/freefont/FreeSans.ttf");
  PDFSignerSig signer(0);
  signer.SetAppearance(appearance);
  signer.SetContentsByteSize(16384);
  PDFSignatureInfo info = doc->PrepareSignature(signer);
  ByteVector value = signtest::CmsSign(info.GetSignedData());
  info.SetSignatureContents(value);
  // The ranges are left empty, since the test reads only the output and the answer.
  return {doctest::Output(*file), info.GetFieldName(), {}};
}

TEST(AnchorInteropTest, AnchoredSignaturesUseTheSeriesOneAfterTheOther) {
  MRV_REQUIRE_TOOL("pdfsig");
  MRV_REQUIRE_TOOL("qpdf");
  MRV_REQUIRE_TOOL("pdftoppm");
  const std::string input =
      AnchorPdf({Show("Signed:", 72, 700) + Show("SIG1", 100, 650) + Show("SIG2", 100, 300)},
                Keywords(R"({"AnchorVer":"2.3","SignPos":"SIG -20 5 60 15"})"));
  std::int32_t answer = -1;
  signtest::Signed first = SignAnchored(input, &answer);
  EXPECT_EQ(0, answer);
  // The second signing takes the first one's output, and finds SIG2 only through the consumed list
  // stored there.
  signtest::Signed second = SignAnchored(first.output, &answer);
  EXPECT_EQ(0, answer);

  const std::vector<std::pair<std::string, double>> steps = {{first.output, 650}, {second.output, 300}};
  const std::vector<std::string> consumed = {"SIG1", "SIG1 SIG2"};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(consumed[i]);
    const std::string& pdf = steps[i].first;
    std::string report;
    EXPECT_TRUE(doctest::QpdfCheckClean(pdf, &report)) << report;
    // The widget is the marker plus the property in millimetres.
    std::vector<double> rect = RectOfLastWidget(pdf);
    ASSERT_EQ(4u, rect.size());
    // Points per millimetre, about 2.835.
    const double mm = 72 / 25.4;
    // For the first signature the widget runs from 43.31 to 213.39 across and from 664.17 to
    // 706.69 up. The right edge is the offset plus the width, -20 + 60 = 40 mm, and the top is 5 +
    // 15 = 20 mm above the marker.
    EXPECT_NEAR(100 - 20 * mm, rect[0], 0.01);
    EXPECT_NEAR(steps[i].second + 5 * mm, rect[1], 0.01);
    EXPECT_NEAR(100 + 40 * mm, rect[2], 0.01);
    EXPECT_NEAR(steps[i].second + 20 * mm, rect[3], 0.01);
    auto file = doctest::Open(pdf);
    EXPECT_EQ(std::wstring(consumed[i].begin(), consumed[i].end()),
              file->GetDoc()->GetInfoProperty(L"AnchorConsumed"));

    // pdftoppm draws something inside the widget.
    const std::string path = doctest::Save("anchored.pdf", pdf);
    const std::string prefix = doctest::WorkDir() + "/anchored";
    // At 72 dpi one pixel is one point, so widget coordinates need no scaling. The singlefile
    // option keeps a page number out of the file name, which the read below relies on.
    signtest::Shell("pdftoppm -r 72 -png -singlefile " + signtest::Quote(path) + " " +
                    signtest::Quote(prefix));
    imagetest::ReadPng image = imagetest::ReadPngFile(prefix + ".png", 1);
    // One channel means one sample per pixel, as the index y * width + x assumes; a failed read
    // gives 0 channels and stops here.
    ASSERT_EQ(1, image.channels);
    int dark = 0;
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x) {
        // The pixel's centre is used, and y is flipped because image rows run down from the top of
        // the 842 point page: row 0 lies at 841.5.
        const double ux = x + 0.5, uy = 842 - (y + 0.5);
        if (ux > rect[0] && ux < rect[2] && uy > rect[1] && uy < rect[3] &&
            image.samples[y * image.width + x] < 128)
          ++dark;
      }
    // Counting dark pixels shows that the appearance is drawn without tying the test to exact
    // glyph shapes.
    EXPECT_GT(dark, 20);
  }
  std::map<std::string, std::string> blocks = signtest::PdfSig(second.output);
  // Blocks are keyed by field name, so two of them also prove that the signatures have different
  // names. Both must be valid, which shows that the second update left the bytes signed first
  // untouched.
  ASSERT_EQ(2u, blocks.size());
  for (const auto& [field, block] : blocks)
    EXPECT_NE(std::string::npos, block.find("Signature Validation: Signature is Valid.")) << block;
}

}  // namespace
