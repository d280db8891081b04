// PAdES signing through the exports: every kind of signature and appearance judged by
// pdfsig, qpdf and openssl ts against a local time-stamp authority; the refusals and
// their codes.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "api/LibraryContext.h"
#include "tests/api/PadesApiSupport.h"
#include "tests/pades/hostile/AnchorBombs.h"
#include "tests/support/ChildMeasure.h"
#include "tests/support/Fixtures.h"
#include "tests/support/PdfFonts.h"
#include "tests/support/Process.h"
#include "tests/support/Sanitizer.h"
#include "tests/support/StdRegex.h"
#include "tests/support/Tools.h"

namespace {

using namespace padesapi;
using apitest::OpenPkcs12;
using apitest::Store;
using apitest::TakeText;

// The codes written as unsigned hex here have the top bit set, so the cast turns them into the
// negative std::int32_t values the exports return. Without it the comparisons below would mix
// signed and unsigned operands.
constexpr std::int32_t Code(std::uint32_t code) { return static_cast<std::int32_t>(code); }

// An ASCII text as the library writes PDF text strings: UTF-16BE with octal escapes.
std::string PdfText(const std::string& ascii) {
  // The backslashes are doubled so that the escapes stay as characters in the text: "SIG1" becomes
  // (\376\377\000S\000I\000G\0001), where the octal escape ends after three digits and the last 1
  // is a plain character. Parentheses and backslashes in the argument are not escaped, so callers
  // must pass text without them.
  std::string text = "(\\376\\377";
  for (char c : ascii) text += std::string("\\000") + c;
  return text + ")";
}

// One MrvSignPades call as Sign returns it: the code, and the output already decoded from Base64.
// A refused call leaves pdf empty, which RefusalsAndTheirCodes checks.
struct Signed {
  std::int32_t code = -1;
  std::string pdf;
};

class PadesSigningTest : public TsaTest {
 protected:
  // This override replaces the base class's SetUp, so TsaTest::SetUp has to be called by hand. The
  // store and PEM members below are initialized when the fixture is constructed, before any of
  // this runs.
  void SetUp() override {
    MRV_REQUIRE_TOOL("pdfsig");
    MRV_REQUIRE_TOOL("qpdf");
    MRV_REQUIRE_TOOL("certutil");
    TsaTest::SetUp();
  }

  // A null store selects the RSA store and a null pem the RSA certificate, each on its own.
  // Passing both signs with the EC key; passing just the EC certificate pairs it with the RSA
  // store, which is how the refusal test gets a certificate without its key.
  Signed Sign(const MrvPdfSignOptions& options, const std::string& input, MrvStoreHandle* store = nullptr,
              const std::string* pem = nullptr) {
    // Starting from null matters on a refusal: if the export writes nothing, TakeText is handed a
    // null pointer and not an indeterminate one.
    char* out = nullptr;
    Signed result;
    const std::string text = Base64Of(input);
    result.code = MrvSignPades(&options, store != nullptr ? store : rsa_.get(),
                               (pem != nullptr ? *pem : rsaPem_).c_str(), text.c_str(), &out);
    result.pdf = FromBase64Text(TakeText(out));
    return result;
  }

  // The result keeps the appearance pointer, not a copy, so the appearance must outlive the call
  // to Sign, and changes made to it later are seen by the next signature. Fields not set here stay
  // zero or null.
  static MrvPdfSignOptions Options(std::int32_t profile, const MrvPdfAppearanceOptions* appearance = nullptr,
                                   bool addTimeStamp = false) {
    MrvPdfSignOptions options{};
    options.profile = profile;
    options.location = L"Bratislava";
    options.signerName = L"Test Signer";
    options.reason = L"Approval";
    options.addTimeStamp = addTimeStamp ? 1 : 0;
    options.appearance = appearance;
    return options;
  }

  // The box is given by its lower left corner and its size, so the widget's /Rect comes out as 50,
  // 60, 50 + 200 = 250 and 60 + 50 = 110.
  static MrvPdfAppearanceOptions Placed(std::int32_t page) {
    MrvPdfAppearanceOptions appearance{};
    appearance.page = page;
    appearance.left = 50;
    appearance.bottom = 60;
    appearance.width = 200;
    appearance.height = 50;
    appearance.description = L"Signed by Test Signer\nfor approval";
    return appearance;
  }

