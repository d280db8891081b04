// Where signatures show, read through MrvGetPadesSignatureRect: the library's own visible and
// invisible signatures, fields that pdfsig signed, widgets that are kids of their field or
// that only a page's /Annots names, and rectangles upside down, empty or of three numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/api/PadesApiSupport.h"
#include "tests/support/ClassicPdf.h"
#include "tests/support/Tools.h"

namespace {

using namespace padesapi;

// Checks the page and box reported for each signature against PDFs whose geometry is known.
// FieldPdf builds a small document with an unsigned field, pdfsig signs it, and WithUpdate then
// appends redefined objects to rearrange field, widget and pages without touching the signed
// bytes. Other documents are signed by the library itself, visibly or not. The answers are
// gathered into a Box, so that one comparison covers all five outputs. The hand-written PDF
// objects refer to each other by fixed numbers, so their order matters.
constexpr std::int32_t Code(std::uint32_t code) { return static_cast<std::int32_t>(code); }

// A position as the export gives it: a 0-based page, the lower left corner and a size, where /Rect
// has two corners. [340 70 540 120] on the first page is {0, 340, 70, 200, 50}. Comparing floats
// exactly works because the tests use small whole numbers.
struct Box {
  std::int32_t page;
  float left, bottom, width, height;
  bool operator==(const Box&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show a Box in failure
// messages.
void PrintTo(const Box& box, std::ostream* out) {
  *out << "page " << box.page << " [" << box.left << " " << box.bottom << " " << box.width << " x "
       << box.height << "]";
}

// The answer for a signature that shows nowhere. It normally comes with MRV_OK, so page -1 is what
// tells the caller that there is no box.
constexpr Box kNoBox{-1, 0, 0, 0, 0};

// The export's answer; the outputs start as values it must overwrite.
Box RectOf(MrvPadesHandle* pades, std::int32_t index, std::int32_t expectedCode = MRV_OK) {
  Box box{7, 1, 2, 3, 4};
  EXPECT_EQ(
      MrvGetPadesSignatureRect(pades, index, &box.page, &box.left, &box.bottom, &box.width, &box.height),
      expectedCode);
  return box;
}

// Objects of the three-page documents: 1 catalog, 2 page tree, 3..5 pages, 6 font, 7
// content, 8 the signature field.
constexpr int kFirstPage = 3, kFont = 6, kField = 8;

// With no annots the /Annots key is left out altogether. Redefining a page this way in an update
// takes the widget off that page.
std::string Page(const std::string& annots = "") {
  return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 " +
         std::to_string(kFont) + " 0 R >> >> /Contents 7 0 R" + (annots.empty() ? "" : " /Annots " + annots) +
         " >>";
}

// Three pages; the unsigned field "Other" is merged with its widget, which has the given /Rect
// and lies on the 0-based page onPage (its /P and that page's /Annots).
std::string FieldPdf(const std::string& rect, int onPage) {
  const std::string content = "BT /F1 12 Tf 72 720 Td (Contract) Tj ET";
  // An object's number is its place in this list, counted from 1, and the references in the texts
  // rely on it. Inserting an object means renumbering them and the constants above.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [8 0 R] >> >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
  };
  for (int page = 0; page < 3; ++page) objects.push_back(Page(page == onPage ? "[8 0 R]" : ""));
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                    "\nendstream");
  // The page reference is the first page's number plus onPage, so onPage 2 gives /P 5 0 R. The
  // name Other is what SignedField asks pdfsig to sign.
  objects.push_back("<< /Type /Annot /Subtype /Widget /FT /Sig /T (Other) /F 4 /Rect " + rect + " /P " +
                    std::to_string(kFirstPage + onPage) + " 0 R >>");
  return mrvtest::ClassicPdf(objects, "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
}

// The newest trailer's /Size: the first object number not in use.
int SizeOf(const std::string& pdf) {
  const std::regex size(R"(/Size\s+(\d+))");
  int value = 0;
  // Runs through all matches and keeps the last, since updates are appended and the newest trailer
  // stands nearest the end. Without a match the result is 0, which WithUpdate treats as failure.
  for (auto it = std::sregex_iterator(pdf.begin(), pdf.end(), size); it != std::sregex_iterator(); ++it)
    value = std::stoi((*it)[1]);
  return value;
}

// The document with an incremental update (classic cross-reference section) that defines
// the objects anew.
std::string WithUpdate(const std::string& pdf, const std::map<int, std::string>& objects) {
  std::smatch match;
  // Anchored to the end of the file, so it captures the offset of the newest cross-reference
  // section, which becomes /Prev of the new one.
  const std::regex startxref(R"(startxref\s+(\d+)\s+%%EOF\s*$)");
  int size = SizeOf(pdf);
  // An empty result makes the caller's check for an empty document fail.
  if (!std::regex_search(pdf, match, startxref) || size == 0) return {};
  // /Size must be above the highest object number. A new object numbered kid, the old size, raises
  // it to kid + 1.
  for (const auto& entry : objects) size = std::max(size, entry.first + 1);
  std::string out = pdf;
  std::string table = "xref\n";
  for (const auto& [number, body] : objects) {
    char row[32];
    // Each object gets a subsection of its own, so the numbers need not be consecutive. An entry
    // must be exactly 20 bytes, hence the space before the line feed. out.size() is read before
    // the object is appended and is thus its offset.
    std::snprintf(row, sizeof row, "%d 1\n%010zu 00000 n \n", number, out.size());
    table += row;
    out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  }
  const std::size_t at = out.size();
  // /Prev leads readers to the older sections for the objects not redefined here. The fixed /Root
  // requires the catalog to be object 1, as it is in FieldPdf.
  return out + table + "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R /Prev " + match[1].str() +
         " >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
}

// The number of the signature dictionary the field's /V names in the newest definition.
std::string SignatureObjectOf(const std::string& pdf) {
  // Matches references only, with generation 0. Taking the last match is enough here because the
  // document it is used on has a single signed field; no match gives an empty string.
  const std::regex value(R"(/V\s+(\d+)\s+0\s+R)");
  std::string number;
  for (auto it = std::sregex_iterator(pdf.begin(), pdf.end(), value); it != std::sregex_iterator(); ++it)
    number = (*it)[1];
  return number;
}

class PadesSignatureRectTest : public TsaTest {
 protected:
  void SetUp() override {
    MRV_REQUIRE_TOOL("pdfsig");
    MRV_REQUIRE_TOOL("certutil");
    TsaTest::SetUp();
  }

