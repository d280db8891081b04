// Decoded data held with its long runs of one byte by length: the bytes given back, the
// stream buffer the parser reads through, and the object streams and security store that
// keep such data.
#include <gtest/gtest.h>

#include <istream>
#include <random>

#include "doc_support.h"
#include "hostile/HostilePdfs.h"
#include "pdfcore/CompactBytes.h"
#include "pdfcore/PDFDictionary.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFFile.h"
#include "pdfcore/PDFPrimitives.h"
#include "pdfcore/PDFResolve.h"
#include "pdfcore/PDFString.h"

using namespace QORPDFCoreLib;

namespace {

// Sizes in these tests are written as multiples of the builder's own block, so the cases stay on
// either side of its limit if that size changes.
constexpr std::size_t kBlock = CompactBytesBuilder::kBlock;

// Concatenates pieces: text, or (count, byte) runs.
struct Piece {
  // Count and byte matter only while text is empty. A piece with text ignores both, which is why
  // text pieces pass 0 for them.
  std::size_t count;
  char byte;
  std::string text;
};
// Expands the pieces to plain bytes, the reference that the compact form is compared with. For
// example {0, 0, "x"} followed by {3, ' ', ""} gives four bytes, an x and three spaces.
ByteVector Build(const std::vector<Piece>& pieces) {
  ByteVector out;
  for (const Piece& p : pieces) {
    if (p.text.empty())
      out.insert(out.end(), p.count, static_cast<unsigned char>(p.byte));
    else
      out.insert(out.end(), p.text.begin(), p.text.end());
  }
  return out;
}

struct Shape {
  const char* name;
  std::vector<Piece> pieces;
  // Adjacent blocks of one value count once: three blocks of 'q' make one run, while two blocks of
  // zeros followed by two of newlines make two.
  std::size_t runs;  // blocks held by length, merged
};

// The cases sit around the limits of the form: exactly one block of a value becomes a run, one
// byte less does not, and a single foreign byte splits a run in two. The last case shows that
// bytes given as text are treated like any others.
std::vector<Shape> Shapes() {
  return {
      {"empty", {}, 0},
      {"short_text", {{0, 0, "1 0 obj << >>"}}, 0},
      {"one_block_of_zeros", {{kBlock, '\0', ""}}, 1},
      {"a_block_less_one", {{kBlock - 1, '\0', ""}}, 0},
      {"run_across_blocks_with_text_around", {{0, 0, "head"}, {3 * kBlock, ' ', ""}, {0, 0, "tail"}}, 1},
      {"adjacent_runs_of_two_values", {{2 * kBlock, '\0', ""}, {2 * kBlock, '\n', ""}}, 2},
      {"run_split_by_one_byte", {{2 * kBlock, 'a', ""}, {0, 0, "b"}, {3 * kBlock, 'a', ""}}, 2},
      {"partial_block_at_the_end", {{kBlock, 'x', ""}, {kBlock / 2, 'x', ""}}, 1},
      {"text_only_over_several_blocks", {{0, 0, std::string(3 * kBlock + 5, 'q') + "r"}}, 1},
  };
}

class CompactShapeTest : public testing::TestWithParam<Shape> {};

// The form built in one call is the reference. It must expand to the input, and the rounds below
// must arrive at the same form however the input is cut.
TEST_P(CompactShapeTest, GivesTheSameBytesWhateverThePiecesItWasFedIn) {
  const ByteVector bytes = Build(GetParam().pieces);
  const CompactBytes whole = MakeCompact(bytes);
  EXPECT_EQ(bytes, whole.ToVector());
  EXPECT_EQ(bytes.size(), whole.size());
  EXPECT_EQ(GetParam().runs, whole.runs.size());
  // Each byte is held either in a run or in data, never in both. Taking the run lengths off the
  // total must therefore leave exactly the size of data.
  std::size_t held = bytes.size();
  for (const ByteRun& run : whole.runs) held -= run.length;
  EXPECT_EQ(held, whole.data.size());

  // Fed in random pieces, and through the producer's room, the form is the same.
  std::mt19937 random(7);
  // Rounds 0 and 2 go through Append, rounds 1 and 3 through Room and Commit. The generator is
  // seeded once, outside the loop, so the rounds are cut differently, yet a failure can be
  // repeated.
  for (int round = 0; round < 4; ++round) {
    CompactBytes fed;
    CompactBytesBuilder builder(fed);
    std::size_t at = 0;
    while (at < bytes.size()) {
      // A piece has 1 to 2 * kBlock bytes, cut to what is left. It is never zero, so Append always
      // moves on, and it may be shorter or longer than a block.
      std::size_t n = std::min<std::size_t>(bytes.size() - at, random() % (2 * kBlock) + 1);
      if (round % 2 == 0) {
        builder.Append(bytes.data() + at, n);
      } else {
        std::size_t room = 0;
        // Room reports through its argument how much may be written at the returned pointer. The
        // piece is cut to that, and since the position advances by the committed count only, the
        // remainder goes into the next turn.
        unsigned char* to = builder.Room(room);
        n = std::min(n, room);
        std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at + n), to);
        builder.Commit(n);
      }
      at += n;
    }
    // Finish comes before the comparison, also for the empty shape, where nothing was appended.
    // Equal form and equal hash for equal bytes let two values be compared without expanding them.
    builder.Finish();
    EXPECT_EQ(whole, fed);
    EXPECT_EQ(whole.Hash(), fed.Hash());
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, CompactShapeTest, testing::ValuesIn(Shapes()),
                         [](const testing::TestParamInfo<Shape>& info) {
                           // The name becomes part of the test's name, so it must be unique and
                           // consist of letters, digits and underscores.
                           return std::string(info.param.name);
                         });

