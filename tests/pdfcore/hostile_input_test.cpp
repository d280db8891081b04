// Hostile files (made by hostile/HostilePdfs.cpp) open or are refused with their codes within
// bounded time and memory, measured in a child process; and the bounds behind that: the
// document's decoding budget, the cap of a stream over its whole filter chain, partial
// decoding of cross-reference streams, the object-stream cache and the security store.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "PdfTestSupport.h"
#include "doc_support.h"
#include "hostile/HostilePdfs.h"
#include "pdfcore/DSS.h"
#include "pdfcore/ObjectStreamCache.h"
#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFFile.h"
#include "pdfcore/PDFPage.h"
#include "pdfcore/PDFResolve.h"
#include "pdfcore/PDFStreamContent.h"
#include "tests/support/ChildMeasure.h"
#include "tests/support/Sanitizer.h"

using namespace QORPDFCoreLib;
using pdftest::ToBytes;
using pdftest::ToString;

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

std::string Code(const qorstd::QORException& e) { return std::to_string(e.GetErrorNumber()); }

// Opens the bytes and does what a signer does with a document: page count, pages (the
// first eight and the last), the first page's content, the security store. Answers a line
// such as "open pages=6 reached=2/6 content=none dss=0/0/0", and the peak resident size
// before the store's items are copied out.
std::string Walk(const std::string& bytes, long* peakBeforeCopiesKiB) {
  PDFFile file;
  try {
    file.OpenBuffer(ByteVector(bytes.begin(), bytes.end()));
  } catch (const qorstd::QORException& e) {
    *peakBeforeCopiesKiB = 0;
    return "refused " + Code(e);
  }
  PDFDoc* doc = file.GetDoc();
  std::string out = "open";
  int count = 0;
  try {
    count = doc->GetPageCount();
    out += " pages=" + std::to_string(count);
  } catch (const qorstd::QORException& e) {
    out += " pages=error" + Code(e);
  }
  std::set<int> numbers;
  for (int n = 1; n <= std::min(count, 8); ++n) numbers.insert(n);
  if (count > 0) numbers.insert(count);
  int reached = 0;
  std::string content = "none";
  for (int n : numbers) {
    try {
      PDFPage* page = doc->GetPage(n, -1);
      if (page == nullptr) continue;
      ++reached;
      if (n != 1) continue;
      auto* stream = ResolvePDFObj<PDFStreamContent>(page->GetDictEntry(L"Contents"), doc, 0, true, true);
      if (stream == nullptr) continue;
      try {
        content = "ok" + std::to_string(stream->GetDecodedData(doc).size());
      } catch (const qorstd::QORException& e) {
        content = Code(e);
      }
    } catch (const qorstd::QORException& e) {
      out += " page" + std::to_string(n) + "=error" + Code(e);
    }
  }
  out += " reached=" + std::to_string(reached) + "/" + std::to_string(numbers.size());
  out += " content=" + content;
  // The store's getters hand out copies of its items: the caller's memory, measured apart.
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  *peakBeforeCopiesKiB = usage.ru_maxrss;
  DSS* dss = doc->GetDSS();
  out += " dss=" + std::to_string(dss->GetCerts(-1).size()) + "/" + std::to_string(dss->GetCRLs(-1).size()) +
         "/" + std::to_string(dss->GetOCSPs(-1).size());
  return out;
}

using mrvtest::InChild;
using mrvtest::Measured;

const hostilepdf::Case& CaseNamed(const std::string& name) {
  static std::vector<hostilepdf::Case> cases;
  if (cases.empty()) {
    cases = hostilepdf::AllCases();
    for (hostilepdf::Case& c : hostilepdf::RevisionLimitCases()) cases.push_back(std::move(c));
  }
  for (const hostilepdf::Case& c : cases)
    if (c.name == name) return c;
  throw std::runtime_error("no case " + name);
}

// A Release build stays within 2 s and 384 MiB; the CPU limit leaves room for slow page
// faults, instrumented builds and loaded machines, and still catches a decoding that is
// repeated or unbounded (minutes to hours). AddressSanitizer keeps freed memory in
// quarantine, so peaks are only reported there.
constexpr long kPeakLimitKiB = 384 * 1024;
constexpr double kCpuLimitSeconds = mrvtest::kAddressSanitizer ? 90 : 30;

