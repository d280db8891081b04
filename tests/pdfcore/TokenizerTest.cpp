/*
 * Checks the tokenizer that splits PDF input into typed tokens with their position and size. A
 * test gives the tokenizer a stream through Reset, pulls tokens with Next, Peek or Current and
 * Skip until END_OF_INPUT, and compares kinds, values and offsets. Several tests concern the
 * look-ahead that joins two integers and an R into one reference and must hand back what it read
 * when they do not match. Others run the same input over different stream buffers, since the
 * result must not depend on how the bytes arrive.
 */
#include <gtest/gtest.h>
#include <malloc.h>

#include <sstream>

#include "PdfTestSupport.h"
#include "pdfcore/PDFTokenizer.h"
#include "tests/pdfcore/stream_buffers.h"

using namespace QORPDFCoreLib;

namespace {

// Every token up to the end of the input (appended to out, which keeps what came before an
// error).
void ReadAll(std::istream& in, bool skipEol, std::vector<PDFToken>& out) {
  // The end token is stored too, and the loop must stop there because another Next throws. The
  // tokenizer keeps using in after Reset, so the stream has to live as long as it does.
  PDFTokenizer t;
  t.Reset(&in);
  do {
    out.push_back(t.Next(skipEol));
  } while (out.back().kind != END_OF_INPUT);
}

std::vector<PDFToken> Tokens(std::istream& in, bool skipEol = true) {
  std::vector<PDFToken> out;
  ReadAll(in, skipEol, out);
  return out;
}

std::vector<PDFToken> Tokens(const std::string& input, bool skipEol = true) {
  std::istringstream in(input);
  return Tokens(in, skipEol);
}

// The whole input is read before the first token is returned, so an error further on is thrown
// here as well.
PDFToken First(const std::string& input) { return Tokens(input).front(); }

struct KindCase {
  const char* input;
  PDFTokenKind kind;
};

// Small differences decide the kind: a header needs a digit after the point, the end marker must
// not be followed by a space, and keywords respect case, so "Obj" is an ordinary one. 2147483648
// is one more than a 32-bit integer holds and turns into a REAL.
TEST(TokenizerTest, KindsOfSingleTokens) {
  const KindCase cases[] = {
      {"%PDF-1.7\n", HEADER},
      {"%PDF-1.\n", COMMENT},
      {"%%EOF", EOF_MARKER},
      {"%%EOF \n", COMMENT},
      {"obj", OBJ},
      {"endobj", ENDOBJ},
      {"trailer", TRAILER},
      {"startxref", STARTXREF},
      {"stream", STREAM},
      {"endstream", ENDSTREAM},
      {"xref", XREF},
      {"true", TRUE_KEYWORD},
      {"false", FALSE_KEYWORD},
      {"null", NULL_KEYWORD},
      {"R", REFERENCE},
      {"f", XREF_FLAG},
      {"n", XREF_FLAG},
      {"<<", DICT_BEGIN},
      {">>", DICT_END},
      {">", GREATER},
      {"[", ARRAY_BEGIN},
      {"]", ARRAY_END},
      {"{", BRACE_BEGIN},
      {"}", BRACE_END},
      {"42", INTEGER},
      {"+7", INTEGER},
      {"1.25", REAL},
      {"5.", REAL},
      {".5", REAL},
      {"2147483648", REAL},
      {"1.2.3", KEYWORD},
      {"Tf", KEYWORD},
      {"Obj", KEYWORD},
      {"(x)", LITERAL_STRING},
      {"<41>", HEX_STRING},
      {"/N", NAME},
      {"", END_OF_INPUT},
      {"  \r\n ", END_OF_INPUT},
  };
  for (const KindCase& c : cases) EXPECT_EQ(c.kind, First(c.input).kind) << c.input;
}

TEST(TokenizerTest, NumberValuesAndDecimals) {
  PDFToken real = First("-12.50");
  EXPECT_DOUBLE_EQ(-12.5, real.realValue);
  EXPECT_EQ(2, real.decimals);
  EXPECT_EQ(0, First("5.").decimals);
  EXPECT_EQ(1, First(".5").decimals);
  // The lowest 32-bit value still fits, so the sign has to be taken into account before the range
  // is judged.
  EXPECT_EQ(-2147483648, First("-2147483648").intValue);
  // The number became a REAL through its size, and it reports 10 decimals although its text has no
  // point, unlike "5." with 0.
  EXPECT_EQ(10, First("2147483648").decimals);
  EXPECT_EQ(7, First("+7").intValue);
}

TEST(TokenizerTest, HeaderAndEofMarkerCoverTheirBytes) {
  PDFToken header = First("%PDF-1.7\n");
  EXPECT_EQ(L"1.7", header.text);
  std::vector<PDFToken> tokens = Tokens("x %%EOF");
  EXPECT_EQ(EOF_MARKER, tokens[1].kind);
  // The marker starts after "x " and takes its five characters.
  EXPECT_EQ(2, tokens[1].byteOffset);
  EXPECT_EQ(5, tokens[1].byteSize);
  EXPECT_EQ(" comment", pdftest::ToString(First("% comment\nx").bytes));
}

struct StringCase {
  const char* input;
  std::string bytes;
};

// An octal escape takes at most three digits, so \1011 is A followed by 1, and \777 = 511 keeps
// its low eight bits, 255. A backslash before another character such as 8 is dropped. An escaped
// line end disappears, while a plain one stays in the string.
TEST(TokenizerTest, LiteralStringEscapes) {
  const StringCase cases[] = {
      {"(a(b)c)", "a(b)c"},
      {"(a\\)b)", "a)b"},
      {"(\\101)", "A"},
      {"(\\1011)", "A1"},
      {"(\\8)", "8"},
      {"(\\n\\r\\t\\b\\f\\(\\)\\\\)", std::string("\n\r\t\b\f()\\")},
      {"(ab\\\r\ncd)", "abcd"},
      {"(ab\\\ncd)", "abcd"},
      {"(ab\r\ncd)", "ab\r\ncd"},
      {"(\\0)", std::string(1, '\0')},
      {"(\\777)", std::string(1, '\xFF')},
  };
  for (const StringCase& c : cases) {
    PDFToken t = First(c.input);
    EXPECT_EQ(LITERAL_STRING, t.kind) << c.input;
    EXPECT_EQ(c.bytes, pdftest::ToString(t.bytes)) << c.input;
    // byteSize measures the source and not the value: (\101) covers six bytes and yields one.
    EXPECT_EQ(static_cast<int>(std::string(c.input).size()), t.byteSize) << c.input;
  }
}

TEST(TokenizerTest, HexStringsAndNames) {
  EXPECT_EQ("AB", pdftest::ToString(First("< 4 1\n4 2 >").bytes));
  // A missing last digit counts as 0, so 414 is read as 41 40.
  EXPECT_EQ(std::string("A@"), pdftest::ToString(First("<414>").bytes));
  EXPECT_EQ(L"A B", First("/A#20B").text);
  EXPECT_EQ(L"", First("/ x").text);
  EXPECT_EQ(L"Type", First("/Type/Page").text);
  // An escaped byte becomes the character with that number; it isn't taken as the start of a UTF-8
  // sequence.
  EXPECT_EQ(std::wstring(1, wchar_t(0xE9)), First("/#e9").text);
}

TEST(TokenizerTest, MalformedInputRaisesItsCode) {
  // Once an octal escape has begun with 1, the 8 is an error, whereas \8 on its own is accepted as
  // a plain 8.
  EXPECT_PDF_MESSAGE(First("(\\18)"), 46, L"Unable to parse octal literal");
  EXPECT_PDF_MESSAGE(First("<41G>"), 46, L"Unable to parse hex string");
  EXPECT_PDF_MESSAGE(First("/A#zz"), 46, L"Unable to parse hex value within pdfName");
  // Input that ends inside a literal string or an inline image gives 44; inside a hex string, as
  // in the next case, it gives 46.
  EXPECT_PDF_ERROR(First("(unterminated"), 44);
  EXPECT_PDF_ERROR(First("<4142"), 46);
  EXPECT_PDF_ERROR(First("BI /W 1 ID xx"), 44);
  EXPECT_PDF_MESSAGE(First(")"), 33, L"PDFTokenizer::Next() : No preprocessed tokens available.");
}

TEST(TokenizerTest, ReferencesAreCombined) {
  std::vector<PDFToken> t = Tokens("12 0 R");
  ASSERT_EQ(REFERENCE, t[0].kind);
  EXPECT_EQ(12, t[0].reference.objectNumber);
  EXPECT_EQ(0, t[0].byteOffset);
  // The reference covers the source from the first digit to the R, inner spaces included.
  EXPECT_EQ(6, t[0].byteSize);

  t = Tokens("12\n0\r\nR");
  ASSERT_EQ(REFERENCE, t[0].kind);
  EXPECT_EQ(12, t[0].reference.objectNumber);

  // The first integer is followed by two more tokens but no R in third place, so it stands alone.
  // The tokens read ahead are then looked at afresh, which lets 2 0 R be joined.
  t = Tokens("1 2 0 R");
  EXPECT_EQ(INTEGER, t[0].kind);
  EXPECT_EQ(REFERENCE, t[1].kind);
  EXPECT_EQ(2, t[1].reference.objectNumber);

  t = Tokens("12 0 obj");
  EXPECT_EQ(INTEGER, t[0].kind);
  EXPECT_EQ(INTEGER, t[1].kind);
  EXPECT_EQ(OBJ, t[2].kind);
}

TEST(TokenizerTest, LineEndsWhenNotSkipped) {
  std::vector<PDFToken> t = Tokens("1\r\n2", false);
  // CR LF counts as one line end, and the end of input is the fourth token.
  ASSERT_EQ(4u, t.size());
  EXPECT_EQ(INTEGER, t[0].kind);
  EXPECT_EQ(EOL, t[1].kind);
  // The EOL token lies behind both bytes of the line end, at 3, and has no size of its own.
  EXPECT_EQ(3, t[1].byteOffset);
  EXPECT_EQ(0, t[1].byteSize);
  EXPECT_EQ(INTEGER, t[2].kind);

  t = Tokens("n \n", false);
  EXPECT_EQ(XREF_FLAG, t[0].kind);
  EXPECT_EQ(EOL, t[1].kind);
}

TEST(TokenizerTest, InlineImageBecomesOneKeyword) {
  std::vector<PDFToken> t = Tokens("BI /W 1 ID \x01\x02 EI Q");
  ASSERT_EQ(KEYWORD, t[0].kind);
  EXPECT_EQ(L"IM", t[0].text);
  // The image's dictionary and data are swallowed up to EI and the next token is Q. The size
  // reported is 3, which is neither the length of the image nor that of the word.
  EXPECT_EQ(3, t[0].byteSize);
  EXPECT_EQ(L"Q", t[1].text);
  // The word IM itself is an ordinary keyword that covers its own two bytes.
  t = Tokens(" IM Q");
  ASSERT_EQ(KEYWORD, t[0].kind);
  EXPECT_EQ(L"IM", t[0].text);
  EXPECT_EQ(1, t[0].byteOffset);
  EXPECT_EQ(2, t[0].byteSize);
}

TEST(TokenizerTest, EndOfInputOnceThenNoTokens) {
  std::istringstream in("%%EOF");
  PDFTokenizer t;
  t.Reset(&in);
  EXPECT_EQ(EOF_MARKER, t.Next(true).kind);
  EXPECT_EQ(END_OF_INPUT, t.Next(true).kind);
  // Asking again after the end token is an error, so a reading loop has to stop at the first
  // END_OF_INPUT.
  EXPECT_PDF_ERROR(t.Next(true), 33);
  EXPECT_PDF_MESSAGE(t.Peek(true), 33, L"PDFTokenizer::Peek() : No preprocessed tokens available.");
}

TEST(TokenizerTest, StreamDataAndNullStream) {
  std::istringstream in("0123456789");
  PDFTokenizer t;
  t.Reset(&in);
  PDFToken data = t.ReadStreamData(4);
  EXPECT_EQ("0123", pdftest::ToString(data.bytes));
  EXPECT_EQ(4, t.GetPosition());
  EXPECT_EQ(0, t.ReadStreamData(0).byteSize);
  // Six bytes are left after the first read, and a shorter result is refused instead of being
  // returned.
  EXPECT_PDF_MESSAGE(t.ReadStreamData(10), 46, L"Failed to parse stream data, expected length error");
  EXPECT_PDF_ERROR(t.ReadStreamData(-1), 46);

  // Reset has not been called, so there is no stream to read from.
  PDFTokenizer none;
  EXPECT_PDF_MESSAGE(none.Next(true), 45, L"Input stream is null!");
}

TEST(TokenizerTest, HugeStreamLengthDoesNotAllocateAhead) {
  std::istringstream in("abc");
  PDFTokenizer t;
  t.Reset(&in);
  // The error must be the one for missing data. Reserving the stated length first would take about
  // 2 GB for an input of three bytes.
  EXPECT_PDF_ERROR(t.ReadStreamData(2000000000), 46);
}

using testing_buffers::NoGetArea;
using testing_buffers::SmallAreas;

TEST(TokenizerTest, RunsOfWhiteSpaceOverEveryKindOfBuffer) {
  // A zero byte counts as white space in PDF. Strings holding one are given with their length, as
  // they would otherwise end there.
  const std::string fills[] = {std::string(1, '\0'), " ", std::string("\0 \t\r\n\f", 6),
                               std::string("\0\0\0 ", 4)};
  for (const std::string& fill : fills) {
    // The lengths lie on both sides of 8, 16 and 64, where code that handles several bytes at a
    // time is most likely to go wrong.
    for (std::size_t length : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 1000}) {
      std::string padding;
      while (padding.size() < length) padding += fill;
      // The loop adds whole fills and may overshoot: a fill of 6 grows to 12 for a length of 7 and
      // is cut here.
      padding.resize(length);
      const std::string input = "/A" + padding + "/B" + padding;
      for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(testing::Message()
                     << "fill " << (&fill - fills) << " length " << length << " buffer " << kind);
        std::istringstream whole(input);
        // The buffers are declared before the streams that use them, so they also outlive them.
        SmallAreas three(input, 3);
        NoGetArea none(input);
        std::istream threeStream(&three);
        std::istream noneStream(&none);
        std::istream* in = kind == 0   ? static_cast<std::istream*>(&whole)
                           : kind == 1 ? &threeStream
                                       : &noneStream;
        PDFTokenizer t;
        t.Reset(in);
        PDFToken a = t.Next(true);
        PDFToken b = t.Next(true);
        EXPECT_EQ(L"A", a.text);
        EXPECT_EQ(0, a.byteOffset);
        EXPECT_EQ(L"B", b.text);
        // "/A" takes two bytes, so the second name starts right after the padding; a byte skipped
        // twice or missed would move this offset.
        EXPECT_EQ(static_cast<std::int32_t>(2 + length), b.byteOffset);
        EXPECT_EQ(END_OF_INPUT, t.Next(true).kind);
        EXPECT_EQ(static_cast<std::int32_t>(input.size()), t.GetPosition());
      }
    }
  }
}

