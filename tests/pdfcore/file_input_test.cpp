// Files opened from a path are read on demand through a few cached blocks: every read
// answers the file's bytes, and a file cut short while open ends in an error, not a crash.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>

#include "PdfTestSupport.h"
#include "doc_support.h"
#include "pdfcore/FileInputStream.h"
#include "pdfcore/PDFDictionary.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFPrimitives.h"
#include "pdfcore/PDFString.h"

using namespace QORPDFCoreLib;

namespace {

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  // The i / 251 term keeps the pattern from repeating every 256 bytes. Byte 0 is 0 but byte 16384
  // is 65, so data taken from the wrong block shows up as a mismatch.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// A document whose objects straddle the cache's block boundaries: each page carries a
// content stream of some kilobytes.
std::string LargePdf(int pages) {
  // The second string is a placeholder for the page tree, filled in once the page numbers are
  // known; it must exist now so that the first page becomes object 3.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (int i = 0; i < pages; ++i) {
    int page = static_cast<int>(objects.size()) + 1;
    // Each stream is 97 bytes longer than the one before, so objects start at varying distances
    // from the block boundaries. The text ends with the line feed that /Length counts, hence no
    // extra one before endstream.
    std::string content = "% " + std::string(5000 + 97 * i, 'x') + "\n";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(100 + i) +
                      " 10] /Contents " + std::to_string(page + 1) + " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                      "endstream");
    kids += std::to_string(page) + " 0 R ";
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
  objects.push_back("<< /Title (Large) >>");
  // The info dictionary was pushed last, so the list's size is its number: 83 for 40 pages.
  return doctest::BuildPdf(objects, "/Info " + std::to_string(objects.size()) + " 0 R");
}

TEST(FileInputTest, ReadsAnswerTheFileBytesWhereverTheyStart) {
  const std::string bytes = Pattern(100000);
  std::string path = doctest::Save("pattern.bin", bytes);
  FileInputStream in(path);
  ASSERT_FALSE(in.fail());
  in.seekg(0, std::ios::end);
  EXPECT_EQ(100000, static_cast<std::int64_t>(in.tellg()));

  // The fixed seed makes each run use the same positions and lengths, so a failure can be
  // repeated.
  std::mt19937 random(11);
  for (int i = 0; i < 500; ++i) {
    std::size_t at = random() % bytes.size();
    std::size_t length = random() % 40000;
    // A read that ran past the end in the previous round leaves the fail bit set, and seekg would
    // then do nothing.
    in.clear();
    in.seekg(static_cast<std::streamoff>(at));
    std::string read(length, '\0');
    in.read(read.data(), static_cast<std::streamsize>(length));
    // Reads near the end come up short: 20000 bytes asked for at 90000 give 10000.
    std::size_t expected = std::min(length, bytes.size() - at);
    ASSERT_EQ(static_cast<std::streamsize>(expected), in.gcount()) << at << " " << length;
    read.resize(expected);
    ASSERT_EQ(bytes.substr(at, expected), read) << at << " " << length;
    // After a short read the stream has failed and tellg answers -1, so the position is checked
    // for full reads alone.
    if (expected == length) {
      EXPECT_EQ(static_cast<std::int64_t>(at + length), static_cast<std::int64_t>(in.tellg()));
    }
  }
  // Byte by byte across a block boundary, and one step back over it.
  in.clear();
  in.seekg(16380);
  for (std::size_t at = 16380; at < 16390; ++at) ASSERT_EQ(static_cast<unsigned char>(bytes[at]), in.get());
  in.seekg(16384);
  ASSERT_EQ(static_cast<unsigned char>(bytes[16384]), in.get());
  // The stream stands at 16385 here; the first step goes back to 16384 and the second crosses the
  // boundary to 16383.
  in.unget();
  in.unget();
  EXPECT_EQ(static_cast<unsigned char>(bytes[16383]), in.get());
  // The end reads as the end; a seek beyond it fails.
  in.seekg(0, std::ios::end);
  EXPECT_EQ(std::char_traits<char>::eof(), in.get());
  // Without this the fail bit from reading at the end would still be set, and the check below
  // would pass whatever the seek did.
  in.clear();
  in.seekg(100001);
  EXPECT_TRUE(in.fail());
}

TEST(FileInputTest, OpeningAPathAndABufferGiveTheSameDocumentAndUpdate) {
  const std::string bytes = LargePdf(40);
  std::string path = doctest::Save("large.pdf", bytes);
  PDFFile fromPath;
  fromPath.OpenFile(std::wstring(path.begin(), path.end()));
  auto fromBuffer = doctest::Open(bytes);
  for (PDFFile* file : {&fromPath, fromBuffer.get()}) {
    PDFDoc* doc = file->GetDoc();
    EXPECT_EQ(40, doc->GetPageCount());
    // Page n was built with width 100 + (n - 1), so a page read from the wrong place shows a wrong
    // width.
    for (int n = 1; n <= 40; ++n) ASSERT_DOUBLE_EQ(99.0 + n, doc->GetPageWidth(n, false, false)) << n;
    EXPECT_EQ(L"Large", doc->GetInfoProperty(L"Title"));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              std::string(file->GetBuffer().begin(), file->GetBuffer().end()));
    // Both documents get the same edit, so that their outputs can be compared byte for byte below.
    file->GetDoc()->SetInfoProperty(L"Title", L"Changed");
  }
  std::string fromPathOutput = doctest::Output(fromPath);
  EXPECT_EQ(doctest::Output(*fromBuffer), fromPathOutput);
  // The output has to begin with the untouched original: the change is appended as an update.
  EXPECT_EQ(0u, fromPathOutput.find(bytes));
  std::string report;
  EXPECT_TRUE(doctest::QpdfCheckClean(fromPathOutput, &report)) << report;
}

TEST(FileInputTest, AFileCutShortWhileOpenEndsInAnErrorNotACrash) {
  const std::string bytes = LargePdf(30);
  std::string path = doctest::Save("shrinking.pdf", bytes);
  PDFFile file;
  file.OpenFile(std::wstring(path.begin(), path.end()));
  // The first 4096 bytes still hold objects 1 to 3 whole, while object 30 lies behind more than
  // ten streams of 5000 bytes or more and is gone.
  ASSERT_EQ(0, ::truncate(path.c_str(), 4096));
  PDFDoc* doc = file.GetDoc();
  // Objects beyond the new end cannot be read: null, or a parse error.
  try {
    EXPECT_EQ(doc->GetNullObject(), doc->GetObject(30, -1, true));
  } catch (const PDFException&) {
  }
  PDFObj* root = doc->GetObject(1, -1, true);
  ASSERT_NE(doc->GetNullObject(), root);
  // The edit gives the writer an update to append. The original bytes it has to follow are no
  // longer all there, so writing must end in error 18 rather than return a cut document.
  doc->GetRoot(-1)->SetDictEntry(L"Lang", PDFName::Create(L"x"));
  EXPECT_PDF_ERROR(file.WriteBuffer(), 18);
}

TEST(FileInputTest, PathsThatAreNoReadableFileFailWithCode5) {
  // The first path is an existing folder and the second names nothing; both must give the same
  // code and leave the object closed.
  for (const std::string& path : {doctest::WorkDir(), doctest::WorkDir() + "/missing.pdf"}) {
    PDFFile file;
    SCOPED_TRACE(path);
    EXPECT_PDF_ERROR(file.OpenFile(std::wstring(path.begin(), path.end())), 5);
    EXPECT_FALSE(file.IsOpen());
  }
}

}  // namespace
