// Objects read straight from buffered bytes against the same bytes read token by token (a
// stream without a get area), and which objects the in-memory reading takes on at all.
#include <gtest/gtest.h>
#include <malloc.h>

#include <sstream>
#include <string>

#include "PdfTestSupport.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFObjectParser.h"
#include "pdfcore/PDFObjectScanner.h"
#include "tests/pdfcore/object_description.h"
#include "tests/pdfcore/stream_buffers.h"

using namespace QORPDFCoreLib;

namespace {

// The objects (or integers) of input, read from one buffer and token by token.
void ExpectSameObjects(const std::string& input, PDFDoc* doc = nullptr) {
  for (bool integers : {false, true}) {
    SCOPED_TRACE(input + (integers ? " (integers)" : ""));
    std::istringstream whole(input);
    testing_buffers::NoGetArea none(input);
    std::istream noneStream(&none);
    const std::uint8_t mask = integers ? 0xFF : 0;
    EXPECT_EQ(testing_objects::ReadObjects(noneStream, doc, mask, 16),
              testing_objects::ReadObjects(whole, doc, mask, 16));
  }
}

const char* const kInputs[] = {
    // What pages and object streams are made of.
    "<< /Contents 1675 0 R /MediaBox [ 0 0 595 842 ] /Parent 7 0 R /Resources << /Font << /F1 4 0 R /F2 5 0 "
    "R "
    "/F3 6 0 R >> >> /Type /Page >> 9 0 obj",
    "<</Type/Pages/Kids[3 0 R 4 0 R]/Count 2>>\n<</Type/Catalog/Pages 2 0 R>> endobj",
    "12 0 13 45 14 90 [1 2 3]\n",
    "1 2 3 R 4 5 R 6 [7 8 R 9]\n",
    "[-.5 5. +7 -0 1.25e3 9999999999 -2147483648 2147483648 007] ",
    "[true false null /N /A#42 / /# ] ",
    "<< /A 1 /A 2 /B [ ] /C << >> /Empty / >> ",
    // Dictionaries and what follows them.
    "<< /Length 3 >> stream\nabc\nendstream ",
    "<< /A 1 >>",
    "<< /A 1 >> 5",
    "<< /A 1 >> 5 0 ",
    "<< /A 1 >> (string) ",
    "<< /A 1 >> <414243> ",
    "<< /A 1 >> % comment\n1 ",
    "<< /A 1 >> ) ",
    "<< /A 1 >> > ",
    "<< /A 1 >> BI /W 1 ID x EI ",
    "trailer << /Size 3 >> startxref 10 %%EOF ",
    // Damage.
    "<< /A >> ",
    "<< 1 2 >> ",
    "<< /A 1 ",
    "[ /A >> ] ",
    "[ 1 ",
    "[ endobj ] ",
    "[ R 1 0 R ] ",
    "[ 1 0 ) ] ",
    "<< /A (unterminated ",
    "[ <4G> ] ",
    "[ /A#4 ] ",
    "[ 1 0 obj ] ",
    "[ {1} ] ",
    "5",
    "/Name",
    " \r\n\t\f",
};

TEST(ObjectScannerTest, ObjectsReadFromMemoryAreTheObjectsReadTokenByToken) {
  for (const char* input : kInputs) ExpectSameObjects(input);
}

TEST(ObjectScannerTest, NestingPastTheScannedDepthAndPastTheLimit) {
  for (int depth :
       {31, 32, 33, 64, PDFObjectParser::kMaxNestingDepth, PDFObjectParser::kMaxNestingDepth + 1}) {
    std::string input;
    for (int i = 0; i < depth; ++i) input += i % 2 == 0 ? "[" : "<< /K ";
    input += "1";
    for (int i = depth - 1; i >= 0; --i) input += i % 2 == 0 ? "]" : ">>";
    ExpectSameObjects(input + " ");
  }
}

// Type checks that follow references fetch other objects while the object is being made.
TEST(ObjectScannerTest, TypesThatDependOnReferencedObjects) {
  pdftest::MemoryDoc doc;
  doc.Put(5, PDFInteger::Create(3));
  doc.Put(6, PDFName::Create(L"Pages"));
  ExpectSameObjects("<< /Type 6 0 R /Kids [] /Count 5 0 R >> <</Type/Page/Parent 6 0 R>> [5 0 R] ", &doc);
}

// A parser lives as long as its document: one large object must not leave it holding the
// buffers it took.
TEST(ObjectScannerTest, ALargeObjectLeavesNoLargeBuffersBehind) {
  std::string input = "[/Warm 1] [";
  for (int i = 0; i < 50000; ++i) input += "/N" + std::to_string(i) + " ";
  input += "] 1 0 obj ";
  std::istringstream in(input);
  PDFObjectParser parser(&in, nullptr);
  auto inUse = [] {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
  };
  ASSERT_NE(nullptr, parser.ParseNextObject());  // what the first object sets up for good
  const std::size_t before = inUse();
  std::unique_ptr<PDFObj> array = parser.ParseNextObject();
  ASSERT_NE(nullptr, array);
  array.reset();
  // Its parts alone took 1.6 MB; freed small blocks the allocator keeps count as in use.
  EXPECT_LT(inUse(), before + (std::size_t{1} << 20));
}

TEST(ObjectScannerTest, TakesOnOnlyWhatItReadsAsTheTokenizerDoes) {
  struct Case {
    const char* bytes;
    bool taken;
  };
  const Case cases[] = {
      {"<< /Type /Page /MediaBox [0 0 612 792] /Parent 3 0 R >> endobj ", true},
      {"<< /A 1 >> 4 ", false},  // an integer after it: the reference test would read on
      {"[1 0 R] ", true},
      {"1 0 R\n", true},
      {"12 0 13 45 ", true},
      {"-1.5 ", true},
      {"true ", true},
      {"<< /A 1 >> endobj ", true},
      {"<< /A 1 >> endobj", false},  // the keyword may go on past the bytes
      {"1 0 R", false},              // the "R" may go on past the bytes
      {"12 0", false},               // so may the generation
      {"<< /A 1 >> ", false},        // nothing after: the stream test reads on
      {"<< /A 1 >> stream\n", false},
      {"<< /A (text) >> ", false},
      {"<< /A#20B 1 >> ", false},
      {"[ % note\n ] ", false},
      {"<< /A 1 >> (x) ", false},  // the token after it is read the long way
      {"[ null endobj ] ", false},
      {"<< 1 2 >> ", false},
      {"[ BI ] ", false},
  };
  for (const Case& c : cases) {
    ScannedObject scanned;
    EXPECT_EQ(c.taken, ScanObject(c.bytes, 0, 32, scanned)) << c.bytes;
  }
  ScannedObject scanned;
  ASSERT_TRUE(ScanObject("<< /K [1 2 3] /R 4 5 R >> 9 0 obj ", 100, 32, scanned));
  EXPECT_EQ(2, scanned.parts[0].detail);  // entries
  EXPECT_EQ(3, scanned.parts[2].detail);  // elements
  EXPECT_EQ(REFERENCE, scanned.parts[8].kind);
  EXPECT_EQ(4, scanned.parts[8].value);
  EXPECT_EQ(5, scanned.parts[8].detail);
  EXPECT_EQ(117, scanned.parts[8].byteOffset);
  EXPECT_EQ(5, scanned.parts[8].byteSize);
  EXPECT_EQ(25u, scanned.length);
}

}  // namespace
