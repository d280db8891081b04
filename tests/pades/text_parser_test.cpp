// Page text: font-to-Unicode maps (ToUnicode CMaps and base encodings) and the words a page
// prints with their positions, on files written here and on their copies by pdftocairo.
#include <gtest/gtest.h>

#include <cmath>

#include "PdfTestSupport.h"
#include "SigningSupport.h"
#include "doc_support.h"
#include "pades/FontUnicodeMap.h"
#include "pades/TextParser.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFPage.h"
#include "pdfcore/PDFResolve.h"
#include "tests/support/Tools.h"

using namespace QORPDFCoreLib;

namespace {

// /Length counts the data alone, without the line end before endstream: "BT ET" gives 5.
std::string StreamObject(const std::string& data) {
  return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

const std::string kHelvetica =
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

// One page (object 3) whose content streams and fonts are the given objects: contents from
// object 4 on, then the fonts F1, F2, ... Extra page entries go into the page dictionary.
std::string TextPdf(const std::vector<std::string>& contents,
                    const std::vector<std::string>& fonts = {kHelvetica}, const std::string& pageExtra = "",
                    const std::vector<std::string>& more = {}) {
  // The page is object 3, but its text needs the numbers of the contents and fonts, so an empty
  // string holds its place until they are known.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", ""};
  std::string contentRefs, fontRefs;
  for (const std::string& c : contents) {
    // The object about to be appended gets the number size() + 1. Three objects exist at first, so
    // the first content stream is object 4, and with one stream the font F1 is object 5.
    contentRefs += std::to_string(objects.size() + 1) + " 0 R ";
    objects.push_back(StreamObject(c));
  }
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    fontRefs += "/F" + std::to_string(i + 1) + " " + std::to_string(objects.size() + 1) + " 0 R ";
    objects.push_back(fonts[i]);
  }
  // These objects are numbered after the fonts, so with one stream and one font the first of them
  // is object 6.
  objects.insert(objects.end(), more.begin(), more.end());
  // A single stream is written as a plain reference and several as an array, so both forms of
  // /Contents are exercised by the tests.
  objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << " + fontRefs +
               ">> >> /Contents " + (contents.size() == 1 ? contentRefs : "[" + contentRefs + "]") + " " +
               pageExtra + " >>";
  return doctest::BuildPdf(objects);
}

struct Word {
  std::string text;
  double x, y;
};

// Runs the parser over one page and collects what it reports. The callback has to be set before
// Parse, and the words arrive in the order in which the page prints them.
std::vector<Word> WordsOf(const std::string& pdf, int pageNumber = 1) {
  auto file = doctest::Open(pdf);
  std::vector<Word> words;
  TextParser parser;
  parser.SetWordCallback([&](const std::wstring& word, const TextParser::Context& at) {
    words.push_back({doctest::Narrow(word), at.x, at.y});
  });
  parser.Parse(pageNumber, file->GetDoc()->GetPage(pageNumber, -1));
  return words;
}

std::string Describe(const std::vector<Word>& words) {
  std::string text;
  for (const Word& w : words) {
    char buffer[128];
    // %g keeps six significant digits and drops trailing zeros, so 685.9996 is written as 686 and
    // small rounding errors do not break the comparisons. The blank after each word is part of the
    // expected strings.
    std::snprintf(buffer, sizeof(buffer), "%s@%g,%g ", w.text.c_str(), w.x, w.y);
    text += buffer;
  }
  return text;
}

TEST(TextParserTest, WordsAndPositions) {
  struct Case {
    const char* name;
    std::vector<std::string> contents;
    std::string expected;
  };
  // Words carry the origin of their line and do not advance with the text, so three words of one
  // Tj share 72,700. The cm case gives 2 x 72 + 10 = 154 and 2 x 700 + 10 = 1410. TD also sets the
  // leading, so T* after "0 -20 TD" goes from 480 to 460. Of <0041004243> the codes 0041 and 0042
  // are used and the single 43 is dropped. B lands at 0,0 because BT resets the text matrix.
  const std::vector<Case> cases = {
      {"Td", {"BT /F1 12 Tf 72 700 Td (SIG1) Tj ET"}, "SIG1@72,700 "},
      {"scaled by cm", {"q 2 0 0 2 10 10 cm BT /F1 12 Tf 72 700 Td (SIG1) Tj ET Q"}, "SIG1@154,1410 "},
      {"words at the line's origin",
       {"BT /F1 12 Tf 72 700 Td (Sign here: SIG1) Tj ET"},
       "Sign@72,700 here:@72,700 SIG1@72,700 "},
      {"lines", {"BT /F1 12 Tf 72 700 Td (Name) Tj 0 -14 Td (SIG1) Tj ET"}, "Name@72,700 SIG1@72,686 "},
      {"TJ spacing never splits", {"BT /F1 12 Tf 72 700 Td [(SI) -250 (G1)] TJ ET"}, "SIG1@72,700 "},
      {"TD and T*",
       {"BT /F1 12 Tf 100 500 TD (a) Tj 0 -20 TD (b) Tj T* (c) Tj ET"},
       "a@100,500 b@100,480 c@100,460 "},
      {"TL and T*", {"BT /F1 12 Tf 16 TL 50 600 Td (a) Tj T* (b) Tj ET"}, "a@50,600 b@50,584 "},
      {"Tm", {"BT /F1 12 Tf 1 0 0 1 300 400 Tm (x) Tj 1 0 0 1 10 20 Tm (y) Tj ET"}, "x@300,400 y@10,20 "},
      {"hex string, two bytes a code, odd byte ignored",
       {"BT /F1 12 Tf 5 6 Td <0041004243> Tj ET"},
       "AB@5,6 "},
      {"a placeholder that starts a line",
       {"BT /F1 12 Tf 72 700 Td (Signed by) Tj 0 -14 Td (SIG1 here) Tj ET"},
       "Signed@72,700 by@72,700 SIG1@72,686 here@72,686 "},
      {"font change ends a word", {"BT /F1 12 Tf 1 1 Td (AB) Tj /F2 12 Tf (CD) Tj ET"}, "AB@1,1 CD@1,1 "},
      {"pending word at the end is not reported", {"BT /F1 12 Tf (open) Tj"}, ""},
      {"contents array split between two tokens", {"BT /F1 12 Tf 72 700 Td (SIG1) Tj", "ET"}, "SIG1@72,700 "},
      {"contents array split inside an operator's operands",
       {"BT /F1 12 Tf 72", "700 Td (SIG1) Tj ET"},
       "SIG1@72,700 "},
      {"inline image skipped",
       {"BT /F1 12 Tf 72 700 Td (A) Tj ET BI /W 1 /H 1 /BPC 8 /CS /G ID \x01 EI BT /F1 12 Tf (B) Tj ET"},
       "A@72,700 B@0,0 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // F1 and F2 are the same font text, so in the font change case it is the Tf alone that ends
    // the word, not a different map.
    EXPECT_EQ(c.expected, Describe(WordsOf(TextPdf(c.contents, {kHelvetica, kHelvetica}))));
  }
}

// Page-space line changes: a text matrix that carries the font size (as cairo writes it)
// moves lines by one or two text units.
TEST(TextParserTest, LineChangeIsMeasuredOnThePage) {
  // The move of -1.1667 text units is scaled by the 12 in the matrix: 700 - 14.0004 = 685.9996, a
  // new line although the operand is barely more than one unit. In the flipped case the height is
  // 842 - 142 = 700.
  EXPECT_EQ(
      "Signed@72,700 SIG1@72,686 ",
      Describe(WordsOf(TextPdf({"BT /F1 1 Tf 12 0 0 12 72 700 Tm (Signed) Tj 0 -1.1667 Td (SIG1) Tj ET"}))));
  // A flipped CTM (y down) still places the words on the page.
  EXPECT_EQ("SIG1@72,700 ",
            Describe(WordsOf(TextPdf({"1 0 0 -1 0 842 cm BT /F1 12 Tf 1 0 0 -1 72 142 Tm (SIG1) Tj ET"}))));
}

// Counts the lines that contain the part, so a line that holds it twice still adds one.
int CountLines(const pdftest::LogCapture& capture, const std::wstring& part) {
  int n = 0;
  for (const std::wstring& line : capture.lines) n += line.find(part) != std::wstring::npos;
  return n;
}

TEST(TextParserTest, OperatorProblemsAreLoggedAndSkipped) {
  struct Case {
    const char* name;
    std::string content;
    const wchar_t* logged;
    int times;
    std::string words;
  };
  // The parser reports a problem and carries on. A cm with five operands is still applied with the
  // missing last one as 0: x = 2 x 1 + 10 = 12 and y = 2 x 1 + 0 = 2. The offset 17 is where Tz
  // itself starts, after its operand. Text before Tf logs twice, once for Tj and once for TJ. In
  // the absent font case the blank in "( b)" ends the word a, and b is still read with the map of
  // F1.
  const std::vector<Case> cases = {
      {"unbalanced Q", "Q BT /F1 12 Tf 3 4 Td (a) Tj ET", L"GraphicState stack is not ballanced. Ignoring.",
       1, "a@3,4 "},
      {"cm with five operands", "2 0 0 2 10 cm BT /F1 12 Tf 1 1 Td (a) Tj ET", L"Too few parameters.", 1,
       "a@12,2 "},
      {"unknown operator", "BT /F1 12 Tf 100 Tz (a) Tj ET", L"contains unknown operator: 'Tz' at offset 17",
       1, "a@0,0 "},
      {"ignored operators", "/GS1 gs /Im0 Do BT /F1 12 Tf (a) Tj ET", L"unknown operator", 0, "a@0,0 "},
      {"text before Tf", "BT (a) Tj [(b)] TJ ET", L"Using text from unexplored font.", 2, ""},
      {"Tf naming an absent font keeps the previous map", "BT /F1 12 Tf (a) Tj /F9 12 Tf ( b) Tj ET",
       L"Error in font F9: missing font reference.", 1, "a@0,0 b@0,0 "},
      {"Tf without a name", "BT 12 Tf (a) Tj ET",
       L"Invalid parameter type for 'Tf' operator. Should be PDFName.", 1, ""},
      {"too many operands",
       "BT /F1 12 Tf " +
           std::string(300, '1').replace(0, 300,
                                         [] {
                                           // Builds 100 operands, well over the limit of 64. They
                                           // are all 1, so Td moves to 1,1 whichever of them are
                                           // kept.
                                           std::string s;
                                           for (int i = 0; i < 100; ++i) s += "1 ";
                                           return s;
                                         }()) +
           "Td (a) Tj ET",
       L"more than 64 operands", 1, "a@1,1 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pdftest::LogCapture capture;
    // The page has the font F1 only, which is what makes F9 absent in the case above.
    EXPECT_EQ(c.words, Describe(WordsOf(TextPdf({c.content}))));
    // The count is exact, and 0 for the ignored operators proves that gs and Do pass without a
    // message.
    EXPECT_EQ(c.times, CountLines(capture, c.logged));
  }
}

TEST(TextParserTest, DeepSaveNestingIsBounded) {
  std::string content;
  for (int i = 0; i < 300; ++i) content += "q 1 0 0 1 1 0 cm ";
  content += "BT /F1 12 Tf (a) Tj ET";
  // Of the 300 saves 256 are kept and 44 are not. The first 44 Q must be swallowed to match, and
  // the other 256 then unwind to the state before the first q; popping at once would run the stack
  // empty and log an unbalanced Q.
  for (int i = 0; i < 300; ++i) content += " Q";
  content += " BT /F1 12 Tf (b) Tj ET";
  pdftest::LogCapture capture;
  // Every cm applies; the q beyond 256 are ignored with their Q, so the last Q restores
  // the identity and nothing is unbalanced.
  EXPECT_EQ("a@300,0 b@0,0 ", Describe(WordsOf(TextPdf({content}))));
  EXPECT_EQ(0, CountLines(capture, L"not ballanced"));
}

TEST(TextParserTest, PageProblemsEndTheParseQuietly) {
  struct Case {
    const char* name;
    std::string pdf;
    const wchar_t* logged;
  };
  // /Contents is an array that holds a dictionary itself where a reference to a stream is
  // expected.
  const std::string direct =
      doctest::BuildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Resources << /Font << /F1 4 0 R "
                         ">> >> /Contents [<< >>] >>",
                         kHelvetica});
  // /Resources is present but empty, so the lookup stops at the missing /Font entry.
  const std::string noFont =
      doctest::BuildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Resources << >> >>"});
  for (const Case& c :
       {Case{"direct element in /Contents", direct, L"'Contents' array element is not a stream reference."},
        Case{"no /Resources /Font", noFont, L"'Contents/Resources/Font' is missing."}}) {
    SCOPED_TRACE(c.name);
    pdftest::LogCapture capture;
    // WordsOf returning at all shows that no exception left the parser; the log line is the only
    // trace of the problem.
    EXPECT_TRUE(WordsOf(c.pdf).empty());
    EXPECT_EQ(1, CountLines(capture, c.logged));
  }
}

// Font resource entries that lead to no font: the previous font's map stays in use; a
// direct dictionary is the wrong type and stops the parse.
TEST(TextParserTest, FontEntriesThatAreNoFontReference) {
  // The text for F9 is put into the font dictionary as it stands, so a case can be null, a
  // reference or a direct dictionary. The file has five objects, which leaves "9 0 R" pointing at
  // nothing.
  auto pdfWithF9 = [](const std::string& f9) {
    return doctest::BuildPdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Resources << /Font << /F1 4 0 R "
         "/F9 " +
             f9 + " >> >> /Contents 5 0 R >>",
         kHelvetica, StreamObject("BT /F1 12 Tf (a) Tj /F9 12 Tf ( b) Tj ET")});
  };
  struct Case {
    const char* name;
    std::string f9;
    const wchar_t* logged;
  };
  for (const Case& c : {Case{"null", "null", L"Error in font F9: missing font reference."},
                        Case{"reference to a missing object", "9 0 R", L"Font F9 not found."}}) {
    SCOPED_TRACE(c.name);
    pdftest::LogCapture capture;
    EXPECT_EQ("a@0,0 b@0,0 ", Describe(WordsOf(pdfWithF9(c.f9))));
    EXPECT_EQ(1, CountLines(capture, c.logged));
  }
  // Only the error number is checked, and an exception of another type would leave the block and
  // fail the test. ADD_FAILURE is reached only when nothing is thrown.
  try {
    WordsOf(pdfWithF9("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    ADD_FAILURE() << "a direct font dictionary was accepted";
  } catch (const PDFException& e) {
    EXPECT_EQ(3, e.GetErrorNumber());
  }
}

// Each font's map is a full table: a page builds at most kMaxFontMaps of them. Text of
// further fonts is not read; fonts already read stay usable.
TEST(TextParserTest, FontMapsOfAPageAreBounded) {
  // Two fonts over the limit show that the warning about the limit is logged once, while the text
  // of either extra font is reported separately.
  const std::size_t count = TextParser::kMaxFontMaps + 2;
  std::string content = "BT ";
  for (std::size_t i = 1; i <= count; ++i) content += "/F" + std::to_string(i) + " 1 Tf (x) Tj ";
  // Going back to F1 after the limit is reached checks that a map already built is used again and
  // needs no new place.
  content += "/F1 1 Tf (y) Tj ET";
  pdftest::LogCapture capture;
  const std::vector<Word> words = WordsOf(TextPdf({content}, std::vector<std::string>(count, kHelvetica)));
  // With the limit of 256 the page names 258 fonts: 256 words x are read, two are not, and the
  // final y makes 257.
  ASSERT_EQ(TextParser::kMaxFontMaps + 1, words.size());
  EXPECT_EQ("x", words.front().text);
  EXPECT_EQ("y", words.back().text);
  EXPECT_EQ(1, CountLines(capture, L"Page uses more than 256 fonts. Text of the others is not read."));
  EXPECT_EQ(2, CountLines(capture, L"Using text from unexplored font."));
}

// The generator's files and their copies by pdftocairo (TrueType subsets with ToUnicode
// maps, TJ with kerning, a text matrix carrying the size, a flipped CTM) give the same words
// at the positions the generator used.
TEST(TextParserInteropTest, PdftocairoCopiesGiveTheSameWords) {
  MRV_REQUIRE_TOOL("pdftocairo");
  struct Case {
    const char* name;
    std::string content;
    std::vector<Word> expected;
  };
  // The expected positions follow from the operators. In the turned case the matrix maps the
  // origin to 500,100, and the kerning of -250 must not split SIG2. With 14 TL the T* goes from
  // 300 to 286.
  const std::vector<Case> cases = {
      {"lines",
       "BT /F1 12 Tf 72 700 Td (Signed by) Tj 0 -14 Td (SIG1 here) Tj ET",
       {{"Signed", 72, 700}, {"by", 72, 700}, {"SIG1", 72, 686}, {"here", 72, 686}}},
      {"scaled and turned",
       "q 0 1 -1 0 500 100 cm BT /F1 10 Tf 0 0 Td [(SI) -250 (G2)] TJ ET Q",
       {{"SIG2", 500, 100}}},
      {"leading and T*",
       "BT /F1 11 Tf 14 TL 100 300 Td (Name:) Tj T* (SIG3) Tj ET",
       {{"Name:", 100, 300}, {"SIG3", 100, 286}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string original = TextPdf({c.content});
    const std::string in = doctest::Save("text-in.pdf", original);
    const std::string out = doctest::WorkDir() + "/text-cairo.pdf";
    int status = 0;
    std::string report =
        signtest::Shell("pdftocairo -pdf " + signtest::Quote(in) + " " + signtest::Quote(out), &status);
    ASSERT_EQ(0, status) << report;
    // The original must match almost exactly. The copy is allowed half a point, because pdftocairo
    // writes its own matrices and rounded numbers.
    for (const auto& [copy, tolerance] :
         {std::pair{original, 1e-9}, std::pair{pdftest::ReadFile(out), 0.5}}) {
      std::vector<Word> words = WordsOf(copy);
      // Has to be an ASSERT, since the loop below indexes both vectors up to the number of words
      // found.
      ASSERT_EQ(c.expected.size(), words.size()) << Describe(words);
      for (std::size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(c.expected[i].text, words[i].text);
        EXPECT_NEAR(c.expected[i].x, words[i].x, tolerance) << words[i].text;
        EXPECT_NEAR(c.expected[i].y, words[i].y, tolerance) << words[i].text;
      }
    }
  }
}

// ---- FontUnicodeMap ----
std::string CMap(const std::string& body) {
  // Wraps the mappings in the usual CMap frame and returns a stream object, ready to be appended
  // after the font, where "5 0 R" refers to it.
  return StreamObject("/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n" + body +
                      "\nendcmap CMapName currentdict /CMap defineresource pop end end");
}

struct MapCase {
  const char* name;
  std::string font;
  std::vector<std::string> more;  // objects after the font (from number 5 on)
  // Pairs of a character code and the Unicode value it must give; 0 stands for a code without a
  // mapping.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> expected;
};

TEST(FontUnicodeMapTest, ToUnicodeAndBaseEncodings) {
  // A range counts up from its target, so 10 to 12 from 61 gives 61, 62 and 63, and 13 stays 0.
  // The range up to FFFF must stop there: a 16-bit counter would wrap to 0, which the pair {0, 0}
  // would show. A four-byte bfchar target keeps its last two bytes, while <00660069> in an array
  // gives 66. Code C1 tells the base encodings apart: A1 in MacRoman, 60 in StandardEncoding, so
  // the last case proves the fallback.
  const std::vector<MapCase> cases = {
      {"bfchar",
       "<< /Type /Font /Subtype /Type0 /ToUnicode 5 0 R >>",
       {CMap("2 beginbfchar <0003> <0020> <0011> <0041> endbfchar")},
       {{0x0003, 0x20}, {0x0011, 0x41}, {0x0004, 0}}},
      {"bfrange",
       "<< /ToUnicode 5 0 R >>",
       {CMap("1 beginbfrange <0010> <0012> <0061> endbfrange")},
       {{0x10, 0x61}, {0x11, 0x62}, {0x12, 0x63}, {0x13, 0}}},
      {"range to FFFF ends",
       "<< /ToUnicode 5 0 R >>",
       {CMap("1 beginbfrange <FFFE> <FFFF> <0041> endbfrange")},
       {{0xFFFE, 0x41}, {0xFFFF, 0x42}, {0, 0}}},
      {"low above high",
       "<< /ToUnicode 5 0 R >>",
       {CMap("1 beginbfrange <0012> <0010> <0061> endbfrange 1 beginbfchar <01> <0062> endbfchar")},
       {{0x10, 0}, {0x12, 0}, {1, 0x62}}},
      {"four-byte target keeps its last two",
       "<< /ToUnicode 5 0 R >>",
       {CMap("1 beginbfchar <0005> <D835DC00> endbfchar")},
       {{5, 0xDC00}}},
      {"later definition wins",
       "<< /ToUnicode 5 0 R >>",
       {CMap("2 beginbfchar <01> <0041> <01> <0042> endbfchar")},
       {{1, 0x42}}},
      {"range target as an array",
       "<< /ToUnicode 5 0 R >>",
       {CMap("1 beginbfrange <0001> <0003> [<0041> <00660069> <0043>] endbfrange")},
       {{1, 0x41}, {2, 0x66}, {3, 0x43}}},
      {"WinAnsiEncoding",
       "<< /Encoding /WinAnsiEncoding >>",
       {},
       {{0x80, 0x20AC}, {0x81, 0x2022}, {0x41, 0x41}}},
      {"MacRoman base encoding", "<< /Encoding << /BaseEncoding /MacRomanEncoding >> >>", {}, {{0xC1, 0xA1}}},
      {"Identity-H falls back to StandardEncoding",
       "<< /Encoding /Identity-H >>",
       {},
       {{0x27, 0x2019}, {0x141, 0}}},
      {"nothing: StandardEncoding",
       "<< /Type /Font >>",
       {},
       {{0x27, 0x2019}, {0x60, 0x2018}, {0xAE, 0xFB01}}},
      {"indirect BaseEncoding is not followed",
       "<< /Encoding << /BaseEncoding 5 0 R >> >>",
       {"/MacRomanEncoding"},
       {{0xC1, 0x60}}},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] >>", c.font};
    objects.insert(objects.end(), c.more.begin(), c.more.end());
    auto file = doctest::Open(doctest::BuildPdf(objects));
    PDFDoc* doc = file->GetDoc();
    // The font is object 4 and is fetched directly, since the page has no resources that name it.
    auto* font = ResolvePDFObj<PDFDictionary>(doc->GetObject(4, -1, true), doc);
    FontUnicodeMap map(L"F1", font, doc->GetPage(1, -1));
    // Holds for the cases without /ToUnicode too, because a base encoding fills the map as well.
    EXPECT_TRUE(map.HasEntries());
    for (auto [code, unicode] : c.expected) EXPECT_EQ(unicode, map.GetUnicode(code)) << std::hex << code;
  }
}

TEST(FontUnicodeMapTest, WarningsAndErrors) {
  // Lays the objects out as in the test above: the font is object 4 and the additional ones start
  // at 5.
  auto build = [](const std::string& font, const std::vector<std::string>& more = {}) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] >>", font};
    objects.insert(objects.end(), more.begin(), more.end());
    return doctest::BuildPdf(objects);
  };
  {
    // The capture has to exist before the map is constructed, because the constructor logs both
    // messages.
    pdftest::LogCapture capture;
    auto file = doctest::Open(build("<< /Encoding /Identity-H >>"));
    PDFDoc* doc = file->GetDoc();
    FontUnicodeMap map(L"F1", ResolvePDFObj<PDFDictionary>(doc->GetObject(4, -1, true), doc),
                       doc->GetPage(1, -1));
    EXPECT_EQ(1, CountLines(capture, L"Unknown encoding 'Identity-H' in font definition 'F1'."));
    EXPECT_EQ(1, CountLines(capture, L"Desperately trying 'StandardEncoding'."));
  }
  {
    auto file = doctest::Open(build("<< /ToUnicode /Identity-H >>"));
    PDFDoc* doc = file->GetDoc();
    // A name in place of the /ToUnicode stream is refused with an exception, unlike an unknown
    // /Encoding, which only logs and falls back.
    EXPECT_PDF_MESSAGE(FontUnicodeMap(L"F1", ResolvePDFObj<PDFDictionary>(doc->GetObject(4, -1, true), doc),
                                      doc->GetPage(1, -1)),
                       3, L"obj has bad data type");
  }
  {
    auto file = doctest::Open(
        build("<< /ToUnicode 5 0 R >>", {CMap("1 begincodespacerange <00> <FF> endcodespacerange")}));
    PDFDoc* doc = file->GetDoc();
    FontUnicodeMap map(L"F1", ResolvePDFObj<PDFDictionary>(doc->GetObject(4, -1, true), doc),
                       doc->GetPage(1, -1));
    // A code space range maps nothing. The map stays empty instead of taking StandardEncoding,
    // which a font without /ToUnicode and /Encoding would get.
    EXPECT_FALSE(map.HasEntries());
  }
  {
    // Ranges over every code, again and again: at most 2^22 codes are written.
    std::string ranges;
    // One range covers 65536 codes, so 100 of them ask for 6553600, and the limit of 4194304 is
    // reached after 64.
    for (int i = 0; i < 100; ++i) ranges += "<0000> <FFFF> <0000> ";
    pdftest::LogCapture capture;
    auto file =
        doctest::Open(build("<< /ToUnicode 5 0 R >>", {CMap("100 beginbfrange " + ranges + "endbfrange")}));
    PDFDoc* doc = file->GetDoc();
    FontUnicodeMap map(L"F1", ResolvePDFObj<PDFDictionary>(doc->GetObject(4, -1, true), doc),
                       doc->GetPage(1, -1));
    // The first range already maps the codes to themselves, so the map stays usable although the
    // later ranges are cut off.
    EXPECT_EQ(0x1234, map.GetUnicode(0x1234));
    // The warning comes once for the whole map, not once for each range that is left out.
    EXPECT_EQ(1, CountLines(capture, L"Too many bfrange codes"));
  }
}

}  // namespace
