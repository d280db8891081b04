// Loading the cross-reference chain: the last startxref, classic and stream sections,
// coverage, repair and damaged chains.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

#include "PdfTestSupport.h"
#include "doc_support.h"
#include "hostile/RevisionChain.h"
#include "pdfcore/PDFDictionary.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFPrimitives.h"
#include "pdfcore/PDFResolve.h"
#include "pdfcore/PDFString.h"
#include "pdfcore/XRefTable.h"

using namespace QORPDFCoreLib;

namespace {

// The innermost message of a failed opening ("PDFDoc ctor failed." wraps it).
std::wstring OpenFailure(const std::string& bytes, bool repair = false, std::int32_t* code = nullptr) {
  // An empty result means that the file opened. The message comes from the innermost exception,
  // while code receives the number of the outermost one.
  try {
    doctest::Open(bytes, repair);
  } catch (const PDFException& e) {
    const PDFException* inner = &e;
    while (inner->GetInnerException() != nullptr) inner = inner->GetInnerException();
    if (code != nullptr) *code = e.GetErrorNumber();
    return inner->GetMessage();
  } catch (const PDFCoreException& e) {
    if (code != nullptr) *code = e.GetErrorNumber();
    // For this exception type only the number is passed on, and a fixed text stands in for its
    // message.
    return L"core error";
  }
  return L"";
}

// Changes the last occurrence, since the parts these tests edit lie near the end of the file; text
// without a match comes back unchanged.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  std::size_t at = text.rfind(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// One way of altering the end of a good file, with the message that opening it must give.
struct EndCase {
  const char* name;
  std::function<std::string(const std::string&)> edit;
  const wchar_t* failure;  // empty: opens
};

TEST(XRefTest, TextAfterTheLastEofDecidesWhetherTheFileOpens) {
  const wchar_t* invalid =
      L"PDF document contains invalid data after %%EOF token (or doesn't contain %%EOF token at all)";
  std::vector<EndCase> cases = {
      {"empty lines", [](const std::string& s) { return s + "\n\r\n\n"; }, L""},
      {"comment line", [](const std::string& s) { return s + "% trailing comment\n"; }, L""},
      {"spaces after marker", [](const std::string& s) { return Replace(s, "%%EOF\n", "%%EOF   \n"); }, L""},
      {"no final line end", [](const std::string& s) { return s.substr(0, s.size() - 1); }, L""},
      {"CR LF line ends",
       [](const std::string& s) {
         // Only the part from startxref on gets CR LF, so nothing that the table's offsets point
         // at moves.
         std::size_t at = s.rfind("startxref\n");
         std::string tail = s.substr(at);
         std::string crlf;
         for (char c : tail) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return s.substr(0, at) + crlf;
       },
       L""},
      {"line of spaces", [](const std::string& s) { return s + "   \n"; }, invalid},
      {"NUL bytes", [](const std::string& s) { return s + std::string("\0\0\n", 3); }, invalid},
      {"no marker", [](const std::string& s) { return Replace(s, "%%EOF\n", "\n"); }, invalid},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::wstring(c.failure), OpenFailure(c.edit(doctest::SamplePdf())));
  }
  // Has the marker, but is refused for its length before the marker matters.
  EXPECT_EQ(L"PDF document is too short", OpenFailure("%%EOF"));
}

TEST(XRefTest, EmptyBufferIsCoreError6) {
  PDFFile file;
  // The failed call must also leave the file closed.
  EXPECT_PDF_ERROR(file.OpenBuffer({}), 6);
  EXPECT_FALSE(file.IsOpen());
}

TEST(XRefTest, SecondOpenIsRefused) {
  auto file = doctest::Open(doctest::SamplePdf());
  std::string bytes = doctest::SamplePdf();
  // A PDFFile that already holds a document refuses another with error 4, even for the same bytes.
  EXPECT_PDF_ERROR(file->OpenBuffer(ByteVector(bytes.begin(), bytes.end())), 4);
}

