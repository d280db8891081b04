#pragma once

// Shared by the PAdES export tests: small PDF documents, the outside checkers (pdfsig,
// qpdf, openssl) and the parts of a signed document they look at.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MorvaneExt.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/peers/PeerProcess.h"

namespace padesapi {

using Bytes = std::vector<std::uint8_t>;

struct SampleOptions {
  int pages = 3;
  // A word printed on the last page (empty for none).
  std::string placeholder;
  // Info /Keywords as a literal string (empty for none).
  std::string keywords;
};
// A small PDF: Helvetica text on every page, classic cross-reference table.
std::string SamplePdf(const SampleOptions& options = {});

std::string Base64Of(const std::string& bytes);
std::string FromBase64Text(const std::string& text);
std::string FreeSansPath();

struct PadesCloser {
  void operator()(MrvPadesHandle* pades) const { MrvClosePades(pades); }
};
using Pades = std::unique_ptr<MrvPadesHandle, PadesCloser>;
// The document opened by MrvOpenPades (the test fails when it does not open).
Pades OpenPades(const std::string& pdf);

// pdfsig's report, one block per signature in the document's order ("Signature #1" ...),
// with the test root trusted.
std::vector<std::string> PdfSig(const std::string& pdf);
// The document signed by pdfsig -add-signature with the ee-rsa key (adbe.pkcs7.detached);
// empty when pdfsig failed (its report in *report).
std::string PdfsigSigned(const std::string& pdf, std::string* report = nullptr);
// The document with its unsigned signature field of that name signed by pdfsig -sign with
// the same key (adbe.pkcs7.detached, an appearance in the field's widget); empty when pdfsig
// failed (its report in *report).
std::string PdfsigSignedField(const std::string& pdf, const std::string& field,
                              std::string* report = nullptr);
// qpdf --check: empty when it passes without warnings, else its report.
std::string QpdfCheck(const std::string& pdf);

// The newest signature of a document: /ByteRange, the covered bytes and the DER value at
// the start of /Contents.
struct LastSignature {
  std::vector<std::int64_t> byteRange;
  std::string coveredBytes;
  Bytes value;
  std::string subFilter;
};
LastSignature NewestSignature(const std::string& pdf);

// The signer's signature value and its first signature time-stamp token, read by OpenSSL.
struct CmsParts {
  Bytes signatureValue;
  Bytes token;
  Bytes subjectDer;
};
CmsParts CmsPartsOf(const Bytes& cms);

// openssl ts -verify of a token over a digest (hex) or data; empty on success, else the
// command's report.
std::string VerifyTokenOverDigest(const Bytes& token, const Bytes& signatureValue);
std::string VerifyTokenOverData(const Bytes& token, const std::string& data);

// The suite's local time-stamp authority (as the other export tests) and FreeSans as the
// appearance font.
class TsaTest : public apitest::TsaPeerTest {
 protected:
  void SetUp() override;
};

}  // namespace padesapi
