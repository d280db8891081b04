// Damaged documents: loops and chains in the input end cleanly, never by recursion
// without end.
#include <gtest/gtest.h>

#include <sstream>

#include "PdfTestSupport.h"
#include "doc_support.h"
#include "pdfcore/PDFDictionary.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFPage.h"
#include "pdfcore/PDFPrimitives.h"
#include "pdfcore/PDFTokenizer.h"

using namespace QORPDFCoreLib;

namespace {

TEST(DocDamageTest, PageTreeWhoseKidsLeadBackIsWalkedOnce) {
  std::string bytes = doctest::BuildPdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 2 0 R 4 0 R] /Count 5 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>",
       "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R 4 0 R 5 0 R] /Count 3 >>",
       "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 20 20] >>"});
  auto file = doctest::Open(bytes);
  PDFDoc* doc = file->GetDoc();
  EXPECT_NE(nullptr, doc->GetPage(1, -1));
  EXPECT_NE(nullptr, doc->GetPage(2, -1));
  EXPECT_EQ(nullptr, doc->GetPage(3, -1));
  // The root counts 5, the tree gives two pages: the count is what GetPage hands out.
  EXPECT_EQ(2, doc->GetPageCount());
}

// The pairs at the head of an object stream: objects listed before the first pair that is
// not two integers are found, later ones are not.
TEST(DocDamageTest, ObjectStreamHeadsThatStopBeingIntegers) {
  const std::string hybrid = doctest::HybridPdf();
  const std::string pairs = "3 0 4 56 ";
  ASSERT_NE(std::string::npos, hybrid.find("stream\n" + pairs));
  struct Case {
    const char* pairs;
    const char* count;
    bool pageFound;
    bool infoFound;
  };
  const Case cases[] = {
      {"3 0 4 56 ", "/N 2", true, true},
      {"3 0 /4 56", "/N 2", true, false},   // a name where a number belongs
      {"3 0 4 R  ", "/N 2", false, false},  // "0 4 R" reads as a reference
      {"3 0 4 56 ", "/N 5", true, true},    // more pairs announced than listed
      {"3 0 4 5.6", "/N 2", true, false},   // a real number
      {"3 0 4 [] ", "/N 2", true, false},   // an array
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.pairs << "\" " << c.count);
    std::string bytes = hybrid;
    bytes.replace(bytes.find("stream\n" + pairs) + 7, pairs.size(), c.pairs);
    bytes.replace(bytes.find("/N 2"), 4, c.count);
    auto file = doctest::Open(bytes);
    PDFDoc* doc = file->GetDoc();
    EXPECT_EQ(c.pageFound, dynamic_cast<PDFPage*>(doc->GetObject(3, -1, true)) != nullptr);
    EXPECT_EQ(c.infoFound, doc->GetObject(4, -1, true) != doc->GetNullObject());
  }
}

TEST(DocDamageTest, ObjectStreamsThatContainEachOtherAnswerNull) {
  // Object 3 lies in stream 4, whose own record says it lies in stream 5, which lies in 4.
  std::string out = "%PDF-1.5\n";
  std::size_t one = out.size();
  out += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  std::size_t two = out.size();
  out += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
  std::string rows;
  doctest::AppendXRefRow(rows, 1, one, 0);
  doctest::AppendXRefRow(rows, 1, two, 0);
  doctest::AppendXRefRow(rows, 2, 4, 0);
  doctest::AppendXRefRow(rows, 2, 5, 0);
  doctest::AppendXRefRow(rows, 2, 4, 1);
  std::size_t xref = out.size();
  doctest::AppendXRefRow(rows, 1, xref, 0);
  out += "6 0 obj\n<< /Type /XRef /Size 7 /Root 1 0 R /Index [1 6] /W [1 4 1] /Length " +
         std::to_string(rows.size()) + " >>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  auto file = doctest::Open(out);
  PDFDoc* doc = file->GetDoc();
  EXPECT_EQ(doc->GetNullObject(), doc->GetObject(3, -1, true));
  EXPECT_EQ(doc->GetNullObject(), doc->GetObject(4, -1, true));
}

TEST(DocDamageTest, StreamLengthThatRefersToItselfDoesNotRecurse) {
  std::string bytes = doctest::BuildPdf({"<< /Type /Catalog /Pages 2 0 R /Extra 3 0 R >>",
                                         "<< /Type /Pages /Kids [] /Count 0 >>",
                                         "<< /Length 3 0 R >>\nstream\nabc\nendstream"});
  auto file = doctest::Open(bytes);
  EXPECT_PDF_MESSAGE(file->GetDoc()->GetObject(3, -1, true), 38, L"Failed to parse stream. Length not found");
}

