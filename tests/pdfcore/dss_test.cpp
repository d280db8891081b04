// The document security store read revision by revision, from files whose updates this
// library wrote.
#include "pdfcore/DSS.h"

#include <gtest/gtest.h>

#include "PdfTestSupport.h"
#include "doc_support.h"
#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFDictionary.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFPrimitives.h"
#include "pdfcore/PDFResolve.h"
#include "pdfcore/PDFStreamContent.h"

using namespace QORPDFCoreLib;

namespace {

// Adds the items to the store's Certs (making the store when there is none) and saves.
std::string AddCerts(const std::string& input, const std::vector<std::string>& certs,
                     std::unique_ptr<PDFObj> extraElement = nullptr) {
  // Each call adds one revision on top of its input, so chained calls yield revisions 1, 2 and so
  // on over a base that counts as 0.
  auto file = doctest::Open(input);
  PDFArray* array = doctest::PutInDss(file->GetDoc(), L"Certs", certs);
  // The extra element lands behind the certificates of the same update; a test uses it to plant
  // something that is not a stream.
  if (extraElement != nullptr) array->Add(std::move(extraElement));
  return doctest::Output(*file);
}

// Turns the byte vectors into strings, so that a failed comparison prints readable text.
std::vector<std::string> Texts(const DSSBytesVector& items) {
  std::vector<std::string> out;
  for (const DSSBytes& item : items) out.emplace_back(item.begin(), item.end());
  return out;
}

using Strings = std::vector<std::string>;

// The base must be a document of one revision without a store, because the revision numbers
// expected below count from it.
void CheckTwoUpdates(const std::string& base) {
  std::string once = AddCerts(base, {"certificate A"});
  std::string twice = AddCerts(once, {"certificate B"});
  std::string report;
  EXPECT_TRUE(doctest::QpdfCheckClean(twice, &report)) << report;
  auto file = doctest::Open(twice);
  DSS* store = file->GetDoc()->GetDSS();
  ASSERT_NE(nullptr, store);
  EXPECT_EQ((Strings{"certificate A", "certificate B"}), Texts(store->GetCerts(-1)));
  // Revision 2 is the newest one, so it has to answer the same as -1.
  EXPECT_EQ((Strings{"certificate A", "certificate B"}), Texts(store->GetCerts(2)));
  EXPECT_EQ((Strings{"certificate A"}), Texts(store->GetCerts(1)));
  // Revision 0 is older than the store: the answer is an empty list, while a revision that does
  // not exist, such as 99 below, is an error.
  EXPECT_EQ(Strings{}, Texts(store->GetCerts(0)));
  EXPECT_EQ(Strings{}, Texts(store->GetCRLs(-1)));
  DSSRetrievalOptions added;
  added.checkCreation = true;
  // Both bounds are 2, so A, which came with revision 1, is left out although it is still listed
  // in revision 2.
  added.createdNotBeforeRevision = 2;
  added.createdNotAfterRevision = 2;
  EXPECT_EQ((Strings{"certificate B"}), Texts(store->GetCerts(added)));
  EXPECT_PDF_ERROR(store->GetCerts(99), 63);
}

TEST(DssTest, ItemsOfTwoUpdatesAreReadPerRevision) { CheckTwoUpdates(doctest::SamplePdf()); }

TEST(DssTest, EncryptedFileKeepsItsValidationData) {
  CheckTwoUpdates(
      doctest::Qpdf("--encrypt \"\" owner 128 --use-aes=y --", doctest::SamplePdf(), "dss_aes.pdf"));
}

TEST(DssTest, XRefStreamFileKeepsItsValidationData) {
  // Generating object streams makes qpdf write a cross-reference stream, so both updates have to
  // build on that form instead of a classic table.
  CheckTwoUpdates(doctest::Qpdf("--object-streams=generate", doctest::SamplePdf(), "dss_objstm.pdf"));
}

TEST(DssTest, SameBytesTwiceInOneRevisionGiveOneItem) {
  // PutInDss writes three separate streams here; the merging happens on reading, and the first
  // occurrence sets the order.
  auto file = doctest::Open(AddCerts(doctest::SamplePdf(), {"same", "same", "other"}));
  EXPECT_EQ((Strings{"same", "other"}), Texts(file->GetDoc()->GetDSS()->GetCerts(-1)));
}

// Entries with long runs of one byte are kept by the runs' lengths: they still come back
// byte for byte, and equal entries are still found equal (and unequal ones not).
TEST(DssTest, EntriesWithLongRunsComeBackWhole) {
  const std::string padded = "head" + std::string(300 * 1024, '\0') + "tail";
  std::string changed = padded;
  // The index lies inside the zero run, which starts at 4, so the run splits into 204796 and
  // 102403 zeros around the changed byte. The size stays 307208, so comparing lengths cannot tell
  // the two entries apart.
  changed[200 * 1024] = 1;
  auto file = doctest::Open(AddCerts(doctest::SamplePdf(), {padded, padded, changed, "small"}));
  DSS* store = file->GetDoc()->GetDSS();
  EXPECT_EQ((Strings{padded, changed, "small"}), Texts(store->GetCerts(-1)));

  PDFDoc* doc = file->GetDoc();
  auto* dss = ResolvePDFObj<PDFDictionary>(doc->GetRoot(-1)->GetDictEntry(L"DSS"), doc);
  ASSERT_NE(nullptr, dss);
  auto* certs = ResolvePDFObj<PDFArray>(dss->GetDictEntry(L"Certs"), doc);
  ASSERT_NE(nullptr, certs);
  std::vector<DSSData> first;
  // Wraps the first padded stream directly, without going through the store, to give
  // ValidationDataExists a list with exactly one known entry.
  first.emplace_back(ResolvePDFObj<PDFStreamContent>(certs->GetEntry(0), doc), doc, 0, -1);
  EXPECT_EQ(padded, Texts({first[0].GetBytes()})[0]);
  EXPECT_TRUE(store->ValidationDataExists(ByteVector(padded.begin(), padded.end()), -1, first));
  EXPECT_FALSE(store->ValidationDataExists(ByteVector(changed.begin(), changed.end()), -1, first));
}

TEST(DssTest, DamagedElementIsSkippedWithAWarning) {
  // Certs ends up as "first", the integer 12, "second". The integer came with revision 1, which is
  // the number the warning has to name.
  std::string bytes = AddCerts(doctest::SamplePdf(), {"first"}, PDFInteger::Create(12));
  bytes = AddCerts(bytes, {"second"});
  // Capturing starts after both updates are written, so lines logged by the writing are not
  // collected.
  pdftest::LogCapture log;
  auto file = doctest::Open(bytes);
  EXPECT_EQ((Strings{"first", "second"}), Texts(file->GetDoc()->GetDSS()->GetCerts(-1)));
  bool warned = false;
  for (const std::wstring& line : log.lines)
    warned =
        warned || line.find(L"WARN QORPDFCore.DSS: DSS::LoadValidationData - Revision: 1, PDFException") == 0;
  EXPECT_TRUE(warned);
}

TEST(DssTest, ContradictoryOptionsGiveNothing) {
  std::string bytes = AddCerts(AddCerts(doctest::SamplePdf(), {"a"}), {"b"});
  pdftest::LogCapture log;  // loggers take the table when they are made
  auto file = doctest::Open(bytes);
  DSS* store = file->GetDoc()->GetDSS();
  DSSRetrievalOptions options;
  options.checkCreation = true;
  // No revision is at once 3 or later and 2 or earlier, so the first query has an empty window.
  options.createdNotBeforeRevision = 3;
  options.createdNotAfterRevision = 2;
  EXPECT_TRUE(store->GetCerts(options).empty());
  // The window now becomes 2 to 3, which is valid by itself. The contradiction moves to validity:
  // an item created in revision 2 or later cannot be valid in revision 1.
  options.createdNotAfterRevision = 3;
  options.checkValidity = true;
  options.validInRevision = 1;
  options.createdNotBeforeRevision = 2;
  EXPECT_TRUE(store->GetCerts(options).empty());
  std::vector<std::wstring> warnings;
  for (const std::wstring& line : log.lines)
    if (line.rfind(L"WARN QORPDFCore.DSS", 0) == 0) warnings.push_back(line);
  // Exactly one warning per query is expected, in the order of the queries; the two checks below
  // index into that order.
  ASSERT_EQ(2u, warnings.size());
  EXPECT_NE(std::wstring::npos,
            warnings[0].find(L"options.createdNotBeforeRevision > options.createdNotAfterRevision"));
  EXPECT_NE(std::wstring::npos,
            warnings[1].find(L"options.createdNotBeforeRevision > options.validInRevision"));
}

TEST(DssTest, NullArgumentsAreRefused) {
  EXPECT_PDF_MESSAGE(DSS(nullptr), 32, L"doc can't be NULL");
  auto file = doctest::Open(doctest::SamplePdf());
  // The document is a real one, so the null object is the sole reason for the error.
  EXPECT_PDF_MESSAGE(DSSData(nullptr, file->GetDoc(), 0, -1), 22, L"obj can't be NULL");
}

}  // namespace