TEST(CompactBytesTest, DifferentBytesHaveDifferentForms) {
  ByteVector a = Build({{0, 0, "x"}, {2 * kBlock, '\0', ""}});
  ByteVector b = a;
  // Index 0 is the x and the zeros fill 1 to 2 * kBlock, so this index lies among them. The size
  // stays equal to that of a, and only the content differs.
  b[kBlock + 3] = 1;  // breaks one block of the run
  ByteVector c = a;
  c.push_back(0);  // one more zero, in a partial block
  EXPECT_NE(MakeCompact(a), MakeCompact(b));
  EXPECT_NE(MakeCompact(a), MakeCompact(c));
  // The copy makes this a comparison of content, not of one object with itself.
  EXPECT_EQ(MakeCompact(a), MakeCompact(ByteVector(a)));
}

TEST(CompactBytesTest, StreamReadsEveryPlaceAsTheBytesAre) {
  const ByteVector bytes = Build({{0, 0, "start "},
                                  {3 * kBlock, ' ', ""},
                                  {0, 0, "middle"},
                                  {2 * kBlock + 17, '\0', ""},
                                  {2 * kBlock, '\n', ""},
                                  {0, 0, " end"}});
  const CompactBytes compact = MakeCompact(bytes);
  // Without runs the rest would pass on plain data alone and prove nothing about reading across
  // them.
  ASSERT_EQ(3u, compact.runs.size());
  CompactBytesStreamBuf buffer(compact);
  std::istream in(&buffer);

  // The whole, read byte by byte.
  ByteVector read;
  // The int keeps a byte of 255 apart from EOF. The loop ends with the stream's fail and end flags
  // set.
  for (int c; (c = in.get()) != EOF;) read.push_back(static_cast<unsigned char>(c));
  EXPECT_EQ(bytes, read);

  // Random places: seek, tell, read a stretch, step back one byte.
  std::mt19937 random(11);
  for (int i = 0; i < 400; ++i) {
    // seekg does nothing while the fail flag is set, as it is after the loop above.
    in.clear();
    // The position may equal the size, which is a valid place to seek to. Then n is 0 and the read
    // returns nothing.
    const std::size_t at = random() % (bytes.size() + 1);
    in.seekg(static_cast<std::streamoff>(at));
    ASSERT_EQ(static_cast<std::streamoff>(at), static_cast<std::streamoff>(in.tellg()));
    const std::size_t n = std::min<std::size_t>(bytes.size() - at, random() % 9000);
    std::string got(n, '\0');
    in.read(got.data(), static_cast<std::streamsize>(n));
    ASSERT_EQ(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                          bytes.begin() + static_cast<std::ptrdiff_t>(at + n)),
              got)
        << "at " << at;
    // With both at and n zero there is no earlier byte. Otherwise the step back may leave one
    // stretch for another: at 3 * kBlock + 6 with n = 0 it goes from the m of "middle" to the last
    // space before it.
    if (at + n > 0) {
      in.unget();
      ASSERT_TRUE(in.good());
      EXPECT_EQ(bytes[at + n - 1], static_cast<unsigned char>(in.get()));
    }
  }
  in.clear();
  in.seekg(0, std::ios::end);
  EXPECT_EQ(static_cast<std::streamoff>(bytes.size()), static_cast<std::streamoff>(in.tellg()));
  EXPECT_EQ(EOF, in.get());
  // The get at the end set the fail flag. Clearing it makes sure that the failure below comes from
  // seeking one byte past the end.
  in.clear();
  in.seekg(static_cast<std::streamoff>(bytes.size() + 1));
  EXPECT_TRUE(in.fail());
}

