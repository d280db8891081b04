// Visible signature appearances: placement on rotated and offset pages, the layered forms,
// images and description in the n2 layer, and signatures placed on pages judged by
// pdftoppm, pdfsig, pdffonts and qpdf.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <functional>
#include <limits>

#include "AppearanceSupport.h"
#include "ImageFiles.h"
#include "PdfTestSupport.h"
#include "SigningSupport.h"
#include "doc_support.h"
#include "pades/PDFSigAppVisible.h"
#include "pades/PDFSigner.h"
#include "pades/PDFXObject.h"
#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFPage.h"
#include "pdfcore/PDFResolve.h"
#include "tests/support/Tools.h"

using namespace QORPDFCoreLib;

namespace {

// Tests that draw a description need this font installed: SetFontFile refuses a path that has no
// file. The pdffonts check further down also looks for its name in the signed output.
const wchar_t* const kFreeSans = L"/usr/share/fonts/truetype/freefont/FreeSans.ttf";

using appearancetest::PagesPdf;
using appearancetest::Placed;

// Copies the array into a vector so that a rectangle is compared in one step, in which a wrong
// number of entries fails as well as a wrong value.
std::vector<double> Numbers(PDFArray& array) {
  std::vector<double> values;
  for (std::uint32_t i = 0; i < array.GetSize(); ++i) values.push_back(array.GetEntryAsDouble(i));
  return values;
}

// Each page shows the same request, a 100 x 50 box 10 from the left and 20 below the top of the
// page as displayed. The expected rectangle is in unrotated user space, so it moves with the
// rotation and with the origin of the page box.
TEST(AppearanceTest, BoxOnRotatedAndOffsetPages) {
  struct Case {
    const char* name;
    std::string page;
    std::vector<double> rect;
    std::string matrix;
  };
  // The plain page is 595 x 842, so upright the bottom is 842 - 50 - 20 = 772. With /Rotate 90 the
  // displayed top left corner is user space 0 0: the 20 down becomes x, the 10 across becomes y,
  // and the sides swap to 50 x 100. A page box starting at 100 200 adds that origin, giving 110
  // and 972.
  const std::vector<Case> cases = {
      {"upright", "", {10, 772, 110, 822}, "[1 0 0 1 0 0]"},
      {"rotate 90", "/Rotate 90", {20, 10, 70, 110}, "[0 1 -1 0 0 0]"},
      {"rotate 180", "/Rotate 180", {485, 20, 585, 70}, "[-1 0 0 -1 0 0]"},
      {"rotate 270", "/Rotate 270", {525, 732, 575, 832}, "[0 -1 1 0 0 0]"},
      {"rotate -90 as 270", "/Rotate -90", {525, 732, 575, 832}, "[0 -1 1 0 0 0]"},
      {"rotate 450 as 90", "/Rotate 450", {20, 10, 70, 110}, "[0 1 -1 0 0 0]"},
      {"boxes starting off 0 0", "/MediaBox [100 200 695 1042]", {110, 972, 210, 1022}, "[1 0 0 1 0 0]"},
      {"crop box starting off 0 0, rotate 90",
       "/MediaBox [0 0 800 1100] /CropBox [100 200 695 1042] /Rotate 90",
       {120, 210, 170, 310},
       "[0 1 -1 0 0 0]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = doctest::Open(PagesPdf({c.page}));
    PDFDoc* doc = file->GetDoc();
    PDFSigAppVisible appearance = Placed(10, -20, 100, 50);
    // Validate comes first because it turns the negative bottom offset into a distance from the
    // bottom edge, which the rectangle is then built from.
    appearance.Validate(doc);
    std::unique_ptr<PDFArray> rect = appearance.CreateSignatureRectangle(doc);
    EXPECT_EQ(c.rect, Numbers(*rect));
    PDFFormXO* top = appearance.PrepareAppearanceObj(doc);
    // The rotation is carried by the matrix alone. The BBox below stays 100 x 50 for every case,
    // so the layers inside are laid out as if the page were upright.
    EXPECT_EQ(c.matrix, pdftest::Encoded(*top->GetDictEntry(L"Matrix")));
    EXPECT_EQ("[0 0 100 50]", pdftest::Encoded(*top->GetDictEntry(L"BBox")));
  }
  // The bottom offset measured from the top edge is stored as an offset from the bottom.
  auto file = doctest::Open(PagesPdf({""}));
  // A negative left offset counts from the right edge in the same way: 595 - 100 - 10 = 485.
  PDFSigAppVisible appearance = Placed(-10, -20, 100, 50);
  appearance.Validate(file->GetDoc());
  EXPECT_EQ(485, appearance.GetLeftOffset()->GetValue());
  EXPECT_EQ(772, appearance.GetBottomOffset()->GetValue());
  // A size in millimetres keeps its unit.
  PDFSigAppVisible metric = Placed(0, 0, 100, 50);
  metric.SetBottomOffset(PDFSizeMetric(-10));
  metric.Validate(file->GetDoc());
  const PDFSize* bottom = metric.GetBottomOffset();
  EXPECT_NE(nullptr, dynamic_cast<const PDFSizeMetric*>(bottom));
  // The free height is 842 - 50 = 792 points, or 11 inches, which is 279.4 mm; less the 10 mm from
  // the top this leaves 269.4 mm. The conversion is floating point, hence the tolerance.
  EXPECT_NEAR((842 - 50) * 25.4 / 72 - 10, bottom->GetValue(), 1e-9);
}

// Runs action and expects core error code whose logged reason is text.
void ExpectCoreError(int code, const std::wstring& text,
                     const std::function<void(PDFSigAppVisible&, PDFDoc*)>& action, PDFSigAppVisible settings,
                     const std::string& pdf) {
  // The capture has to exist before the copy of the settings is made, since the copy's logger is
  // what the text is read from later.
  pdftest::LogCapture capture;
  PDFSigAppVisible appearance(settings);  // its logger writes to the capture
  auto file = doctest::Open(pdf);
  // The two exception types are checked differently. A PDFException carries its reason and is
  // finished inside its handler, while for a PDFCoreException only the code is compared there and
  // the reason is looked for in the log afterwards.
  try {
    action(appearance, file->GetDoc());
    // This records a failure without leaving the function, so the log search below still runs.
    ADD_FAILURE() << "no error";
  } catch (const PDFException& e) {
    EXPECT_EQ(code, e.GetErrorNumber());
    EXPECT_EQ(text, e.GetMessage());
    return;
  } catch (const PDFCoreException& e) {
    EXPECT_EQ(code, e.GetErrorNumber());
  }
  const std::wstring wanted = L"Additional information: " + text;
  bool found = false;
  // The reason is matched as a part of a line, because the logged line may hold more than the
  // text, and one matching line among all those captured is enough.
  for (const std::wstring& line : capture.lines) found = found || line.find(wanted) != std::wstring::npos;
  EXPECT_TRUE(found) << doctest::Narrow(text);
}

TEST(AppearanceTest, SettingsThatCannotBePlaced) {
  // Four pages make the page count in the message distinct from the page numbers asked for: 0 lies
  // just before the valid range and 5 just after it.
  const std::string four = PagesPdf({"", "", "", ""});
  // The three lambdas let each row of the table name the call that has to fail, as some settings
  // are refused at placement and others only when the forms are built.
  auto validate = [](PDFSigAppVisible& a, PDFDoc* doc) { a.Validate(doc); };
  auto rectangle = [](PDFSigAppVisible& a, PDFDoc* doc) { a.CreateSignatureRectangle(doc); };
  auto prepare = [](PDFSigAppVisible& a, PDFDoc* doc) { a.PrepareAppearanceObj(doc); };
  // Comparisons with NaN are false, so a bounds check that only asks whether a value is too small
  // or too large would let it pass. The row that uses it expects a refusal.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    PDFSigAppVisible settings;
    std::function<void(PDFSigAppVisible&, PDFDoc*)> action;
    int code;
    std::wstring text;
    std::string pdf;
  };
  PDFSigAppVisible noLeft;
  noLeft.SetBottomOffset(PDFSizeUu(0));
  // The other three sizes are set here so that the height is the only one missing and the message
  // has to name it.
  PDFSigAppVisible noHeight;
  noHeight.SetLeftOffset(PDFSizeUu(0));
  noHeight.SetBottomOffset(PDFSizeUu(0));
  noHeight.SetWidth(PDFSizeUu(10));
  PDFSigAppVisible withText = Placed(10, 10, 100, 50);
  withText.SetDescription(L"Signed");
  // On the 595 x 842 page 500 + 100 = 600 passes the right edge and 800 + 50 = 850 passes the top.
  // Code 3 stands for settings that do not fit the document, code 14 for forms that cannot be
  // built from them.
  const std::vector<Case> cases = {
      {"page 0", Placed(10, 10, 100, 50, 0), validate, 3,
       L"Signature page number (0) out of document's scope (4 pages)", four},
      {"page 5 of 4", Placed(10, 10, 100, 50, 5), validate, 3,
       L"Signature page number (5) out of document's scope (4 pages)", four},
      {"no left offset", noLeft, validate, 3, L"Left offset is NULL", four},
      {"no height", noHeight, validate, 3, L"Height is NULL", four},
      {"past the right edge", Placed(500, 10, 100, 50), validate, 3, L"Signature rectangle out of bounds",
       four},
      {"past the top edge", Placed(10, 800, 100, 50), validate, 3, L"Signature rectangle out of bounds",
       four},
      {"negative width", Placed(10, 10, -100, 50), validate, 3, L"Signature rectangle out of bounds", four},
      {"negative height", Placed(10, 10, 100, -50), validate, 3, L"Signature rectangle out of bounds", four},
      {"width not a number", Placed(10, 10, nan, 50), validate, 3, L"Signature rectangle out of bounds",
       four},
      {"infinite offset", Placed(-infinity, 10, 100, 50), validate, 3, L"Signature rectangle out of bounds",
       four},
      {"all four zero", Placed(0, 0, 0, 0), prepare, 14, L"Signature rectangle missing", four},
      {"description without a font", withText, prepare, 14, L"Font file not set", four},
      {"rotate 45 (rectangle)", Placed(10, 10, 100, 50), rectangle, 3,
       L"The value of Rotate entry in a Page Object dictionary must be a multiple of 90.",
       PagesPdf({"/Rotate 45"})},
      {"rotate 45 (forms)", Placed(10, 10, 100, 50), prepare, 3,
       L"The value of Rotate entry in a Page Object dictionary must be a multiple of 90.",
       PagesPdf({"/Rotate 45"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Settings are passed by value and the document is opened anew from its bytes, so one row
    // cannot influence the next.
    ExpectCoreError(c.code, c.text, c.action, c.settings, c.pdf);
  }
  // All four zero passes the placement check and is refused when the forms are made.
  auto file = doctest::Open(four);
  PDFSigAppVisible zero = Placed(0, 0, 0, 0);
  EXPECT_NO_THROW(zero.Validate(file->GetDoc()));

  // No placement is set because SetFontFile itself has to throw, before any page is looked at.
  PDFSigAppVisible fonts;
  ExpectCoreError(
      5, L"Font file not found \"/nowhere/font.ttf\"",
      [](PDFSigAppVisible& a, PDFDoc*) { a.SetFontFile(L"/nowhere/font.ttf"); }, fonts, four);
  // A folder opens for reading on Linux; it is refused like a missing file.
  const std::string folder = pdftest::MakeTempDir();
  ExpectCoreError(
      5, L"Font file not found \"" + std::wstring(folder.begin(), folder.end()) + L"\"",
      [&](PDFSigAppVisible& a, PDFDoc*) { a.SetFontFile(std::wstring(folder.begin(), folder.end())); }, fonts,
      four);
  const std::string notAFont = doctest::Save("not-a-font.ttf", "plain text");
  // SetFontFile accepts any file that can be read, whatever it holds. That the content is no font
  // shows only when the forms are prepared and the font is loaded, so the setter runs outside the
  // expected failure.
  PDFSigAppVisible badFont = withText;
  badFont.SetFontFile(std::wstring(notAFont.begin(), notAFont.end()));
  ExpectCoreError(68, L"Font loading failed", prepare, badFont, four);
}

TEST(AppearanceTest, DescriptionTokens) {
  const wchar_t* br = L"\n ";
  struct Case {
    std::wstring text;
    std::vector<std::wstring> tokens;
  };
  // Words end in one space whatever the spacing in the text, and a line break is a token of its
  // own. CR LF counts as one break, a lone CR as one, and two LF as two. The explicit length 8
  // keeps the NUL inside the string, and splitting stops there.
  const std::vector<Case> cases = {
      {L"Signed by\nJohn  Smith ", {L"Signed ", L"by ", br, L"John ", L"Smith "}},
      {L"  lead and trail  ", {L"lead ", L"and ", L"trail "}},
      {L"a\r\nb", {L"a ", br, L"b "}},
      {L"a\rb", {L"a ", br, L"b "}},
      {L"a\n\nb", {L"a ", br, br, L"b "}},
      {L"\nx", {br, L"x "}},
      {std::wstring(L"cut\0here", 8), {L"cut "}},
      {L"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.tokens, PDFSigAppVisible::SplitDescription(c.text));
}

template <typename T>
T* Entry(PDFDictionary& dict, const wchar_t* key) {
  return ResolvePDFObj<T>(dict.GetDictEntry(key), dict.GetDoc());
}

// Steps one level down the nested forms through /Resources and /XObject. The form must have
// resources: the result of GetResources is used unchecked, and it is null for an empty n2 layer.
PDFFormXO* XObject(PDFFormXO& form, const wchar_t* name) {
  return ResolvePDFObj<PDFFormXO>(Entry<PDFDictionary>(*form.GetResources(), L"XObject")->GetDictEntry(name),
                                  form.GetDoc());
}

// Compares decoded data, so the expected operators can be written as plain text whether or not the
// stream is compressed.
std::string Content(PDFFormXO& form) { return pdftest::ToString(form.GetDecodedData(form.GetDoc())); }

// One byte per pixel, all of value 90. That is below the limit of 128 used by the pixel counters,
// so the image counts as dark once it is drawn.
imagetest::Bytes GreyPng(int width, int height) {
  imagetest::PngSpec png(width, height, PNG_COLOR_TYPE_GRAY);
  png.samples.assign(static_cast<std::size_t>(width) * height, 90);
  return imagetest::WritePng(png);
}

PDFImage Image(const imagetest::Bytes& bytes) {
  PDFImage image;
  image.LoadFromMemory(bytes);
  return image;
}

// Walks the forms from the outside in: the top form draws FRM, and FRM draws n0 and then n2. Only
// n2 holds the visible content.
TEST(AppearanceTest, LayeredForms) {
  auto file = doctest::Open(PagesPdf({""}));
  PDFDoc* doc = file->GetDoc();
  PDFSigAppVisible appearance = Placed(10, 10, 100, 40);
  appearance.SetSignatureImage(Image(GreyPng(200, 100)));
  appearance.SetBackgroundImage(Image(GreyPng(3, 3)));
  appearance.Validate(doc);
  PDFFormXO* top = appearance.PrepareAppearanceObj(doc);
  EXPECT_EQ("q 1 0 0 1 0 0 cm /FRM Do Q", Content(*top));
  EXPECT_EQ(nullptr, top->GetDictEntry(L"FormType"));
  EXPECT_EQ("[/PDF /Text /ImageB /ImageC /ImageI]",
            pdftest::Encoded(*top->GetResources()->GetDictEntry(L"ProcSet")));

  PDFFormXO* frm = XObject(*top, L"FRM");
  ASSERT_NE(nullptr, frm);
  EXPECT_EQ("q 1 0 0 1 0 0 cm /n0 Do Q\nq 1 0 0 1 0 0 cm /n2 Do Q", Content(*frm));
  EXPECT_EQ("[1 0 0 1 0 0]", pdftest::Encoded(*frm->GetDictEntry(L"Matrix")));
  EXPECT_EQ(1, Entry<PDFInteger>(*frm, L"FormType")->GetValue());

  PDFFormXO* n0 = XObject(*frm, L"n0");
  // A line starting with a percent sign is a comment in a content stream, so n0 paints nothing.
  // Its box is 100 x 100 although the signature measures 100 x 40.
  EXPECT_EQ("% DSBlank\n", Content(*n0));
  EXPECT_EQ("[0 0 100 100]", pdftest::Encoded(*n0->GetDictEntry(L"BBox")));
  EXPECT_EQ(nullptr, n0->GetDictEntry(L"Filter"));

  // Background stretched over the box; the 200 x 100 image in the 92 x 32 area keeps its
  // aspect: 64 x 32 at 18 4.
  PDFFormXO* n2 = XObject(*frm, L"n2");
  // A margin of 4 on each side leaves 92 x 32. The scale is the smaller of 92 / 200 and 32 / 100,
  // so 0.32, giving 64 x 32, centred at 4 + (92 - 64) / 2 = 18. The background comes first in the
  // stream and therefore lies under the image.
  EXPECT_EQ("q 100 0 0 40 0 0 cm /Im0 Do Q\nq 64 0 0 32 18 4 cm /Im1 Do Q", Content(*n2));
  EXPECT_EQ("[0 0 100 40]", pdftest::Encoded(*n2->GetDictEntry(L"BBox")));
  EXPECT_NE(nullptr, n2->GetResources()->GetDictEntry(L"ProcSet"));

  // With a description the image takes the left half and the text the right one.
  PDFSigAppVisible described = Placed(10, 10, 200, 60);
  described.SetSignatureImage(Image(GreyPng(10, 10)));
  described.SetDescription(L"Signed by\nJohn Smith");
  described.SetFontFile(kFreeSans);
  PDFFormXO* n2Text = XObject(*XObject(*described.PrepareAppearanceObj(doc), L"FRM"), L"n2");
  const std::string text = Content(*n2Text);
  // The left half is 100 wide, less margins 92 x 52, so the square image becomes 52 x 52 at 4 +
  // (92 - 52) / 2 = 24. Position 0 means the image is drawn before the text, and it is called Im1
  // even without a background.
  EXPECT_EQ(0u, text.find("q 52 0 0 52 24 4 cm /Im1 Do Q\n")) << text;
  // The right half starts at 100, and the margin of 4 puts the text at 104.
  EXPECT_NE(std::string::npos, text.find(" Tf\nBT\n1 0 0 1 104 ")) << text;
  // T* moves to the next line, so this shows that the line feed in the description broke the line.
  // Each character takes two bytes, the first one zero here.
  EXPECT_NE(std::string::npos, text.find("T*\n(\\000J\\000o\\000h\\000n\\000 \\000S")) << text;
  EXPECT_NE(nullptr, Entry<PDFDictionary>(*n2Text->GetResources(), L"Font")->GetDictEntry(L"F1"));
}

TEST(AppearanceTest, EmptyN2LayerAndTinyBoxes) {
  auto file = doctest::Open(PagesPdf({""}));
  PDFDoc* doc = file->GetDoc();
  PDFSigAppVisible plain = Placed(10, 10, 100, 40);
  PDFFormXO* n2 = XObject(*XObject(*plain.PrepareAppearanceObj(doc), L"FRM"), L"n2");
  EXPECT_EQ("", Content(*n2));
  EXPECT_EQ(nullptr, n2->GetResources());  // no resources, so no /ProcSet either

  // A box under 16 wide (or 8 high) has no area for the signature image: nothing is drawn.
  for (auto [w, h] : {std::pair{8.0, 40.0}, std::pair{100.0, 8.0}, std::pair{12.0, 6.0}}) {
    // With the margin of 4 on each side these boxes leave a width of 0, a height of 0 and a height
    // of -2.
    PDFSigAppVisible tiny = Placed(10, 10, w, h);
    tiny.SetSignatureImage(Image(GreyPng(4, 4)));
    PDFFormXO* layer = XObject(*XObject(*tiny.PrepareAppearanceObj(doc), L"FRM"), L"n2");
    EXPECT_EQ("", Content(*layer)) << w << " x " << h;
  }
}

// The first page rendered at 72 dpi as grey samples.
imagetest::ReadPng Render(const std::string& pdf, const std::string& name) {
  const std::string path = doctest::Save(name + ".pdf", pdf);
  const std::string prefix = doctest::WorkDir() + "/" + name;
  // At 72 dpi one pixel is one unit of user space, which lets the callers count in page
  // coordinates. The option -singlefile keeps the page number out of the output name, so the image
  // is found at the prefix plus .png.
  signtest::Shell("pdftoppm -r 72 -png -singlefile -f 1 -l 1 " + signtest::Quote(path) + " " +
                  signtest::Quote(prefix));
  return imagetest::ReadPngFile(prefix + ".png", 1);
}

// Dark pixels of the displayed page in the box left x top x width x height (from its top-left corner).
int DarkPixelsOnDisplay(const std::string& pdf, double left, double top, double width, double height,
                        const std::string& name) {
  imagetest::ReadPng image = Render(pdf, name);
  // The result -1 fails both kinds of check made on the count, equal to 0 and greater than 50, so
  // an image of another format cannot pass unnoticed.
  if (image.channels != 1) return -1;
  // Pixels are judged by their centre: left 30 and width 220 take in the columns 30 to 249.
  int dark = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      if (x + 0.5 > left && x + 0.5 < left + width && y + 0.5 > top && y + 0.5 < top + height &&
          image.samples[y * image.width + x] < 128)
        ++dark;
  return dark;
}

// Dark pixels of the page rendered at 72 dpi inside a rectangle of default user space.
int DarkPixelsIn(const std::string& pdf, const std::vector<double>& rect, double cropX, double cropY,
                 const std::string& name) {
  imagetest::ReadPng image = Render(pdf, name);
  if (image.channels != 1) return -1;
  int dark = 0;
  // Unrotated page: pixel (x, y) covers user space (x + cropX, top - y).
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const double ux = x + 0.5 + cropX;
      // Image rows run downwards and user space upwards. On a page 842 high with its origin at
      // 200, row 0 lies at 200 + 842 - 0.5 = 1041.5.
      const double uy = cropY + image.height - (y + 0.5);
      if (ux > rect[0] && ux < rect[2] && uy > rect[1] && uy < rect[3] &&
          image.samples[y * image.width + x] < 128)
        ++dark;
    }
  return dark;
}

TEST(AppearanceInteropTest, PlacedSignaturesOnRotatedPagesAreDrawnAndValid) {
  MRV_REQUIRE_TOOL("pdftoppm");
  MRV_REQUIRE_TOOL("pdfsig");
  MRV_REQUIRE_TOOL("pdffonts");
  MRV_REQUIRE_TOOL("qpdf");
  struct Case {
    const char* name;
    std::string page;
  };
  const std::vector<Case> cases = {
      {"rotate0", ""},
      {"rotate90", "/Rotate 90"},
      {"rotate180", "/Rotate 180"},
      {"rotate270", "/Rotate 270"},
      {"offset", "/MediaBox [100 200 695 1042]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = PagesPdf({c.page});
    // The same request on every page: 30 from the left and 40 below the top as displayed, 220 x 90
    // in size.
    PDFSigAppVisible appearance = Placed(30, -40, 220, 90);
    // One of the letters lies outside Latin-1, so the text cannot be written in a simple one-byte
    // Latin encoding.
    appearance.SetDescription(L"Digitally signed by\nJan Nov\u00e1k \u010cern\u00fd");
    appearance.SetFontFile(kFreeSans);
    appearance.SetSignatureImage(Image(GreyPng(40, 20)));
    PDFSignerSig signer(0);
    signer.SetAppearance(appearance);
    signtest::Signed result = signtest::SignDocument(input, signer, &signtest::CmsSign, 16384);
    std::string report;
    EXPECT_TRUE(doctest::QpdfCheckClean(result.output, &report)) << report;

    auto reread = doctest::Open(result.output);
    PDFDoc* doc = reread->GetDoc();
    // The widget's rectangle, from the signed file.
    PDFArray* annots = Entry<PDFArray>(*doc->GetPage(1, -1), L"Annots");
    ASSERT_NE(nullptr, annots);
    // The signature's widget is taken to be the last annotation of the page.
    PDFDictionary* widget = ResolvePDFObj<PDFDictionary>(annots->GetEntry(annots->GetSize() - 1), doc);
    std::vector<double> rect = Numbers(*Entry<PDFArray>(*widget, L"Rect"));
    PDFArray* box = doc->GetPage(1, -1)->GetCropBox(true);
    const double cropX = box->RectGetLLX(), cropY = box->RectGetLLY();
    // pdftoppm draws a rotated page turned; with /Rotate blanked out (in every copy of the
    // page) pixels count by default user space.
    auto unturned = [](std::string pdf) {
      // The replacement has the same length, so the byte offsets in the cross-reference data still
      // hold. The new name no longer matches the search, which is what ends the loop. The signed
      // bytes change, but this copy is only rendered.
      for (std::size_t at = pdf.find("/Rotate "); at != std::string::npos; at = pdf.find("/Rotate ", at))
        pdf.replace(at, 7, "/Rotat0");
      return pdf;
    };
    EXPECT_GT(DarkPixelsIn(unturned(result.output), rect, cropX, cropY, std::string(c.name) + "-signed"), 50);
    // The same area is empty before signing, so the dark pixels counted above come from the
    // appearance.
    EXPECT_EQ(0, DarkPixelsIn(unturned(input), rect, cropX, cropY, std::string(c.name) + "-before"));
    // On the displayed page the box stands 30 from the left edge and 40 below the top one.
    const std::string displayed = std::string(c.name) + "-displayed";
    EXPECT_GT(DarkPixelsOnDisplay(result.output, 30, 40, 220, 90, displayed), 50);
    // The box ends at 40 + 90 = 130 downwards and 30 + 220 = 250 across. Beyond a gap of 5 pixels
    // the rest of the page must be blank, which also catches a box that is turned or misplaced.
    EXPECT_EQ(0, DarkPixelsOnDisplay(result.output, 0, 135, 1000, 1000, displayed));
    EXPECT_EQ(0, DarkPixelsOnDisplay(result.output, 255, 0, 1000, 1000, displayed));

    std::map<std::string, std::string> blocks = signtest::PdfSig(result.output);
    // Fatal on purpose, as the lines below read the first block.
    ASSERT_EQ(1u, blocks.size());
    EXPECT_NE(std::string::npos, blocks.begin()->second.find("Signature Validation: Signature is Valid."))
        << blocks.begin()->second;
    EXPECT_NE(std::string::npos, blocks.begin()->second.find("  - Total document signed"));

    const std::string path = doctest::Save(std::string(c.name) + "-fonts.pdf", result.output);
    const std::string fonts = signtest::Shell("pdffonts " + signtest::Quote(path));
    EXPECT_NE(std::string::npos, fonts.find("FreeSans")) << fonts;
    EXPECT_NE(std::string::npos, fonts.find("CID TrueType")) << fonts;
    EXPECT_NE(std::string::npos, fonts.find("Identity-H")) << fonts;
    EXPECT_NE(std::string::npos, fonts.find("yes")) << fonts;  // embedded
  }
}

}  // namespace
