#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "pdfcore/PDFFile.h"

namespace QORPDFCoreLib {
class PDFArray;
class PDFDoc;
}  // namespace QORPDFCoreLib

namespace doctest {

// A PDF with the given objects numbered from 1 and a classic cross-reference section.
// trailerExtra goes into the trailer after /Size and /Root 1 0 R.
std::string BuildPdf(const std::vector<std::string>& objects, const std::string& trailerExtra = "",
                     const std::string& header = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");

// Catalog 1, page tree 2, pages 3..5 with content 6, info 7 (Title "Sample", Author "Q").
std::string SamplePdf();

// A hybrid file: the classic section leaves objects 3 and 4 free, the stream named by
// XRefStm puts them into object stream 5.
std::string HybridPdf();

// Appends one row of a cross-reference stream whose /W is [1 4 1].
void AppendXRefRow(std::string& rows, int type, std::size_t field2, int field3);

std::unique_ptr<QORPDFCoreLib::PDFFile> Open(const std::string& bytes, bool repair = false);
std::string Output(QORPDFCoreLib::PDFFile& file);

// The working folder of this test program (created once).
const std::string& WorkDir();
// Writes bytes into WorkDir()/name and answers the path.
std::string Save(const std::string& name, const std::string& bytes);
// Runs qpdf with the arguments on input into WorkDir()/output; answers the new file's bytes
// (empty when qpdf failed).
std::string Qpdf(const std::string& arguments, const std::string& input, const std::string& output);
// qpdf --check of the bytes: true when it passes without warnings.
bool QpdfCheckClean(const std::string& bytes, std::string* report = nullptr);
int QpdfPageCount(const std::string& bytes);
// pdfinfo's value of one field ("PDF version", "Title", ...).
std::string PdfInfoField(const std::string& bytes, const std::string& field);

std::string Narrow(const std::wstring& text);

// Appends the items as Flate streams to the security store's array key ("Certs", "CRLs",
// "OCSPs") in the update revision, making the store and the array when missing; answers the array.
QORPDFCoreLib::PDFArray* PutInDss(QORPDFCoreLib::PDFDoc* doc, const std::wstring& key,
                                  const std::vector<std::string>& items);

}  // namespace doctest
