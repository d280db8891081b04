/*
 * Checks PDF strings from three sides: how bytes are written as literal or hex strings, how they
 * are read as text or dates, and which errors wrong input gives. Most tests build a string from
 * raw bytes through Literal and then ask for its encoded form, text, date or debug text. The text
 * tests depend on the leading bytes, since a byte order mark selects UTF-16 and other strings are
 * read in PDFDocEncoding. The helper functions are tested with a MemoryDoc that resolves a
 * reference to the string.
 */
#include <gtest/gtest.h>
#include <utf8.h>

#include "PdfTestSupport.h"
#include "pdfcore/Encodings.h"
#include "pdfcore/PDFString.h"

using namespace QORPDFCoreLib;
using pdftest::Encoded;
using pdftest::ToBytes;

namespace {

// The bytes are stored as they are, with no escapes interpreted. Input containing a zero byte must
// be passed as a std::string with its length, since a plain literal would end at the zero.
std::unique_ptr<PDFString> Literal(const std::string& bytes) {
  auto s = std::make_unique<PDFLiteralString>();
  s->SetByteString(ToBytes(bytes));
  return s;
}

TEST(StringTest, LiteralAndHexForms) {
  // Zero and 0x7F have no short escape and become three octal digits; the parenthesis, the
  // backslash and the line feed get their two-character forms.
  EXPECT_EQ("(\\000\\177\\(\\\\\\n)", Encoded(*Literal(std::string("\x00\x7F(\\\n", 5))));
  EXPECT_EQ("(A\\377)", Encoded(*Literal("A\xFF")));
  EXPECT_EQ("<00AB>", Encoded(*PDFHexString::Create({0x00, 0xAB})));
  EXPECT_EQ("<>", Encoded(*PDFHexString::Create({})));
}

TEST(StringTest, LongLiteralLinesAreContinued) {
  std::wstring octal = EscapeLiteralString(ByteVector(150, 0x01));
  // A backslash before a line end is dropped by a reader, so the break shortens the line without
  // changing the string's value.
  std::size_t brk = octal.find(L"\\\n");
  ASSERT_NE(std::wstring::npos, brk);
  // The 1 is the opening parenthesis. An octal code takes four characters, so the break comes at 1
  // + 268 = 269, between two codes and not inside one.
  EXPECT_EQ(1u + 67 * 4, brk);  // right after the 67th octal code
  std::wstring plain = EscapeLiteralString(ByteVector(250, 'A'));
  EXPECT_EQ(1u + 201, plain.find(L"\\\n"));
}

TEST(StringTest, TextStrings) {
  PDFLiteralString s;
  s.SetTextString(L"Name");
  // Two bytes of byte order mark and four characters of two bytes, high byte first, make the 10.
  // The literal is split before a and e because they would be read as hex digits of the escape in
  // front.
  EXPECT_EQ(ToBytes(std::string("\xFE\xFF\x00N\x00"
                                "a\x00m\x00"
                                "e",
                                10)),
            s.GetByteString());
  EXPECT_EQ(L"Name", s.GetTextString());
  // This character lies above U+FFFF and is stored as a surrogate pair, which reading must join
  // again into one wchar_t.
  s.SetTextString(L"\x1F600");
  EXPECT_EQ(L"\x1F600", s.GetTextString());

  // The reversed byte order mark is accepted on reading, with the low byte first.
  EXPECT_EQ(L"A", Literal(std::string("\xFF\xFE\x41\x00", 4))->GetTextString());
  EXPECT_EQ(L"A", Literal("A")->GetTextString());
  // Without a byte order mark each byte is looked up in PDFDocEncoding, where 0x80 is the bullet
  // and 0xA0 the euro sign.
  EXPECT_EQ(std::wstring(L"\x2022\x20AC"), Literal("\x80\xA0")->GetTextString());
  EXPECT_PDF_MESSAGE(Literal("\x9F")->GetTextString(), 6, L"Invalid character code in input sequence");
}

TEST(StringTest, PDFDocEncodingIsItsOwnInverse) {
  PDFDocEncoding encoding;
  for (int b = 1; b < 256; ++b) {
    // These three codes are undefined in PDFDocEncoding, so there is no character to map back.
    if (b == 0x7F || b == 0x9F || b == 0xAD) continue;
    wchar_t c = PDFDocEncoding::mbtowc(static_cast<unsigned char>(b));
    EXPECT_EQ(b, PDFDocEncoding::wctomb(c)) << b;
  }
  EXPECT_EQ(0x92, PDFDocEncoding::wctomb(0x2122));
  EXPECT_EQ(0x8A, PDFDocEncoding::wctomb(0x2212));
  EXPECT_PDF_MESSAGE(encoding.Encode(L"\x3A9"), 6,
                     L"Supplied Unicode character (U+03a9) cannot be represented in PDFDocEncoding");
  // Code 0x18 stands for an accent in PDFDocEncoding, so the control character U+0018 has no code
  // of its own and must not be passed through as the same byte.
  EXPECT_PDF_ERROR(encoding.Encode(L"\x18"), 6);
}

TEST(StringTest, StringTypesAndAscii) {
  auto s = PDFLiteralString::Create(L"abc", PDFString::ASCIIString);
  EXPECT_EQ("(abc)", Encoded(*s));
  EXPECT_EQ(L"abc", s->GetString(PDFString::ASCIIString));
  // Bytes can't be asked for as text, which gives 62, while a type outside the known values gives
  // 3.
  EXPECT_PDF_ERROR(s->GetString(PDFString::ByteString), 62);
  EXPECT_PDF_MESSAGE(s->GetString(7), 3, L"Invalid value of the 'type' argument (7).");
  EXPECT_PDF_ERROR(s->SetString(L"x", 2), 62);
}

// expected counts seconds from the start of 1970 in UTC. A date before that is an error too, so -1
// can't clash with a real result.
struct DateCase {
  const char* text;
  std::int64_t expected;  // -1: error expected
};

// Missing parts take their lowest value, so a bare year is 1 January at midnight. The offset is
// subtracted to reach UTC: 12:00 at +01'00' is 11:00, which is 1710460800 + 11 x 3600 =
// 1710500400.
TEST(StringTest, Dates) {
  const DateCase cases[] = {
      {"D:2024", 1704067200},                   // 2024-01-01 00:00:00Z
      {"D:20240315", 1710460800},               // 2024-03-15
      {"D:20241315", 1704067200},               // month 13 ends the reading
      {"D:20240315120000+01'00'", 1710500400},  // 11:00Z
      {"D:20240315120000-05'30'", 1710523800},  // 17:30Z
      {"D:20240315120000Z", 1710504000},        // 12:00Z
      {"D:20240315120000+00'00'", 1710504000},
      {"D:20240315120000+01", 1710500400},
      {"D:2024031512+01'00'", 1710500400},
      {"D:20240431", 1714521600},  // 31 April is 1 May
      {"20240315", -1},
      {"D:20", -1},
      {"D:19690101", -1},
  };
  for (const DateCase& c : cases) {
    auto s = Literal(c.text);
    if (c.expected < 0) {
      EXPECT_PDF_ERROR(s->DecodeDate(), 3);
    } else {
      EXPECT_EQ(c.expected, s->DecodeDate()) << c.text;
    }
  }
  // Both failures share code 3; the message tells a missing prefix from a year that is too short.
  EXPECT_PDF_MESSAGE(Literal("20240315")->DecodeDate(), 3, L"String is not a date, D: is missing");
  EXPECT_PDF_MESSAGE(Literal("D:20")->DecodeDate(), 3, L"String is not a date");
}

TEST(StringTest, EqualityByBytesDatesOrText) {
  EXPECT_TRUE(Literal("ab")->IsEqual(PDFHexString::Create(ToBytes("ab")).get()));
  // The bytes differ here, but both strings denote midnight UTC of the same day. The UTF-16 case
  // below differs in bytes as well and is equal by its text.
  EXPECT_TRUE(Literal("D:20240315")->IsEqual(Literal("D:20240315000000Z").get()));
  auto utf16 = std::make_unique<PDFLiteralString>();
  utf16->SetTextString(L"ab");
  EXPECT_TRUE(utf16->IsEqual(Literal("ab").get()));
  EXPECT_FALSE(Literal("ab")->IsEqual(Literal("ac").get()));
  // A hex string shows its number of bytes in the debug text and a literal its content; the first
  // argument of Dump sets the indent in tabs.
  EXPECT_EQ(L"<HEXSTRING|2>", PDFHexString::Create({1, 2})->Dump(0, false));
  EXPECT_EQ(L"\t(ab)", Literal("ab")->Dump(1, false));
}

TEST(StringTest, TokenErrorsAndMissingHandler) {
  PDFToken hex;
  hex.kind = HEX_STRING;
  // The constructor checks the kind of token before using it, and the two string classes report a
  // mismatch with codes of their own.
  EXPECT_PDF_MESSAGE(PDFLiteralString(0, 0, &hex), 26, L"Not valid LiteralString token");
  PDFToken literal;
  literal.kind = LITERAL_STRING;
  EXPECT_PDF_MESSAGE(PDFHexString(0, 0, &literal), 30, L"Not valid HexString token");
  EXPECT_PDF_MESSAGE(Literal("x")->Decrypt(), 48, L"Security handler is not set");
}

TEST(StringTest, HelpersFollowReferences) {
  pdftest::MemoryDoc doc;
  doc.Put(3, Literal("D:2024"));
  auto ref = PDFReferenceObj::Create(3, 0);
  EXPECT_EQ(1704067200, GetPDFDateValue(ref.get(), &doc));
  EXPECT_EQ(L"D:2024", GetPDFTextStringValue(ref.get(), &doc));
  // The helper answers -1 for a value that is not a string and for text that is not a date, where
  // DecodeDate itself would throw.
  EXPECT_EQ(-1, GetPDFDateValue(PDFInteger::Create(1).get(), &doc));
  EXPECT_EQ(-1, GetPDFDateValue(Literal("not a date").get(), &doc));
  EXPECT_EQ(L"", GetPDFTextStringValue(nullptr, &doc));
}

}  // namespace

namespace {

// Found by fuzzing: a UTF-16 text string with an unpaired surrogate broke the debug text.
TEST(StringTest, DumpOfInvalidUtf16DoesNotThrow) {
  auto s = std::make_unique<PDFLiteralString>();
  // After the byte order mark comes the high surrogate D800, followed by the letter A and not by
  // the low surrogate it needs. Reading the text may throw, but the debug text must cope with it.
  s->SetByteString(ByteVector{0xFE, 0xFF, 0xD8, 0x00, 0x00, 0x41});
  EXPECT_THROW(s->GetTextString(), utf8::invalid_utf16);
  EXPECT_NO_THROW(s->Dump(0, false));
}

}  // namespace