// Declared ahead because DescribeUpToError uses it before its definition.
std::string Describe(const std::vector<PDFToken>& tokens);

// The tokens up to the end or the first error, and the error's code.
std::string DescribeUpToError(std::istream& in, bool skipEol) {
  // Declared outside the try block so that the tokens read before an error are still there to
  // describe.
  std::vector<PDFToken> tokens;
  try {
    ReadAll(in, skipEol, tokens);
  } catch (const PDFException& e) {
    return Describe(tokens) + "error " + std::to_string(e.GetErrorNumber());
  }
  return Describe(tokens);
}

// Puts the compared fields of the tokens into one string, so that two runs can be checked with a
// single comparison. Characters of text are written as numbers, which keeps those beyond ASCII
// distinct; decimals is not part of it.
std::string Describe(const std::vector<PDFToken>& tokens) {
  std::ostringstream out;
  for (const PDFToken& t : tokens) {
    out << t.kind << '@' << t.byteOffset << '+' << t.byteSize << ' ' << t.intValue << ' '
        << t.reference.objectNumber << ',' << t.reference.generation << ' ' << t.realValue << ' ';
    for (wchar_t c : t.text) out << static_cast<int>(c) << '.';
    out << pdftest::ToString(t.bytes) << '|';
  }
  return out.str();
}

