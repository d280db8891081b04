// A document's output read and written where its bytes lie: the unchanged input (in memory or
// in its file) and the update after it, pieces across the boundary, changes in place, writing
// to a path (also over the opened file itself), and inputs that change under the reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "PadesTestSupport.h"
#include "PdfTestSupport.h"
#include "SignedDocumentSupport.h"
#include "doc_support.h"
#include "foundation/qorstd/QORException.h"
#include "pades/SignedPades.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFFile.h"

using namespace QORPDFCoreLib;
using namespace padestest;
namespace fs = std::filesystem;

namespace {

// Widens byte by byte, which is right for the ASCII paths used in these tests.
std::wstring Wide(const std::string& path) { return std::wstring(path.begin(), path.end()); }

// The code of the library exception call throws (-1: none, -2: another kind).
int CodeOf(const std::function<void()>& call) {
  // Catching the common base class covers PDF errors and standard library errors such as out of
  // bounds with one helper. Having a value for no exception lets a table mix successful and
  // failing rows.
  try {
    call();
  } catch (const qorstd::QORException& e) {
    return e.GetErrorNumber();
  } catch (...) {
    return -2;
  }
  return -1;
}

// The callback may be given the range in several parts, for example on either side of the boundary
// between input and update, so they are joined in the order they arrive.
std::string Read(PDFFile& file, std::int64_t offset, std::int64_t length) {
  std::string out;
  file.ReadOutput(offset, length,
                  [&](const unsigned char* data, std::size_t size) { out.append(data, data + size); });
  return out;
}

// Lists folders as well as files. Tests compare the count or the names to notice temporary files
// left behind.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

// The input and the file at path must hold the same bytes; each way of opening uses only one of
// the two.
struct Opening {
  const char* name;
  std::function<std::unique_ptr<PDFFile>(const std::string& input, const std::string& path)> open;
};

const Opening kOpenings[] = {
    {"bytes copied",
     [](const std::string& input, const std::string&) {
       auto file = std::make_unique<PDFFile>();
       const ByteVector bytes(input.begin(), input.end());
       // The vector is const, so its content cannot be moved out and this exercises the opening
       // that copies, while the next entry passes a temporary.
       file->OpenBuffer(bytes);
       return file;
     }},
    {"bytes handed over",
     [](const std::string& input, const std::string&) {
       auto file = std::make_unique<PDFFile>();
       file->OpenBuffer(ByteVector(input.begin(), input.end()));
       return file;
     }},
    {"path",
     [](const std::string&, const std::string& path) {
       auto file = std::make_unique<PDFFile>();
       file->OpenFile(Wide(path));
       return file;
     }},
};

// The input with its Title changed and saved, as the writer puts it together whole.
std::string ExpectedUpdate(const std::string& input) {
  // The results are compared byte for byte with other documents given the same change, so the
  // tests rely on equal changes producing equal output.
  auto file = doctest::Open(input);
  file->GetDoc()->SetInfoProperty(L"Title", L"Changed");
  return doctest::Output(*file);
}

TEST(DocumentOutputTest, PiecesAcrossTheInputAndTheUpdateAreTheWholeOutput) {
  const std::string input = doctest::SamplePdf();
  const std::string path = doctest::Save("output-pieces.pdf", input);
  const std::string expected = ExpectedUpdate(input);
  // The input occupies the offsets from 0 up to in, and the update those from in up to out. The
  // ranges below are placed around these two borders.
  const auto in = static_cast<std::int64_t>(input.size());
  const auto out = static_cast<std::int64_t>(expected.size());
  ASSERT_GT(out, in + 10);
  for (const Opening& opening : kOpenings) {
    SCOPED_TRACE(opening.name);
    auto file = opening.open(input, path);
    // Before any save the output is the input alone.
    EXPECT_EQ(in, file->GetOutputSize());
    EXPECT_EQ(input.substr(5, 20), Read(*file, 5, 20));
    file->GetDoc()->SetInfoProperty(L"Title", L"Changed");
    // The update becomes part of the output by this sequence: change, save incrementally, mark as
    // saved. Only then does the output size grow from in to out.
    file->SaveChangesIncrementally(false, 0);
    file->SetSaved(true);
    ASSERT_EQ(out, file->GetOutputSize());
    // The pair in - 1, 2 takes one byte from each side of the border. An empty range is allowed up
    // to and including the end, so out, 0 belongs here.
    const std::pair<std::int64_t, std::int64_t> ranges[] = {{0, out},     {0, in},      {in, out - in},
                                                            {in - 1, 2},  {in - 7, 30}, {in, 1},
                                                            {out - 1, 1}, {out, 0},     {3, 0}};
    for (const auto& [offset, length] : ranges)
      EXPECT_EQ(expected.substr(offset, length), Read(*file, offset, length)) << offset << "+" << length;
    // One byte past the end is refused even for an empty range, as are negative offsets and
    // lengths.
    for (const auto& range : {std::pair<std::int64_t, std::int64_t>{-1, 2},
                              {out, 1},
                              {out - 1, 2},
                              {out + 1, 0},
                              {0, out + 1},
                              {5, -1}}) {
      // Named copies: a lambda may not capture structured bindings before clang 16.
      const std::int64_t offset = range.first;
      const std::int64_t length = range.second;
      EXPECT_EQ(qorstd::StdLibException::kOutOfBounds, CodeOf([&] { Read(*file, offset, length); }))
          << offset << "+" << length;
    }

    // Changes in the update and in the input, each seen by every later reader.
    std::string changed = expected;
    // This string receives the same changes as the document and serves as the expected output from
    // here on.
    const unsigned char inUpdate[] = {'X', 'Y'};
    file->OverwriteOutput(in + 3, inUpdate, 2);
    changed.replace(static_cast<std::size_t>(in) + 3, 2, "XY");
    EXPECT_EQ(changed, Read(*file, 0, out));
    const unsigned char inInput[] = {'%', '%'};
    file->OverwriteOutput(in - 4, inInput, 2);
    changed.replace(static_cast<std::size_t>(in) - 4, 2, "%%");
    EXPECT_EQ(changed, Read(*file, 0, out));
    // Only the first of the two bytes would fit. The whole change has to be refused: the next full
    // comparison would show a last byte that was altered.
    EXPECT_EQ(qorstd::StdLibException::kOutOfBounds,
              CodeOf([&] { file->OverwriteOutput(out - 1, inUpdate, 2); }));
    // Changes that overlap, touch, cover others and cross into the update.
    const std::pair<std::int64_t, std::string> more[] = {{10, "aaaa"},
                                                         {12, "bb"},
                                                         {14, "cc"},
                                                         {30, "d"},
                                                         {40, "h"},
                                                         {41, "i"},
                                                         {5, std::string(30, 'e')},
                                                         {in - 3, "fff"},
                                                         {in - 1, "gg"}};
    // Order matters, as later changes win. The text aaaa at 10 followed by bb at 12 gives aabb,
    // and cc at 14 joins on directly. Thirty bytes at 5 reach offset 34, covering these and the
    // one at 30 but not those at 40 and 41. The change at in - 3 ends exactly at the border, and
    // the last one crosses it.
    for (const auto& [at, text] : more) {
      file->OverwriteOutput(at, reinterpret_cast<const unsigned char*>(text.data()), text.size());
      changed.replace(static_cast<std::size_t>(at), text.size(), text);
      EXPECT_EQ(changed, Read(*file, 0, out)) << at;
      // A short window starting just before the change tests reads that begin and end in the
      // middle of changed pieces. The smallest offset is 5, so the start stays positive.
      EXPECT_EQ(changed.substr(static_cast<std::size_t>(at) - 2, 9), Read(*file, at - 2, 9)) << at;
    }
    const std::string written = doctest::WorkDir() + "/output-pieces-written.pdf";
    file->WriteFile(Wide(written));
    // The written file and the whole buffer must agree with what was read in pieces, including the
    // changes made in place.
    EXPECT_EQ(changed, pdftest::ReadFile(written));
    EXPECT_EQ(changed, std::string(file->GetBuffer().begin(), file->GetBuffer().end()));
    // The opened file itself is never written.
    EXPECT_EQ(input, pdftest::ReadFile(path));
  }
}

TEST(DocumentOutputTest, WriteFileGivesTheBufferAndReplacesTheTargetWhole) {
  const std::string input = doctest::SamplePdf();
  const std::string expected = ExpectedUpdate(input);
  const std::string folder = pdftest::MakeTempDir();
  for (const Opening& opening : kOpenings) {
    struct Target {
      const char* name;
      std::string path;
      const char* before;  // null: no such file yet
    };
    const std::string inputPath = folder + "/input.pdf";
    for (const Target& target : {Target{"new file", folder + "/new.pdf", nullptr},
                                 Target{"existing file", folder + "/old.pdf", "old content"},
                                 Target{"the opened file itself", inputPath, nullptr}}) {
      SCOPED_TRACE(std::string(opening.name) + " to " + target.name);
      // Written again for each target, because the last one replaces the input file with the
      // changed document.
      pdftest::WriteFile(inputPath, input);
      // Puts the target into its starting state. A file left by the previous way of opening is
      // removed, except when the target is the input itself, which must exist to be opened.
      if (target.before != nullptr)
        pdftest::WriteFile(target.path, target.before);
      else if (target.path != inputPath)
        fs::remove(target.path);
      auto file = opening.open(input, inputPath);
      file->GetDoc()->SetInfoProperty(L"Title", L"Changed");
      file->WriteFile(Wide(target.path));
      EXPECT_EQ(expected, pdftest::ReadFile(target.path));
      // The document still answers from its own bytes after its file was replaced.
      EXPECT_EQ(expected, doctest::Output(*file));
      // The folder must not keep a temporary file once the target is in place.
      for (const std::string& name : FilesIn(folder)) EXPECT_EQ(std::string::npos, name.find(".tmp")) << name;
    }
  }
}

// A replaced file keeps its mode (a private document stays private); a link stays a link and
// the file it names gets the document.
TEST(DocumentOutputTest, WriteFileKeepsTheModeOfTheFileItReplacesAndFollowsLinks) {
  const std::string input = doctest::SamplePdf();
  const std::string expected = ExpectedUpdate(input);
  const std::string folder = pdftest::MakeTempDir();
  const std::string privateFile = folder + "/private.pdf", link = folder + "/link.pdf";
  for (const fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write,
                               fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read}) {
    // Each round starts with old content and its own mode, first read and write for the owner,
    // then read for the group as well, so a fixed mode for written files would fail one of them.
    pdftest::WriteFile(privateFile, "old content");
    fs::permissions(privateFile, mode);
    fs::remove(link);
    // The relative name is resolved from the folder that holds the link. The remove above takes
    // away the link and not the file it names.
    fs::create_symlink("private.pdf", link);
    auto file = doctest::Open(input);
    file->GetDoc()->SetInfoProperty(L"Title", L"Changed");
    file->WriteFile(Wide(link));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(expected, pdftest::ReadFile(privateFile));
    EXPECT_EQ(mode, fs::status(privateFile).permissions() & fs::perms::all);
  }
  // Only the file and its link may remain, so nothing temporary is left after either round.
  EXPECT_EQ(2u, FilesIn(folder).size());
}