// A file whose only section is a cross-reference stream (object 3) built from W, Index and
// rows; rows receives the offsets of objects 1 and 2.
std::string StreamPdf(const std::string& w, const std::string& index,
                      const std::function<std::string(std::size_t, std::size_t)>& rows,
                      const std::string& extra = "") {
  std::string out = "%PDF-1.5\n";
  std::size_t one = out.size();
  out += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  std::size_t two = out.size();
  out += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
  std::size_t three = out.size();
  // Called only once both offsets are known, so the rows can hold real positions. The data is
  // written as returned; if it is compressed, extra must name the filter.
  std::string data = rows(one, two);
  out += "3 0 obj\n<< /Type /XRef /Size 4 /Root 1 0 R /W " + w + (index.empty() ? "" : " /Index " + index) +
         extra + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
  // Points at the stream object itself, as there is no classic table in this file.
  out += "startxref\n" + std::to_string(three) + "\n%%EOF\n";
  return out;
}

// Writes the lowest width bytes, highest first: Be(258, 4) gives the bytes 0, 0, 1, 2. A width of
// 0 gives an empty string.
std::string Be(std::uint64_t value, int width) {
  std::string out;
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// The first width is 0, so a row is six bytes, offset and generation, and the type falls back to
// in use. Reading either row as free would lose the catalog or the page tree.
TEST(XRefTest, StreamWithoutTypeFieldTreatsEveryRowAsInUse) {
  std::string bytes = StreamPdf("[0 4 2]", "[1 2]", [](std::size_t one, std::size_t two) {
    return Be(one, 4) + Be(0, 2) + Be(two, 4) + Be(0, 2);
  });
  auto file = doctest::Open(bytes);
  EXPECT_EQ(0, file->GetDoc()->GetPageCount());
  // The form for later updates follows the input, whose only section is a stream.
  EXPECT_TRUE(file->GetDoc()->WritesXRefStreams());
}

// The pairs are 1 with two rows, 10 with none and 20 with one. The third row therefore belongs to
// 20 and the pair for 10 uses up no data. Numbers 0 and 3 to 19 make up the 18 missing ones.
TEST(XRefTest, IndexPairsNameTheObjectNumbers) {
  std::string bytes = StreamPdf("[1 4 1]", "[1 2 10 0 20 1]", [](std::size_t one, std::size_t two) {
    return Be(1, 1) + Be(one, 4) + Be(0, 1) + Be(1, 1) + Be(two, 4) + Be(0, 1) + Be(0, 1) + Be(0, 4) +
           Be(0, 1);
  });
  // Numbers 1, 2 and 20 but 18 missing numbers: only the repair accepts it.
  EXPECT_EQ(L"PDF document has object numbers which are not in the cross-reference table",
            OpenFailure(bytes));
  auto file = doctest::Open(bytes, true);
  XRefTable* table = file->GetDoc()->GetXRefTable();
  // Row 20 has type 0, a free entry, and still counts as a record.
  EXPECT_TRUE(table->XRefRecordExists(20, 0));
  EXPECT_FALSE(table->XRefRecordExists(10, 0));
  EXPECT_EQ(20, table->GetLastObjNum(-1));
}

TEST(XRefTest, DamagedStreamSectionsFailWithTheirText) {
  // The data is the same in each case: two rows of seven bytes, which fit only /W [1 4 2] and an
  // index of two numbers.
  auto rows = [](std::size_t one, std::size_t two) {
    return Be(1, 1) + Be(one, 4) + Be(0, 2) + Be(1, 1) + Be(two, 4) + Be(0, 2);
  };
  struct Case {
    std::string w, index;
    const wchar_t* failure;
  };
  // The index [1 3] asks for 21 bytes where 14 exist. In [2147483000 2000] the end passes the
  // largest 32-bit signed number, and that is reported ahead of the row count, which doesn't fit
  // the data either.
  std::vector<Case> cases = {
      {"[1 0 2]", "[1 2]", L"XRefStm: W2 can't be 0"},
      {"[1 5 2]", "[1 2]", L"XRefStm: Field size more than 4 bytes not supported"},
      {"[1 4]", "[1 2]", L"XRefStm: W has less than 3 elements"},
      {"[1 4 2]", "[1 2 3]", L"XRefStm: Bad index array size"},
      {"[1 4 2]", "[1 3]", L"XRefStm: Bad decoded data size"},
      // A count far beyond the data is refused before anything is sized by it.
      {"[1 4 2]", "[1 2000000000]", L"XRefStm: Bad decoded data size"},
      {"[1 4 2]", "[2147483000 2000]", L"XRefStm: Index array is out of range"},
      {"[1 4 2]", "[1 (x)]", L"XRefStm: Index array contains non integer value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(doctest::Narrow(c.failure));
    EXPECT_EQ(std::wstring(c.failure), OpenFailure(StreamPdf(c.w, c.index, rows)));
  }
}

TEST(XRefTest, StreamRowsBeyondWhatAFileCanHoldAreRefused) {
  // 8388608 one-byte rows deflate to a few kilobytes; filed, they would take over a
  // gigabyte (and a longer stream, or a chain of them, far more).
  auto packed = [](std::size_t rows) {
    std::string data(rows, '\0');
    // compressBound gives the largest size the result can have; compress2 then puts the real
    // length into size, and the string is cut to it.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uLong>(data.size()), 9);
    out.resize(size);
    return out;
  };
  // One byte per row and an index of exactly as many rows, so the size check is satisfied and the
  // limit on entries is what refuses the file.
  std::string tooMany = StreamPdf(
      "[0 1 0]", "[0 8388608]", [&](std::size_t, std::size_t) { return packed(8388608); },
      " /Filter /FlateDecode");
  EXPECT_EQ(L"XRefStm: More entries than a PDF file can hold", OpenFailure(tooMany));
}

TEST(XRefTest, ChainThatLoopsIsRefused) {
  // A stream section whose Prev names itself.
  std::string self = StreamPdf("[1 4 2]", "[1 2]", [](std::size_t one, std::size_t two) {
    return Be(1, 1) + Be(one, 4) + Be(0, 2) + Be(1, 1) + Be(two, 4) + Be(0, 2);
  });
  // The 10 is the length of startxref with its line end, so at is the first digit of the offset.
  std::size_t at = self.rfind("startxref\n") + 10;
  std::string offset = self.substr(at, self.find('\n', at) - at);
  // Goes into the dictionary of object 3, behind that object's header.
  std::string looped = Replace(self, " /Length", " /Prev " + offset + " /Length");
  // The section moved by the inserted text: point startxref at its new place.
  std::size_t header = looped.find("3 0 obj");
  looped = Replace(looped, "startxref\n" + offset, "startxref\n" + std::to_string(header));
  looped = Replace(looped, "/Prev " + offset, "/Prev " + std::to_string(header));
  EXPECT_EQ(L"Cross-reference chain leads back to a section already read", OpenFailure(looped));

  // Two classic sections that name each other.
  std::string first = doctest::SamplePdf();
  // The added section begins at first.size(), and the same offset is given in its /Prev and in
  // startxref.
  std::string twice = first + "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 8 /Root 1 0 R /Prev " +
                      std::to_string(first.size()) + " >>\nstartxref\n" + std::to_string(first.size()) +
                      "\n%%EOF\n";
  EXPECT_EQ(L"Cross-reference chain leads back to a section already read", OpenFailure(twice));
}

TEST(XRefTest, CoverageAllowsOneMissingNumberAndRepairFillsGaps) {
  // Builds objects 1 and 2 and then two more shifted up by skipped. With 1 the numbers are 1, 2,
  // 4, 5 and only 3 is missing; with 2 they are 1, 2, 5, 6 and both 3 and 4 are missing.
  auto numbered = [](int skipped) {
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    int numbers[] = {1, 2, 3, 4};
    for (int n : numbers) {
      offsets.push_back(out.size());
      out += std::to_string(n + (n > 2 ? skipped : 0)) + " 0 obj\n" +
             (n == 1   ? "<< /Type /Catalog /Pages 2 0 R >>"
              : n == 2 ? "<< /Type /Pages /Kids [] /Count 0 >>"
                       : "7") +
             "\nendobj\n";
    }
    std::size_t xref = out.size();
    out += "xref\n0 3\n0000000000 65535 f \n";
    char line[32];
    for (int i = 0; i < 2; ++i) {
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets[i]);
      out += line;
    }
    // A second subsection for the two shifted objects, so the gap is named by no entry at all.
    out += std::to_string(3 + skipped) + " 2\n";
    for (int i = 2; i < 4; ++i) {
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets[i]);
      out += line;
    }
    // The highest number is 4 + skipped, so /Size is one more.
    out += "trailer\n<< /Size " + std::to_string(5 + skipped) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
  };
  EXPECT_EQ(L"", OpenFailure(numbered(1)));
  EXPECT_EQ(L"PDF document has object numbers which are not in the cross-reference table",
            OpenFailure(numbered(2)));

  std::string bytes = numbered(2);
  auto file = doctest::Open(bytes, true);
  // Revision -1 asks for the newest state, where the filled gaps must show up as free entries.
  XRefRecord* gap = file->GetDoc()->GetXRefTable()->GetXRefRecord(3, -1, false);
  ASSERT_NE(nullptr, gap);
  EXPECT_TRUE(gap->isFree);
  EXPECT_EQ(65535u, gap->generation);
  // The next update writes the gaps as free entries even though nothing else changed.
  file->GetDoc()->GetRoot(-1)->SetDictEntry(L"Lang", PDFName::Create(L"x"));
  std::string out = doctest::Output(*file);
  // One run for the numbers 3 and 4, both free with generation 65535.
  EXPECT_NE(std::string::npos, out.find("3 2\n0000000000 65535 f \n0000000000 65535 f \n"));
  std::string report;
  EXPECT_TRUE(doctest::QpdfCheckClean(out, &report)) << report;
}