  // The output keeps the input as its prefix, qpdf finds no fault and pdfsig lists
  // signatures signatures, the newest valid over the whole document (except document time
  // stamps, which pdfsig does not verify).
  static void ExpectSignedDocument(const std::string& input, const std::string& output,
                                   std::size_t signatures, bool pdfsigVerifies = true) {
    // A failed ASSERT in this helper returns from the helper alone; the calling test goes on.
    // Callers that index into later results therefore need checks of their own.
    ASSERT_GT(output.size(), input.size());
    EXPECT_EQ(output.compare(0, input.size(), input), 0) << "the input is not a prefix";
    EXPECT_EQ(QpdfCheck(output), "");
    const std::vector<std::string> blocks = PdfSig(output);
    // Fatal, because blocks.back() below would be undefined on an empty list.
    ASSERT_EQ(blocks.size(), signatures);
    // Just the last block is judged. An earlier signature covers the file as it was before the
    // later updates, so it cannot report the whole document as signed.
    if (pdfsigVerifies) {
      EXPECT_NE(blocks.back().find("Signature is Valid."), std::string::npos) << blocks.back();
      EXPECT_NE(blocks.back().find("Total document signed"), std::string::npos) << blocks.back();
    }
  }

  // qpdf's page number (from 1) of the signature field's widget, 0 when not found.
  static int WidgetPage(const std::string& pdf, const std::string& fieldPrefix = "Signature") {
    const std::string path = apitest::ScratchFolder("widget") + "/in.pdf";
    apitest::WriteFile(path, pdf);
    const std::string report = mrvtest::RunProgram({"qpdf", "--json", "--json-key=acroform", path});
    // The part between the two keys may not cross a closing brace, which keeps the name and the
    // page within one JSON object. The prefix goes into the pattern unescaped, so it must hold no
    // regex metacharacters. With several matching fields the last one listed wins.
    const std::regex field("\"fullname\": \"(" + fieldPrefix + "[^\"]*)\"[^}]*?\"pageposfrom1\": (\\d+)");
    int page = 0;
    for (auto it = std::sregex_iterator(report.begin(), report.end(), field); it != std::sregex_iterator();
         ++it)
      page = std::stoi((*it)[2]);
    return page;
  }

  // pdffonts' rows for the document.
  static std::vector<mrvtest::PdfFont> Fonts(const std::string& pdf) {
    const std::string path = apitest::ScratchFolder("fonts") + "/in.pdf";
    apitest::WriteFile(path, pdf);
    return mrvtest::PdfFonts(path);
  }

  // The widget's /Rect of the newest signature field.
  static std::vector<double> WidgetRect(const std::string& pdf) {
    // The search runs over the raw bytes, so it sees a /Rect written outside compressed streams.
    // Each match replaces the one before; as updates are appended, the last match belongs to the
    // newest one. With no match the vector is empty, hence the size checks before callers index
    // it.
    static const std::regex rect(R"(/Rect\s*\[\s*([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s*\])");
    std::vector<double> values;
    for (auto it = std::sregex_iterator(pdf.begin(), pdf.end(), rect); it != std::sregex_iterator(); ++it) {
      values.clear();
      for (int i = 1; i <= 4; ++i) values.push_back(std::stod((*it)[i]));
    }
    return values;
  }