// Tokens taken straight from a buffer and tokens read a byte at a time are the same, wherever
// the buffer ends.
TEST(TokenizerTest, SameTokensOverEveryKindOfBuffer) {
  const std::string inputs[] = {
      "12 0 R",
      "12 0 R ",
      "12 0 R]",
      "[1 0 R 2 0 R]",
      "1 0 Rx 2",
      "1 0 obj",
      "1 %c\n0 R",
      "1\r\n0\n\nR/N",
      "+1 -0 R",
      "1 0.0 R",
      "1 2 3 R",
      "1 0 (s) R",
      "1 2",
      "1 2 ",
      "1",
      "/Name#20x/B ",
      "/R\xC3\xA9sum\xC3\xA9 ",
      "/A/B/C",
      "true false null R obj",
      "1.5 -.5 5. x",
      "0 0 R\n0 0 R",
      "4294967296 0 R",
      "1 4294967296 R",
      "1 0 R)",
      // Reading the two tokens after an integer fails where reading them would fail anyway.
      "1 <zz>",
      "1 0 <zz>",
      "1 (abc",
      "1 BI x",
      "1 /A#zz",
      "1 0 /A#zz 2",
      "1 )",
      "1 0 ) R",
      "1 [",
      "1 0 >",
      "1 <<",
      "1 /N 2",
      "1 0 %c\nR",
      "1 0 {",
      "1 0 >> R",
  };
  for (const std::string& input : inputs) {
    for (bool skipEol : {true, false}) {
      SCOPED_TRACE(testing::Message() << '"' << input << "\" skipEol " << skipEol);
      std::istringstream whole(input);
      SmallAreas three(input, 3);
      NoGetArea none(input);
      std::istream threeStream(&three);
      std::istream noneStream(&none);
      // The buffer without a get area serves as the reference, because the tokenizer can't take a
      // token straight from memory there. Errors are part of the comparison, so the tokens before
      // a failure must agree too.
      const std::string expected = DescribeUpToError(noneStream, skipEol);
      EXPECT_EQ(expected, DescribeUpToError(whole, skipEol));
      EXPECT_EQ(expected, DescribeUpToError(threeStream, skipEol));
    }
  }
  std::istringstream in("[1 0 R 2 0 R]");
  std::vector<PDFToken> t = Tokens(in, true);
  ASSERT_EQ(5u, t.size());
  EXPECT_EQ(REFERENCE, t[2].kind);
  EXPECT_EQ(2, t[2].reference.objectNumber);
  EXPECT_EQ(7, t[2].byteOffset);
  EXPECT_EQ(5, t[2].byteSize);
  // The object number was read as an integer first; it must not stay behind in intValue.
  EXPECT_EQ(0, t[2].intValue);
}