struct Expected {
  const char* name;
  const char* result;
};

class HostileCaseTest : public testing::TestWithParam<Expected> {};

TEST_P(HostileCaseTest, OpensOrIsRefusedWithinBounds) {
  const Expected& expected = GetParam();
  const hostilepdf::Case& c = CaseNamed(expected.name);
  Measured m = InChild([&] {
    long peak = 0;
    std::string result = Walk(c.bytes, &peak);
    return std::to_string(peak) + " " + result;
  });
  const long openPeakKiB = std::atol(m.result.c_str());
  const std::string result = m.result.substr(std::min(m.result.size(), m.result.find(' ') + 1));
  std::printf("%-28s %8zu bytes %6.2f s CPU %6.1f MiB peak (%6.1f MiB with the store's copies)  %s\n",
              expected.name, c.bytes.size(), m.cpuSeconds, static_cast<double>(openPeakKiB) / 1024,
              static_cast<double>(m.peakKiB) / 1024, result.c_str());
  EXPECT_EQ(expected.result, result);
  EXPECT_LT(m.cpuSeconds, kCpuLimitSeconds);
  if (!mrvtest::kAddressSanitizer) {
    EXPECT_LT(openPeakKiB, kPeakLimitKiB);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileCaseTest,
    testing::Values(
        // Three Flate layers of 1 GiB: the stream's cap counts the whole chain.
        Expected{"chained_flate_content", "open pages=1 reached=1/1 content=34 dss=0/0/0"},
        // The catalog's object stream is refused, and every query that needs the catalog.
        Expected{"chained_flate_object_stream", "open pages=error34 reached=0/0 content=none dss=0/0/0"},
        // Only the rows the entries need are inflated.
        Expected{"oversized_xref_stream", "open pages=1 reached=1/1 content=none dss=0/0/0"},
        // Two object streams of 120 MiB fit the document's budget, the third does not: the
        // pages that cannot be read are not counted.
        Expected{"object_streams_at_limit", "open pages=2 reached=2/2 content=none dss=0/0/0"},
        // The same where the padding has no run of one byte, so the decoded streams are held.
        Expected{"patterned_object_streams_at_limit", "open pages=2 reached=2/2 content=none dss=0/0/0"},
        // The object stream fails once and is not decoded again for the other pages.
        Expected{"broken_object_stream_index", "open pages=0 reached=0/0 content=none dss=0/0/0"},
        Expected{"dss_bombs", "open pages=1 reached=1/1 content=none dss=1/0/0"},
        Expected{"dss_repeated_entry", "open pages=1 reached=1/1 content=none dss=1/1/1"},
        // 42 entries of 6 MiB fill the budget of 256 MiB.
        Expected{"dss_over_budget", "open pages=1 reached=1/1 content=none dss=42/0/0"},
        // The count is corrected to the pages the tree holds.
        Expected{"page_count_beyond_tree", "open pages=1 reached=1/1 content=none dss=0/0/0"},
        // Every revision read once, in time and memory that grow with their number.
        Expected{"revisions_at_limit", "open pages=1 reached=1/1 content=ok35 dss=0/0/0"},
        Expected{"revisions_over_limit", "refused 2"}),
    [](const testing::TestParamInfo<Expected>& info) { return std::string(info.param.name); });

// A stream of the given filter layers over prefix and zeros, without a document.
std::unique_ptr<PDFStreamContent> Layers(int layers, const std::string& prefix, std::uint64_t zeros) {
  std::string data = hostilepdf::ZlibWithZeros(prefix, zeros);
  for (int i = 1; i < layers; ++i) data = hostilepdf::Zlib(data);
  auto stream = std::make_unique<PDFStreamContent>();
  auto filters = std::make_unique<PDFArray>();
  for (int i = 0; i < layers; ++i) filters->Add(PDFName::Create(L"FlateDecode"));
  stream->SetDictEntry(L"Filter", std::move(filters));
  stream->SetData(ToBytes(data));
  return stream;
}

TEST(HostileInputTest, StreamCapCountsTheWholeFilterChain) {
  // 8 MiB from one layer of 8 KiB is an honest ratio; from two layers of a few hundred bytes
  // it is not, although each layer alone stays within its own input's ratio.
  EXPECT_EQ(8 * kMiB + 1, Layers(1, "x", 8 * kMiB)->GetDecodedData(nullptr).size());
  EXPECT_PDF_MESSAGE(Layers(2, "x", 8 * kMiB)->GetDecodedData(nullptr), 34,
                     L"FlateDecodeFilter: inflate failed.");
  // Below the 1 MiB floor a chain is fine.
  EXPECT_EQ("x" + std::string(512 * 1024, '\0'),
            ToString(Layers(3, "x", 512 * 1024)->GetDecodedData(nullptr)));
}

class BudgetSetting {
 public:
  explicit BudgetSetting(std::uint64_t bytes) { DecodeBudget::SetDocumentDefault(bytes); }
  ~BudgetSetting() { DecodeBudget::SetDocumentDefault(0); }
};

std::string FlateStreamObject(const std::string& zlib, int layers) {
  std::string filters;
  for (int i = 0; i < layers; ++i) filters += "/FlateDecode ";
  return "<< /Filter [" + filters + "] /Length " + std::to_string(zlib.size()) + " >>\nstream\n" + zlib +
         "\nendstream";
}

TEST(HostileInputTest, DocumentBudgetCountsEveryStageAndEveryStream) {
  const std::uint64_t kHalf = kMiB / 2;
  const std::string layer1 = hostilepdf::ZlibWithZeros("a", kHalf);
  const std::string layer2 = hostilepdf::Zlib(layer1);
  std::string pdf =
      doctest::BuildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>",
                         FlateStreamObject(layer2, 2), FlateStreamObject(layer1, 1)});
  BudgetSetting setting(3 * kHalf);
  auto file = doctest::Open(pdf);
  PDFDoc* doc = file->GetDoc();
  DecodeBudget* budget = doc->GetDecodeBudget();
  EXPECT_EQ(3 * kHalf, budget->Limit());
  auto decode = [&](int number) {
    return ResolvePDFObj<PDFStreamContent>(doc->GetObject(number, -1, true), doc)->GetDecodedData(doc).size();
  };
  EXPECT_EQ(0u, budget->Used());
  EXPECT_EQ(kHalf + 1, decode(4));
  // Both layers were charged: the inner layer's bytes and the result.
  EXPECT_EQ(layer1.size() + kHalf + 1, budget->Used());
  EXPECT_EQ(kHalf + 1, decode(5));
  // A third half MiB does not fit what is left: nothing of it is handed out, and the next
  // decoding fails the same way.
  EXPECT_PDF_MESSAGE(decode(5), 34, L"FlateDecodeFilter: inflate failed.");
  EXPECT_PDF_ERROR(decode(4), 34);
  EXPECT_LE(budget->Used(), budget->Limit());
  // Streams of no document are held only to their own cap.
  EXPECT_EQ(kHalf + 1, Layers(1, "a", kHalf)->GetDecodedData(nullptr).size());
}