TEST(DocumentOutputTest, WriteFileRefusalsLeaveTheTargetAlone) {
  const std::string input = doctest::SamplePdf();
  const std::string folder = pdftest::MakeTempDir();
  const std::string target = folder + "/target.pdf";
  pdftest::WriteFile(target, "old content");
  fs::create_directory(folder + "/a-folder");
  struct Case {
    const char* name;
    bool change;
    std::string path;
    int code;
  };
  // Code 12 means that there was no change to write, even though the target is usable. Code 5
  // covers the paths that cannot be written, with a change pending so that the first reason does
  // not apply.
  for (const Case& c :
       {Case{"nothing to write", false, target, 12},
        Case{"missing folder", true, folder + "/missing/out.pdf", 5},
        Case{"a folder as target", true, folder + "/a-folder", 5}, Case{"empty path", true, "", 5}}) {
    SCOPED_TRACE(c.name);
    auto file = doctest::Open(input);
    if (c.change) file->GetDoc()->SetInfoProperty(L"Title", L"Changed");
    EXPECT_EQ(c.code, CodeOf([&] { file->WriteFile(Wide(c.path)); }));
    EXPECT_EQ("old content", pdftest::ReadFile(target));
    EXPECT_TRUE(fs::is_directory(folder + "/a-folder"));
    // The two entries are the old target and the folder, so a refused write leaves no partial
    // file.
    EXPECT_EQ(2u, FilesIn(folder).size());
  }
}

