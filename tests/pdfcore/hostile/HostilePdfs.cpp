#include "HostilePdfs.h"

#include <zlib.h>

#include <map>
#include <stdexcept>
#include <utility>

#include "RevisionChain.h"
#include "pdfcore/XRefTable.h"

namespace hostilepdf {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Raw deflate data of the bytes that ends byte-aligned after a full flush and refers to
// nothing before it, so such segments can follow each other in one stream.
std::string RawSegment(const char* data, std::size_t size) {
  z_stream zs{};
  if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&zs, static_cast<uLong>(size)) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  zs.avail_in = static_cast<uInt>(size);
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FULL_FLUSH);
  out.resize(out.size() - zs.avail_out);
  deflateEnd(&zs);
  if (rc != Z_OK || zs.avail_in != 0) throw std::runtime_error("deflate");
  return out;
}

void AppendBigEndian(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// A PDF 1.7 file with a cross-reference stream, built object by object.
class PdfWriter {
 public:
  void Object(int number, const std::string& body) {
    entries_[number] = {1, body_.size(), 0};
    body_ += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  }

  void Stream(int number, const std::string& entries, const std::string& data) {
    Object(number, "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
                       "\nendstream");
  }

  // An object stream of the members, followed by padding bytes (zeros unless a pattern is
  // given), deflated stages times.
  void ObjectStream(int number, const std::vector<std::pair<int, std::string>>& members,
                    std::uint64_t padding, int stages = 1,
                    const std::string& pattern = std::string(1, '\0')) {
    std::string header;
    std::string objects;
    for (std::size_t i = 0; i < members.size(); ++i) {
      header += std::to_string(members[i].first) + " " + std::to_string(objects.size()) + " ";
      objects += members[i].second + "\n";
      entries_[members[i].first] = {2, static_cast<std::uint64_t>(number), static_cast<int>(i)};
    }
    std::string data = ZlibWithPadding(header + objects, pattern, padding);
    for (int s = 1; s < stages; ++s) data = Zlib(data);
    Stream(number,
           "/Type /ObjStm /N " + std::to_string(members.size()) + " /First " + std::to_string(header.size()) +
               " /Filter " + Filters(stages),
           data);
  }

  // The cross-reference stream (its rows followed by xrefPadding zero bytes) and the trailer.
  std::string Finish(int root, std::uint64_t xrefPadding = 0) {
    const int self = entries_.empty() ? 1 : entries_.rbegin()->first + 1;
    entries_[self] = {1, body_.size(), 0};
    std::string rows;
    for (int n = 0; n <= self; ++n) {
      auto found = entries_.find(n);
      Entry e = found != entries_.end() ? found->second : Entry{0, 0, n == 0 ? 65535 : 0};
      rows.push_back(static_cast<char>(e.type));
      AppendBigEndian(rows, static_cast<std::uint32_t>(e.field2));
      rows.push_back(static_cast<char>((e.field3 >> 8) & 0xFF));
      rows.push_back(static_cast<char>(e.field3 & 0xFF));
    }
    std::string data = ZlibWithZeros(rows, xrefPadding);
    const std::size_t xrefOffset = body_.size();
    body_ += std::to_string(self) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(self + 1) +
             " /W [1 4 2] /Root " + std::to_string(root) + " 0 R /Filter /FlateDecode /Length " +
             std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
    return body_ + "startxref\n" + std::to_string(xrefOffset) + "\n%%EOF\n";
  }

  static std::string Filters(int stages) {
    std::string list = "[";
    for (int s = 0; s < stages; ++s) list += "/FlateDecode ";
    return list + "]";
  }

 private:
  struct Entry {
    int type;
    std::uint64_t field2;
    int field3;
  };
  std::map<int, Entry> entries_;
  std::string body_ = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
};

std::string Reference(int number) { return std::to_string(number) + " 0 R"; }

std::string References(int first, int count, int repeat = 1) {
  std::string list = "[";
  for (int r = 0; r < repeat; ++r)
    for (int n = first; n < first + count; ++n) list += Reference(n) + " ";
  return list + "]";
}

std::string Page(int parent) {
  return "<< /Type /Page /Parent " + Reference(parent) + " /MediaBox [0 0 612 792] >>";
}

// Catalog 1 (with the extra entries) and a page tree 2 of the given kids.
void Catalog(PdfWriter& pdf, const std::string& kids, int count, const std::string& extra = "") {
  pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R " + extra + " >>");
  pdf.Object(2, "<< /Type /Pages /Kids " + kids + " /Count " + std::to_string(count) + " >>");
}

// A content stream of three nested Flate layers that ends as 1 GiB.
Case ChainedFlate() {
  PdfWriter pdf;
  Catalog(pdf, "[3 0 R]", 1);
  pdf.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
  pdf.Stream(4, "/Filter " + PdfWriter::Filters(3), Zlib(Zlib(ZlibWithZeros("q Q\n", 1024 * kMiB))));
  return {"chained_flate_content", pdf.Finish(1)};
}

// The catalog and the page tree in an object stream of three nested Flate layers.
Case ChainedFlateObjectStream() {
  PdfWriter pdf;
  pdf.ObjectStream(
      4, {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"}},
      1024 * kMiB, 3);
  pdf.Object(3, Page(2));
  return {"chained_flate_object_stream", pdf.Finish(1)};
}

// A cross-reference stream whose rows are followed by 1 GiB of zeros.
Case OversizedXRefStream() {
  PdfWriter pdf;
  Catalog(pdf, "[3 0 R]", 1);
  pdf.Object(3, Page(2));
  return {"oversized_xref_stream", pdf.Finish(1, 1024 * kMiB)};
}

// Six pages, each in an object stream of its own that inflates to 120 MiB.
Case ObjectStreamsAtLimit() {
  PdfWriter pdf;
  Catalog(pdf, References(3, 6), 6);
  for (int i = 0; i < 6; ++i) pdf.ObjectStream(9 + i, {{3 + i, Page(2)}}, 120 * kMiB);
  return {"object_streams_at_limit", pdf.Finish(1)};
}

// The same with padding of alternating line ends and spaces, which has no run of one byte.
Case PatternedObjectStreamsAtLimit() {
  PdfWriter pdf;
  Catalog(pdf, References(3, 6), 6);
  for (int i = 0; i < 6; ++i) pdf.ObjectStream(9 + i, {{3 + i, Page(2)}}, 120 * kMiB, 1, "\n ");
  return {"patterned_object_streams_at_limit", pdf.Finish(1)};
}

// A thousand pages in one object stream that cannot be indexed: its two Flate layers pass
// the stream's limit.
Case BrokenObjectStreamIndex() {
  PdfWriter pdf;
  constexpr int kPages = 1000;
  Catalog(pdf, References(3, kPages), kPages);
  std::vector<std::pair<int, std::string>> pages;
  for (int i = 0; i < kPages; ++i) pages.emplace_back(3 + i, Page(2));
  pdf.ObjectStream(3 + kPages, pages, 64 * kMiB, 2);
  return {"broken_object_stream_index", pdf.Finish(1)};
}

// A store whose entries are nested Flate bombs of 1 GiB each, beside one honest certificate.
Case StoreOfBombs() {
  PdfWriter pdf;
  Catalog(pdf, "[3 0 R]", 1, "/DSS 4 0 R");
  pdf.Object(3, Page(2));
  pdf.Object(4, "<< /Certs [5 0 R 6 0 R 7 0 R 8 0 R 13 0 R] /CRLs [9 0 R 10 0 R] /OCSPs [11 0 R 12 0 R] >>");
  for (int n = 5; n <= 12; ++n)
    pdf.Stream(n, "/Filter " + PdfWriter::Filters(3),
               Zlib(Zlib(ZlibWithZeros("entry " + std::to_string(n), 1024 * kMiB))));
  pdf.Stream(13, "", "0\x82\x01\x00 honest certificate bytes");
  return {"dss_bombs", pdf.Finish(1)};
}

// One 6 MiB entry referenced 200 times in each of the three arrays.
Case StoreWithRepeatedEntry() {
  PdfWriter pdf;
  Catalog(pdf, "[3 0 R]", 1, "/DSS 4 0 R");
  pdf.Object(3, Page(2));
  std::string list = References(5, 1, 200);
  pdf.Object(4, "<< /Certs " + list + " /CRLs " + list + " /OCSPs " + list + " >>");
  pdf.Stream(5, "/Filter /FlateDecode", ZlibWithZeros("entry", 6 * kMiB));
  return {"dss_repeated_entry", pdf.Finish(1)};
}

// Sixty distinct 6 MiB entries: more than the document's decoding budget holds.
Case StoreOverBudget() {
  PdfWriter pdf;
  constexpr int kEntries = 60;
  Catalog(pdf, "[3 0 R]", 1, "/DSS 4 0 R");
  pdf.Object(3, Page(2));
  pdf.Object(4, "<< /Certs " + References(5, kEntries) + " >>");
  for (int i = 0; i < kEntries; ++i)
    pdf.Stream(5 + i, "/Filter /FlateDecode", ZlibWithZeros("entry " + std::to_string(i), 6 * kMiB));
  return {"dss_over_budget", pdf.Finish(1)};
}

// A root Count of two billion over one page: a caller that walks the pages by the count
// would ask for each of them.
Case PageCountBeyondTree() {
  PdfWriter pdf;
  Catalog(pdf, "[3 0 R]", 2000000000);
  pdf.Object(3, Page(2));
  return {"page_count_beyond_tree", pdf.Finish(1)};
}

}  // namespace

std::vector<Case> RevisionLimitCases() {
  using QORPDFCoreLib::kMaxRevisions;
  return {{"revisions_at_limit", RevisionChainPdf(kMaxRevisions - 1, 20000)},
          {"revisions_over_limit", RevisionChainPdf(kMaxRevisions)}};
}

std::string Zlib(const std::string& bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                static_cast<uLong>(bytes.size()), 9) != Z_OK)
    throw std::runtime_error("compress2");
  out.resize(size);
  return out;
}

