/*
 * Signs PDFs with command line openssl and has pdfsig judge the result. SignDocument prepares the
 * signature, passes the covered bytes to a callback such as CmsSign, writes the returned value in
 * and checks the byte range. PdfSig then runs pdfsig against the database from NssDir and splits
 * its report by field. The steps pass data through files in the shared work directory.
 */
#include "SigningSupport.h"

#include <gtest/gtest.h>

#include <sstream>

#include "PdfTestSupport.h"
#include "doc_support.h"
#include "pades/PDFSigner.h"
#include "pdfcore/PDFByteRange.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFFile.h"
#include "pdfcore/PDFSignatureDictionary.h"
#include "tests/support/Fixtures.h"
#include "tests/support/StdRegex.h"

using namespace QORPDFCoreLib;

namespace signtest {

std::string Quote(const std::string& path) { return "'" + path + "'"; }

std::string Shell(const std::string& command, int* status) {
  std::string output;
  int code = pdftest::RunCommand(command + " 2>&1", &output);
  if (status != nullptr) *status = code;
  return output;
}

const std::string& NssDir() {
  // The static initialiser runs once per process. The database has to exist before the imports,
  // and only the root gets trust flags; the intermediate is added with none.
  static const std::string dir = [] {
    std::string d = doctest::WorkDir() + "/nss";
    Shell("mkdir -p " + Quote(d));
    Shell("certutil -N -d sql:" + Quote(d) + " --empty-password");
    Shell("certutil -A -d sql:" + Quote(d) + " -n root -t CT,C,C -i " +
          Quote(mrvtest::FixturePath("root.pem")));
    Shell("certutil -A -d sql:" + Quote(d) + " -n int -t ,, -i " + Quote(mrvtest::FixturePath("int.pem")));
    Shell("pk12util -d sql:" + Quote(d) + " -i " + Quote(mrvtest::FixturePath("ee-rsa.p12")) +
          " -W test1234 -K ''");
    return d;
  }();
  return dir;
}

ByteVector CmsSign(const ByteVector& data) {
  // The fixed file names mean that each call replaces the previous input and signature.
  std::string in = doctest::Save("ranges.bin", pdftest::ToString(data));
  std::string out = doctest::WorkDir() + "/signature.der";
  int status = 0;
  std::string text =
      Shell("openssl cms -sign -binary -cades -md sha256 -nosmimecap -outform DER -signer " +
                Quote(mrvtest::FixturePath("ee-rsa.pem")) + " -inkey " +
                Quote(mrvtest::FixturePath("ee-rsa.key")) + " -certfile " +
                Quote(mrvtest::FixturePath("chain.pem")) + " -in " + Quote(in) + " -out " + Quote(out),
            &status);
  EXPECT_EQ(0, status) << text;
  return pdftest::ToBytes(pdftest::ReadFile(out));
}

Signed SignDocument(const std::string& input, PDFSigner& signer, ByteVector (*make)(const ByteVector&),
                    int reserve) {
  auto file = doctest::Open(input);
  // The reserve must be set before PrepareSignature, because the signed bytes surround the space
  // kept for the value.
  signer.SetContentsByteSize(reserve);
  PDFSignatureInfo info = file->GetDoc()->PrepareSignature(signer);
  ByteVector value = make(info.GetSignedData());
  info.SetSignatureContents(value);
  PDFByteRange range = info.GetSignatureDictionary()->GetByteRangeValue();
  range.CheckConsistency();
  return {doctest::Output(*file), info.GetFieldName(), range.GetPairs()};
}

std::map<std::string, std::string> PdfSig(const std::string& pdf) {
  std::string path = doctest::Save("checked.pdf", pdf);
  std::string text = Shell("pdfsig -nssdir sql:" + Quote(NssDir()) + " -no-ocsp " + Quote(path));
  std::map<std::string, std::string> blocks;
  // A field name line starts a new block and is part of it; lines before the first such line are
  // dropped.
  std::regex field("  - Signature Field Name: (.*)");
  std::string current, line;
  std::istringstream lines(text);
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_match(line, m, field)) current = m[1];
    if (!current.empty()) blocks[current] += line + "\n";
  }
  return blocks;
}

}  // namespace signtest