  // The library's own PAdES-BES signature; appearance null for an invisible one.
  std::string Sign(const std::string& input, const MrvPdfAppearanceOptions* appearance) {
    MrvPdfSignOptions options{};
    options.profile = MRV_PADES_BES;
    // The options hold only a pointer, so the appearance has to live until the signing call
    // returns. SignVisible's local one does.
    options.appearance = appearance;
    const std::string text = Base64Of(input);
    char* out = nullptr;
    EXPECT_EQ(MrvSignPades(&options, rsa_.get(), rsaPem_.c_str(), text.c_str(), &out), MRV_OK);
    return FromBase64Text(apitest::TakeText(out));
  }

  std::string SignVisible(const std::string& input, std::int32_t page, float left, float bottom, float width,
                          float height) {
    MrvPdfAppearanceOptions appearance{};
    appearance.page = page;
    appearance.left = left;
    appearance.bottom = bottom;
    appearance.width = width;
    appearance.height = height;
    appearance.description = L"Signed";
    return Sign(input, &appearance);
  }

  // The field of FieldPdf signed by pdfsig.
  static std::string SignedField(const std::string& rect, int onPage) {
    std::string report;
    const std::string signedPdf = PdfsigSignedField(FieldPdf(rect, onPage), "Other", &report);
    EXPECT_FALSE(signedPdf.empty()) << report;
    return signedPdf;
  }