// Current hands out tokens in place; a place used again carries nothing of its last token.
TEST(TokenizerTest, TokensReadInPlaceKeepNothingOfEarlierOnes) {
  // A long string between short tokens makes a place grow well beyond what its next user needs.
  const std::string big(10000, 'x');
  std::istringstream in("/LongerName (abc) 7 /B <41> (" + big + ") null /C 1 0 R");
  PDFTokenizer t;
  t.Reset(&in);
  struct Expected {
    PDFTokenKind kind;
    std::wstring text;
    std::string bytes;
    std::int32_t intValue;
  };
  const Expected expected[] = {
      {NAME, L"LongerName", "", 0}, {LITERAL_STRING, L"", "abc", 0},
      {INTEGER, L"", "", 7},        {NAME, L"B", "", 0},
      {HEX_STRING, L"", "A", 0},    {LITERAL_STRING, L"", big, 0},
      {NULL_KEYWORD, L"", "", 0},   {NAME, L"C", "", 0},
      {REFERENCE, L"", "", 0},      {END_OF_INPUT, L"", "", 0},
  };
  for (const Expected& e : expected) {
    // The token is only borrowed, so the checks on it come before Skip moves on and its place can
    // be used again.
    const PDFToken& token = t.Current(true);
    SCOPED_TRACE(testing::Message() << "token at " << token.byteOffset);
    EXPECT_EQ(e.kind, token.kind);
    EXPECT_EQ(e.text, token.text);
    EXPECT_EQ(e.bytes, pdftest::ToString(token.bytes));
    EXPECT_EQ(e.intValue, token.intValue);
    t.Skip();
  }
}