// The offset in the table is right and only the number is wrong, so the repair trusts the header
// it finds there.
TEST(XRefTest, RepairRefilesAnEntryUnderTheNumberFoundAtItsOffset) {
  std::string bytes = doctest::BuildPdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>", "(eleven)", "(twelve)"});
  // Entry 4 points at a header that says 12 (same length, so no offset moves).
  bytes = Replace(bytes, "4 0 obj\n(twelve)", "12 0 obj\n(twelv)");
  auto file = doctest::Open(bytes, true);
  XRefTable* table = file->GetDoc()->GetXRefTable();
  // Looked up in revision 0: the record has to move within the revision it came from, leaving
  // nothing under 4.
  XRefRecord* refiled = table->GetXRefRecord(12, 0, false);
  ASSERT_NE(nullptr, refiled);
  EXPECT_TRUE(refiled->repaired);
  EXPECT_FALSE(table->XRefRecordExists(4, 0));
}

// Opened with repair on, unlike the similar test above. Filling every gap below 2000000000 would
// take that many records, so the file must be refused with the same text as without repair.
TEST(XRefTest, RepairNeverFillsUpToAHugeObjectNumber) {
  std::string bytes = StreamPdf("[1 4 2]", "[1 2 2000000000 1]", [](std::size_t one, std::size_t two) {
    return Be(1, 1) + Be(one, 4) + Be(0, 2) + Be(1, 1) + Be(two, 4) + Be(0, 2) + Be(0, 1) + Be(0, 4) +
           Be(0, 2);
  });
  EXPECT_EQ(L"PDF document has object numbers which are not in the cross-reference table",
            OpenFailure(bytes, true));
}

