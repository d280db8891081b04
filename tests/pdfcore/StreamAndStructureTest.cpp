/*
 * Checks how streams are decoded and written, and how the closing structures of a PDF file are
 * encoded. Input is compressed with zlib directly by Deflate and placed undecoded in a stream by
 * Flate, so the decoder is tested against data our own encoder did not make; Parms adds predictor
 * settings where needed. The tests then compare decoded bytes, or the error code and message for
 * damaged and oversized input. The last test builds a cross-reference section, trailer, startxref
 * and footer in memory and compares their exact text.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include "PdfTestSupport.h"
#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFFileStructure.h"
#include "pdfcore/PDFStreamContent.h"

using namespace QORPDFCoreLib;
using pdftest::Encoded;
using pdftest::ToBytes;
using pdftest::ToString;

namespace {

// compressBound gives the largest size the result can have, and compress2 replaces it with the
// real one. The resize cuts off the unused rest, which would otherwise follow the data as trailing
// zeros.
ByteVector Deflate(const ByteVector& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  ByteVector out(size);
  compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9);
  out.resize(size);
  return out;
}

// SetData stores raw as the already encoded bytes, so a test can hand in damaged data.
// SetDecodedData is the opposite way in and would compress it.
std::unique_ptr<PDFStreamContent> Flate(const ByteVector& raw) {
  auto s = std::make_unique<PDFStreamContent>();
  s->SetDictEntry(L"Filter", L"FlateDecode");
  s->SetData(raw);
  return s;
}

std::unique_ptr<PDFDictionary> Parms(std::initializer_list<std::pair<const wchar_t*, int>> values) {
  auto d = std::make_unique<PDFDictionary>();
  for (const auto& [k, v] : values) d->SetDictEntry(k, v);
  return d;
}

TEST(StreamTest, FiltersAndErrors) {
  PDFStreamContent plain;
  plain.SetData(ToBytes("abc"));
  EXPECT_EQ("abc", ToString(plain.GetDecodedData(nullptr)));
  // Empty raw data decodes to empty output and is not treated as a broken zlib stream.
  EXPECT_TRUE(Flate({})->GetDecodedData(nullptr).empty());

  auto twice = Flate(Deflate(Deflate(ToBytes("twice"))));
  auto filters = std::make_unique<PDFArray>();
  // The array replaces the single name set by Flate. Each of its two filters removes one layer of
  // the double compression.
  filters->Add(PDFName::Create(L"FlateDecode")).Add(PDFName::Create(L"FlateDecode"));
  twice->SetDictEntry(L"Filter", std::move(filters));
  EXPECT_EQ("twice", ToString(twice->GetDecodedData(nullptr)));

  auto dct = Flate(ToBytes("x"));
  dct->SetDictEntry(L"Filter", L"DCTDecode");
  // The unknown name is accepted when it is set and refused on decoding; a Filter of the wrong
  // type, such as the integer 5 below, is refused as soon as it is set.
  EXPECT_PDF_MESSAGE(dct->GetDecodedData(nullptr), 3, L"Unknown filter");
  EXPECT_PDF_ERROR(dct->SetDictEntry(L"Filter", 5), 3);

  ByteVector bad = Deflate(ToBytes("checksum"));
  // The last byte belongs to the Adler-32 checksum, so the compressed data before it is intact and
  // the checksum alone makes inflate fail.
  bad.back() ^= 0xFF;
  EXPECT_PDF_MESSAGE(Flate(bad)->GetDecodedData(nullptr), 34, L"FlateDecodeFilter: inflate failed.");
  ByteVector truncated = Deflate(ToBytes(std::string(1000, 'x')));
  // Half the data leaves inflate without an end of stream. What was decoded so far is not
  // returned; the call fails with the same code as a bad checksum.
  truncated.resize(truncated.size() / 2);
  EXPECT_PDF_ERROR(Flate(truncated)->GetDecodedData(nullptr), 34);
  ByteVector extra = Deflate(ToBytes("tail"));
  // Bytes after the end of the zlib stream are ignored, such as a line end placed before
  // endstream.
  extra.push_back('\n');
  EXPECT_EQ("tail", ToString(Flate(extra)->GetDecodedData(nullptr)));
  // Setting empty decoded data through the filter throws, although empty raw data can be decoded
  // as shown above.
  EXPECT_THROW(Flate(ToBytes("x"))->SetDecodedData({}, nullptr), qorstd::StdLibException);
}

TEST(StreamTest, DecompressionBombIsRefused) {
  // 64 MiB of zeros compress to about 64 KiB: above the ratio limit for so little input.
  ByteVector zeros(std::size_t{64} << 20, 0);
  ByteVector packed = Deflate(zeros);
  // At roughly 1000 to 1, these 900 bytes stand for about 900 KB of zeros. The min keeps the end
  // iterator inside packed.
  ByteVector head(packed.begin(), packed.begin() + std::min<std::size_t>(packed.size(), 900));
  EXPECT_PDF_ERROR(Flate(head)->GetDecodedData(nullptr), 34);
}

TEST(StreamTest, LargeOutputsDecodeWhole) {
  // Past a few MiB the output's room is reserved up to the stream's bound; the bytes must be
  // the same whether that bound is near the output (a repeated pattern) or far above it (a
  // random first MiB makes the raw data, and so the bound, large).
  ByteVector pattern;
  // Values run from 0 to 250. As 251 is prime, the pattern does not line up with blocks whose size
  // is a power of two, so a block copied to the wrong place would show.
  for (std::size_t i = 0; pattern.size() < (std::size_t{9} << 20); ++i)
    pattern.push_back(static_cast<unsigned char>(i % 251));
  EXPECT_EQ(pattern, Flate(Deflate(pattern))->GetDecodedData(nullptr));

  ByteVector mixed(std::size_t{5} << 20, 0);
  // A fixed start value makes the same bytes in every run. It must not be zero, because the shifts
  // and exclusive ors below turn zero into zero again.
  std::uint32_t state = 2463534242u;
  for (std::size_t i = 0; i < (std::size_t{1} << 20); ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    mixed[i] = static_cast<unsigned char>(state);
  }
  EXPECT_EQ(mixed, Flate(Deflate(mixed))->GetDecodedData(nullptr));
}

TEST(StreamTest, PngAndTiffPredictors) {
  // Two rows of 5 bytes with the Up filter, then an incomplete row.
  ByteVector rows = {2, 1, 2, 3, 4, 5, 2, 1, 1, 1, 1, 1, 2, 9};
  auto s = Flate(Deflate(rows));
  s->SetDictEntry(L"DecodeParms", Parms({{L"Predictor", 12}, {L"Columns", 5}}));
  EXPECT_EQ((ByteVector{1, 2, 3, 4, 5, 2, 3, 4, 5, 6}), s->GetDecodedData(nullptr));
  // Setting decoded data has to apply the predictor as well as the compression, or reading it back
  // would undo a step that was not done.
  s->SetDecodedData(ByteVector{7, 7, 7, 7, 7, 1, 2, 3, 4, 5}, nullptr);
  EXPECT_EQ((ByteVector{7, 7, 7, 7, 7, 1, 2, 3, 4, 5}), s->GetDecodedData(nullptr));

  // Sub adds the byte to the left: 1, 1+1=2, 2+1=3, 3+3=6. In the Paeth row the differences are
  // zero and the predictor picks the byte above each time, for example 3+6-3=6 at the end. The
  // final 4 is a filter byte with no row behind it and yields nothing.
  ByteVector sub = {1, 1, 1, 1, 3, 4, 0, 0, 0, 0, 4};  // Sub, then Paeth (repeats the row above)
  auto p = Flate(Deflate(sub));
  p->SetDictEntry(L"DecodeParms", Parms({{L"Predictor", 15}, {L"Columns", 4}}));
  EXPECT_EQ((ByteVector{1, 2, 3, 6, 1, 2, 3, 6}), p->GetDecodedData(nullptr));

  // PNG defines the filter bytes 0 to 4, so a row starting with 5 is an error, unlike an
  // incomplete row.
  auto bad = Flate(Deflate(ByteVector{5, 1, 2}));
  bad->SetDictEntry(L"DecodeParms", Parms({{L"Predictor", 12}, {L"Columns", 2}}));
  EXPECT_PDF_MESSAGE(bad->GetDecodedData(nullptr), 6, L"Unkown predictor type");

  // TIFF rows have no filter byte. With 3 colours a byte is added to the one three places before
  // it, so the second pixel becomes 1+1, 2+1, 3+1.
  auto tiff = Flate(Deflate(ByteVector{1, 2, 3, 1, 1, 1}));
  tiff->SetDictEntry(L"DecodeParms", Parms({{L"Predictor", 2}, {L"Colors", 3}, {L"Columns", 2}}));
  EXPECT_EQ((ByteVector{1, 2, 3, 2, 3, 4}), tiff->GetDecodedData(nullptr));

  auto one = Flate(Deflate(ByteVector{1}));
  one->SetDictEntry(L"DecodeParms", Parms({{L"Predictor", 1}}));
  // A Predictor of 1 is refused when it is written out, and DecodeParms without a Predictor, as in
  // the next case, is refused with a different message.
  EXPECT_PDF_MESSAGE(one->GetDecodedData(nullptr), 6, L"Invalid predictor value");
  one->SetDictEntry(L"DecodeParms", Parms({{L"Columns", 5}}));
  EXPECT_PDF_MESSAGE(one->GetDecodedData(nullptr), 6, L"Predictor is not a integer");
  one->SetDictEntry(L"DecodeParms", Parms({{L"Predictor", 12}, {L"Columns", 2000000000}}));
  // A row of two billion columns can't be filled from one byte, so it counts as incomplete and
  // leaves the output empty.
  EXPECT_TRUE(one->GetDecodedData(nullptr).empty());
  // Colors x BitsPerComponent x Columns beyond 64 bits is refused, not wrapped round.
  one->SetDictEntry(L"DecodeParms", Parms({{L"Predictor", 12},
                                           {L"Colors", 2147483647},
                                           {L"BitsPerComponent", 2147483647},
                                           {L"Columns", 2147483647}}));
  // The product is near 2 to the power of 93.
  EXPECT_PDF_MESSAGE(one->GetDecodedData(nullptr), 6, L"Invalid predictor parameters");
}

TEST(StreamTest, WrittenFormSetsLength) {
  PDFStreamContent s;
  // The stale 99 must not reach the output: Encode replaces it with the size of the data, and the
  // dump taken afterwards shows 3 as well.
  s.SetDictEntry(L"Length", 99);
  s.SetData(ToBytes("abc"));
  ByteVector out;
  std::int32_t offset = 10;
  s.Encode(out, offset, false);
  EXPECT_EQ("<</Length 3>>\nstream\nabc\nendstream", ToString(out));
  // 13 bytes are the dictionary and 21 the rest from the line end before stream to endstream, so
  // offset moves by exactly what was written.
  EXPECT_EQ(10 + 13 + 21, offset);
  EXPECT_EQ(L"<STREAM|3-<<\n/Length\t3\n>>", s.Dump(0, false));
}

TEST(FileStructureTest, SectionTrailerStartxrefFooter) {
  PDFXRefSection xref;
  xref.Add(0, {0, 65535, true});
  xref.Add(1, {17, 0, false});
  xref.Add(2, {100, 0, false});
  // The gap after object 2 forces a second subsection: 0 to 2 are written as "0 3" and object 7 as
  // "7 1". The index array below carries the same pairs.
  xref.Add(7, {200, 1, false});
  EXPECT_EQ(
      "xref\n0 3\n0000000000 65535 f \n0000000017 00000 n \n0000000100 00000 n \n7 1\n0000000200 00001 n \n",
      Encoded(xref));
  ByteVector rows = xref.GetXRefStreamData();
  // A row takes nine bytes: the type, four for the offset and four for the generation, high byte
  // first. Bytes 9 to 17 are thus object 1, at offset 17.
  EXPECT_EQ((ByteVector{1, 0, 0, 0, 17, 0, 0, 0, 0}), ByteVector(rows.begin() + 9, rows.begin() + 18));
  EXPECT_EQ("[0 3 7 1]", Encoded(*xref.GetIndexArray()));
  EXPECT_EQ("xref\n0 0\n", Encoded(*std::make_unique<PDFXRefSection>()));
  EXPECT_EQ("[0 0]", Encoded(*PDFXRefSection().GetIndexArray()));

  PDFTrailer trailer;
  trailer.Add(L"Size", PDFInteger::Create(10));
  trailer.Add(L"Root", PDFReferenceObj::Create(1, 0));
  trailer.Add(L"Prev", PDFInteger::Create(123));
  // Adding null leaves no entry behind, as the encoded text shows. The keys come out there as
  // Prev, Root, Size and not in the order they were added.
  trailer.Add(L"Skip", nullptr);
  EXPECT_EQ("trailer\n<</Prev 123/Root 1 0 R/Size 10>>", Encoded(trailer));
  PDFObj* size = trailer.Get(L"Size");
  auto replacement = PDFInteger::Create(11);
  // On success the trailer owns the replacement, hence the release, and the caller owns the object
  // it took out. That one goes into a unique_ptr on the next line, or it would leak.
  EXPECT_TRUE(trailer.ReplaceChildObj(size, replacement.release()));
  std::unique_ptr<PDFObj> old(size);
  EXPECT_EQ(nullptr, trailer.Remove(L"Missing"));

  PDFStartxref startxref;
  startxref.SetValue(1234);
  EXPECT_EQ("startxref\n1234\n", Encoded(startxref));
  // Ten bytes for the keyword and its line end, five for "1234" and its line end.
  EXPECT_EQ(15, startxref.GetByteSize());
  EXPECT_EQ("%%EOF", Encoded(*std::make_unique<PDFEOFFooter>()));
}

}  // namespace
