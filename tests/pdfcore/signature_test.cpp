// Signature dictionaries, byte ranges and signature infos of the PDF core, on small files
// whose /ByteRange is computed around a reserved /Contents.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "PdfTestSupport.h"
#include "doc_support.h"
#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFByteRange.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFFile.h"
#include "pdfcore/PDFObjectParser.h"
#include "pdfcore/PDFSignatureDictionary.h"
#include "pdfcore/PDFSingleTypeArray.h"
#include "pdfcore/PDFStreamContent.h"
#include "pdfcore/PDFString.h"

using namespace QORPDFCoreLib;

namespace {

// Its width is fixed: 36 characters, with ten digits for each of the last three numbers. The real
// range can be written over it later without moving a byte of the file.
const char kPlaceholder[] = "[0 0000000000 0000000000 0000000000]";

// Puts /ByteRange ahead of /Contents, the order FixRange relies on when it searches forward from
// the placeholder. /Contents becomes 2 * contentsBytes zero digits between angle brackets, so 20
// bytes take 42 characters.
std::string Sig(const std::string& byteRange, std::size_t contentsBytes, const std::string& extra = "") {
  return "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /ByteRange " + byteRange +
         " /Contents <" + std::string(2 * contentsBytes, '0') + "> " + extra + ">>";
}

// Replaces the first placeholder by the range around the first "/Contents <" of the file,
// covering [0, end) where end is the file size without the trailing text.
void FixRange(std::string& pdf, std::size_t from, std::size_t end) {
  // Starting at from lets an update be patched without matching anything in the part of the file
  // before it. The placeholder must exist, since the result of find is used unchecked.
  std::size_t at = pdf.find(kPlaceholder, from);
  // "/Contents <" has 11 characters, so adding 10 lands on the "<" itself and the gap will include
  // both brackets.
  std::size_t a = pdf.find("/Contents <", at) + 10;
  // Length of the gap from "<" through ">". With 20 reserved bytes it is 42, and the second range
  // starts at a + 42.
  std::size_t s = pdf.find('>', a) + 1 - a;
  char text[64];
  // The leading zeros keep the text at the placeholder's 36 characters. A different width would
  // shift /Contents and make the offsets just computed, and those in the cross-reference table,
  // wrong.
  std::snprintf(text, sizeof text, "[0 %010zu %010zu %010zu]", a, a + s, end - a - s);
  pdf.replace(at, sizeof kPlaceholder - 1, text);
}

// A page with one signature field "Sig1" whose signature covers the whole file.
std::string SignedPdf(std::size_t contentsBytes = 99, const std::string& byteRange = kPlaceholder) {
  // The signature dictionary is the fifth entry, matching the reference /V 5 0 R, and the tests
  // fetch it as object 5.
  std::string pdf = doctest::BuildPdf({
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 3 >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R] >>",
      "<< /FT /Sig /T (Sig1) /V 5 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R >>",
      Sig(byteRange, contentsBytes),
  });
  // A range passed by the caller stays exactly as given, which is how tests plant ranges that
  // don't fit the file. The file's size is final here, so the last range can reach its end.
  if (byteRange == kPlaceholder) FixRange(pdf, 0, pdf.size());
  return pdf;
}

// An incremental update of base adding a second signature field "Sig2" (objects 6, 7),
// signed over the whole result.
std::string WithSecondSignature(const std::string& base) {
  std::string pdf = base;
  // Remembered so that FixRange at the end patches the placeholder of the new signature and leaves
  // the one in base alone.
  std::size_t start = pdf.size();
  // Each offset is taken just before its object is appended, because the cross-reference rows need
  // the position where "N 0 obj" begins.
  std::size_t o6 = pdf.size();
  pdf += "6 0 obj\n<< /FT /Sig /T (Sig2) /V 7 0 R >>\nendobj\n";
  std::size_t o7 = pdf.size();
  pdf += "7 0 obj\n" + Sig(kPlaceholder, 40) + "\nendobj\n";
  std::size_t o1 = pdf.size();
  // The catalog is written again under its old number 1, so that the newer copy lists field 6 as
  // well as field 4.
  pdf += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 6 0 R] >> >>\nendobj\n";
  std::size_t xref = pdf.size();
  char line[64];
  // The section has two runs: objects 0 and 1, then objects 6 and 7. The objects not listed here
  // are reached through /Prev. Every row must be exactly 20 bytes, which is why there is a space
  // before the line feed.
  pdf += "xref\n0 2\n0000000000 65535 f \n";
  std::snprintf(line, sizeof line, "%010zu 00000 n \n", o1);
  pdf += line;
  pdf += "6 2\n";
  std::snprintf(line, sizeof line, "%010zu 00000 n \n", o6);
  pdf += line;
  std::snprintf(line, sizeof line, "%010zu 00000 n \n", o7);
  pdf += line;
  // "startxref\n" has 10 characters, so this is the first digit of the offset. rfind picks the
  // last one, which belongs to the newest revision of base, and stoul stops at the line feed after
  // the number.
  std::size_t previous = base.rfind("startxref\n") + 10;
  pdf += "trailer\n<< /Size 8 /Root 1 0 R /Prev " + std::to_string(std::stoul(base.substr(previous))) +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  // Must come last, because the range runs to the end of the finished file. The replacement keeps
  // the length, so the offsets already written stay right.
  FixRange(pdf, start, pdf.size());
  return pdf;
}