TEST(XRefTest, ChainsOfManyRevisionsKeepWhatEachRevisionHolds) {
  // Updates whose trailers, but the first section's, name neither root nor info (blanked in
  // place, so the offsets hold); a short chain is searched revision by revision, a long one
  // through its index of holders.
  for (const int updates : {40, 300}) {
    SCOPED_TRACE(updates);
    std::string pdf = hostilepdf::RevisionChainPdf(updates);
    const std::string named = " /Root 1 0 R /Info 5 0 R /Prev";
    // The 5 is the length of /Prev, so each replacement is as long as what it covers. The replaced
    // text no longer matches, which lets the search resume at the same place and still end.
    for (std::size_t at = pdf.find(named); at != std::string::npos; at = pdf.find(named, at))
      pdf.replace(at, named.size(), std::string(named.size() - 5, ' ') + "/Prev");
    auto file = doctest::Open(pdf);
    PDFDoc* doc = file->GetDoc();
    XRefTable* table = doc->GetXRefTable();
    ASSERT_EQ(updates + 1, table->GetRevisionCount(true));
    const int added = 5 + updates;  // the newest revision's own object
    std::size_t records = 0;
    // Runs one past the file's last revision, to the layer for new changes. That layer is still
    // empty and must give the answers of the revision below it.
    for (int rev = 0; rev <= updates + 1; ++rev) {
      EXPECT_EQ(1, table->FindLastRootObjNum(rev)) << rev;
      EXPECT_EQ(5, table->FindLastInfoObjNum(rev)) << rev;
      // The base file ends at object 5 and each update adds one object, so revision 3 ends at 8.
      EXPECT_EQ(5 + std::min(rev, updates), table->GetLastObjNum(rev)) << rev;
      records += table->GetLayer(rev).Size();
    }
    EXPECT_EQ(records, table->GetRecordCount());
    for (int rev : {0, 1, updates / 2, updates - 1, updates}) {
      auto* info = ResolvePDFObj<PDFDictionary>(doc->GetObject(5, rev, true), doc);
      ASSERT_NE(nullptr, info) << rev;
      auto* producer = dynamic_cast<PDFString*>(info->GetDictEntry(L"Producer"));
      ASSERT_NE(nullptr, producer) << rev;
      // Each update rewrites object 5, so the producer's text tells which revision really
      // answered.
      const std::string expected = rev == 0 ? "first" : "update " + std::to_string(rev);
      EXPECT_EQ(expected, pdftest::ToString(producer->GetByteString())) << rev;
      // The newest revision up to rev that holds the number. Object 5 is in each revision, so that
      // is rev itself; object 1, below, is only in the first and always gives 0.
      EXPECT_EQ(rev, table->FindNotBeforeRevision(5, rev)) << rev;
      // The result is one less than the next later revision that holds the number, or -1 when none
      // follows. Object 5 comes again at rev + 1, so the result is rev; the newest object first
      // appears at updates, so it is updates - 1.
      EXPECT_EQ(rev < updates ? rev : -1, table->FindNotAfterRevision(5, rev)) << rev;
      // An object that a revision lacks comes back as the document's null object, not as a null
      // pointer.
      const bool present = doc->GetObject(added, rev, true) != doc->GetNullObject();
      EXPECT_EQ(rev == updates, present) << rev;
      // Revision 0 answers 0 for every number.
      EXPECT_EQ(rev == updates ? updates
                : rev == 0     ? 0
                               : -1,
                table->FindNotBeforeRevision(added, rev))
          << rev;
      EXPECT_EQ(rev < updates ? updates - 1 : -1, table->FindNotAfterRevision(added, rev)) << rev;
      EXPECT_EQ(0, table->FindNotBeforeRevision(1, rev)) << rev;
      EXPECT_EQ(rev == 0 ? 0 : -1, table->FindNotBeforeRevision(added + 1, rev)) << rev;
      EXPECT_EQ(doc->GetNullObject(), doc->GetObject(added + 1, rev, true)) << rev;
    }
    // Saved once more: one revision over the chain, numbered after its highest object.
    EXPECT_EQ(added + 1, doc->AddObject(PDFInteger::Create(7)));
    auto saved = doctest::Open(doctest::Output(*file));
    // The base, its updates and this save: 40 updates give 42 revisions.
    EXPECT_EQ(updates + 2, saved->GetDoc()->GetRevisionCount());
    EXPECT_EQ(added + 1, saved->GetDoc()->GetXRefTable()->GetLastObjNum(-1));
    EXPECT_EQ(1, saved->GetDoc()->GetXRefTable()->FindLastRootObjNum(-1));
  }
}