TEST(DocDamageTest, LongChainOfIndirectLengthsEndsAtTheNestingBound) {
  // Each stream's Length is the next stream: 200 nested fetches are refused early.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [] /Count 0 >>"};
  for (int n = 3; n < 203; ++n)
    objects.push_back("<< /Length " + std::to_string(n + 1) + " 0 R >>\nstream\nx\nendstream");
  objects.push_back("1");
  auto file = doctest::Open(doctest::BuildPdf(objects));
  EXPECT_PDF_ERROR(file->GetDoc()->GetObject(3, -1, true), 38);
}

TEST(DocDamageTest, FieldKidsThatLeadBackAreVisitedOnce) {
  std::string bytes =
      doctest::BuildPdf({"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [3 0 R 3 0 R] >> >>",
                         "<< /Type /Pages /Kids [] /Count 0 >>", "<< /T (Signatures) /Kids [4 0 R 5 0 R] >>",
                         "<< /T (A) /FT /Sig /Parent 3 0 R /Kids [3 0 R] >>",
                         "<< /T (B) /FT /Sig /Parent 3 0 R /Kids [5 0 R 4 0 R] >>"});
  auto file = doctest::Open(bytes);
  std::vector<std::wstring> names;
  file->GetDoc()->EnumerateSignatureFields(
      [&](PDFDictionary&, const std::wstring& name) { names.push_back(name); });
  EXPECT_EQ((std::vector<std::wstring>{L"Signatures.A", L"Signatures.B"}), names);
}

TEST(DocDamageTest, OpeningDoesNotDependOnTheLogLevel) {
  // No /Count: the page count for the Info log line fails, the opening must not.
  std::string bytes = doctest::BuildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] >>"});
  {
    pdftest::LogCapture log;
    auto file = doctest::Open(bytes);
    EXPECT_TRUE(file->IsOpen());
  }
  EXPECT_TRUE(doctest::Open(bytes)->IsOpen());
}

// Found by fuzzing: a title in UTF-16 with an unpaired surrogate escaped as a standard
// exception.
TEST(DocDamageTest, TextWithAnUnpairedSurrogateIsNoText) {
  std::string bytes =
      doctest::BuildPdf({"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>",
                         "<< /Type /Pages /Kids [] /Count 0 >>", "<< /Title (\\376\\377\\330\\000) >>",
                         "<< /T <FEFFD800> /FT /Sig >>"},
                        "/Info 3 0 R");
  auto file = doctest::Open(bytes);
  EXPECT_EQ(L"", file->GetDoc()->GetInfoProperty(L"Title"));
  std::vector<std::wstring> names;
  file->GetDoc()->EnumerateSignatureFields(
      [&](PDFDictionary&, const std::wstring& name) { names.push_back(name); });
  EXPECT_EQ(std::vector<std::wstring>{L""}, names);
}

TEST(DocDamageTest, InlineImageDataEndsAtEiAndAnyWhiteSpace) {
  for (const char* end : {"EI\nQ", "EI\rQ", "EI Q", "EI\tQ"}) {
    std::istringstream in(std::string("BI /W 1 ID \x01\x45\x49\x02 ") + end);
    PDFTokenizer tokenizer;
    tokenizer.Reset(&in);
    PDFToken image = tokenizer.Next(true);
    EXPECT_EQ(L"IM", image.text);
    EXPECT_EQ(L"Q", tokenizer.Next(true).text) << end;
  }
}

TEST(DocDamageTest, NestingIsBoundedOverNestedFetches) {
  // Each object nests 255 arrays around a dictionary whose /Type is the next object: typing
  // that dictionary parses the next object while the arrays are still open. The bound
  // holds for all of them together, so this ends with an error, not with the stack.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [] /Count 0 >>"};
  for (int n = 3; n < 103; ++n)
    objects.push_back(std::string(255, '[') + "<< /Type " + std::to_string(n + 1) + " 0 R >>" +
                      std::string(255, ']'));
  objects.push_back("/Pages");
  auto file = doctest::Open(doctest::BuildPdf(objects));
  EXPECT_PDF_MESSAGE(file->GetDoc()->GetObject(3, -1, true), 38,
                     L"Arrays and dictionaries are nested too deeply");
  // One such object alone is within the bound.
  auto single = doctest::Open(
      doctest::BuildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
                         std::string(200, '[') + "<< /Type 4 0 R >>" + std::string(200, ']'), "/Pages"}));
  EXPECT_NE(single->GetDoc()->GetNullObject(), single->GetDoc()->GetObject(3, -1, true));
}

}  // namespace
