/*
 * Builds small PDFs byte by byte and passes documents through the PDF library and the qpdf and
 * pdfinfo tools, so that tests can compare the results. The builders note an object's byte offset
 * just before appending it and later write the cross-reference section from those notes, so text
 * already appended must not change length. A typical test opens such bytes, edits the document,
 * writes it back to a string and hands that string to a checker. The tool wrappers first store the
 * bytes under a numbered name in one shared working folder, because the tools are given paths.
 */
#include "doc_support.h"

#include <atomic>
#include <cstdio>
#include <sstream>

#include "PdfTestSupport.h"
#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFDictionary.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFPrimitives.h"
#include "pdfcore/PDFResolve.h"
#include "pdfcore/PDFStreamContent.h"

namespace doctest {

// The string at index i becomes object i + 1, so objects[0] has to be the catalog that /Root 1 0 R
// names.
std::string BuildPdf(const std::vector<std::string>& objects, const std::string& trailerExtra,
                     const std::string& header) {
  std::string out = header;
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  char line[32];
  for (std::size_t offset : offsets) {
    // A classic entry is exactly 20 bytes, counting the space before the line feed; readers may
    // compute an entry's position from that size.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R " + trailerExtra +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::string SamplePdf() {
  const std::string content = "BT /F1 12 Tf 72 720 Td (Hello) Tj ET";
  return BuildPdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Rotate 90 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] >>",
       "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
       "<< /Title (Sample) /Author (Q) /Producer (hand) >>"},
      "/Info 7 0 R /ID [<0123456789ABCDEF0123456789ABCDEF> <0123456789ABCDEF0123456789ABCDEF>]");
}

std::string HybridPdf() {
  std::string out = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets(7, 0);
  auto add = [&](int number, const std::string& body) {
    offsets[number] = out.size();
    out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  };
  add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>";
  const std::string objects = page + " << /Title (Hybrid) >>";
  // Each pair is an object number and its offset from /First. The page text has 55 characters and
  // a space follows it, so object 4 starts at 56; pairs becomes "3 0 4 56 " and /First is 9.
  const std::string pairs = "3 0 4 " + std::to_string(page.size() + 1) + " ";
  std::string objStm = pairs + objects;
  add(5, "<< /Type /ObjStm /N 2 /First " + std::to_string(pairs.size()) + " /Length " +
             std::to_string(objStm.size()) + " >>\nstream\n" + objStm + "\nendstream");
  std::string rows;
  for (int index = 0; index < 2; ++index) {
    // With /W [1 4 2] a row holds type 2, object stream number 5 in four bytes and the index in
    // two. The explicit length 6 keeps the zero bytes, at which a plain literal would end.
    rows += std::string("\x02\x00\x00\x00\x05\x00", 6);
    rows.push_back(static_cast<char>(index));
  }
  add(6, "<< /Type /XRef /Size 7 /Index [3 2] /W [1 4 2] /Length " + std::to_string(rows.size()) +
             " >>\nstream\n" + rows + "\nendstream");
  std::size_t xref = out.size();
  out += "xref\n0 7\n0000000000 65535 f \n";
  char line[32];
  for (int n = 1; n <= 6; ++n) {
    if (n == 3 || n == 4) {
      out += "0000000000 65535 f \n";
      continue;
    }
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets[n]);
    out += line;
  }
  out += "trailer\n<< /Size 7 /Root 1 0 R /Info 4 0 R /XRefStm " + std::to_string(offsets[6]) +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

void AppendXRefRow(std::string& rows, int type, std::size_t field2, int field3) {
  rows.push_back(static_cast<char>(type));
  // The high byte goes first: 300 becomes 00 00 01 2C. Bits above the low 32 are dropped, and
  // field3 keeps just its low byte.
  for (int shift = 24; shift >= 0; shift -= 8) rows.push_back(static_cast<char>((field2 >> shift) & 0xFF));
  rows.push_back(static_cast<char>(field3));
}

std::unique_ptr<QORPDFCoreLib::PDFFile> Open(const std::string& bytes, bool repair) {
  auto file = std::make_unique<QORPDFCoreLib::PDFFile>();
  file->SetRepair(repair);
  file->OpenBuffer(QORPDFCoreLib::ByteVector(bytes.begin(), bytes.end()));
  return file;
}