std::string ZlibWithZeros(const std::string& prefix, std::uint64_t zeroBytes) {
  return ZlibWithPadding(prefix, std::string(1, '\0'), zeroBytes);
}

std::string ZlibWithPadding(const std::string& prefix, const std::string& pattern,
                            std::uint64_t paddingBytes) {
  if (pattern.empty() || kMiB % pattern.size() != 0) throw std::invalid_argument("pattern must divide 1 MiB");
  std::string block;
  while (block.size() < kMiB) block += pattern;
  const std::string megabyte = RawSegment(block.data(), block.size());
  const std::size_t rest = static_cast<std::size_t>(paddingBytes % kMiB);
  std::string out = "\x78\xDA";
  if (!prefix.empty()) out += RawSegment(prefix.data(), prefix.size());
  for (std::uint64_t i = 0; i < paddingBytes / kMiB; ++i) out += megabyte;
  if (rest != 0) out += RawSegment(block.data(), rest);
  out += std::string("\x03\x00", 2);  // an empty final block
  const auto* blockBytes = reinterpret_cast<const Bytef*>(block.data());
  const uLong blockAdler = adler32(1, blockBytes, static_cast<uInt>(kMiB));
  uLong adler = adler32(1, reinterpret_cast<const Bytef*>(prefix.data()), static_cast<uInt>(prefix.size()));
  for (std::uint64_t i = 0; i < paddingBytes / kMiB; ++i)
    adler = adler32_combine(adler, blockAdler, static_cast<z_off_t>(kMiB));
  adler = adler32_combine(adler, adler32(1, blockBytes, static_cast<uInt>(rest)), static_cast<z_off_t>(rest));
  AppendBigEndian(out, static_cast<std::uint32_t>(adler));
  return out;
}

std::vector<Case> AllCases() {
  return {ChainedFlate(),         ChainedFlateObjectStream(),      OversizedXRefStream(),
          ObjectStreamsAtLimit(), PatternedObjectStreamsAtLimit(), BrokenObjectStreamIndex(),
          StoreOfBombs(),         StoreWithRepeatedEntry(),        StoreOverBudget(),
          PageCountBeyondTree()};
}

}  // namespace hostilepdf