// The reference points into the document's own list, so file must outlive it. EXPECT_EQ lets the
// test go on after a wrong count, and at() then throws on an empty list instead of reading past
// it.
PDFSignatureInfo& OnlySignature(PDFFile& file) {
  auto& infos = file.GetDoc()->GetSignatureInfos();
  EXPECT_EQ(1u, infos.size());
  return infos.at(0);
}

// The input stream and the parser end with this function, so the returned object must not need
// either of them afterwards.
std::unique_ptr<PDFObj> Parse(const std::string& text) {
  std::istringstream in(text);
  PDFObjectParser parser(&in, nullptr);
  return parser.ParseObjectAt(0, false);
}

// ---- detection and encoding of signature dictionaries ----

TEST(SignatureDictionaryTest, ParsedDictionariesTakeTheirKindByTheEntryRules) {
  // The second case shows that /Type and /SubFilter may both be absent for a standard signature,
  // while a time stamp without /SubFilter stays plain. An optional entry of the wrong type, such
  // as /Reason 5, is enough to make the dictionary plain.
  struct Case {
    std::string text;
    const char* kind;  // "sig", "ts" or "plain"
  } cases[] = {
      {Sig("[0 1 2 3]", 2), "sig"},
      {"<< /Filter /Adobe.PPKLite /Contents <00> /ByteRange [0 1 2 3] >>", "sig"},
      {"<< /Type /Sig /Filter /Adobe.PPKLite /Contents <00> >>", "plain"},                // no /ByteRange
      {"<< /Type /Sig /Filter /A /Contents (literal) /ByteRange [0 1 2 3] >>", "plain"},  // literal /Contents
      {"<< /Type /Sig /Filter /A /Contents <00> /ByteRange [0 1 2] >>", "plain"},         // odd count
      {"<< /Type /Sig /Filter /A /Contents <00> /ByteRange [0 1.5 2 3] >>", "plain"},     // a real
      {"<< /Type /Sig /Filter (A) /Contents <00> /ByteRange [0 1 2 3] >>", "plain"},      // Filter no name
      {"<< /Type /Sig /Filter /A /Contents <00> /ByteRange [0 1 2 3] /Reason 5 >>", "plain"},
      {"<< /Type /DocTimeStamp /Filter /A /SubFilter /ETSI.RFC3161 /Contents <00> /ByteRange [0 1 2 3] >>",
       "ts"},
      {"<< /Type /DocTimeStamp /Filter /A /Contents <00> /ByteRange [0 1 2 3] >>", "plain"},  // no SubFilter
  };
  for (const Case& c : cases) {
    std::unique_ptr<PDFObj> obj = Parse(c.text);
    // A null result from the parser would also end up as "plain", since dynamic_cast of a null
    // pointer gives null.
    const std::string kind = dynamic_cast<PDFStandardSignatureDictionary*>(obj.get()) != nullptr ? "sig"
                             : dynamic_cast<PDFDocTSSignatureDictionary*>(obj.get()) != nullptr  ? "ts"
                                                                                                 : "plain";
    EXPECT_EQ(c.kind, kind) << c.text;
  }
}

TEST(SignatureDictionaryTest, NewDictionaryWritesMLastAndKeepsContentsOutOfEncryption) {
  // M is set first and still comes out last, after the other keys in alphabetical order.
  // ByteRange, Contents and Type are written without having been set here.
  PDFStandardSignatureDictionary dictionary;
  dictionary.SetM(L"D:20220607134231Z");
  dictionary.SetName(L"Jan");
  dictionary.SetReason(L"R");
  dictionary.SetFilter(L"Adobe.PPKLite");
  // Name and Reason are written as UTF-16 with a byte order mark: \376\377 is FE FF, and "J"
  // becomes \000J. The date in M stays plain text.
  EXPECT_EQ(
      "<</ByteRange [0 0]/Contents <>/Filter /Adobe.PPKLite/Name (\\376\\377\\000J\\000a\\000n)"
      "/Reason (\\376\\377\\000R)/Type /Sig/M (D:20220607134231Z)>>",
      pdftest::Encoded(dictionary));
  EXPECT_FALSE(dictionary.ShouldDecryptEntry(L"Contents"));
  EXPECT_TRUE(dictionary.ShouldDecryptEntry(L"M"));
  // typeid compares the exact class of the entry, where a dynamic_cast would also accept a class
  // derived from it.
  EXPECT_EQ(std::string(typeid(PDFIntegerArray).name()),
            typeid(*PDFDocTSSignatureDictionary().GetDictEntry(L"ByteRange")).name());
  PDFDocTSSignatureDictionary stamp;
  EXPECT_EQ(L"ETSI.RFC3161", stamp.GetSubFilter());
  EXPECT_THROW(stamp.Delete(L"SubFilter"), PDFException);
  EXPECT_THROW(dictionary.Delete(L"ByteRange"), PDFException);
  // The first operand has an M and returns it, so the error can come only from the new dictionary,
  // whose M was not set.
  EXPECT_PDF_MESSAGE(static_cast<void>(dictionary.GetM() + PDFStandardSignatureDictionary().GetM()), 6,
                     L"M entry doesn't exist");
}