TEST(XRefTest, ChainsLongerThanTheRevisionLimitAreRefused) {
  XRefTable table;
  // Filling the table up to the limit must succeed; only the next call may throw, and it must
  // leave the count as it was.
  for (std::int32_t i = 0; i < kMaxRevisions; ++i) table.InsertOldestRevision();
  try {
    table.InsertOldestRevision();
    ADD_FAILURE();
  } catch (const PDFException& e) {
    EXPECT_EQ(2, e.GetErrorNumber());
  }
  EXPECT_EQ(kMaxRevisions, table.GetRevisionCount(false));
}

TEST(XRefTest, TableOperationsRefuseRevisionsOutOfRange) {
  auto file = doctest::Open(doctest::SamplePdf());
  XRefTable* table = file->GetDoc()->GetXRefTable();
  try {
    // The sample has no revision 5. The error must also name the method that was called, while -1
    // below is a valid way to ask for the newest revision.
    table->GetLastObjNum(5);
    ADD_FAILURE();
  } catch (const PDFException& e) {
    EXPECT_EQ(63, e.GetErrorNumber());
    EXPECT_EQ("GetLastObjNum", e.GetSourceMethod());
  }
  EXPECT_EQ(7, table->GetLastObjNum(-1));
  // One more than the highest number, because entry 0 counts too.
  EXPECT_EQ(8, table->GetObjNumsCount(-1));
  EXPECT_EQ(1, table->FindLastRootObjNum(-1));
  EXPECT_EQ(7, table->FindLastInfoObjNum(-1));
}