TEST(DocumentOutputTest, AnInputFileCutShortAfterOpeningGivesErrorsNotCrashes) {
  const std::string input = doctest::SamplePdf();
  const std::string folder = pdftest::MakeTempDir();
  const std::string path = folder + "/input.pdf";
  const std::string target = folder + "/target.pdf";
  pdftest::WriteFile(path, input);
  pdftest::WriteFile(target, "old content");
  PDFFile file;
  file.OpenFile(Wide(path));
  file.GetDoc()->SetInfoProperty(L"Title", L"Changed");
  // The update has to be saved before the file is cut, so that the reads below meet a complete
  // update behind an input that is half gone.
  file.SaveChangesIncrementally(false, 0);
  file.SetSaved(true);
  ASSERT_EQ(0, ::truncate(path.c_str(), static_cast<off_t>(input.size() / 2)));
  const auto in = static_cast<std::int64_t>(input.size());
  // The document keeps counting with the original size, so this range is still within bounds and
  // fails with 18 when the bytes cannot be read.
  EXPECT_EQ(18, CodeOf([&] { Read(file, 0, in); }));
  EXPECT_EQ(18, CodeOf([&] { file.WriteFile(Wide(target)); }));
  // The write failed while the document was being put together, and the old target must survive
  // that.
  EXPECT_EQ("old content", pdftest::ReadFile(target));
  EXPECT_EQ(2u, FilesIn(folder).size());
  // The update, held in memory, still reads.
  EXPECT_EQ(file.GetOutputSize() - in,
            static_cast<std::int64_t>(Read(file, in, file.GetOutputSize() - in).size()));
}