TEST(SignatureDictionaryTest, AccessorsReportMissingEntries) {
  PDFStandardSignatureDictionary dictionary;
  dictionary.Remove(L"Type");
  std::unique_ptr<PDFObj> parsed = Parse("<< /Filter /A /Contents <00> /ByteRange [0 1 2 3] >>");
  auto* sig = dynamic_cast<PDFSignatureDictionary*>(parsed.get());
  ASSERT_NE(nullptr, sig);
  EXPECT_EQ(ByteVector{0}, sig->GetContentsValue());
  // A missing SubFilter reads as an empty string, unlike a missing M, which throws.
  EXPECT_EQ(L"", sig->GetSubFilter());
  PDFDictionary plain;
  // The four numbers [0 1 2 3] are read as two pairs of offset and length, (0, 1) and (2, 3).
  EXPECT_EQ(4u, sig->GetByteRangeValue().GetPairs().size() * 2);
}

// ---- typed arrays ----

TEST(SingleTypeArrayTest, AcceptsOnlyItsElementClass) {
  // A refused element or value leaves the array as it was: after the failed Add and the failed
  // SetValue, the copy below is still written as [1.5 2].
  PDFRealArray reals;
  reals.Add(1.5).Add(2.0);
  EXPECT_PDF_MESSAGE(reals.Add(PDFInteger::Create(3)), 2, L"obj is not the right type");
  // A null pointer neither throws nor adds an element, so the size stays 2.
  reals.Add(std::unique_ptr<PDFObj>());
  EXPECT_EQ(2u, reals.GetSize());

  PDFObjVector mixed;
  mixed.push_back(PDFReal::Create(1));
  mixed.push_back(PDFInteger::Create(1));
  EXPECT_PDF_MESSAGE(reals.SetValue(std::move(mixed)), 2, L"value is not single type or right type");
  PDFObjVector withNull;
  withNull.push_back(nullptr);
  // A null element spoils a vector for the type check, while an empty vector passes because it has
  // no element of the wrong kind.
  EXPECT_FALSE(PDFRealArray::IsSingleType(withNull));
  EXPECT_TRUE(PDFRealArray::IsSingleType({}));

  std::unique_ptr<PDFObj> copy = reals.Clone();
  // The copy must keep the typed class, or it would lose the check on its elements.
  EXPECT_NE(nullptr, dynamic_cast<PDFRealArray*>(copy.get()));
  EXPECT_EQ("[1.5 2]", pdftest::Encoded(*copy));

  PDFNameArray names;
  names.Add(std::wstring(L"PDF")).Add(std::wstring(L"Text"));
  EXPECT_EQ("[/PDF /Text]", pdftest::Encoded(names));
}

TEST(SingleTypeArrayTest, StoredRevisionIsNotEditable) {
  auto file = doctest::Open(SignedPdf());
  // Fetched with revision 0, the dictionary belongs to what the file already holds, and its
  // setters throw instead of changing it.
  auto* sig = dynamic_cast<PDFSignatureDictionary*>(file->GetDoc()->GetObject(5, 0, true));
  ASSERT_NE(nullptr, sig);
  EXPECT_PDF_MESSAGE(sig->SetFilter(L"X"), 6, L"Object is not editable");
  EXPECT_PDF_MESSAGE(sig->SetM(L"D:2022"), 6, L"Object is not editable");
  // This array was not read from the file. Attaching it to the document with revision 0 is what
  // makes Add refuse, with code 21 rather than the 6 of the dictionary setters.
  PDFIntegerArray integers;
  integers.SetDoc(file->GetDoc());
  integers.SetRevision(0);
  EXPECT_PDF_ERROR(integers.Add(1), 21);
}

// ---- byte ranges ----

