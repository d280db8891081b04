// Opening documents made by qpdf in each cross-reference form, checked against qpdf and
// pdfinfo.
#include <gtest/gtest.h>

#include "PdfTestSupport.h"
#include "doc_support.h"
#include "pdfcore/PDFDictionary.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFPage.h"
#include "pdfcore/PDFPrimitives.h"
#include "pdfcore/PDFString.h"

using namespace QORPDFCoreLib;
using doctest::Narrow;

namespace {

struct Variant {
  // Serves as the test's suffix and as the name of the file qpdf writes, so it must be unique and
  // valid for both.
  const char* name;
  const char* qpdfArguments;  // null: the hand-written file itself
  // Whether the opened document is expected to write its own update with a cross-reference stream
  // instead of a table.
  bool expectXRefStreamUpdate;
};

class DocVariantTest : public ::testing::TestWithParam<Variant> {
 protected:
  // Returns the sample itself or qpdf's rewriting of it. The check is an EXPECT because a fatal
  // assertion cannot be used in a function that returns a value; a failed qpdf run therefore still
  // returns an empty string to the caller.
  std::string Bytes() {
    const Variant& v = GetParam();
    if (v.qpdfArguments == nullptr) return doctest::SamplePdf();
    std::string bytes = doctest::Qpdf(v.qpdfArguments, doctest::SamplePdf(), std::string(v.name) + ".pdf");
    EXPECT_FALSE(bytes.empty()) << "qpdf " << v.qpdfArguments;
    return bytes;
  }
};

// Expected values are asked of the tools for the very bytes under test, not written down here,
// since rewriting may change the version: object streams need PDF 1.5.
TEST_P(DocVariantTest, PageCountVersionAndInfoMatchQpdfAndPdfinfo) {
  std::string bytes = Bytes();
  auto file = doctest::Open(bytes);
  PDFDoc* doc = file->GetDoc();
  EXPECT_EQ(doctest::QpdfPageCount(bytes), doc->GetPageCount());
  int major = 0, minor = 0;
  doc->GetPDFVersion(major, minor);
  EXPECT_EQ(doctest::PdfInfoField(bytes, "PDF version"), std::to_string(major) + "." + std::to_string(minor));
  EXPECT_EQ(doctest::PdfInfoField(bytes, "Title"), Narrow(doc->GetInfoProperty(L"Title")));
  EXPECT_EQ(doctest::PdfInfoField(bytes, "Author"), Narrow(doc->GetInfoProperty(L"Author")));
  EXPECT_EQ(GetParam().expectXRefStreamUpdate, doc->WritesXRefStreams());
}

// Pages count from 1. Asking for page 0 or 4 gives a null pointer, while asking for the size of a
// missing page is an error, so callers must treat the two differently.
TEST_P(DocVariantTest, EveryPageIsFoundWithItsSize) {
  auto file = doctest::Open(Bytes());
  PDFDoc* doc = file->GetDoc();
  for (int n = 1; n <= 3; ++n) ASSERT_NE(nullptr, doc->GetPage(n, -1)) << n;
  EXPECT_EQ(nullptr, doc->GetPage(4, -1));
  EXPECT_EQ(nullptr, doc->GetPage(0, -1));
  EXPECT_DOUBLE_EQ(612, doc->GetPageWidth(1, false, true));
  EXPECT_DOUBLE_EQ(595, doc->GetPageHeight(2, false, true));  // rotated by 90
  EXPECT_DOUBLE_EQ(300, doc->GetPageHeight(3, false, false));
  EXPECT_PDF_ERROR(doc->GetPageWidth(4, false, false), 3);
}

INSTANTIATE_TEST_SUITE_P(Forms, DocVariantTest,
                         ::testing::Values(Variant{"handwritten", nullptr, false},
                                           Variant{"classic", "--object-streams=disable", false},
                                           Variant{"objstm", "--object-streams=generate", true},
                                           Variant{"linearized", "--linearize", false},
                                           Variant{"linearized_objstm",
                                                   "--linearize --object-streams=generate", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DocOpenTest, HybridFileReadsObjectsFromItsHiddenStream) {
  std::string bytes = doctest::HybridPdf();
  // Confirms with qpdf that the built file is readable, so that a failure further down points at
  // the library and not at the test data.
  ASSERT_EQ(1, doctest::QpdfPageCount(bytes));
  auto file = doctest::Open(bytes);
  PDFDoc* doc = file->GetDoc();
  // The table and the hidden stream it points to together count as one revision. Updates still use
  // a table, although a stream was read.
  EXPECT_EQ(1, doc->GetRevisionCount());
  EXPECT_FALSE(doc->WritesXRefStreams());
  ASSERT_NE(nullptr, doc->GetPage(1, -1));
  EXPECT_EQ(L"Hybrid", doc->GetInfoProperty(L"Title"));
  // Shows that the page was really taken from the object stream and not found by another way.
  EXPECT_TRUE(doc->GetObject(3, -1, true)->IsInObjectStream());
}

// Pages and their parent share one object stream: typing a dictionary inside a page reads
// the parent from the same stream while the rest of the page is still to be parsed.
TEST(DocOpenTest, ObjectsOfOneStreamReadWhileAnotherOfItIsParsed) {
  // Objects 2 to 5 lie in stream 6; 7 is the cross-reference stream.
  const std::string objects[] = {
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /X << /Type /Page /Parent 2 0 R >> /MediaBox [0 0 100 200] >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] >>", "<< /Title (read first) >>"};
  // Each offset is the length of the body so far, taken before the object is appended. Object 2
  // has 47 characters and a newline, so the pairs begin "2 0 3 48".
  std::string pairs;
  std::string body;
  for (int n = 0; n < 4; ++n) {
    pairs += std::to_string(n + 2) + " " + std::to_string(body.size()) + " ";
    body += objects[n] + "\n";
  }
  std::string out = "%PDF-1.5\n";
  std::vector<std::size_t> offsets(8, 0);
  auto add = [&](int number, const std::string& text) {
    offsets[number] = out.size();
    out += std::to_string(number) + " 0 obj\n" + text + "\nendobj\n";
  };
  add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  // The stream has no filter, so /Length is simply the pairs plus the body, and /First is the
  // length of the pairs.
  add(6, "<< /Type /ObjStm /N 4 /First " + std::to_string(pairs.size()) + " /Length " +
             std::to_string(pairs.size() + body.size()) + " >>\nstream\n" + pairs + body + "\nendstream");
  std::string rows;
  offsets[7] = out.size();
  doctest::AppendXRefRow(rows, 0, 0, 0);
  doctest::AppendXRefRow(rows, 1, offsets[1], 0);
  // Objects 2 to 5 take indexes 0 to 3 of stream 6, in the order of the array above. The order of
  // the rows gives the object numbers.
  for (int index = 0; index < 4; ++index) doctest::AppendXRefRow(rows, 2, 6, index);
  doctest::AppendXRefRow(rows, 1, offsets[6], 0);
  doctest::AppendXRefRow(rows, 1, offsets[7], 0);
  out += "7 0 obj\n<< /Type /XRef /Size 8 /W [1 4 1] /Root 1 0 R /Length " + std::to_string(rows.size()) +
         " >>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" + std::to_string(offsets[7]) +
         "\n%%EOF\n";

  auto file = doctest::Open(out);
  PDFDoc* doc = file->GetDoc();
  // Object 5 is the last in the stream and is fetched first, so the stream has already been read
  // to its end region before page 3 is parsed from it.
  EXPECT_NE(doc->GetNullObject(), doc->GetObject(5, -1, true));
  // The inner dictionary /X stands before /MediaBox. If reading the parent for it disturbed the
  // position of the outer parse, the rest of page 3 would be misread, which the width of 100 below
  // would reveal.
  auto* first = dynamic_cast<PDFPage*>(doc->GetObject(3, -1, true));
  ASSERT_NE(nullptr, first);
  // Compares pointers: the parent reached from the page must be the same object the document hands
  // out, not a second copy.
  EXPECT_EQ(doc->GetObject(2, -1, true), first->GetParent());
  auto* second = dynamic_cast<PDFPage*>(doc->GetObject(4, -1, true));
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(2, doc->GetPageCount());
  EXPECT_EQ(100.0, first->GetWidth(false, false));
  EXPECT_EQ(400.0, second->GetHeight(false, false));
}

// The saved file holds revisions 0 and 1, and 2 is the number for changes not yet written.
// Negative numbers count back from there: -1 gives 2 and -3 gives 0, while -4 falls before the
// first and 3 lies past the last, both refused with error 63.
TEST(DocOpenTest, RevisionNumbersCountFromTheEnd) {
  std::string bytes = doctest::SamplePdf();
  auto first = doctest::Open(bytes);
  // Changing the title and writing the document out appends the second revision that the rest of
  // the test reads.
  first->GetDoc()->SetInfoProperty(L"Title", L"Changed");
  std::string updated = doctest::Output(*first);

  auto file = doctest::Open(updated);
  PDFDoc* doc = file->GetDoc();
  EXPECT_EQ(2, doc->GetRevisionCount());
  EXPECT_EQ(2, doc->GetUpdateRevisionNum());
  EXPECT_EQ(2, doc->GetAbsoluteRevNum(-1));
  EXPECT_EQ(0, doc->GetAbsoluteRevNum(-3));
  EXPECT_PDF_ERROR(doc->GetAbsoluteRevNum(-4), 63);
  EXPECT_PDF_ERROR(doc->GetAbsoluteRevNum(3), 63);
  EXPECT_EQ(L"Changed", doc->GetInfoProperty(L"Title"));
  // As of revision 0 the info dictionary is the original one.
  auto* old = dynamic_cast<PDFDictionary*>(doc->GetObject(7, 0, true));
  ASSERT_NE(nullptr, old);
  EXPECT_EQ(L"Sample", GetPDFTextStringValue(old->GetDictEntry(L"Title"), doc));
  // Object 7 has a record in both revisions. Searching forward from 0 stops at 0 and from 1 at 1,
  // and searching back from 0 must not pick up the later record.
  EXPECT_EQ(0, doc->GetXRefTable()->FindNotBeforeRevision(7, 0));
  EXPECT_EQ(1, doc->GetXRefTable()->FindNotBeforeRevision(7, 1));
  EXPECT_EQ(0, doc->GetXRefTable()->FindNotAfterRevision(7, 0));
}

TEST(DocOpenTest, ObjectsOfOlderRevisionsAreReadOnlySnapshots) {
  auto file = doctest::Open(doctest::SamplePdf());
  PDFDoc* doc = file->GetDoc();
  PDFObj* current = doc->GetObject(7, -1, true);
  // Repeated fetches of the current revision give the same pointer, so a change made through one
  // is seen through the other.
  EXPECT_EQ(current, doc->GetObject(7, -1, true));
  // Even with a single revision in the file, asking for it by number gives a separate object, and
  // editing that one is refused with error 21.
  PDFObj* old = doc->GetObject(7, 0, true);
  EXPECT_NE(current, old);
  EXPECT_PDF_ERROR(static_cast<PDFDictionary*>(old)->SetDictEntry(L"Title", PDFName::Create(L"x")), 21);
  static_cast<PDFDictionary*>(current)->SetDictEntry(L"Subject", PDFName::Create(L"x"));
  // A change to the object also marks the document, which is how a pending update can be noticed
  // without going through the objects.
  EXPECT_TRUE(current->IsDirty());
  EXPECT_TRUE(doc->IsSomethingDirty());
}

TEST(DocOpenTest, MissingAndFreeObjectsAreTheSharedNull) {
  auto file = doctest::Open(doctest::SamplePdf());
  PDFDoc* doc = file->GetDoc();
  // Number 0, a number past the table and a negative one share one answer. It is an object and not
  // a null pointer, so callers must compare with GetNullObject.
  EXPECT_EQ(doc->GetNullObject(), doc->GetObject(0, -1, true));
  EXPECT_EQ(doc->GetNullObject(), doc->GetObject(99, -1, true));
  EXPECT_EQ(doc->GetNullObject(), doc->GetObject(-5, -1, true));
}

TEST(DocOpenTest, VersionComesFromCatalogWhenGiven) {
  std::string bytes = doctest::BuildPdf(
      {"<< /Type /Catalog /Pages 2 0 R /Version /1.7 >>", "<< /Type /Pages /Kids [] /Count 0 >>"});
  auto file = doctest::Open(bytes);
  int major = 0, minor = 0;
  file->GetDoc()->GetPDFVersion(major, minor);
  EXPECT_EQ(1, major);
  EXPECT_EQ(7, minor);
  // The name has no dot to separate major from minor. Opening still succeeds, and the error
  // appears only when the version is asked for.
  auto bad = doctest::Open(doctest::BuildPdf({"<< /Type /Catalog /Version /17 >>"}));
  EXPECT_PDF_MESSAGE(bad->GetDoc()->GetPDFVersion(major, minor), 2,
                     L"Bad format of version in Version in catalog");
}

TEST(DocOpenTest, ElevateVersionAndAddExtensionAreIdempotent) {
  auto file = doctest::Open(doctest::SamplePdf());
  PDFDoc* doc = file->GetDoc();
  // A version below the present one changes nothing, so no /Version entry may appear in the
  // catalog.
  doc->ElevatePDFVersion(1, 3);
  EXPECT_EQ(nullptr, doc->GetRoot(-1)->GetDictEntry(L"Version"));
  doc->ElevatePDFVersion(1, 7);
  doc->AddExtension(L"ESIC", L"1.7", 1);
  std::string once = doctest::Output(*file);
  EXPECT_TRUE(doctest::QpdfCheckClean(once));
  EXPECT_EQ("1.7", doctest::PdfInfoField(once, "PDF version"));

  // The calls are repeated on the reopened file, so what is already there has to be recognised
  // from the written data. If either call wrote its entry again, the document would be dirty and
  // gain a needless update.
  auto again = doctest::Open(once);
  again->GetDoc()->ElevatePDFVersion(1, 7);
  again->GetDoc()->AddExtension(L"ESIC", L"1.7", 1);
  EXPECT_FALSE(again->GetDoc()->IsSomethingDirty());
}

}  // namespace