  apitest::Store rsa_ = apitest::OpenPkcs12("ee-rsa.p12");
  std::string rsaPem_ = apitest::FixtureText("ee-rsa.pem");
};

TEST_F(PadesSignatureRectTest, BoxOfEachKindOfSignature) {
  // This signed document is also the base for the three WithUpdate cases, which keep its signature
  // dictionary and change only the objects around it.
  const std::string merged = SignedField("[340 70 540 120]", 0);
  const std::string signature = SignatureObjectOf(merged);
  ASSERT_FALSE(signature.empty());
  // The first unused object number, taken for the separate widget that one of the cases adds.
  const int kid = SizeOf(merged);
  const std::string kidReference = std::to_string(kid) + " 0 R";
  // The crop box starts at 50 40, so an appearance at 10 20 is expected at 60 60 in default user
  // space, with its size unchanged.
  const std::string croppedPdf = mrvtest::ClassicPdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /CropBox [50 40 545 802] >>",
  });
  std::string report;
  const std::string byPdfsig = PdfsigSigned(SamplePdf(), &report);
  ASSERT_FALSE(byPdfsig.empty()) << report;

  struct Case {
    const char* what;
    std::string pdf;
    Box expected;
  };
  // Swapped corners are put in order: [540 120 340 70] has its lower left at 340 70 and measures
  // 200 by 50. The updated documents first drop /Annots from the first page, so the old link
  // cannot supply the answer. Where /P is 6 0 R, the font object, the page has to come from the
  // second page's /Annots, giving page 1. In the last case the /Rect is good, but neither /P nor a
  // page leads to the widget, so there is no box.
  const Case cases[] = {
      {"the library's visible signature, second page",
       SignVisible(SamplePdf(), 1, 100, 200, 150, 50),
       {1, 100, 200, 150, 50}},
      {"the library's visible signature, last page",
       SignVisible(SamplePdf(), -1, 330, 60, 220, 70),
       {2, 330, 60, 220, 70}},
      // The appearance counts from the crop box; the export answers in default user space.
      {"the library's visible signature, crop box at 50 40",
       SignVisible(croppedPdf, 0, 10, 20, 100, 30),
       {0, 60, 60, 100, 30}},
      {"the library's invisible signature", Sign(SamplePdf(), nullptr), kNoBox},
      {"pdfsig -add-signature (no box)", byPdfsig, kNoBox},
      {"pdfsig -sign, field and widget merged", merged, {0, 340, 70, 200, 50}},
      {"pdfsig -sign, third page", SignedField("[10 20 110 60]", 2), {2, 10, 20, 100, 40}},
      {"a /Rect upside down", SignedField("[540 120 340 70]", 0), {0, 340, 70, 200, 50}},
      {"a /Rect of zero width", SignedField("[100 100 100 200]", 0), kNoBox},
      {"a /Rect of zero height", SignedField("[100 100 300 100]", 0), kNoBox},
      {"a /Rect of three numbers", SignedField("[1 2 3]", 0), kNoBox},
      // The field's widget as a kid without /P: found in the third page's /Annots.
      {"a widget kid that only /Annots names",
       WithUpdate(merged, {{kFirstPage, Page()},
                           {kFirstPage + 2, Page("[" + kidReference + "]")},
                           {kField, "<< /FT /Sig /T (Other) /V " + signature + " 0 R /Kids [" + kidReference +
                                        "] >>"},
                           {kid, "<< /Type /Annot /Subtype /Widget /Parent 8 0 R /Rect [20 30 220 80] >>"}}),
       {2, 20, 30, 200, 50}},
      {"a /P that names no page",
       WithUpdate(merged, {{kFirstPage, Page()},
                           {kFirstPage + 1, Page("[8 0 R]")},
                           {kField, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Other) /V " + signature +
                                        " 0 R /Rect [340 70 540 120] /P 6 0 R >>"}}),
       {1, 340, 70, 200, 50}},
      {"a widget on no page",
       WithUpdate(merged, {{kFirstPage, Page()},
                           {kField, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Other) /V " + signature +
                                        " 0 R /Rect [340 70 540 120] >>"}}),
       kNoBox},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Signing or updating that failed leaves an empty string, which is reported here under the
    // case's name.
    ASSERT_FALSE(c.pdf.empty());
    Pades pades = OpenPades(c.pdf);
    ASSERT_NE(pades, nullptr);
    std::int32_t count = 0;
    ASSERT_EQ(MrvGetPadesCountSignatures(pades.get(), &count), MRV_OK);
    // Shows that the rearranged documents still list their one signature, so a missing box is not
    // just a missing signature.
    ASSERT_EQ(count, 1);
    EXPECT_EQ(RectOf(pades.get(), 0), c.expected);
  }
}