PDFByteRange Range(std::initializer_list<std::int32_t> values) {
  // The array is gone when this function returns, so the range has to hold its own numbers. An odd
  // count throws from the constructor, so Range itself can throw.
  PDFArray array;
  for (std::int32_t v : values) array.Add(PDFInteger::Create(v));
  return PDFByteRange(&array, nullptr);
}

TEST(ByteRangeTest, ConsistencyIsCheckedInSixtyFourBits) {
  // The end is the highest offset plus length, 300 + 50 = 350 in the first case. In the last case
  // 2147483647 + 2147483647 is 4294967294, which would turn into -2 in 32 bits and slip past a
  // check against the upper limit.
  struct Case {
    std::initializer_list<std::int32_t> values;
    std::int32_t end;  // -41 for "ByteRange inconsistent"
  } cases[] = {
      {{0, 100, 300, 50}, 350},
      {{300, 50, 0, 100}, 350},  // sorted before use
      {{0, 100, 100, 50}, 150},  // adjacent ranges
      {{}, 0},
      {{0, 100, 50, 300}, -41},                        // overlap
      {{0, -5, 10, 5}, -41},                           // negative length
      {{-10, 5, 10, 5}, -41},                          // negative offset
      {{0, 10, 2147483600, 100}, -41},                 // end past 2^31 - 1
      {{0, 2147483647, 2147483647, 2147483647}, -41},  // would wrap in 32 bits
  };
  for (const Case& c : cases) {
    PDFByteRange range = Range(c.values);
    // A consistent range can't end below 0, so a negative end is free to mark the cases that must
    // throw.
    if (c.end >= 0) {
      EXPECT_EQ(c.end, range.CheckConsistency());
    } else {
      EXPECT_PDF_MESSAGE(range.CheckConsistency(), 41, L"ByteRange inconsistent");
    }
  }
}

TEST(ByteRangeTest, ReadingRefusesWhatIsNoEvenIntegerArray) {
  EXPECT_PDF_MESSAGE(Range({0, 1, 2}), 43, L"Byte range format violation, size not divisible 2");
  PDFInteger integer;
  EXPECT_PDF_MESSAGE(PDFByteRange(&integer, nullptr), 42,
                     L"Byte range format violation, byte range object is not array");
  // A typed integer array gets the same 42 as a single integer, although it too holds integers.
  // Range passes a plain PDFArray, which is accepted.
  PDFIntegerArray derived;
  EXPECT_PDF_ERROR(PDFByteRange(&derived, nullptr), 42);
  PDFReferenceObj reference;
  EXPECT_PDF_ERROR(PDFByteRange(&reference, nullptr), 42);
  // Two elements pass the check for an even count, and the first is a valid integer, so error 3
  // must come from the type of the second.
  PDFArray withReal;
  withReal.Add(PDFInteger::Create(0));
  withReal.Add(PDFReal::Create(1));
  EXPECT_PDF_MESSAGE(PDFByteRange(&withReal, nullptr), 3, L"obj has bad data type");
  PDFArray withNull;
  withNull.Add(PDFInteger::Create(0));
  withNull.Add(std::make_unique<PDFNull>());
  EXPECT_PDF_ERROR(PDFByteRange(&withNull, nullptr), 3);
}

TEST(ByteRangeTest, InvertGivesTheGaps) {
  auto gaps = [](PDFByteRange range, std::int32_t size) {
    std::vector<std::pair<std::int32_t, std::int32_t>> out;
    // Kept in a named variable so that it lives through the loop. As a temporary in the loop
    // header it could be destroyed before the first step if GetPairs returns a reference.
    const PDFByteRange inverted = range.Invert(size);
    for (const auto& pair : inverted.GetPairs()) out.push_back(pair);
    return out;
  };
  using Gaps = std::vector<std::pair<std::int32_t, std::int32_t>>;
  // The gap starts where the first range ends, at 100, and is 300 - 100 = 200 long. The second
  // range ends at 350, the file size, so no gap follows it.
  EXPECT_EQ((Gaps{{100, 200}}), gaps(Range({0, 100, 300, 50}), 350));
  // The ranges are sorted first: 10 to 100 and 300 to 350. That leaves 0 to 10, 100 to 300 and 350
  // to 360.
  EXPECT_EQ((Gaps{{0, 10}, {100, 200}, {350, 10}}), gaps(Range({300, 50, 10, 90}), 360));
  EXPECT_EQ((Gaps{{0, 5}}), gaps(Range({}), 5));
  // The end of this range, 1, lies beyond the size too, so code 39 shows that the sign of the size
  // is checked first.
  EXPECT_PDF_MESSAGE(Range({0, 1}).Invert(-1), 39, L"Filesize given for byterange inversion is negative");
  EXPECT_PDF_MESSAGE(Range({0, 100}).Invert(99), 40, L"ByteRange is out of filesize's scope");
}

// ---- coverage, signed data and contents ----

