#pragma once

// Signing a PDF with the PDF signer and openssl, and pdfsig's report on the result.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pdfcore/PDFObj.h"

namespace QORPDFCoreLib {
class PDFSigner;
}

namespace signtest {

std::string Quote(const std::string& path);
// Runs a command through the shell with stderr joined to stdout.
std::string Shell(const std::string& command, int* status = nullptr);
// An NSS database that trusts the test root and holds the ee-rsa key (for pdfsig).
const std::string& NssDir();
// A detached CAdES signature of data made by openssl.
QORPDFCoreLib::ByteVector CmsSign(const QORPDFCoreLib::ByteVector& data);

struct Signed {
  std::string output;
  std::wstring fieldName;
  std::vector<std::pair<std::int32_t, std::int32_t>> ranges;
};

// Prepares the signature with signer, signs the covered bytes with make and writes it in.
Signed SignDocument(const std::string& input, QORPDFCoreLib::PDFSigner& signer,
                    QORPDFCoreLib::ByteVector (*make)(const QORPDFCoreLib::ByteVector&), int reserve = 8192);

// pdfsig's report, one block per signature keyed by field name.
std::map<std::string, std::string> PdfSig(const std::string& pdf);

}  // namespace signtest
