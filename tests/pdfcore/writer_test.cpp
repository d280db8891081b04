// Incremental updates: the input stays a byte-exact prefix, qpdf accepts the result and
// pdfinfo sees the change, in the cross-reference form the input uses.
#include <gtest/gtest.h>

#include <cstring>

#include "PdfTestSupport.h"
#include "doc_support.h"
#include "pdfcore/PDFDictionary.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFPrimitives.h"
#include "pdfcore/PDFString.h"

using namespace QORPDFCoreLib;

namespace {

// Text shorter than the prefix is refused by its size, before any bytes are compared.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// One kind of input file. The maker is a function, so the bytes are produced when the test runs
// and not while the suite is being registered.
struct Form {
  const char* name;
  std::string (*make)();
  // Whether the appended update is expected to use a cross-reference stream instead of a classic
  // table.
  bool xrefStream;
};

std::string Classic() { return doctest::SamplePdf(); }
std::string ObjectStreams() {
  return doctest::Qpdf("--object-streams=generate", doctest::SamplePdf(), "w_objstm.pdf");
}
std::string Linearized() { return doctest::Qpdf("--linearize", doctest::SamplePdf(), "w_lin.pdf"); }
std::string Hybrid() { return doctest::HybridPdf(); }

class WriterFormTest : public ::testing::TestWithParam<Form> {};

// Runs once per Form: changes one info property, saves, and looks at the appended part on its own
// and then at the whole file.
TEST_P(WriterFormTest, InfoChangeIsAppendedAndAcceptedByQpdf) {
  std::string input = GetParam().make();
  // With an empty input the prefix check below would pass for any output, so a form that couldn't
  // be made has to stop the test.
  ASSERT_FALSE(input.empty());
  auto file = doctest::Open(input);
  file->GetDoc()->SetInfoProperty(L"Title", L"Updated title");
  std::string out = doctest::Output(*file);

  EXPECT_TRUE(StartsWith(out, input));
  // Only the appended bytes are searched, because the input may hold a cross-reference section of
  // its own kind.
  std::string update = out.substr(input.size());
  // The two checks work as a pair: a stream update has an /XRef object and no table, a classic one
  // the reverse. The line end before xref keeps the word startxref from counting as a table.
  EXPECT_EQ(GetParam().xrefStream, update.find("/Type /XRef") != std::string::npos) << update;
  EXPECT_EQ(GetParam().xrefStream, update.find("\nxref\n") == std::string::npos) << update;
  std::string report;
  // The whole file is checked, since the update has meaning only together with the sections it
  // points back to.
  EXPECT_TRUE(doctest::QpdfCheckClean(out, &report)) << report;
  EXPECT_EQ("Updated title", doctest::PdfInfoField(out, "Title"));
  EXPECT_EQ(doctest::QpdfPageCount(input), doctest::QpdfPageCount(out));
}

// Only the object stream form expects a cross-reference stream; linearized and hybrid inputs get a
// classic section. The names become part of the test names, so they must be unique and hold just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Forms, WriterFormTest,
                         ::testing::Values(Form{"classic", Classic, false},
                                           Form{"objstm", ObjectStreams, true},
                                           Form{"linearized", Linearized, false},
                                           Form{"hybrid", Hybrid, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WriterTest, ClassicUpdateHasTheExpectedLayout) {
  std::string input = doctest::SamplePdf();
  // The subsection header 0 8 tells the table from the xref inside startxref. The new trailer's
  // /Prev must name this offset.
  std::size_t oldXref = input.rfind("xref\n0 8");
  auto file = doctest::Open(input);
  file->GetDoc()->SetInfoProperty(L"Title", L"T2");
  std::string out = doctest::Output(*file);
  std::string update = out.substr(input.size());
  // The update opens with a line end, so the object header lies one byte past the input.
  std::size_t objectAt = input.size() + 1;
  // Compared byte for byte, so this text has to change together with the one the writer puts out.
  const std::string marker = "%Document signed by Q.OR signing technology. (QORPDFCore v4.3.2.1)\n";
  // Stops before the title's value, which leaves its string encoding open while fixing the key
  // order.
  std::string expectedStart = "\n7 0 obj\n<</Author (Q)/Producer (hand)/Title ";
  EXPECT_TRUE(StartsWith(update, expectedStart)) << update;
  std::size_t markerAt = out.find(marker);
  ASSERT_NE(std::string::npos, markerAt);
  // The table must follow the marker directly, with nothing between them.
  std::size_t xrefAt = markerAt + marker.size();
  char entry[40];
  // One entry, for object 7, in the fixed 20-byte form. The text is 9 + 20 + 10 characters, which
  // with the terminator fills the 40 bytes of the buffer exactly; a longer one would be cut.
  std::snprintf(entry, sizeof entry, "xref\n7 1\n%010zu 00000 n \ntrailer\n<<", objectAt);
  EXPECT_EQ(0u, out.compare(xrefAt, std::strlen(entry), entry)) << out.substr(xrefAt);
  std::string trailer = out.substr(xrefAt);
  EXPECT_NE(std::string::npos, trailer.find("/Prev " + std::to_string(oldXref)));
  EXPECT_NE(std::string::npos, trailer.find("/Root 1 0 R"));
  EXPECT_NE(std::string::npos, trailer.find("/Info 7 0 R"));
  // Stays 8, one above the highest number, because the update rewrites object 7 and adds no new
  // number.
  EXPECT_NE(std::string::npos, trailer.find("/Size 8"));
  // Only the first ID string is pinned; the check ends before the second, which may differ.
  EXPECT_NE(std::string::npos, trailer.find("/ID [<0123456789ABCDEF0123456789ABCDEF>"));
  // The size test comes first so that the subtraction can't wrap around on a very short output.
  EXPECT_TRUE(out.size() > 12 && out.compare(out.size() - 6, 6, "%%EOF\n") == 0);
  EXPECT_NE(std::string::npos, out.find("startxref\n" + std::to_string(xrefAt) + "\n%%EOF\n"));
}

TEST(WriterTest, XRefStreamUpdateCoversTheChangedObjectAndItself) {
  std::string input = ObjectStreams();
  auto file = doctest::Open(input);
  PDFDoc* doc = file->GetDoc();
  // The first unused number, which the new cross-reference stream takes for itself. It is read
  // before the change, as is the info object's number.
  std::int32_t size = doc->GetXRefTable()->GetLastObjNum(-1) + 1;
  std::int32_t info = doc->GetXRefTable()->FindLastInfoObjNum(-1);
  doc->SetInfoProperty(L"Title", L"Streamed");
  std::string update = doctest::Output(*file).substr(input.size());
  std::size_t header = update.find(std::to_string(size) + " 0 obj\n<<");
  ASSERT_NE(std::string::npos, header) << update;
  // Two runs of one object each, the changed info dictionary and the stream itself. With info at 7
  // and size 12 this would be /Index [7 1 12 1], and /Size would be 13.
  std::string index = "/Index [" + std::to_string(info) + " 1 " + std::to_string(size) + " 1]";
  EXPECT_NE(std::string::npos, update.find(index, header)) << update;
  EXPECT_NE(std::string::npos, update.find("/Size " + std::to_string(size + 1)));
  // Rows of nine bytes: one for the type, four for the offset and four for the generation.
  EXPECT_NE(std::string::npos, update.find("/W [1 4 4]"));
}

// The object asked to come last is the one added first, so the order in the file can't be just the
// order of adding.
TEST(WriterTest, ObjectWrittenLastComesJustBeforeTheMarker) {
  auto file = doctest::Open(doctest::SamplePdf());
  PDFDoc* doc = file->GetDoc();
  auto first = std::make_unique<PDFDictionary>();
  first->SetDictEntry(L"Kind", PDFName::Create(L"Last"));
  std::int32_t lastNumber = doc->AddObject(std::move(first));
  auto second = std::make_unique<PDFDictionary>();
  second->SetDictEntry(L"Kind", PDFName::Create(L"Other"));
  doc->AddObject(std::move(second));
  file->SaveChangesIncrementally(true, lastNumber);
  std::string out(file->GetBuffer().begin(), file->GetBuffer().end());
  std::size_t last = out.find("/Kind /Last");
  std::size_t other = out.find("/Kind /Other");
  ASSERT_NE(std::string::npos, last);
  EXPECT_LT(other, last);
  // Both searches start inside the last object and must hit the same endobj, which proves that the
  // marker follows that object and not a later one.
  EXPECT_EQ(out.find("endobj\n%Document signed", last), out.find("endobj", last));
}

// The same PDFFile is saved twice without being reopened, so the second update has to build on the
// buffer left by the first save.
TEST(WriterTest, SecondSaveChainsToTheFirstUpdate) {
  std::string input = doctest::SamplePdf();
  auto file = doctest::Open(input);
  file->GetDoc()->SetInfoProperty(L"Title", L"First");
  file->SaveChangesIncrementally(false, 0);
  std::string once(file->GetBuffer().begin(), file->GetBuffer().end());
  file->GetDoc()->SetInfoProperty(L"Subject", L"Second");
  // The first save must not leave the document unable to notice later changes.
  EXPECT_TRUE(file->GetDoc()->IsSomethingDirty());
  file->SaveChangesIncrementally(false, 0);
  std::string twice(file->GetBuffer().begin(), file->GetBuffer().end());
  EXPECT_TRUE(StartsWith(twice, once));
  std::string report;
  EXPECT_TRUE(doctest::QpdfCheckClean(twice, &report)) << report;
  // Title was set only in the first update, so it has to survive the info dictionary written by
  // the second.
  EXPECT_EQ("First", doctest::PdfInfoField(twice, "Title"));
  EXPECT_EQ("Second", doctest::PdfInfoField(twice, "Subject"));
  auto reopened = doctest::Open(twice);
  // The sample's own revision and the two updates make three.
  EXPECT_EQ(3, reopened->GetDoc()->GetRevisionCount());
}

TEST(WriterTest, NothingChangedMeansNothingToWrite) {
  auto file = doctest::Open(doctest::SamplePdf());
  EXPECT_FALSE(file->GetDoc()->IsSomethingDirty());
  // Error 12 stands both for a document without changes and, below, for a file that was never
  // opened.
  EXPECT_PDF_ERROR(file->WriteBuffer(), 12);
  PDFFile closed;
  EXPECT_PDF_ERROR(closed.WriteBuffer(), 12);
}

TEST(WriterTest, DirtyObjectAboveTheCountOfNumbersIsFound) {
  // Numbers 1..7 and 100: eight numbers, the highest 100.
  std::string input = doctest::SamplePdf();
  auto file = doctest::Open(input);
  PDFDoc* doc = file->GetDoc();
  // The sample ends at object 7, so the 92 additions take the numbers 8 to 99.
  for (int i = 0; i < 92; ++i) doc->AddObject(PDFInteger::Create(i));
  std::string out = doctest::Output(*file);
  auto reopened = doctest::Open(out);
  EXPECT_FALSE(reopened->GetDoc()->IsSomethingDirty());
  // The cast relies on the loop above, which stored an integer under 99. Changing it is the only
  // change since the reopening, so the search for changed objects must reach that number.
  static_cast<PDFInteger*>(reopened->GetDoc()->GetObject(99, -1, true))->SetValue(5);
  EXPECT_TRUE(reopened->GetDoc()->IsSomethingDirty());
}

TEST(WriterTest, SavedFileIsReadBackFromAFile) {
  auto file = doctest::Open(doctest::SamplePdf());
  file->GetDoc()->SetInfoProperty(L"Author", L"");
  std::string out = doctest::Output(*file);
  std::string path = doctest::Save("saved.pdf", out);
  PDFFile fromDisk;
  // Widening the path character by character is right only for plain ASCII paths.
  fromDisk.OpenFile(std::wstring(path.begin(), path.end()));
  EXPECT_EQ(L"", fromDisk.GetDoc()->GetInfoProperty(L"Author"));
  // Rewriting the info dictionary for one property has to keep the others.
  EXPECT_EQ(L"Sample", fromDisk.GetDoc()->GetInfoProperty(L"Title"));
  PDFFile missing;
  EXPECT_PDF_ERROR(missing.OpenFile(L"/nonexistent/file.pdf"), 5);
}

}  // namespace