TEST(SignatureInfoTest, CoverageOfWholeDocumentAndRevision) {
  const std::string signedPdf = SignedPdf();
  {
    auto file = doctest::Open(signedPdf);
    PDFSignatureInfo& info = OnlySignature(*file);
    EXPECT_EQ(L"Sig1", info.GetFieldName());
    EXPECT_EQ(static_cast<std::int32_t>(signedPdf.size()), info.GetCoveredLength());
    EXPECT_TRUE(info.CoversWholeDocument(0));
    EXPECT_TRUE(info.CoversWholeRevision());
  }
  // whole0 and whole1 are the answers for the arguments 0 and 1. With 1, a trailing line feed is
  // tolerated but a carriage return is not, though both are one byte. Later bytes don't change the
  // answer for the signature's own revision.
  struct Case {
    std::string tail;
    bool whole0, whole1, revision;
  } cases[] = {
      {"\n", false, true, true},
      {"\r", false, false, true},
      {"% more", false, false, true},
  };
  for (const Case& c : cases) {
    auto file = doctest::Open(signedPdf + c.tail);
    PDFSignatureInfo& info = OnlySignature(*file);
    EXPECT_EQ(c.whole0, info.CoversWholeDocument(0)) << c.tail;
    EXPECT_EQ(c.whole1, info.CoversWholeDocument(1)) << c.tail;
    EXPECT_EQ(c.revision, info.CoversWholeRevision()) << c.tail;
  }
}

TEST(SignatureInfoTest, RangeEndingBeforeEofMarkerDoesNotCoverItsRevision) {
  std::string pdf = doctest::BuildPdf({
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
      "<< /FT /Sig /T (Sig1) /V 5 0 R >>",
      Sig(kPlaceholder, 20),
  });
  // Only the last length shrinks by 8. The bytes stay in the file but fall outside the range.
  FixRange(pdf, 0, pdf.size() - 8);  // ends inside "startxref ... %%EOF"
  auto file = doctest::Open(pdf);
  PDFSignatureInfo& info = OnlySignature(*file);
  EXPECT_FALSE(info.CoversWholeRevision());
  EXPECT_FALSE(info.CoversWholeDocument(1));
}

TEST(SignatureInfoTest, SignaturesAreListedByCoveredLengthWithQualifiedNames) {
  const std::string first = SignedPdf();
  const std::string both = WithSecondSignature(first);
  auto file = doctest::Open(both);
  auto& infos = file->GetDoc()->GetSignatureInfos();
  ASSERT_EQ(2u, infos.size());
  EXPECT_EQ(L"Sig1", infos[0].GetFieldName());
  EXPECT_EQ(static_cast<std::int32_t>(first.size()), infos[0].GetCoveredLength());
  EXPECT_EQ(L"Sig2", infos[1].GetFieldName());
  EXPECT_TRUE(infos[0].CoversWholeRevision());
  // The first signature covers the revision it was made in, but the update added bytes after it,
  // so the document as a whole is no longer covered.
  EXPECT_FALSE(infos[0].CoversWholeDocument(0));
  EXPECT_TRUE(infos[1].CoversWholeDocument(0));
  EXPECT_FALSE(infos[0].IsLastSignature());
  EXPECT_TRUE(infos[1].IsLastSignature());
  // Three bytes fit easily into the 99 reserved, so error 9 comes from the signature not being the
  // last one, not from the length.
  ByteVector value = {1, 2, 3};
  EXPECT_PDF_ERROR(infos[0].SetSignatureContents(value), 9);

  // Kids under a non-terminal field get qualified names.
  auto kids = doctest::Open(doctest::BuildPdf({
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
      "<< /T (Signatures) /Kids [5 0 R 6 0 R] >>",
      "<< /FT /Sig /T (A) /V 7 0 R >>",
      "<< /FT /Sig /T (B) /V 8 0 R >>",
      Sig("[0 10 30 5]", 9),
      Sig("[0 10 30 2]", 9),
  }));
  // Field A ends at 30 + 5 = 35 and field B at 30 + 2 = 32, so B is listed first although A comes
  // first in /Kids. The ranges have nothing to do with where /Contents lies, and both signatures
  // are still listed.
  auto& named = kids->GetDoc()->GetSignatureInfos();
  ASSERT_EQ(2u, named.size());
  EXPECT_EQ(L"Signatures.B", named[0].GetFieldName());
  EXPECT_EQ(L"Signatures.A", named[1].GetFieldName());
}