TEST(HostileInputTest, PrefixDecodingMatchesTheWholeDecoding) {
  // Rows of 5 bytes with every predictor form, long enough for several inflate windows.
  ByteVector rows;
  for (int r = 0; r < 200000; ++r)
    for (int i = 0; i < 5; ++i) rows.push_back(static_cast<unsigned char>(r * 7 + i * 13));
  struct Form {
    const char* name;
    int predictor;
  } forms[] = {{"none", 0}, {"TIFF", 2}, {"PNG", 12}};
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    DecodeParms parms;
    parms.Predictor = form.predictor;
    parms.Columns = 5;
    ByteVector predicted = form.predictor != 0 ? EncodePredictor(rows, parms) : rows;
    auto stream = std::make_unique<PDFStreamContent>();
    stream->SetDictEntry(L"Filter", PDFName::Create(L"FlateDecode"));
    if (form.predictor != 0) {
      auto dict = std::make_unique<PDFDictionary>();
      dict->SetDictEntry(L"Predictor", PDFInteger::Create(form.predictor));
      dict->SetDictEntry(L"Columns", PDFInteger::Create(5));
      stream->SetDictEntry(L"DecodeParms", std::move(dict));
    }
    stream->SetData(ToBytes(hostilepdf::Zlib(ToString(predicted))));
    ByteVector whole = stream->GetDecodedData(nullptr);
    ASSERT_EQ(rows, whole);
    for (std::size_t wanted : {std::size_t{0}, std::size_t{1}, std::size_t{4}, std::size_t{5}, std::size_t{6},
                               std::size_t{524289}, rows.size() - 1, rows.size(), rows.size() + 1}) {
      ByteVector prefix = stream->GetDecodedPrefix(nullptr, wanted);
      ASSERT_EQ(std::min(wanted, rows.size()), prefix.size()) << wanted;
      EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), rows.begin())) << wanted;
    }
  }
}