std::string Output(QORPDFCoreLib::PDFFile& file) {
  QORPDFCoreLib::ByteVector bytes = file.WriteBuffer();
  return std::string(bytes.begin(), bytes.end());
}

const std::string& WorkDir() {
  static const std::string dir = pdftest::MakeTempDir();
  return dir;
}

std::string Save(const std::string& name, const std::string& bytes) {
  std::string path = WorkDir() + "/" + name;
  pdftest::WriteFile(path, bytes);
  return path;
}

namespace {
std::string UniqueName(const std::string& stem) {
  // One counter serves every stem, so names run in0.pdf, check1.pdf and so on, and calls from
  // several threads still get different numbers.
  static std::atomic<int> counter{0};
  return stem + std::to_string(counter++) + ".pdf";
}
}  // namespace

std::string Qpdf(const std::string& arguments, const std::string& input, const std::string& output) {
  std::string in = Save(UniqueName("in"), input);
  std::string out = WorkDir() + "/" + output;
  int status = pdftest::RunCommand("qpdf " + arguments + " '" + in + "' '" + out + "' 2>&1");
  // qpdf exits with 3 when it succeeded with warnings, which is good enough here; QpdfCheckClean
  // is stricter.
  if (status != 0 && status != 3) return "";
  return pdftest::ReadFile(out);
}

bool QpdfCheckClean(const std::string& bytes, std::string* report) {
  std::string path = Save(UniqueName("check"), bytes);
  std::string text;
  int status = pdftest::RunCommand("qpdf --check '" + path + "' 2>&1", &text);
  if (report != nullptr) *report = text;
  return status == 0 && text.find("WARNING") == std::string::npos;
}

int QpdfPageCount(const std::string& bytes) {
  std::string path = Save(UniqueName("pages"), bytes);
  std::string text;
  if (pdftest::RunCommand("qpdf --show-npages '" + path + "' 2>/dev/null", &text) != 0) return -1;
  return std::stoi(text);
}

std::string PdfInfoField(const std::string& bytes, const std::string& field) {
  std::string path = Save(UniqueName("info"), bytes);
  std::string text;
  pdftest::RunCommand("pdfinfo '" + path + "' 2>/dev/null", &text);
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // The colon is part of the match, so a longer label with the same start is passed over. For
    // "Title:   Sample" the value search starts at index 6 and skips the padding. A missing field
    // and an empty value both give an empty string.
    if (line.compare(0, field.size() + 1, field + ":") != 0) continue;
    std::size_t value = line.find_first_not_of(' ', field.size() + 1);
    return value == std::string::npos ? "" : line.substr(value);
  }
  return "";
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  // Just the low byte survives: U+00E9 becomes E9, but U+041A becomes 1A.
  for (wchar_t c : text) out.push_back(static_cast<char>(c));
  return out;
}

QORPDFCoreLib::PDFArray* PutInDss(QORPDFCoreLib::PDFDoc* doc, const std::wstring& key,
                                  const std::vector<std::string>& items) {
  using namespace QORPDFCoreLib;
  PDFDictionary* root = doc->GetRoot(-1);
  PDFDictionary* store = ResolvePDFObj<PDFDictionary>(root->GetDictEntry(L"DSS"), doc);
  if (store == nullptr) {
    auto made = std::make_unique<PDFDictionary>();
    // The raw pointer is taken before the move gives the dictionary to the document, since made is
    // empty afterwards.
    store = made.get();
    doc->AddObject(std::move(made));
    root->SetDictEntry(L"DSS", CreateDirect(store));
  }
  PDFArray* array = ResolvePDFObj<PDFArray>(store->GetDictEntry(key), doc);
  if (array == nullptr) {
    store->SetDictEntry(key, std::make_unique<PDFArray>());
    array = ResolvePDFObj<PDFArray>(store->GetDictEntry(key), doc);
  }
  // Equal items are not merged: each becomes a stream of its own, which the tests on duplicates
  // rely on.
  for (const std::string& bytes : items) {
    auto stream = std::make_unique<PDFStreamContent>();
    PDFStreamContent* raw = stream.get();
    doc->AddObject(std::move(stream));
    raw->SetDictEntry(L"Filter", PDFName::Create(L"FlateDecode"));
    raw->SetDecodedData(ByteVector(bytes.begin(), bytes.end()), doc);
    array->Add(CreateDirect(raw));
  }
  return array;
}

}  // namespace doctest