TEST(SignatureInfoTest, HostileByteRangeDropsOnlyItsSignature) {
  // The first three ranges are four integers that break the consistency rules. An odd count or a
  // real number already keeps the dictionary from being parsed as a signature. Sig2 has its own
  // computed range and must survive each case.
  for (const char* range : {"[0 2147483647 2147483647 2147483647]", "[0 -5 10 10]", "[0 100 50 300]",
                            "[0 1 2]", "[0 1.5 3 4]", "(text)"}) {
    auto file = doctest::Open(WithSecondSignature(SignedPdf(99, range)));
    auto& infos = file->GetDoc()->GetSignatureInfos();
    ASSERT_EQ(1u, infos.size()) << range;
    EXPECT_EQ(L"Sig2", infos[0].GetFieldName());
  }
}

TEST(SignatureInfoTest, SignedDataIsEverythingButTheContents) {
  const std::string pdf = SignedPdf(20);
  auto file = doctest::Open(pdf);
  PDFSignatureInfo& info = OnlySignature(*file);
  // Offset of the "<". The 42 characters skipped below are the 40 digits and both brackets, so the
  // brackets are not signed either.
  const std::size_t a = pdf.find("/Contents <") + 10;
  const std::string expected = pdf.substr(0, a) + pdf.substr(a + 42);
  EXPECT_EQ(expected, pdftest::ToString(info.GetSignedData()));
  std::string streamed;
  // The callback gets the signed bytes piece by piece in file order, and joined together they must
  // equal what GetSignedData returns.
  info.ForEachSignedRange([&](const unsigned char* bytes, std::size_t length) {
    streamed.append(reinterpret_cast<const char*>(bytes), length);
  });
  EXPECT_EQ(expected, streamed);
}

TEST(SignatureInfoTest, SignedDataNeverReadsPastTheBuffer) {
  // 2147483000 + 100 still fits in 32 bits, so that range is consistent and fails with 100 only
  // when compared with the file. The last case fails earlier, in the consistency check, with 41.
  struct Case {
    const char* range;
    std::int32_t code;
  } cases[] = {
      {"[0 10 20 999999]", 100},       // past the end of the file
      {"[0 10 2147483000 100]", 100},  // far outside, no wrap
      {"[0 10 20 0]", 100},            // empty last range
      {"[0 2147483647 2147483647 2147483647]", 41},
  };
  for (const Case& c : cases) {
    auto file = doctest::Open(SignedPdf(20, c.range));
    auto* sig = dynamic_cast<PDFSignatureDictionary*>(file->GetDoc()->GetObject(5, -1, true));
    ASSERT_NE(nullptr, sig) << c.range;
    // Built directly from the dictionary because the document's list leaves out signatures with
    // inconsistent ranges, and the last case would not be found there.
    PDFSignatureInfo info(0, sig, L"Sig1");
    try {
      info.GetSignedData();
      // Reached when nothing was thrown. It records the failure without leaving the loop, so the
      // remaining cases still run.
      ADD_FAILURE() << c.range;
    } catch (const qorstd::QORException& e) {
      EXPECT_EQ(c.code, e.GetErrorNumber()) << c.range;
    }
  }
}

TEST(SignatureInfoTest, ContentsAreWrittenInPlaceUpToOneByteLessThanReserved) {
  const std::string pdf = SignedPdf(10);
  auto file = doctest::Open(pdf);
  PDFSignatureInfo& info = OnlySignature(*file);
  // Ten bytes would fill the reserved space exactly and are still refused with 11. The longest
  // value accepted is 9 bytes, and the refused attempt does not stop the next one.
  ByteVector tooLong(10, 0xAB);
  try {
    info.SetSignatureContents(tooLong);
    ADD_FAILURE();
  } catch (const PDFCoreException& e) {
    EXPECT_EQ(11, e.GetErrorNumber());
  }
  ByteVector value(9, 0xAB);
  info.SetSignatureContents(value);
  EXPECT_EQ(10u, value.size());  // padded in place
  EXPECT_EQ(0, value.back());
  const std::string out = doctest::Output(*file);
  ASSERT_EQ(pdf.size(), out.size());
  const std::size_t a = pdf.find("/Contents <") + 10;
  EXPECT_EQ(pdf.substr(0, a), out.substr(0, a));
  // Nine bytes AB and the padding byte 00 give 20 digits, 22 characters with the brackets. The
  // text around them must not change, because the signature covers it.
  EXPECT_EQ("<ABABABABABABABABAB00>", out.substr(a, 22));
  EXPECT_EQ(pdf.substr(a + 22), out.substr(a + 22));
}