TEST(DocumentOutputTest, SignedDocumentsWrittenToAPathAfterAFailedSigningGive141) {
  const std::string folder = pdftest::MakeTempDir();
  const std::string target = folder + "/signed.pdf";
  QORPades2Lib::SignedPades document;
  document.Open(ToBytes(doctest::SamplePdf()));
  BesSetup setup(CadesSigner(cmstest::LoadSigner("ee-rsa")));
  setup.bes.SizeFactor = 0.1f;  // the value cannot fit: 102 after the update was saved
  // After this failure the document stays unusable for output: both ways of writing give 141
  // instead of a file with an unfinished signature.
  EXPECT_EQ(102, PadesCode([&] { document.Sign(&setup.bes); }));
  EXPECT_EQ(141, PadesCode([&] { document.WriteFile(Wide(target)); }));
  EXPECT_EQ(141, PadesCode([&] { document.WriteInPieces([](std::int64_t) { return true; }, {}); }));
  // The refusal has to come before any file is created, including a temporary one.
  EXPECT_TRUE(FilesIn(folder).empty());
}

// The ranges of a document opened from a path are hashed from the file, a block at a time.
TEST(DocumentOutputTest, SignaturesOfADocumentOpenedFromAPathVerifyFromTheFile) {
  const std::string signedPdf = Bes(Input());
  const std::string folder = pdftest::MakeTempDir();
  const std::string path = folder + "/signed.pdf";
  QORCrypt2Lib::VerifierCades cades;
  cades.SetVerifyOption(QORCrypt2Lib::VerifierCms::cptVerifyNone);
  const QORPades2Lib::PadesVerifier verifier{&cades, false};
  struct Case {
    const char* name;
    std::string onDisk;  // the file as it is when verified
    int code;            // -1: verifies
  };
  std::string flipped = signedPdf;
  // Flips one bit near the start of the file, a region the signature covers. The length stays the
  // same, so the digest is the only thing that can differ.
  flipped[20] ^= 0x01;
  for (const Case& c : {Case{"as signed", signedPdf, -1}, Case{"a covered byte changed", flipped, 136},
                        Case{"cut short", signedPdf.substr(0, signedPdf.size() / 2), 18}}) {
    SCOPED_TRACE(c.name);
    // The document is opened from the intact file in every case, so that reading its structure and
    // finding the signature succeed. The changed content is put in place afterwards and can only
    // be noticed by Verify.
    pdftest::WriteFile(path, signedPdf);
    QORPades2Lib::SignedPades document;
    document.Open(Wide(path));
    ASSERT_EQ(1u, document.GetSignatures().size());
    // Another process rewrites the file while it is open.
    pdftest::WriteFile(path, c.onDisk);
    std::int64_t time = 0;
    // The changed byte gives 136, a signature that does not match, while the shortened file gives
    // 18, the same read error as for a truncated input above.
    EXPECT_EQ(c.code, CodeOf([&] { document.GetSignatures()[0]->Verify(verifier, time); }));
  }
}

}  // namespace
