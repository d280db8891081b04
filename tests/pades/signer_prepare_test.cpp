// Preparation of a signature: form, field name, widget, page, version, the reserved
// /Contents and the /ByteRange written over its placeholder; and the failures with codes.
#include <gtest/gtest.h>

#include "PdfTestSupport.h"
#include "doc_support.h"
#include "pades/PDFSignatureAppearance.h"
#include "pades/PDFSigner.h"
#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFFile.h"
#include "pdfcore/PDFPage.h"
#include "pdfcore/PDFResolve.h"
#include "pdfcore/PDFSignatureDictionary.h"
#include "pdfcore/PDFString.h"

using namespace QORPDFCoreLib;

namespace {

// A one-page document; catalogExtra goes into the catalog, fields are objects 4, 5, ...
std::string Document(const std::string& catalogExtra = "", const std::vector<std::string>& fields = {},
                     const std::string& header = "%PDF-1.4\n") {
  // Objects are numbered from 1 in list order, which is what makes 2 0 R and 3 0 R correct.
  // Another object added here would push the fields away from number 4 and break the references
  // made by FieldsOf.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>",
                                      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"};
  objects.insert(objects.end(), fields.begin(), fields.end());
  return doctest::BuildPdf(objects, "", header);
}

// A count of 2 gives /Fields [4 0 R 5 0 R ], matching the objects that Document appends after its
// first three. The count must equal the number of fields handed to Document, or some references
// would lead nowhere.
std::string FieldsOf(std::size_t count) {
  std::string refs;
  for (std::size_t i = 0; i < count; ++i) refs += std::to_string(4 + i) + " 0 R ";
  return "/AcroForm << /Fields [" + refs + "] >>";
}

// These are text fields, which is enough for the numbering tests because a name counts whatever
// the type of its field. Names are inserted without escaping, so they must not contain a backslash
// or unbalanced parentheses.
std::vector<std::string> NamedFields(const std::vector<std::string>& names) {
  std::vector<std::string> fields;
  for (const std::string& name : names) fields.push_back("<< /T (" + name + ") /FT /Tx >>");
  return fields;
}

// The info works on the file it came from, as SetSignatureContents changes what that file holds,
// so the two travel together. Moving the struct leaves the file at its address.
struct Prepared {
  std::unique_ptr<PDFFile> file;
  PDFSignatureInfo info;
};

// The reserve replaces one set on the signer earlier. The signer is taken by reference, so a test
// can ask it afterwards for values settled during the preparation, such as the signing time.
Prepared Prepare(const std::string& input, PDFSigner& signer, int reserve = 100) {
  auto file = doctest::Open(input);
  signer.SetContentsByteSize(reserve);
  PDFSignatureInfo info = file->GetDoc()->PrepareSignature(signer);
  return {std::move(file), info};
}

// The appearance has to be set, because a PDFSignerSig without one fails with error 3. The signer
// is gone on return, so callers use the info without it.
Prepared PrepareInvisible(const std::string& input, std::int32_t profile = 0) {
  PDFSignerSig signer(profile);
  signer.SetAppearance(PDFSigAppInvisible());
  return Prepare(input, signer);
}

// The saved output read again.
std::unique_ptr<PDFFile> Reopen(PDFFile& file) { return doctest::Open(pdftest::ToString(file.GetBuffer())); }

// The form may stand directly in the catalog or behind a reference, and the tests have both.
// Resolving the entry gives the dictionary either way.
PDFDictionary* AcroFormOf(PDFDoc* doc) {
  return ResolvePDFObj<PDFDictionary>(doc->GetRoot(-1)->GetDictEntry(L"AcroForm"), doc);
}

// The new number is one above the highest found behind the profile's own prefix, not the first
// free one: 1 and 7 give 8. Names with another prefix, or without digits after it, do not count,
// so Signature_3 has no effect on PAdES-Basic_3.
TEST(PDFSignerPrepareTest, FieldNamesContinueTheNumbering) {
  struct Case {
    std::vector<std::string> names;
    std::int32_t profile;
    const wchar_t* expected;
  } cases[] = {
      {{}, 0, L"Signature_1"},
      {{"Signature_1", "Signature_7"}, 0, L"Signature_8"},
      {{"Signature_x", "Other_5"}, 0, L"Signature_1"},
      {{"Signature_ 12abc"}, 0, L"Signature_13"},  // leading blanks skipped, digits up to the first other
      {{"Signature_3"}, 7, L"Signature_4"},        // an unknown profile is PAdES-BES
      {{"Signature_3", "PAdES-Basic_2"}, 1, L"PAdES-Basic_3"},
      {{"PAdES-Basic_9"}, 2, L"PAdES-Basic_10"},
  };
  for (const Case& c : cases) {
    Prepared p = PrepareInvisible(Document(FieldsOf(c.names.size()), NamedFields(c.names)), c.profile);
    EXPECT_EQ(c.expected, p.info.GetFieldName());
  }
}

TEST(PDFSignerPrepareTest, WrappedCounterGetsASuffixCheckedAgainstEveryName) {
  // 4294967295 + 1 wraps to 0, whose name is taken; the suffix draw gives _42, also taken
  // (listed before the wrapped one), then _7.
  const std::vector<std::string> names = {"Signature_0_42", "Signature_4294967295", "Signature_0"};
  PDFSignerSig signer(0);
  signer.SetAppearance(PDFSigAppInvisible());
  // The suffix is the draw plus one, so 41 gives _42 and 6 gives _7. Each suffix is appended to
  // the name just tried, which is how Signature_0 becomes Signature_0_42_7.
  std::vector<std::uint32_t> draws = {41, 6};
  std::size_t next = 0;
  // A third draw would make at() throw, so the test also shows that the search stops at the first
  // free name.
  signer.SetRandomSource([&] { return draws.at(next++); });
  Prepared p = Prepare(Document(FieldsOf(names.size()), NamedFields(names)), signer);
  EXPECT_EQ(L"Signature_0_42_7", p.info.GetFieldName());

  // Twenty draws that all collide end with core error 9.
  std::vector<std::string> taken = {"Signature_4294967295", "Signature_0"};
  // The names grow as Signature_0_1, Signature_0_1_1 and so on. A constant draw of 0 appends _1
  // each time, so each of the twenty attempts lands on the next taken name.
  for (int i = 0; i < 20; ++i) taken.push_back(taken.back() + "_1");
  PDFSignerSig stuck(0);
  stuck.SetAppearance(PDFSigAppInvisible());
  stuck.SetRandomSource([] { return 0u; });
  auto file = doctest::Open(Document(FieldsOf(taken.size()), NamedFields(taken)));
  EXPECT_PDF_ERROR(file->GetDoc()->PrepareSignature(stuck), 9);
}

// Whatever form the document starts with, the result must be the same: the new widget is the last
// field and /SigFlags is 3. A lower value is raised and one of the wrong type is replaced.
TEST(PDFSignerPrepareTest, FormWidgetAndPageAreAddedOrCompleted) {
  struct Case {
    std::string catalogExtra;
    std::vector<std::string> fields;
    std::uint32_t fieldCount;
  } cases[] = {
      {"", {}, 1},                             // no form: a new one
      {"/AcroForm << /SigFlags 1 >>", {}, 1},  // no /Fields
      {"/AcroForm 4 0 R", {"<< /Fields [] /SigFlags 3 >>"}, 1},
      {"/AcroForm << /Fields [4 0 R] /SigFlags (bad) >>", {"<< /T (Text) /FT /Tx >>"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.catalogExtra);
    Prepared p = PrepareInvisible(Document(c.catalogExtra, c.fields));
    // Reading the saved bytes again proves that the objects were written and that their references
    // resolve, not just that they exist in memory.
    auto reread = Reopen(*p.file);
    PDFDoc* doc = reread->GetDoc();
    PDFDictionary* form = AcroFormOf(doc);
    ASSERT_NE(nullptr, form);
    PDFArray* fields = ResolvePDFObj<PDFArray>(form->GetDictEntry(L"Fields"), doc);
    ASSERT_NE(nullptr, fields);
    ASSERT_EQ(c.fieldCount, fields->GetSize());
    // In PDF the value 3 sets two bits: the document contains signatures, and it may only be
    // changed by appending.
    EXPECT_EQ(3, ResolvePDFObj<PDFInteger>(form->GetDictEntry(L"SigFlags"), doc)->GetValue());

    PDFDictionary* widget = ResolvePDFObj<PDFDictionary>(fields->GetLastEntry(), doc);
    // The encoded text is compared so that the position is pinned as well: /AP is the first entry
    // of the widget, with /N inside it.
    EXPECT_EQ("<</AP <</N ", pdftest::Encoded(*widget).substr(0, 11));
    EXPECT_EQ(L"Sig", ResolvePDFObj<PDFName>(widget->GetDictEntry(L"FT"), doc)->GetValue());
    EXPECT_EQ(L"Widget", ResolvePDFObj<PDFName>(widget->GetDictEntry(L"Subtype"), doc)->GetValue());
    // The annotation flags add up from 4 for print and 128 for locked.
    EXPECT_EQ(132, ResolvePDFObj<PDFInteger>(widget->GetDictEntry(L"F"), doc)->GetValue());
    EXPECT_EQ("[0 0 0 0]", pdftest::Encoded(*widget->GetDictEntry(L"Rect")));
    EXPECT_EQ(L"Signature_1", GetPDFTextStringValue(widget->GetDictEntry(L"T"), doc));
    PDFPage* page = doc->GetPage(1, -1);
    // Both sides are looked up in the same document, so equal pointers mean that /P refers to the
    // page object itself and not to a copy.
    EXPECT_EQ(page, ResolvePDFObj<PDFDictionary>(widget->GetDictEntry(L"P"), doc));
    PDFArray* annots = ResolvePDFObj<PDFArray>(page->GetDictEntry(L"Annots"), doc);
    ASSERT_NE(nullptr, annots);
    // One dictionary serves as both field and annotation, so the last entries of /Fields and
    // /Annots must lead to the same object.
    EXPECT_EQ(widget, ResolvePDFObj<PDFDictionary>(annots->GetLastEntry(), doc));
    auto* value = ResolvePDFObj<PDFSignatureDictionary>(widget->GetDictEntry(L"V"), doc);
    ASSERT_NE(nullptr, value);
    EXPECT_EQ(L"ETSI.CAdES.detached", value->GetSubFilter());
    EXPECT_EQ(L"Adobe.PPKMS", GetNameValueOrEmpty(value->GetDictEntry(L"Filter"), doc));
  }
}

TEST(PDFSignerPrepareTest, ReservedContentsAndByteRangeInPlace) {
  Prepared p = PrepareInvisible(Document(), 0);
  const std::string out = pdftest::ToString(p.file->GetBuffer());
  PDFSignatureDictionary* dictionary = p.info.GetSignatureDictionary();
  EXPECT_EQ(ByteVector(101, 0), dictionary->GetContentsValue());  // reserve + 1 zero bytes
  const std::size_t a = out.find("/Contents <");
  ASSERT_NE(std::string::npos, a);
  // The text "/Contents " is ten characters long, so this is the offset of the opening angle
  // bracket.
  const std::size_t open = a + 10;
  // The 101 bytes take 202 hexadecimal digits, and the two brackets make 204, the size of the gap
  // that the signature leaves uncovered.
  EXPECT_EQ("<" + std::string(202, '0') + ">", out.substr(open, 204));
  const std::size_t range = out.find("/ByteRange [");
  // The placeholder is as wide as four numbers of ten digits. The real offsets are written over it
  // and filled up with spaces, so nothing behind it moves after the offsets were computed.
  const std::string placeholder = "[2147483647 2147483647 2147483647 2147483647]";
  // The first range ends before the opening bracket and the second begins after the closing one.
  // With the bracket at 1000 in a file of 1500 bytes this gives [0 1000 1204 296].
  const std::string expected = "[0 " + std::to_string(open) + " " + std::to_string(open + 204) + " " +
                               std::to_string(out.size() - open - 204) + "]";
  EXPECT_EQ(expected + std::string(placeholder.size() - expected.size(), ' '),
            out.substr(range + 11, placeholder.size()));
  // The covered length includes the gap and the signed data leaves it out, so the two differ by
  // 204.
  EXPECT_EQ(static_cast<std::int32_t>(out.size()), p.info.GetCoveredLength());
  EXPECT_EQ(out.size() - 204, p.info.GetSignedData().size());
  EXPECT_TRUE(p.info.IsLastSignature());
  // The signature dictionary is written last, /M after every other entry.
  EXPECT_GT(range, out.rfind("endobj", out.rfind("endobj") - 1));
  const std::size_t date = out.find("/M (D:", range);
  EXPECT_LT(a, date);
  EXPECT_EQ(std::string::npos, out.find("/Name"));
}

TEST(PDFSignerPrepareTest, SignatureDictionaryTextsAndDate) {
  PDFSignerSig signer(0);
  signer.SetAppearance(PDFSigAppInvisible());
  signer.SetName(L"Jan Novák");
  signer.SetReason(L"Approval");
  signer.SetLocation(L"Brno");
  // This time is 7 June 2022, 13:42:31 UTC. A fixed clock makes /M predictable, and the same value
  // must come back from the dictionary and from the signer.
  signer.SetClock([] { return std::int64_t{1654609351}; });
  Prepared p = Prepare(Document(), signer);
  PDFSignatureDictionary* dictionary = p.info.GetSignatureDictionary();
  PDFDoc* doc = p.file->GetDoc();
  EXPECT_EQ("(D:20220607134231Z)", pdftest::Encoded(*dictionary->GetDictEntry(L"M")));
  EXPECT_EQ(1654609351, dictionary->GetM());
  EXPECT_EQ(1654609351, signer.GetSigningTime());
  EXPECT_EQ(L"Jan Novák", GetPDFTextStringValue(dictionary->GetDictEntry(L"Name"), doc));
  EXPECT_EQ(L"Approval", GetPDFTextStringValue(dictionary->GetDictEntry(L"Reason"), doc));
  EXPECT_EQ(L"Brno", GetPDFTextStringValue(dictionary->GetDictEntry(L"Location"), doc));
  // A text that was not set leaves its entry out altogether instead of writing an empty string.
  EXPECT_EQ(nullptr, dictionary->GetDictEntry(L"ContactInfo"));
  EXPECT_EQ(L"Sig", GetNameValueOrEmpty(dictionary->GetDictEntry(L"Type"), doc));
}

TEST(PDFSignerPrepareTest, VersionIsRaisedAsTheKindNeeds) {
  struct Case {
    std::string header, catalogExtra;
    bool timeStamp;
    int major, minor;
  } cases[] = {
      {"%PDF-1.3\n", "", false, 1, 4},
      {"%PDF-1.6\n", "", false, 1, 6},
      {"%PDF-1.3\n", "", true, 1, 7},
      {"%PDF-1.4\n", "/Version /2.0", true, 2, 0},
  };
  for (const Case& c : cases) {
    std::unique_ptr<PDFSigner> signer;
    if (c.timeStamp) {
      // The document time stamp is prepared without an appearance, which PDFSignerSig cannot do.
      signer = std::make_unique<PDFSignerDocTS>();
    } else {
      auto sig = std::make_unique<PDFSignerSig>(0);
      sig->SetAppearance(PDFSigAppInvisible());
      signer = std::move(sig);
    }
    Prepared p = Prepare(Document(c.catalogExtra, {}, c.header), *signer);
    int major = 0, minor = 0;
    p.file->GetDoc()->GetPDFVersion(major, minor);
    EXPECT_EQ(c.major, major) << c.header;
    EXPECT_EQ(c.minor, minor) << c.header;
    PDFDictionary* extensions = ResolvePDFObj<PDFDictionary>(
        p.file->GetDoc()->GetRoot(-1)->GetDictEntry(L"Extensions"), p.file->GetDoc());
    // The extension depends on the kind alone: it is expected for 2.0 too, where the version did
    // not need raising.
    EXPECT_EQ(c.timeStamp, extensions != nullptr && extensions->GetDictEntry(L"ESIC") != nullptr);
  }
}

// An invisible appearance on another page.
class OnPage : public PDFSigAppInvisible {
 public:
  explicit OnPage(int page) : page_(page) {}
  // This must be overridden together with the page, because a clone made by the base class would
  // lose page_ and the failures for a wrong page would not occur.
  std::unique_ptr<PDFSignatureAppearance> Clone() const override { return std::make_unique<OnPage>(page_); }
  int GetSignaturePage() override { return page_; }

 private:
  int page_;
};

// Each case works on a file opened for it alone, so a preparation that failed cannot influence the
// next one.
TEST(PDFSignerPrepareTest, FailuresCarryTheirCodes) {
  const std::string input = Document();
  {
    PDFSignerSig noAppearance(0);
    auto file = doctest::Open(input);
    EXPECT_PDF_ERROR(file->GetDoc()->PrepareSignature(noAppearance), 3);
  }
  // One value is negative. The other is too large because each byte takes two hexadecimal digits,
  // and twice 0x7FFFFFF0 no longer fits into a signed 32-bit size.
  for (int reserve : {-1, 0x7FFFFFF0}) {
    PDFSignerSig signer(0);
    signer.SetAppearance(PDFSigAppInvisible());
    signer.SetContentsByteSize(reserve);
    auto file = doctest::Open(input);
    EXPECT_PDF_ERROR(file->GetDoc()->PrepareSignature(signer), 3);
  }
  // Pages count from 1, so in a document of one page 0 and 2 are the nearest wrong numbers on
  // either side.
  for (int page : {0, 2}) {
    PDFSignerSig signer(0);
    signer.SetAppearance(OnPage(page));
    auto file = doctest::Open(input);
    EXPECT_PDF_ERROR(file->GetDoc()->PrepareSignature(signer), 10);
  }
  {
    // A buffer handed out as saved takes no new signature.
    PDFSignerSig signer(0);
    signer.SetAppearance(PDFSigAppInvisible());
    Prepared p = Prepare(input, signer);
    // This is a small complete DER value, a SEQUENCE holding the INTEGER 1, and its five bytes fit
    // easily into the reserve of 100.
    ByteVector value = {0x30, 0x03, 0x02, 0x01, 0x01};
    p.info.SetSignatureContents(value);
    PDFSignerSig second(0);
    second.SetAppearance(PDFSigAppInvisible());
    EXPECT_PDF_ERROR(p.file->GetDoc()->PrepareSignature(second), 8);
    // Although /Contents has room for 101 bytes, the limit is the requested reserve of 100, so a
    // value of 101 bytes is refused.
    ByteVector tooLong(101, 1);
    EXPECT_PDF_ERROR(p.info.SetSignatureContents(tooLong), 11);
  }
  {
    // AcroForm of the wrong class.
    PDFSignerSig signer(0);
    signer.SetAppearance(PDFSigAppInvisible());
    auto file = doctest::Open(Document("/AcroForm 5"));
    EXPECT_PDF_ERROR(file->GetDoc()->PrepareSignature(signer), 3);
  }
}

// The order matters: the first value must be filled in and the output taken before the second
// signature is prepared, and that one works on a new file opened from those bytes.
TEST(PDFSignerPrepareTest, SecondSignatureAfterTheFirstWasWritten) {
  Prepared first = PrepareInvisible(Document());
  // An empty SEQUENCE is enough here, because the test looks at ranges and revisions and does not
  // decode the value.
  ByteVector value = {0x30, 0x00};
  first.info.SetSignatureContents(value);
  const std::string once = doctest::Output(*first.file);
  Prepared second = PrepareInvisible(once);
  EXPECT_EQ(L"Signature_2", second.info.GetFieldName());
  auto& infos = second.file->GetDoc()->GetSignatureInfos();
  ASSERT_EQ(2u, infos.size());
  EXPECT_FALSE(infos[0].IsLastSignature());
  EXPECT_TRUE(infos[1].IsLastSignature());
  const std::string twice = pdftest::ToString(second.file->GetBuffer());
  // The second signature may only append. The first one then still covers its own revision but no
  // longer the whole document, as the reread file shows below.
  EXPECT_EQ(once, twice.substr(0, once.size()));
  auto reread = doctest::Open(twice);
  auto& read = reread->GetDoc()->GetSignatureInfos();
  ASSERT_EQ(2u, read.size());
  EXPECT_TRUE(read[0].CoversWholeRevision());
  EXPECT_FALSE(read[0].CoversWholeDocument(0));
  EXPECT_TRUE(read[1].CoversWholeDocument(0));
}

}  // namespace

namespace {

// The first matching line wins, and without a match the empty string makes the comparison fail.
// Records of earlier preparations stay in the capture, so a later lookup needs a start long enough
// to pass them by.
std::wstring DebugRecordOf(const pdftest::LogCapture& capture, const std::wstring& start) {
  for (const std::wstring& line : capture.lines)
    if (line.compare(0, start.size(), start) == 0) return line;
  return L"";
}

TEST(PDFSignerPrepareTest, SettingsAreLoggedAsOneDebugRecord) {
  // The capture has to exist before the preparation, or the record would be logged before anything
  // collects it.
  pdftest::LogCapture capture;
  PDFSignerSig signer(1);
  signer.SetAppearance(PDFSigAppInvisible());
  signer.SetName(L"N");
  signer.SetClock([] { return std::int64_t{1654609351}; });
  Prepare(Document(), signer);
  EXPECT_EQ(
      L"DEBUG QORPDFCore.PDFSigner: Used signature settings (\ncryptoProfile = PAdES-Basic\n"
      L"m_contentsByteSize = 100\nm_filter = Adobe.PPKMS\nm_subfilter = adbe.pkcs7.detached\n"
      L"m_signerName = N\nm_signReason = \nm_signLocation = \nsignDate = 7.6.2022 13:42:31\n)",
      DebugRecordOf(capture, L"DEBUG QORPDFCore.PDFSigner: Used"));

  // The second record has no lines for name, reason, location or date. Its lookup includes the
  // start of the profile name, since the shorter start would find the first record again.
  PDFSignerDocTS stamp;
  Prepare(Document(), stamp);
  EXPECT_EQ(
      L"DEBUG QORPDFCore.PDFSigner: Used signature settings (\ncryptoProfile = PAdES Document Time-stamp\n"
      L"m_contentsByteSize = 100\nm_filter = Adobe.PPKMS\nm_subfilter = ETSI.RFC3161\n)",
      DebugRecordOf(capture,
                    L"DEBUG QORPDFCore.PDFSigner: Used signature settings (\ncryptoProfile = PAdES Doc"));
}

}  // namespace