TEST(SignatureInfoTest, ContentsWithoutASafePlaceAreRefusedAndTheBufferIsUntouched) {
  // /Contents given by reference, and as hex text with white space.
  std::string indirect = doctest::BuildPdf({
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
      "<< /FT /Sig /T (Sig1) /V 5 0 R >>",
      "<< /Type /Sig /Filter /A /ByteRange [0 1 2 3] /Contents 6 0 R >>",
      "<000000000000000000000000>",
  });
  std::string spaced = SignedPdf(10);
  // Four digits become two digits, a space and a line feed. The text keeps its length, so the byte
  // range still fits, but it now holds 18 digits.
  spaced.replace(spaced.find("/Contents <") + 11, 4, "00 \n");  // 9 bytes in 10 bytes' place
  for (const std::string& pdf : {indirect, spaced}) {
    auto file = doctest::Open(pdf);
    auto* sig = dynamic_cast<PDFSignatureDictionary*>(file->GetDoc()->GetObject(5, -1, true));
    ASSERT_NE(nullptr, sig);
    PDFSignatureInfo info(0, sig, L"Sig1");
    // Makes this the one signature in the document's list, since SetSignatureContents refuses a
    // signature that isn't the last with 9. The expected 6 must come from where /Contents lies.
    file->GetDoc()->GetSignatureInfos().assign(1, info);
    ByteVector value = {1, 2, 3};
    EXPECT_PDF_ERROR(info.SetSignatureContents(value), 6);
    EXPECT_EQ(pdf, pdftest::ToString(file->GetBuffer()));
  }
}

// How an incremental update repeats an object of the file unchanged.
enum class Repeat { kClassic, kXRefStream, kObjectStream };

