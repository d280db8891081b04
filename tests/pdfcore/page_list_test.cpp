// Page access through the list made by one walk of the page tree: tree order, damaged
// trees corrected so that the page count and the pages agree, and edits of the tree seen at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doc_support.h"
#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFDictionary.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFPage.h"
#include "pdfcore/PDFPrimitives.h"

using namespace QORPDFCoreLib;

namespace {

std::string Page(int width) { return "<< /Type /Page /MediaBox [0 0 " + std::to_string(width) + " 10] >>"; }

// The width of every page 1..last (0 for a page not found).
std::vector<int> Widths(PDFDoc& doc, int last, std::int32_t revision = -1) {
  std::vector<int> widths;
  for (int n = 1; n <= last; ++n) {
    PDFPage* page = doc.GetPage(n, revision);
    widths.push_back(page == nullptr ? 0 : static_cast<int>(page->GetWidth(false, false)));
  }
  return widths;
}

TEST(PageListTest, PagesOfANestedTreeComeInTreeOrder) {
  auto file = doctest::Open(doctest::BuildPdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R 9 0 R] /Count 5 >>",
      "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 >>",
      "<< /Type /Pages /Parent 2 0 R /Kids [10 0 R 7 0 R] /Count 2 >>",
      Page(1),
      Page(2),
      Page(4),
      Page(3),
      Page(5),
      "<< /Type /Pages /Parent 4 0 R /Kids [8 0 R] /Count 1 >>",
  }));
  PDFDoc& doc = *file->GetDoc();
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 0}), Widths(doc, 6));
  // Asked again, in another order: the same pages.
  EXPECT_EQ(5, static_cast<int>(doc.GetPage(5, -1)->GetWidth(false, false)));
  EXPECT_EQ(doc.GetPage(2, -1), doc.GetPage(2, -1));
  EXPECT_EQ(nullptr, doc.GetPage(0, -1));
  EXPECT_EQ(nullptr, doc.GetPage(-3, -1));
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), Widths(doc, 5, 0));
}

// Trees whose counts disagree with their pages: the answers of a walk that skips
// subtrees by their count, page by page.
// Damaged trees give their pages in tree order, at most the root's Count of them, and the
// page count is the number of pages handed out.
TEST(PageListTest, DamagedTreesGiveThePagesTheyHoldAndCountThem) {
  struct Case {
    const char* name;
    std::vector<std::string> objects;
    std::vector<int> widths;
  };
  const Case cases[] = {
      {"a subtree counting fewer pages than it holds",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 3 >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 1 >>", Page(1), Page(2), Page(3)},
       {1, 2, 3}},
      {"a root counting more pages than there are",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 4 >>", Page(1),
        Page(2)},
       {1, 2}},
      {"a root counting fewer pages than there are",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 2 >>", Page(1),
        Page(2), Page(3)},
       {1, 2}},
      {"a subtree counting more pages than it holds",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 3 >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R] /Count 2 >>", Page(1), Page(3)},
       {1, 3}},
      {"a kid that is neither page nor node",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 2 >>", Page(1),
        "<< /Type /Font >>", Page(2)},
       {1, 2}},
      {"a root Count far beyond the tree",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 2000000000 >>", Page(1)},
       {1}},
  };
  for (const Case& c : cases) {
    auto file = doctest::Open(doctest::BuildPdf(c.objects));
    PDFDoc& doc = *file->GetDoc();
    const int count = doc.GetPageCount();
    EXPECT_EQ(static_cast<int>(c.widths.size()), count) << c.name;
    // Every page up to the count is there, none after it.
    std::vector<int> expected = c.widths;
    expected.push_back(0);
    EXPECT_EQ(expected, Widths(doc, count + 1)) << c.name;
  }
}

TEST(PageListTest, AnEditOfTheTreeIsSeenByTheNextCall) {
  auto file = doctest::Open(doctest::SamplePdf());
  PDFDoc& doc = *file->GetDoc();
  EXPECT_EQ((std::vector<int>{612, 595, 200, 0}), Widths(doc, 4));
  auto* pages = dynamic_cast<PDFDictionary*>(doc.GetObject(2, -1, true));
  ASSERT_NE(nullptr, pages);
  auto kids = std::make_unique<PDFArray>();
  kids->Add(PDFReferenceObj::Create(5, 0));
  kids->Add(PDFReferenceObj::Create(3, 0));
  pages->SetDictEntry(L"Kids", std::move(kids));
  pages->SetDictEntry(L"Count", PDFInteger::Create(2));
  EXPECT_EQ((std::vector<int>{200, 612, 0}), Widths(doc, 3));
  // The file's own revision keeps its tree.
  EXPECT_EQ((std::vector<int>{612, 595, 200}), Widths(doc, 3, 0));
}

TEST(PageListTest, ARemovedPageObjectIsNotHandedOutAgain) {
  auto file = doctest::Open(doctest::SamplePdf());
  PDFDoc& doc = *file->GetDoc();
  PDFPage* added = nullptr;
  {
    auto page = std::make_unique<PDFPage>();
    page->SetDictEntry(L"Type", PDFName::Create(L"Page"));
    added = page.get();
    std::int32_t number = doc.AddObject(std::move(page));
    auto* pages = dynamic_cast<PDFDictionary*>(doc.GetObject(2, -1, true));
    auto kids = std::make_unique<PDFArray>();
    kids->Add(PDFReferenceObj::Create(number, 0));
    pages->SetDictEntry(L"Kids", std::move(kids));
    pages->SetDictEntry(L"Count", PDFInteger::Create(1));
  }
  EXPECT_EQ(added, doc.GetPage(1, -1));
  std::unique_ptr<PDFObj> removed = doc.RemoveObject(added);
  removed.reset();
  // The reference now names nothing: no page, and never the object just deleted.
  EXPECT_EQ(nullptr, doc.GetPage(1, -1));
}

}  // namespace