// The look-ahead after an integer queues a token for every line end it passes; they are
// given back once read.
TEST(TokenizerTest, ALookAheadOverManyLineEndsGivesItsMemoryBack) {
  // The integer could begin a reference, so the tokenizer looks past all 200000 line ends for the
  // next number before it can answer.
  const std::string input = "1" + std::string(200000, '\n');
  NoGetArea none(input);
  std::istream in(&none);
  PDFTokenizer t;
  t.Reset(&in);
  // Heap in use, large blocks (which the allocator maps apart) included.
  auto inUse = [] {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
  };
  // Taken after the input and the tokenizer exist, so that their memory is not counted as growth.
  const std::size_t before = inUse();
  EXPECT_EQ(INTEGER, t.Next(true).kind);
  EXPECT_EQ(END_OF_INPUT, t.Next(true).kind);
  // The limit is 1 MiB, about five bytes for a line end, so keeping a token for each of them would
  // exceed it.
  EXPECT_LT(inUse(), before + (std::size_t{1} << 20));
}

TEST(TokenizerTest, PeekDoesNotConsume) {
  std::istringstream in("/A 1");
  PDFTokenizer t;
  t.Reset(&in);
  EXPECT_EQ(NAME, t.Peek(true).kind);
  EXPECT_EQ(NAME, t.Next(true).kind);
  std::int32_t v = 0;
  // The value comes back through v, and the result tells that an integer was there. Its starting
  // value of 0 makes sure the 1 was really written.
  EXPECT_TRUE(t.NextInteger(v, true));
  EXPECT_EQ(1, v);
}

}  // namespace