// base with one incremental update that repeats object number's text as it stands: in the
// body under a classic section or a cross-reference stream, or inside an object stream.
std::string RepeatObject(const std::string& base, int number, Repeat how) {
  // The leading line feed keeps number 5 from matching inside "15 0 obj". The number should be the
  // highest in base, because the objects added below take the numbers after it.
  const std::string head = "\n" + std::to_string(number) + " 0 obj\n";
  const std::size_t start = base.find(head) + head.size();
  const std::string body = base.substr(start, base.find("\nendobj", start) - start);
  const std::string prev = std::to_string(std::stoul(base.substr(base.rfind("startxref\n") + 10)));
  const std::string n = std::to_string(number);
  std::string pdf = base;
  // Returns the offset at which the object starts, ready for its cross-reference row.
  auto add = [&](int objNum, const std::string& text) {
    const std::size_t offset = pdf.size();
    pdf += std::to_string(objNum) + " 0 obj\n" + text + "\nendobj\n";
    return offset;
  };
  // /Length counts the data alone, without the line feeds that set it off from the stream
  // keywords.
  auto stream = [](const std::string& dict, const std::string& data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
  };
  std::size_t xref = 0;
  std::string rows;
  if (how == Repeat::kClassic) {
    const std::size_t offset = add(number, body);
    xref = pdf.size();
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += "xref\n0 1\n0000000000 65535 f \n" + n + " 1\n" + line + "trailer\n<< /Size " +
           std::to_string(number + 1) + " /Root 1 0 R /Prev " + prev + " >>\n";
  } else if (how == Repeat::kXRefStream) {
    doctest::AppendXRefRow(rows, 1, add(number, body), 0);
    xref = pdf.size();
    // The cross-reference stream lists itself, so its row has to be in the data before the object
    // is written. Its offset is already known, as it is appended next. For object 5, /Index [5 2]
    // covers objects 5 and 6.
    doctest::AppendXRefRow(rows, 1, xref, 0);
    add(number + 1, stream("/Type /XRef /Size " + std::to_string(number + 2) + " /Index [" + n +
                               " 2] /W [1 4 1] /Root 1 0 R /Prev " + prev,
                           rows));
  } else {
    // An object stream starts with pairs of object number and offset, counted from /First. For
    // object 5 this is "5 0 ", four characters, so /First is 4 and the body follows at once.
    const std::string members = n + " 0 ";
    // A type 2 row names the containing object stream and the index within it, not a file offset.
    // Here that is stream number + 1, index 0.
    doctest::AppendXRefRow(rows, 2, number + 1, 0);
    doctest::AppendXRefRow(
        rows, 1,
        add(number + 1,
            stream("/Type /ObjStm /N 1 /First " + std::to_string(members.size()), members + body)),
        0);
    xref = pdf.size();
    doctest::AppendXRefRow(rows, 1, xref, 0);
    add(number + 2, stream("/Type /XRef /Size " + std::to_string(number + 3) + " /Index [" + n +
                               " 3] /W [1 4 1] /Root 1 0 R /Prev " + prev,
                           rows));
  }
  return pdf + "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

// The signed file with the ten-digit /ByteRange value at index (0 to 3) moved by delta.
std::string ShiftedRange(const std::string& pdf, int index, long delta) {
  // "/ByteRange [0 " has 14 characters and each ten-digit number takes 11 with its space, so index
  // 1 adds nothing and index 3 adds 22. The rewritten number keeps ten digits, so nothing else in
  // the file moves.
  const std::size_t at = pdf.find("/ByteRange [0 ") + 14 + 11 * static_cast<std::size_t>(index - 1);
  char text[16];
  std::snprintf(text, sizeof text, "%010ld", std::stol(pdf.substr(at, 10)) + delta);
  std::string shifted = pdf;
  shifted.replace(at, 10, text);
  return shifted;
}

TEST(SignatureInfoTest, ContentsAreWrittenOnlyIntoTheGapTheRangesLeaveOut) {
  const std::string signedPdf = SignedPdf(20);
  const std::size_t gap = signedPdf.find("/Contents <") + 10;
  // A write needs the gap to match the /Contents string exactly. A first range one byte shorter
  // makes the gap too wide, and a second range starting one byte earlier takes in the ">". A
  // repeated dictionary has its own /Contents outside the gap, or inside an object stream. Ending
  // one byte before the end of the file is allowed, but ending one byte past it is not.
  struct Case {
    const char* name;
    std::string pdf;
    bool written;
  } cases[] = {
      {"the signed file", signedPdf, true},
      {"an update after it", WithSecondSignature(signedPdf), true},
      {"the dictionary repeated under a classic section", RepeatObject(signedPdf, 5, Repeat::kClassic),
       false},
      {"the dictionary repeated under a stream", RepeatObject(signedPdf, 5, Repeat::kXRefStream), false},
      {"the dictionary repeated in an object stream", RepeatObject(signedPdf, 5, Repeat::kObjectStream),
       false},
      {"the last range past the end", ShiftedRange(signedPdf, 3, 1), false},
      {"the last range short of the end", ShiftedRange(signedPdf, 3, -1), true},
      {"the first range short of the gap", ShiftedRange(signedPdf, 1, -1), false},
      {"the second range inside the gap", ShiftedRange(signedPdf, 2, -1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = doctest::Open(c.pdf);
    auto* sig = dynamic_cast<PDFSignatureDictionary*>(file->GetDoc()->GetObject(5, -1, true));
    ASSERT_NE(nullptr, sig);
    PDFSignatureInfo info(0, sig, L"Sig1");
    // Without this, the case with an update after it would meet the second signature in the list,
    // and the first would be refused as not the last.
    file->GetDoc()->GetSignatureInfos().assign(1, info);
    // 19 bytes is the longest value that fits into the 20 reserved, so a refusal can't be due to
    // the length.
    ByteVector value(19, 0xAB);
    if (!c.written) {
      EXPECT_PDF_ERROR(info.SetSignatureContents(value), 6);
      EXPECT_EQ(c.pdf, pdftest::ToString(file->GetBuffer()));
      continue;
    }
    info.SetSignatureContents(value);
    const std::string out = doctest::Output(*file);
    ASSERT_EQ(c.pdf.size(), out.size());
    std::string hex;
    for (int i = 0; i < 19; ++i) hex += "AB";
    // 38 digits of AB, the padding 00 and both brackets make up the 42 characters of the gap.
    EXPECT_EQ("<" + hex + "00>", out.substr(gap, 42));
    EXPECT_EQ(c.pdf.substr(0, gap), out.substr(0, gap));
    EXPECT_EQ(c.pdf.substr(gap + 42), out.substr(gap + 42));
  }
}

// ---- stream setters ----

TEST(StreamSettersTest, FilterAndWideDataGoThroughTheFilter) {
  PDFStreamContent stream;
  stream.SetFilter(L"FlateDecode", true);
  // Each wide character is cut to its low byte, so U+0141 becomes 0x41, the letter "A". The text
  // ends at the first null character, and "ignored" is dropped.
  stream.SetDecodedData(std::wstring(L"q 1 0 0 1 0 0 cm Q\u0141") + L'\0' + L"ignored", nullptr);
  EXPECT_EQ("q 1 0 0 1 0 0 cm QA", pdftest::ToString(stream.GetDecodedData(nullptr)));
  // The stored bytes differ from the decoded ones, which shows that the data really passed through
  // the filter.
  EXPECT_NE(stream.GetDecodedData(nullptr), stream.GetData());

  auto file = doctest::Open(doctest::SamplePdf());
  auto* stored = dynamic_cast<PDFStreamContent*>(file->GetDoc()->GetObject(6, 0, true));
  ASSERT_NE(nullptr, stored);
  EXPECT_PDF_MESSAGE(stored->SetFilter(L"FlateDecode", true), 6, L"Object is not editable");
  EXPECT_PDF_MESSAGE(stored->SetDecodedData(std::wstring(L"x"), nullptr), 6, L"Object is not editable");
  PDFStreamContent other;
  try {
    // An integer is no valid filter value and is refused for its type with 3, even on a new stream
    // that may be edited.
    other.SetFilter(PDFInteger::Create(1), true);
    ADD_FAILURE();
  } catch (const PDFException& e) {
    EXPECT_EQ(3, e.GetErrorNumber());
  }
}

}  // namespace