// Objects 3 to 5 of an object stream stand behind long runs of white space, one of them at
// an offset inside a run; the cross-reference section is a stream.
std::string ObjectsBehindRuns(std::size_t* decodedSize) {
  const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>";
  const std::string info = "<< /Title (Behind the padding) >>";
  const std::string last = "<< /Subject (at the end) >>";
  std::string objects = page + std::string(5 * kBlock, ' ');
  const std::size_t infoAt = objects.size() - 1000;  // inside the run: white space first
  objects += info + std::string(3 * kBlock + 5, '\0');
  const std::size_t lastAt = objects.size();
  objects += last;
  // Offsets count from /First, the first byte after these pairs, so object 3 is at 0. Object 4 is
  // given 1000 bytes before its dictionary, and the parser has to skip that many spaces to reach
  // it.
  const std::string pairs = "3 0 4 " + std::to_string(infoAt) + " 5 " + std::to_string(lastAt) + " ";
  const std::string data = hostilepdf::Zlib(pairs + objects);
  *decodedSize = pairs.size() + objects.size();

  std::string out = "%PDF-1.5\n";
  std::vector<std::size_t> offsets(8, 0);
  auto add = [&](int number, const std::string& body) {
    offsets[number] = out.size();
    out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  };
  add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  // /First counts decoded bytes while /Length counts the compressed ones, so the two come from
  // different strings.
  add(6, "<< /Type /ObjStm /N 3 /First " + std::to_string(pairs.size()) + " /Filter /FlateDecode /Length " +
             std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream");
  std::string rows;
  // The offset is taken before the rows are made, because the last row describes this stream
  // itself.
  offsets[7] = out.size();
  doctest::AppendXRefRow(rows, 0, 0, 0);
  doctest::AppendXRefRow(rows, 1, offsets[1], 0);
  doctest::AppendXRefRow(rows, 1, offsets[2], 0);
  // Type 2 rows name the containing stream, 6, and the index within it. Rows follow object numbers
  // from 0, since the dictionary has no /Index.
  doctest::AppendXRefRow(rows, 2, 6, 0);
  doctest::AppendXRefRow(rows, 2, 6, 1);
  doctest::AppendXRefRow(rows, 2, 6, 2);
  doctest::AppendXRefRow(rows, 1, offsets[6], 0);
  doctest::AppendXRefRow(rows, 1, offsets[7], 0);
  out += "7 0 obj\n<< /Type /XRef /Size 8 /W [1 4 1] /Root 1 0 R /Info 4 0 R /Length " +
         std::to_string(rows.size()) + " >>\nstream\n" + rows + "\nendstream\nendobj\n";
  out += "startxref\n" + std::to_string(offsets[7]) + "\n%%EOF\n";
  return out;
}

TEST(CompactObjectStreamTest, ObjectsBehindAndInsideRunsAreRead) {
  std::size_t decodedSize = 0;
  auto file = doctest::Open(ObjectsBehindRuns(&decodedSize));
  PDFDoc* doc = file->GetDoc();
  // Taken before object 3, 4 or 5 is fetched, so that the decoding of stream 6 falls between the
  // two readings. Three objects are then read from it, yet its size may be added only once.
  const std::uint64_t before = doc->GetDecodeBudget()->Used();
  EXPECT_EQ(1, doc->GetPageCount());
  ASSERT_NE(nullptr, doc->GetPage(1, -1));
  auto* info = ResolvePDFObj<PDFDictionary>(doc->GetObject(4, -1, true), doc);
  ASSERT_NE(nullptr, info);
  auto* title = ResolvePDFObj<PDFString>(info->GetDictEntry(L"Title"), doc);
  ASSERT_NE(nullptr, title);
  EXPECT_EQ(L"Behind the padding", title->GetTextString());
  auto* last = ResolvePDFObj<PDFDictionary>(doc->GetObject(5, -1, true), doc);
  ASSERT_NE(nullptr, last);
  EXPECT_NE(nullptr, last->GetDictEntry(L"Subject"));
  // The runs are charged as decoded bytes, once.
  EXPECT_EQ(before + decodedSize, doc->GetDecodeBudget()->Used());
}

}  // namespace
