// The page reader's limits: hostile pages (hostile/AnchorBombs.h) end the anchor search on
// that page within bounded time and memory, measured in a child process, with a warning and
// the answer for a placeholder not found; each limit holds exactly at its value; operands
// nested in arrays and dictionaries are passed over without losing the text around them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "PdfTestSupport.h"
#include "doc_support.h"
#include "hostile/AnchorBombs.h"
#include "pades/PDFSigAppAnchorBased.h"
#include "pades/TextParser.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFPage.h"
#include "tests/support/ChildMeasure.h"
#include "tests/support/Sanitizer.h"

using namespace QORPDFCoreLib;

namespace {

int CountLines(const pdftest::LogCapture& capture, const std::wstring& text) {
  return static_cast<int>(
      std::count_if(capture.lines.begin(), capture.lines.end(),
                    [&](const std::wstring& l) { return l.find(text) != std::wstring::npos; }));
}

// "answer=N stopped=M": the anchor answer for SIG1 with the default property and the number
// of pages whose reading stopped at a limit; " counted=K" adds the log lines holding alsoCount.
std::string ResolveSig1(const std::string& pdf, const wchar_t* alsoCount = nullptr) {
  pdftest::LogCapture capture;
  auto file = doctest::Open(pdf);
  PDFSigAppAnchorBased appearance;
  appearance.SetAnchorPlaceholderText(L"SIG1");
  const std::int32_t answer = appearance.Resolve(file->GetDoc(), L"-25 0 50 10");
  return "answer=" + std::to_string(answer) +
         " stopped=" + std::to_string(CountLines(capture, L"The rest of the page is not read.")) +
         (alsoCount != nullptr ? " counted=" + std::to_string(CountLines(capture, alsoCount)) : "");
}

// As in the PDF core's hostile cases: a Release build needs well under 2 s; the CPU limit
// leaves room for instrumented builds and a loaded machine and still catches minutes.
constexpr long kPeakLimitKiB = 256 * 1024;
constexpr double kCpuLimitSeconds = mrvtest::kAddressSanitizer ? 90 : 30;

struct Bomb {
  const char* name;
  std::string (*make)();
  const wchar_t* limit;  // the warning's words for the limit that stops the page
};

std::string TjArray() { return padeshostile::TjArrayBomb(); }
std::string Flood() { return padeshostile::OperatorFlood(); }

class AnchorBombTest : public testing::TestWithParam<Bomb> {};

TEST_P(AnchorBombTest, PlaceholderAfterTheFloodIsNotFoundWithinBounds) {
  const Bomb& bomb = GetParam();
  const std::string pdf = bomb.make();
  mrvtest::Measured m = mrvtest::InChild([&] { return ResolveSig1(pdf, bomb.limit); });
  std::printf("%-16s %8zu bytes %6.2f s CPU %7.1f MiB peak  %s\n", bomb.name, pdf.size(), m.cpuSeconds,
              static_cast<double>(m.peakKiB) / 1024, m.result.c_str());
  EXPECT_EQ("answer=2 stopped=1 counted=1", m.result);
  EXPECT_LT(m.cpuSeconds, kCpuLimitSeconds);
  if (!mrvtest::kAddressSanitizer) {
    EXPECT_LT(m.peakKiB, kPeakLimitKiB);
  }
}

INSTANTIATE_TEST_SUITE_P(Bombs, AnchorBombTest,
                         testing::Values(Bomb{"tj_array", &TjArray, L"more than 1048576 array elements"},
                                         Bomb{"operator_flood", &Flood, L"more than 262144 character codes"}),
                         [](const testing::TestParamInfo<Bomb>& info) {
                           return std::string(info.param.name);
                         });

TEST(AnchorBudgetTest, HonestPageFindsItsAnchor) {
  EXPECT_EQ("answer=1 stopped=0", ResolveSig1(padeshostile::HonestTextPage()));
  // The same pages below their limits: a flood that stays within them reads to the end.
  EXPECT_EQ("answer=1 stopped=0", ResolveSig1(padeshostile::TjArrayBomb(100'000)));
  EXPECT_EQ("answer=1 stopped=0", ResolveSig1(padeshostile::OperatorFlood(100'000, 100'000, 100'000)));
}

// Each limit lets its own count through and stops at one more.
TEST(AnchorBudgetTest, EachLimitHoldsAtItsValue) {
  const std::string sig1 = " 0 -14 Td (SIG1) Tj ET";
  using padeshostile::Repeated;
  struct Case {
    const char* name;
    std::size_t limit;
    // The page's content with n of the counted things before SIG1.
    std::function<std::string(std::size_t)> content;
  };
  // "BT", "Tf", "Td", "Td", "Tj" and "ET" are operators too; SIG1 is four codes.
  const std::vector<Case> cases = {
      {"array elements", ContentParser::kMaxPageArrayElements,
       [&](std::size_t n) { return "BT /F1 12 Tf 72 700 Td [" + Repeated("0 ", n) + "] TJ" + sig1; }},
      {"operators", ContentParser::kMaxPageOperators,
       [&](std::size_t n) { return Repeated("n\n", n - 6) + "BT /F1 12 Tf 72 700 Td" + sig1; }},
      {"character codes", TextParser::kMaxPageTextCodes,
       [&](std::size_t n) { return "BT /F1 12 Tf 72 700 Td (" + Repeated("a", n - 4) + ")Tj" + sig1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ("answer=1 stopped=0", ResolveSig1(padeshostile::PageWithContent(c.content(c.limit))));
    EXPECT_EQ("answer=2 stopped=1", ResolveSig1(padeshostile::PageWithContent(c.content(c.limit + 1))));
  }
}

TEST(AnchorBudgetTest, NestedOperandsArePassedOver) {
  struct Case {
    const char* name;
    std::string content;
    std::string words;
  };
  const std::vector<Case> cases = {
      {"array and dictionary inside TJ", "BT /F1 12 Tf [(SI) [1 [2]] << /A [3] >> -5 (G1)] TJ ET", "SIG1"},
      {"marked content with properties", "/Span << /MCID 3 /Alt (x) >> BDC BT /F1 12 Tf (SIG1) Tj ET EMC",
       "SIG1"},
      {"comments between operands", "BT /F1 12 Tf % a comment\n[(SI) % another\n(G1)] TJ ET", "SIG1"},
      {"deeply nested operand after the string",
       "BT /F1 12 Tf (SIG1) " + std::string(200, '[') + std::string(200, ']') + " 1 2 Tj ET", "SIG1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = doctest::Open(padeshostile::PageWithContent(c.content));
    std::string words;
    TextParser parser;
    parser.SetWordCallback(
        [&](const std::wstring& word, const TextParser::Context&) { words += doctest::Narrow(word); });
    parser.Parse(1, file->GetDoc()->GetPage(1, -1));
    EXPECT_EQ(c.words, words);
    EXPECT_FALSE(parser.StoppedEarly());
  }
}

// Deep nesting and an unclosed array are refused as the object parser refuses them.
TEST(AnchorBudgetTest, DamagedOperandsRaiseSyntaxErrors) {
  for (const std::string& content :
       {"BT /F1 12 Tf " + std::string(300, '[') + " TJ ET", std::string("BT /F1 12 Tf [(SIG1) TJ ET")}) {
    auto file = doctest::Open(padeshostile::PageWithContent(content));
    TextParser parser;
    parser.SetWordCallback([](const std::wstring&, const TextParser::Context&) {});
    EXPECT_PDF_ERROR(parser.Parse(1, file->GetDoc()->GetPage(1, -1)), 38);
  }
}

}  // namespace