TEST(XRefTest, AddAndRemoveObjectsOfTheUpdateRevision) {
  auto file = doctest::Open(doctest::SamplePdf());
  PDFDoc* doc = file->GetDoc();
  auto added = PDFInteger::Create(5);
  // Taken before ownership moves to the document. It stays usable after the removal because
  // RemoveObject hands the same object back and back then owns it.
  PDFObj* raw = added.get();
  EXPECT_EQ(8, doc->AddObject(std::move(added)));
  // Adding turns a direct object into an indirect one and marks it as changed; removal makes it
  // direct again.
  EXPECT_FALSE(raw->IsDirect());
  EXPECT_TRUE(raw->IsDirty());
  EXPECT_EQ(raw, doc->GetObject(8, -1, true));
  std::unique_ptr<PDFObj> back = doc->RemoveObject(raw);
  EXPECT_TRUE(back->IsDirect());
  EXPECT_EQ(doc->GetNullObject(), doc->GetObject(8, -1, true));
  // The object was just removed and is direct now, so a second removal is refused instead of
  // touching the table.
  EXPECT_PDF_MESSAGE(doc->RemoveObject(back.get()), 3, L"obj is direct");
  EXPECT_PDF_MESSAGE(doc->RemoveObject(nullptr), 3, L"obj is null");
  // Object 7 is taken from revision 0, part of the opened file, and only objects of the update
  // revision can be removed.
  EXPECT_PDF_MESSAGE(doc->RemoveObject(doc->GetObject(7, 0, true)), 3, L"obj is not in update revision");
}

}  // namespace