TEST_F(PadesSignatureRectTest, IndexesFollowTheListOfSignatures) {
  // pdfsig's box first, then the library's above it on the same page.
  const std::string document = SignVisible(SignedField("[340 70 540 120]", 2), -1, 330, 130, 220, 70);
  Pades pades = OpenPades(document);
  ASSERT_NE(pades, nullptr);
  EXPECT_EQ(RectOf(pades.get(), 0), (Box{2, 340, 70, 200, 50}));
  EXPECT_EQ(RectOf(pades.get(), 1), (Box{2, 330, 130, 220, 70}));
  // With two signatures, 2 is the first index out of range. Such indexes succeed and answer with
  // no box, negative ones included.
  for (std::int32_t index : {2, 100, -1, INT32_MIN}) EXPECT_EQ(RectOf(pades.get(), index), kNoBox) << index;
}

TEST_F(PadesSignatureRectTest, RefusalsAndTheirCodes) {
  Pades plain = OpenPades(SamplePdf());
  ASSERT_NE(plain, nullptr);
  // A document without signatures is an error, yet the outputs are still overwritten with the
  // no-box values.
  EXPECT_EQ(RectOf(plain.get(), 0, Code(0x8785007Au)), kNoBox);

  Pades open = OpenPades(SignVisible(SamplePdf(), -1, 330, 60, 220, 70));
  ASSERT_NE(open, nullptr);
  Pades closed = OpenPades(SamplePdf());
  // The address is kept only to be passed as a stale handle after the close below.
  MrvPadesHandle* gone = closed.get();
  ASSERT_EQ(MrvClosePades(closed.release()), MRV_OK);
  for (MrvPadesHandle* handle :
       {static_cast<MrvPadesHandle*>(nullptr), gone, reinterpret_cast<MrvPadesHandle*>(rsa_.get())}) {
    Box box{7, 1, 2, 3, 4};
    EXPECT_EQ(MrvGetPadesSignatureRect(handle, 0, &box.page, &box.left, &box.bottom, &box.width, &box.height),
              MRV_NTE_INVALID_HANDLE);
    // Unlike the case without signatures, a bad handle leaves the outputs as they were.
    EXPECT_EQ(box, (Box{7, 1, 2, 3, 4}));
  }
  // Each output pointer missing in turn.
  for (int missing = 0; missing < 5; ++missing) {
    SCOPED_TRACE(missing);
    Box box{7, 1, 2, 3, 4};
    EXPECT_EQ(
        MrvGetPadesSignatureRect(open.get(), 0, missing == 0 ? nullptr : &box.page,
                                 missing == 1 ? nullptr : &box.left, missing == 2 ? nullptr : &box.bottom,
                                 missing == 3 ? nullptr : &box.width, missing == 4 ? nullptr : &box.height),
        MRV_NTE_INVALID_PARAMETER);
    // The four outputs that were supplied must be untouched as well, so the export has to check
    // all five pointers before it writes the first.
    EXPECT_EQ(box, (Box{7, 1, 2, 3, 4}));
  }
  // The same handle still answers correctly after the refused calls.
  EXPECT_EQ(RectOf(open.get(), 0), (Box{2, 330, 60, 220, 70}));
}

}  // namespace