TEST(HostileInputTest, LongerCrossReferenceStreamOpensWithAWarning) {
  pdftest::LogCapture log;
  auto file = doctest::Open(CaseNamed("oversized_xref_stream").bytes);
  EXPECT_EQ(1, file->GetDoc()->GetPageCount());
  // Far less than the gigabyte the stream holds was inflated.
  EXPECT_LT(file->GetDoc()->GetDecodeBudget()->Used(), kMiB);
  bool warned = std::any_of(log.lines.begin(), log.lines.end(), [](const std::wstring& line) {
    return line.find(L"XRefStm: Decoded data is longer than its entries need") != std::wstring::npos;
  });
  EXPECT_TRUE(warned);
}

TEST(HostileInputTest, ObjectStreamCacheDropsTheLeastRecentlyUsed) {
  auto index = [](std::size_t bytes) {
    auto made = std::make_shared<ObjectStreamIndex>();
    made->data.resize(bytes);
    return std::shared_ptr<const ObjectStreamIndex>(made);
  };
  using Key = ObjectStreamCache::Key;
  ObjectStreamCache cache(3 * kMiB);
  cache.Insert(Key{1, 0, 100}, index(kMiB));
  cache.Insert(Key{2, 0, 200}, index(kMiB));
  ASSERT_NE(nullptr, cache.Find(Key{1, 0, 100}));  // 1 is now the most recently used
  cache.Insert(Key{3, 0, 300}, index(kMiB));
  EXPECT_EQ(nullptr, cache.Find(Key{2, 0, 200}));
  EXPECT_NE(nullptr, cache.Find(Key{1, 0, 100}));
  EXPECT_NE(nullptr, cache.Find(Key{3, 0, 300}));
  EXPECT_LE(cache.HeldBytes(), 3 * kMiB);
  // Another definition of number 1 (another offset) is another entry.
  EXPECT_EQ(nullptr, cache.Find(Key{1, 0, 999}));
  // One stream larger than the whole capacity still stays, alone.
  cache.Insert(Key{4, 0, 400}, index(5 * kMiB));
  EXPECT_NE(nullptr, cache.Find(Key{4, 0, 400}));
  EXPECT_EQ(1u, cache.Size());
}

// The document keeps every object it read: a stream all of whose objects were read is not
// needed any more. Decoded again (another revision names one of its objects), it stays.
TEST(HostileInputTest, ObjectStreamCacheDropsAStreamWhoseObjectsWereAllRead) {
  using Key = ObjectStreamCache::Key;
  auto made = std::make_shared<ObjectStreamIndex>();
  made->offsets = {{5, 0}, {6, 10}, {7, 20}};
  const std::shared_ptr<const ObjectStreamIndex> index = made;
  ObjectStreamCache cache;
  const Key key{1, 0, 100};
  for (int decoded = 1; decoded <= 2; ++decoded) {
    SCOPED_TRACE(decoded);
    cache.Insert(key, index);
    for (std::int32_t number : {5, 6, 6, 99, 5}) cache.NoteObjectRead(key, *index, number);
    cache.NoteObjectRead(key, ObjectStreamIndex(), 7);  // another decoding than the cached one
    ASSERT_NE(nullptr, cache.Find(key));
    cache.NoteObjectRead(key, *index, 7);
    EXPECT_EQ(decoded == 1 ? nullptr : index, cache.Find(key));
  }
}