  // gtest builds a new fixture object for each test, so these stores are opened afresh and a test
  // cannot disturb the handles of the next.
  Store rsa_ = OpenPkcs12("ee-rsa.p12");
  Store ec_ = OpenPkcs12("ee-ec.p12");
  std::string rsaPem_ = apitest::FixtureText("ee-rsa.pem");
  std::string ecPem_ = apitest::FixtureText("ee-ec.pem");
  std::string input_ = SamplePdf();
};

TEST_F(PadesSigningTest, ProfilesGiveSignaturesOutsideCheckersAccept) {
  struct Case {
    const char* name;
    std::int32_t profile;
    bool addTimeStamp;
    bool ec;
    const char* subFilter;
  } cases[] = {
      {"PAdES-BES RSA", MRV_PADES_BES, false, false, "ETSI.CAdES.detached"},
      {"PAdES-BES EC", MRV_PADES_BES, false, true, "ETSI.CAdES.detached"},
      {"PAdES-BES with a signature time stamp", MRV_PADES_BES, true, false, "ETSI.CAdES.detached"},
      {"PAdES-Basic", MRV_PADES_BASIC, false, false, "adbe.pkcs7.detached"},
      {"PAdES-Basic with a signature time stamp", MRV_PADES_BASIC, true, true, "adbe.pkcs7.detached"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Null for the RSA rows lets Sign fall back to its defaults; the EC rows must override store
    // and certificate together.
    const Signed result = Sign(Options(c.profile, nullptr, c.addTimeStamp), input_,
                               c.ec ? ec_.get() : nullptr, c.ec ? &ecPem_ : nullptr);
    ASSERT_EQ(result.code, MRV_OK);
    ExpectSignedDocument(input_, result.pdf, 1);
    const LastSignature last = NewestSignature(result.pdf);
    EXPECT_EQ(last.subFilter, c.subFilter);
    const CmsParts parts = CmsPartsOf(last.value);
    ASSERT_FALSE(parts.signatureValue.empty());
    // The two sides are equal just when a token is present and was asked for, or absent and not
    // asked for, so an unrequested time stamp fails as well.
    EXPECT_EQ(parts.token.empty(), !c.addTimeStamp);
    if (c.addTimeStamp) {
      // A signature time stamp is taken over the signature value inside the CMS, not over the
      // document's bytes, so the token is checked against that value.
      EXPECT_EQ(VerifyTokenOverDigest(parts.token, parts.signatureValue), "");
    }
    // The texts of the record reach the signature dictionary.
    EXPECT_NE(result.pdf.find("/Location " + PdfText("Bratislava")), std::string::npos);
  }
}

// The main job's document signed as scripts/run.sh signs it (its image, a description, a
// signature time stamp) stays under 32 KiB with the subset of FreeSans; a second visible
// signature adds under 32 KiB more, with a subset of its own.
TEST_F(PadesSigningTest, TheMainJobsDocumentStaysSmall) {
  MRV_REQUIRE_TOOL("pdffonts");
  // The file name is appended with no separator, so MRV_EXAMPLES_DIR has to end in one.
  const std::string document = mrvtest::ReadText(std::string(MRV_EXAMPLES_DIR) + "document.pdf");
  const std::string image = Base64Of(mrvtest::ReadText(std::string(MRV_EXAMPLES_DIR) + "signature.png"));
  MrvPdfAppearanceOptions appearance{};
  appearance.page = -1;
  appearance.left = 330;
  appearance.bottom = 60;
  appearance.width = 220;
  appearance.height = 70;
  appearance.description = L"Signed with MorvaneExt";
  appearance.signatureImage = image.c_str();
  MrvPdfSignOptions options = Options(MRV_PADES_BES, &appearance, true);
  options.location = L"Praha";
  options.reason = L"Approved";
  options.signerName = nullptr;
  const Signed once = Sign(options, document);
  ASSERT_EQ(once.code, MRV_OK);
  // The limit of 32768 bytes applies to the whole output, the original document included; the
  // second signature below is measured by its growth alone.
  EXPECT_LT(once.pdf.size(), 32u * 1024);
  ExpectSignedDocument(document, once.pdf, 1);
  EXPECT_FALSE(CmsPartsOf(NewestSignature(once.pdf).value).token.empty());
  // The page's Helvetica (not embedded) stands first.
  std::vector<mrvtest::PdfFont> fonts = Fonts(once.pdf);
  ASSERT_EQ(fonts.size(), 2u);
  ASSERT_EQ(fonts[0].name, "Helvetica");
  // Dropping Helvetica leaves the appearance's font at index 0. The assertion on its name must
  // come first, or the wrong row could be removed.
  fonts.erase(fonts.begin());
  EXPECT_TRUE(fonts[0].embedded);
  EXPECT_TRUE(fonts[0].subset);
  EXPECT_TRUE(mrvtest::HasSubsetTag(fonts[0].name)) << fonts[0].name;

  // The options still point at this appearance, so the changes reach the second signature. The
  // first box spans 60 to 60 + 70 = 130 in height, so a bottom of 150 keeps the two apart.
  appearance.bottom = 150;
  appearance.description = L"Podeps\u00e1no podruh\u00e9, \u010cesk\u00e9 Bud\u011bjovice";
  const Signed twice = Sign(options, once.pdf);
  ASSERT_EQ(twice.code, MRV_OK);
  // Both sizes are unsigned: an output shorter than its input would wrap to a huge difference and
  // fail here too.
  EXPECT_LT(twice.pdf.size() - once.pdf.size(), 32u * 1024);
  ExpectSignedDocument(once.pdf, twice.pdf, 2);
  fonts = Fonts(twice.pdf);
  ASSERT_EQ(fonts.size(), 3u);
  ASSERT_EQ(fonts[0].name, "Helvetica");
  fonts.erase(fonts.begin());
  EXPECT_TRUE(fonts[0].subset && fonts[1].subset);
  // The font names carry their subset tags, so different names show that the second signature
  // brought a subset of its own and did not reuse the first.
  EXPECT_NE(fonts[0].name, fonts[1].name);
}

TEST_F(PadesSigningTest, DocumentTimeStampCoversTheRanges) {
  const Signed result = Sign(Options(MRV_PADES_DOC_TIMESTAMP), input_);
  ASSERT_EQ(result.code, MRV_OK);
  ExpectSignedDocument(input_, result.pdf, 1, false);
  const LastSignature last = NewestSignature(result.pdf);
  EXPECT_EQ(last.subFilter, "ETSI.RFC3161");
  // Here /Contents is itself the time-stamp token, with no signature around it, so it is verified
  // directly over the bytes that /ByteRange covers.
  EXPECT_EQ(VerifyTokenOverData(last.value, last.coveredBytes), "");
  // Location, reason and name belong to signatures, not to time stamps.
  EXPECT_EQ(result.pdf.find("/Location " + PdfText("Bratislava")), std::string::npos);
}

TEST_F(PadesSigningTest, PlacedAppearancesCountPagesFromBothEnds) {
  struct Case {
    std::int32_t page;
    // The sample has three pages. Numbers from 0 count from the front and negative ones from the
    // back: 2 is the third page, -1 is the third as well, and -3 is the first.
    int expected;
  } cases[] = {{0, 1}, {2, 3}, {-1, 3}, {-2, 2}, {-3, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const MrvPdfAppearanceOptions appearance = Placed(c.page);
    const Signed result = Sign(Options(MRV_PADES_BES, &appearance), input_);
    ASSERT_EQ(result.code, MRV_OK);
    ExpectSignedDocument(input_, result.pdf, 1);
    EXPECT_EQ(WidgetPage(result.pdf), c.expected);
    EXPECT_EQ(WidgetRect(result.pdf), (std::vector<double>{50, 60, 250, 110}));
  }
  // Pages outside the document, also where a 32-bit sum would wrap.
  for (std::int32_t page : {3, -4, INT32_MAX, INT32_MIN}) {
    // Valid numbers run from -3 to 2, so 3 and -4 are the nearest ones outside at either end.
    SCOPED_TRACE(page);
    const MrvPdfAppearanceOptions appearance = Placed(page);
    const std::int32_t code = Sign(Options(MRV_PADES_BES, &appearance), input_).code;
    // Either layer may refuse the page, so the test fixes the family of the code and leaves the
    // exact value open.
    EXPECT_TRUE((code & MRV_FAMILY_MASK) == MRV_FAMILY_PDFCORE ||
                (code & MRV_FAMILY_MASK) == MRV_FAMILY_PADES)
        << std::hex << code;
  }
}

TEST_F(PadesSigningTest, VisibleSignatureWithImagesOverAPdfsigSignature) {
  // pdfsig signs first, with the same key.
  std::string report;
  const std::string first = PdfsigSigned(input_, &report);
  ASSERT_FALSE(first.empty()) << report;
  const std::string in = apitest::ScratchFolder("pdfsig") + "/in.pdf";
  apitest::WriteFile(in, input_);

  // An image pdftoppm renders of the first page.
  MRV_REQUIRE_TOOL("pdftoppm");
  // With -singlefile pdftoppm adds no page number to the output name, just ".png" after the given
  // root. The root is the input path itself, so the image lands in in.pdf.png, the name read back
  // below. Eight dots per inch keep it tiny.
  mrvtest::RunProgram({"pdftoppm", "-png", "-r", "8", "-singlefile", in, in});
  const std::string png = apitest::Base64Of(mrvtest::ReadFile(in + ".png"));
  MrvPdfAppearanceOptions appearance = Placed(-1);
  appearance.signatureImage = png.c_str();
  appearance.backgroundImage = png.c_str();
  const Signed result = Sign(Options(MRV_PADES_BES, &appearance), first);
  ASSERT_EQ(result.code, MRV_OK);
  ExpectSignedDocument(first, result.pdf, 2);
  // The first block is pdfsig's own signature: appending the second must not have broken it.
  EXPECT_NE(PdfSig(result.pdf).front().find("Signature is Valid."), std::string::npos);
  // Both images and the embedded font are in the update.
  const std::string update = result.pdf.substr(first.size());
  EXPECT_NE(update.find("/FontFile2"), std::string::npos);
  const std::regex image("/Subtype\\s*/Image");
  // The images are counted in the appended bytes alone, so nothing from the input can satisfy the
  // check. It asks for at least two because a transparency mask is an image object as well and may
  // raise the count.
  EXPECT_GE(std::distance(std::sregex_iterator(update.begin(), update.end(), image), std::sregex_iterator()),
            2);
}

TEST_F(PadesSigningTest, AnchoredAppearances) {
  // The default property places a 50 x 10 mm box on the placeholder's page.
  const std::string anchored = SamplePdf({3, "SIG1", ""});
  MrvPdfAppearanceOptions appearance{};
  appearance.anchorPlaceholderText = L"SIG1";
  appearance.description = L"Anchored";
  Signed result = Sign(Options(MRV_PADES_BES, &appearance), anchored);
  ASSERT_EQ(result.code, MRV_OK);
  ExpectSignedDocument(anchored, result.pdf, 1);
  EXPECT_EQ(WidgetPage(result.pdf), 3);
  // The page's Helvetica and the appearance's subset.
  const std::vector<mrvtest::PdfFont> fonts = Fonts(result.pdf);
  ASSERT_EQ(fonts.size(), 2u);
  // The order of the rows is not relied on here: whichever row is not the page's Helvetica is
  // taken as the appearance's font.
  const mrvtest::PdfFont& drawn = fonts[0].name == "Helvetica" ? fonts[1] : fonts[0];
  EXPECT_TRUE(drawn.embedded && drawn.subset) << drawn.name;
  std::vector<double> rect = WidgetRect(result.pdf);
  ASSERT_EQ(rect.size(), 4u);
  // Millimetres become points through 72 per 25.4: 50 mm is about 141.73 points and 10 mm about
  // 28.35. The tolerance allows for rounding in the written numbers.
  EXPECT_NEAR(rect[2] - rect[0], 50 / 25.4 * 72, 0.01);
  EXPECT_NEAR(rect[3] - rect[1], 10 / 25.4 * 72, 0.01);

  // A series named by the document's property: SIG1, then SIG2, each recorded as consumed.
  const std::string series =
      SamplePdf({3, "SIG1 SIG2", R"({"AnchorVer":"2.3","SignPos":"SIG -20 5 60 15"})"});
  appearance.anchorPropertyName = L"SignPos";
  // This text is not printed in the sample, so a visible box of the property's width shows that
  // the placement came from the document's property and not from this fallback.
  appearance.anchorPlaceholderText = L"HERE";
  result = Sign(Options(MRV_PADES_BES, &appearance), series);
  ASSERT_EQ(result.code, MRV_OK);
  EXPECT_NE(result.pdf.find("/AnchorConsumed " + PdfText("SIG1")), std::string::npos);
  rect = WidgetRect(result.pdf);
  ASSERT_EQ(rect.size(), 4u);
  EXPECT_NEAR(rect[2] - rect[0], 60 / 25.4 * 72, 0.01);
  const std::string once = result.pdf;
  // The same options are used on the previous output. The record of SIG1 travels inside the
  // document, and that is what moves this signature on to SIG2.
  result = Sign(Options(MRV_PADES_BES, &appearance), once);
  ASSERT_EQ(result.code, MRV_OK);
  EXPECT_NE(result.pdf.find("/AnchorConsumed " + PdfText("SIG1 SIG2")), std::string::npos);
  ExpectSignedDocument(once, result.pdf, 2);

  // A placeholder printed nowhere: an invisible signature, and no font needed.
  MrvApi::MrvLibraryContext::Instance().SetPadesFontPath(L"");
  // Resetting the whole record also clears the property name and the description left from the
  // series above.
  appearance = {};
  appearance.anchorPlaceholderText = L"NOWHERE";
  result = Sign(Options(MRV_PADES_BES, &appearance), anchored);
  ASSERT_EQ(result.code, MRV_OK);
  ExpectSignedDocument(anchored, result.pdf, 1);
  EXPECT_EQ(WidgetRect(result.pdf), (std::vector<double>{0, 0, 0, 0}));
}

// A page that floods the text reader before its placeholder: the search stops at the page's
// limits and the document is signed invisibly, as for a placeholder printed nowhere, within
// bounded time and memory (measured in a child process).
TEST_F(PadesSigningTest, AnchorSearchStopsAtThePageLimits) {
  for (const std::string& bomb : {padeshostile::TjArrayBomb(), padeshostile::OperatorFlood()}) {
    MrvPdfAppearanceOptions appearance{};
    appearance.anchorPlaceholderText = L"SIG1";
    appearance.description = L"Anchored";
    const MrvPdfSignOptions options = Options(MRV_PADES_BES, &appearance);
    // The result has to cross the process boundary as one string, so code and document are joined
    // by a bar. The outside checkers run later in the parent, which keeps their time and memory
    // out of the child's figures.
    const mrvtest::Measured m = mrvtest::InChild([&] {
      const Signed result = Sign(options, bomb);
      return std::to_string(result.code) + "|" + result.pdf;
    });
    // The code is a decimal number and holds no bar, so the first one is the separator even when
    // the PDF's bytes contain others.
    const std::size_t bar = m.result.find('|');
    ASSERT_NE(bar, std::string::npos) << m.result;
    EXPECT_EQ(m.result.substr(0, bar), std::to_string(MRV_OK));
    const std::string output = m.result.substr(bar + 1);
    ExpectSignedDocument(bomb, output, 1);
    EXPECT_EQ(WidgetRect(output), (std::vector<double>{0, 0, 0, 0}));
    // AddressSanitizer slows the code down, so the time limit is three times as long there. Its
    // own bookkeeping inflates memory, so the peak of 384 MiB is checked in plain builds alone.
    EXPECT_LT(m.cpuSeconds, mrvtest::kAddressSanitizer ? 90 : 30);
    if (!mrvtest::kAddressSanitizer) {
      EXPECT_LT(m.peakKiB, 384 * 1024);
    }
  }
}

TEST_F(PadesSigningTest, RefusalsAndTheirCodes) {
  const MrvPdfSignOptions bes = Options(MRV_PADES_BES);
  const std::string pdf = Base64Of(input_);
  char* out = nullptr;
  // The store is checked first.
  EXPECT_EQ(MrvSignPades(nullptr, nullptr, nullptr, nullptr, nullptr), MRV_NTE_INVALID_HANDLE);
  // The temporary Store is destroyed at the end of this statement and closes its handle, so the
  // pointer left over names a closed store.
  MrvStoreHandle* closed = OpenPkcs12("ee-ec.p12").get();
  EXPECT_EQ(MrvSignPades(&bes, closed, rsaPem_.c_str(), pdf.c_str(), &out), MRV_NTE_INVALID_HANDLE);
  EXPECT_EQ(MrvSignPades(nullptr, rsa_.get(), rsaPem_.c_str(), pdf.c_str(), &out), MRV_NTE_INVALID_PARAMETER);
  EXPECT_EQ(MrvSignPades(&bes, rsa_.get(), nullptr, pdf.c_str(), &out), MRV_NTE_INVALID_PARAMETER);
  EXPECT_EQ(MrvSignPades(&bes, rsa_.get(), rsaPem_.c_str(), nullptr, &out), MRV_NTE_INVALID_PARAMETER);
  EXPECT_EQ(MrvSignPades(&bes, rsa_.get(), rsaPem_.c_str(), pdf.c_str(), nullptr), MRV_NTE_INVALID_PARAMETER);
  EXPECT_EQ(out, nullptr);

  const MrvPdfAppearanceOptions placed = Placed(0);
  struct Case {
    const char* name;
    MrvPdfSignOptions options;
    std::string document;
    std::int32_t code;
  } cases[] = {
      {"profile 1 after a good open", Options(1), input_, MRV_NTE_INVALID_PARAMETER},
      {"profile 4", Options(4), input_, MRV_NTE_INVALID_PARAMETER},
      {"profile 1 of a damaged PDF: the PDF error first", Options(1), "%PDF-1.4 nothing else",
       Code(0x87860002u)},
      {"an empty document", bes, "", Code(0x87860006u)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Signed result = Sign(c.options, c.document);
    EXPECT_EQ(result.code, c.code) << std::hex << result.code;
    EXPECT_TRUE(result.pdf.empty());
  }
  // Three characters without padding are not complete Base64. The export is called directly
  // because Sign would encode the text first and make it valid.
  EXPECT_EQ(MrvSignPades(&bes, rsa_.get(), rsaPem_.c_str(), "QUJ", &out), Code(0x8781006Fu));
  // The certificate's key is not in the store.
  EXPECT_EQ(Sign(bes, input_, nullptr, &ecPem_).code & MRV_FAMILY_MASK, MRV_FAMILY_CRYPT);

  // A visible signature needs the font; a missing font file keeps the previous font.
  MrvApi::MrvLibraryContext::Instance().SetPadesFontPath(L"");
  EXPECT_EQ(Sign(Options(MRV_PADES_BES, &placed), input_).code, Code(0x87860005u));
  // A document time stamp with an appearance draws text too, so it needs the font just as a
  // signature does.
  EXPECT_EQ(Sign(Options(MRV_PADES_DOC_TIMESTAMP, &placed), input_).code, Code(0x87860005u));
  EXPECT_EQ(MrvSetPadesFont(nullptr), MRV_NTE_INVALID_PARAMETER);
  EXPECT_EQ(MrvSetPadesFont(L""), MRV_NTE_INVALID_PARAMETER);
  const std::string path = FreeSansPath();
  // The path is widened character by character, which is right for ASCII paths alone.
  const std::wstring font(path.begin(), path.end());
  ASSERT_EQ(MrvSetPadesFont(font.c_str()), MRV_OK);
  EXPECT_EQ(MrvSetPadesFont(L"/nonexistent/FreeSans.ttf"), MRV_NTE_INVALID_PARAMETER);
  EXPECT_EQ(MrvApi::MrvLibraryContext::Instance().GetPadesFontPath(), font);
  EXPECT_EQ(Sign(Options(MRV_PADES_BES, &placed), input_).code, MRV_OK);

  // Without a time-stamp client.
  MrvApi::MrvLibraryContext::Instance().ResetTimeStampClient();
  // The missing client shows up differently by use: both signature profiles give one code for
  // their signature time stamp, a document time stamp gives another. The last call shows that a
  // signature without a time stamp needs no client.
  EXPECT_EQ(Sign(Options(MRV_PADES_BES, nullptr, true), input_).code, Code(0x87810066u));
  EXPECT_EQ(Sign(Options(MRV_PADES_BASIC, nullptr, true), input_).code, Code(0x87810066u));
  EXPECT_EQ(Sign(Options(MRV_PADES_DOC_TIMESTAMP), input_).code, Code(0x87850064u));
  EXPECT_EQ(Sign(Options(MRV_PADES_BES), input_).code, MRV_OK);
}

// A later update that repeats the newest signature dictionary unchanged under a classic
// section: the repeated /Contents lies after the signed bytes, outside the /ByteRange gap.
std::string RepeatNewestSignatureDictionary(const std::string& pdf) {
  // The newest /ByteRange leads back to its object's header and from there to the start of that
  // line, where the object number stands. This relies on generation 0 and on the header beginning
  // a line.
  const std::size_t range = pdf.rfind("/ByteRange");
  const std::size_t header = pdf.rfind(" 0 obj", range);
  const std::size_t line = pdf.rfind('\n', header) + 1;
  const std::string number = pdf.substr(line, header - line);
  // The 6 is the length of "endobj", so the copy includes the closing keyword.
  const std::string object = pdf.substr(line, pdf.find("endobj", range) + 6 - line);
  std::smatch root, size;
  static const std::regex rootEntry(R"(/Root (\d+ \d+ R))"), sizeEntry(R"(/Size (\d+))");
  std::string last;
  for (auto it = std::sregex_iterator(pdf.begin(), pdf.end(), rootEntry); it != std::sregex_iterator(); ++it)
    last = (*it)[1];
  // Despite the name this is the last /Size in the file, not the largest. It can be reused because
  // the update repeats an existing object number and adds none.
  std::string highest;
  for (auto it = std::sregex_iterator(pdf.begin(), pdf.end(), sizeEntry); it != std::sregex_iterator(); ++it)
    highest = (*it)[1];
  const std::size_t startxref = pdf.rfind("startxref\n") + 10;
  const std::string prev = pdf.substr(startxref, pdf.find('\n', startxref) - startxref);
  std::string out = pdf;
  char entry[32];
  // A classic cross-reference entry is exactly 20 bytes: ten digits, a space, five digits, a
  // space, the letter, a space and a newline. The offset is taken before the object is appended,
  // so it points at the copy's first byte.
  std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", out.size());
  out += object + "\n";
  const std::size_t xref = out.size();
  // /Prev links to the section the input ended with, so objects not repeated here are still found;
  // for the repeated number the new entry takes precedence.
  return out + "xref\n0 1\n0000000000 65535 f \n" + number + " 1\n" + entry + "trailer\n<< /Size " + highest +
         " /Root " + last + " /Prev " + prev + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

// The newest /ByteRange with its last length grown by extra, written over the same bytes.
std::string LongerLastRange(const std::string& pdf, std::int64_t extra) {
  static const std::regex byteRange(R"((/ByteRange\s*)\[0 (\d+) (\d+) (\d+)\] *)");
  std::smatch last;
  for (auto it = std::sregex_iterator(pdf.begin(), pdf.end(), byteRange); it != std::sregex_iterator(); ++it)
    last = *it;
  std::string text = last[1].str() + "[0 " + last[2].str() + " " + last[3].str() + " " +
                     std::to_string(std::stoll(last[4].str()) + extra) + "]";
  // Padding to the matched length keeps later bytes at their offsets, on which the
  // cross-references and the signed ranges depend. If the sum gains a digit, as from 999 to 1000,
  // the old text must have had a spare space after the bracket, or the resize would cut the
  // bracket off.
  text.resize(static_cast<std::size_t>(last.length(0)), ' ');
  return pdf.substr(0, static_cast<std::size_t>(last.position(0))) + text +
         pdf.substr(static_cast<std::size_t>(last.position(0) + last.length(0)));
}

TEST_F(PadesSigningTest, TimeStampGoesOnlyIntoTheSignedGap) {
  const Signed bes = Sign(Options(MRV_PADES_BES), input_);
  ASSERT_EQ(bes.code, MRV_OK);
  const std::string repeated = Base64Of(RepeatNewestSignatureDictionary(bes.pdf));
  // One extra byte puts the end of the range just past the file. The next line rewrites the range
  // with the same numbers and ends exactly at the file's end, so the pair tests both sides of the
  // limit.
  const std::string pastEnd = Base64Of(LongerLastRange(bes.pdf, 1));
  const std::string atEnd = Base64Of(LongerLastRange(bes.pdf, 0));
  for (const auto& [name, text, code] : {std::tuple{"repeated dictionary", &repeated, Code(0x87860006u)},
                                         std::tuple{"range past the end", &pastEnd, Code(0x87860006u)},
                                         std::tuple{"range up to the end", &atEnd, MRV_OK}}) {
    SCOPED_TRACE(name);
    char* out = nullptr;
    EXPECT_EQ(MrvTimeStampPades(text->c_str(), &out, nullptr), code);
    if (code != MRV_OK) {
      EXPECT_EQ(out, nullptr);
      continue;
    }
    const std::string stamped = FromBase64Text(TakeText(out));
    ASSERT_EQ(stamped.size(), bes.pdf.size());
    EXPECT_FALSE(CmsPartsOf(NewestSignature(stamped).value).token.empty());
  }
}

TEST_F(PadesSigningTest, SignatureTimeStampAddedInPlace) {
  const Signed bes = Sign(Options(MRV_PADES_BES), input_);
  ASSERT_EQ(bes.code, MRV_OK);
  const std::string text = Base64Of(bes.pdf);
  char* out = nullptr;
  ASSERT_EQ(MrvTimeStampPades(text.c_str(), &out, nullptr), MRV_OK);
  const std::string stamped = FromBase64Text(TakeText(out));
  // Same length, the token written into the reserved /Contents.
  ASSERT_EQ(stamped.size(), bes.pdf.size());
  const LastSignature last = NewestSignature(stamped);
  // The covered bytes are unchanged, so the original signature still holds after the token was
  // added.
  EXPECT_EQ(last.coveredBytes, NewestSignature(bes.pdf).coveredBytes);
  const CmsParts parts = CmsPartsOf(last.value);
  ASSERT_FALSE(parts.token.empty());
  EXPECT_EQ(VerifyTokenOverDigest(parts.token, parts.signatureValue), "");
  EXPECT_EQ(QpdfCheck(stamped), "");
  EXPECT_NE(PdfSig(stamped).back().find("Signature is Valid."), std::string::npos);

  // A store variable: its handle must be live; the store gives the TLS key (none here).
  MrvStoreHandle* store = rsa_.get();
  ASSERT_EQ(MrvTimeStampPades(text.c_str(), &out, &store), MRV_OK);
  TakeText(out);

  const std::string basic = Base64Of(Sign(Options(MRV_PADES_BASIC), input_).pdf);
  // The document time stamp is put over the signature without a token, so a signature that could
  // take one lies beneath. The refusal below shows that the newest entry decides and earlier ones
  // are not searched.
  const std::string stamp = Base64Of(Sign(Options(MRV_PADES_DOC_TIMESTAMP), bes.pdf).pdf);
  const std::string stampedText = Base64Of(stamped);
  const std::string plain = Base64Of(input_);
  MrvStoreHandle* closed = OpenPkcs12("ee-ec.p12").get();
  // A null pointer to the variable means that no store is given and is accepted, while a variable
  // holding a null handle is refused.
  MrvStoreHandle* none = nullptr;
  struct Case {
    const char* name;
    const char* pdf;
    MrvStoreHandle** store;
    std::int32_t code;
  } cases[] = {
      {"already stamped", stampedText.c_str(), nullptr, Code(0x8785006Au)},
      {"newest is PAdES-Basic", basic.c_str(), nullptr, Code(0x87850067u)},
      {"newest is a document time stamp", stamp.c_str(), nullptr, Code(0x87850067u)},
      {"no signature", plain.c_str(), nullptr, Code(0x87850067u)},
      {"empty document", "", nullptr, Code(0x87850064u)},
      {"not Base64", "QUJ", nullptr, Code(0x8781006Fu)},
      {"closed store", text.c_str(), &closed, MRV_NTE_INVALID_HANDLE},
      {"null store in the variable", text.c_str(), &none, MRV_NTE_INVALID_HANDLE},
      {"closed store before a null document", nullptr, &closed, MRV_NTE_INVALID_HANDLE},
      {"null document", nullptr, nullptr, MRV_NTE_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared on each round so that the check for null after the call speaks of this case alone.
    out = nullptr;
    EXPECT_EQ(MrvTimeStampPades(c.pdf, &out, c.store), c.code);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(MrvTimeStampPades(text.c_str(), nullptr, nullptr), MRV_NTE_INVALID_PARAMETER);
  MrvApi::MrvLibraryContext::Instance().ResetTimeStampClient();
  EXPECT_EQ(MrvTimeStampPades(text.c_str(), &out, nullptr), Code(0x87830064u));
}

}  // namespace