TEST(HostileInputTest, ObjectStreamThatFailsIsNotDecodedAgain) {
  auto file = doctest::Open(CaseNamed("broken_object_stream_index").bytes);
  PDFDoc* doc = file->GetDoc();
  EXPECT_PDF_ERROR(doc->GetObject(3, -1, true), 34);
  const std::uint64_t used = doc->GetDecodeBudget()->Used();
  EXPECT_GT(used, 0u);
  for (int n : {3, 4, 500, 1002})
    EXPECT_PDF_MESSAGE(doc->GetObject(n, -1, true), 34, L"FlateDecodeFilter: inflate failed.");
  EXPECT_EQ(used, doc->GetDecodeBudget()->Used());
  EXPECT_EQ(nullptr, doc->GetPage(2, -1));
  EXPECT_EQ(used, doc->GetDecodeBudget()->Used());
}

TEST(HostileInputTest, StoreDecodesARepeatedEntryOnce) {
  auto file = doctest::Open(CaseNamed("dss_repeated_entry").bytes);
  PDFDoc* doc = file->GetDoc();
  const std::uint64_t entry = 6 * kMiB + 5;
  // One decoding and one more copy for each of the two other arrays; the cross-reference
  // rows are the rest.
  EXPECT_GE(doc->GetDecodeBudget()->Used(), 3 * entry);
  EXPECT_LT(doc->GetDecodeBudget()->Used(), 3 * entry + 4096);
  for (const DSSBytesVector& items :
       {doc->GetDSS()->GetCerts(-1), doc->GetDSS()->GetCRLs(-1), doc->GetDSS()->GetOCSPs(-1)}) {
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ(entry, items[0].size());
    EXPECT_EQ("entry", std::string(items[0].begin(), items[0].begin() + 5));
  }
}

// Under an address-space limit an allocation fails somewhere inside the PDF core; every
// public call still ends with a PDF core error or succeeds.
TEST(HostileInputTest, OutOfMemoryLeavesOnlyAsPDFCoreErrors) {
  if (mrvtest::kAddressSanitizer)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
  // Padding without runs of one byte: each object stream's 120 MiB are held.
  std::string pdf = CaseNamed("patterned_object_streams_at_limit").bytes;
  Measured m = InChild([&] {
    struct rlimit limit {};
    getrlimit(RLIMIT_AS, &limit);
    // About 60 MiB above what the process maps now: less than one object stream needs.
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + 60 * kMiB;
    setrlimit(RLIMIT_AS, &limit);
    try {
      long peak = 0;
      return Walk(pdf, &peak);
    } catch (const std::exception& e) {
      return std::string("escaped: ") + e.what();
    }
  });
  EXPECT_EQ("open pages=0 reached=0/0 content=none dss=0/0/0", m.result);
}

}  // namespace

namespace {

// An object whose written form cannot be made: the allocation fails.
class UnwritableInteger : public PDFInteger {
 public:
  using PDFObj::Encode;
  void Encode(ByteVector&, std::int32_t&) override { throw std::bad_alloc(); }
};

TEST(HostileInputTest, FailedSaveLeavesOnlyAPDFCoreErrorAndThePreviousOutput) {
  auto file = doctest::Open(doctest::SamplePdf());
  file->GetDoc()->SetInfoProperty(L"Title", L"First");
  file->SaveChangesIncrementally(false, 0);
  const ByteVector once = file->GetBuffer();
  file->GetDoc()->AddObject(std::make_unique<UnwritableInteger>());
  EXPECT_PDF_ERROR(file->SaveChangesIncrementally(false, 0), 6);
  EXPECT_EQ(once, file->GetBuffer());
  EXPECT_PDF_ERROR(file->WriteBuffer(), 6);
}

}  // namespace
