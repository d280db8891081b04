// The PDF signer against real peers: qpdf makes the inputs, openssl signs the prepared byte
// ranges (CAdES and RFC 3161 tokens), pdfsig and qpdf judge the results.
#include <gtest/gtest.h>

#include "PdfTestSupport.h"
#include "SigningSupport.h"
#include "doc_support.h"
#include "pades/PDFSignatureAppearance.h"
#include "pades/PDFSigner.h"
#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFByteRange.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFFile.h"
#include "pdfcore/PDFResolve.h"
#include "pdfcore/PDFSignatureDictionary.h"
#include "pdfcore/PDFString.h"
#include "tests/support/DerPrefix.h"
#include "tests/support/Fixtures.h"
#include "tests/support/StdRegex.h"

using namespace QORPDFCoreLib;
using namespace signtest;

namespace {

// An RFC 3161 token over data from "openssl ts -reply".
ByteVector TimeStampToken(const ByteVector& data) {
  // The input, query and token have fixed names in the shared work directory, so a second call
  // overwrites the files of the first; the token is read back before the function returns.
  const std::string& dir = doctest::WorkDir();
  std::string in = doctest::Save("stamped.bin", pdftest::ToString(data));
  int status = 0;
  // The cd comes first because query.tsq and token.der are relative names. -cert makes the reply
  // carry the signer's certificate, so a later check needs only the root, and -token_out writes
  // the bare token instead of a whole time-stamp response.
  std::string text =
      Shell("cd " + Quote(dir) + " && openssl ts -query -data " + Quote(in) +
                " -sha256 -cert -no_nonce -out query.tsq && openssl ts -reply -config " +
                Quote(mrvtest::FixturePath("tsa.cnf")) + " -queryfile query.tsq -token_out -out token.der",
            &status);
  EXPECT_EQ(0, status) << text;
  return pdftest::ToBytes(pdftest::ReadFile(dir + "/token.der"));
}

// The appearance has to be set before SignDocument runs. CmsSign is handed over as the callback
// that signs the prepared byte ranges, in the place where the time-stamp test passes
// TimeStampToken.
Signed SignInvisible(const std::string& input, std::int32_t profile = 0) {
  PDFSignerSig signer(profile);
  signer.SetAppearance(PDFSigAppInvisible());
  return SignDocument(input, signer, &CmsSign);
}

// Builds the text pdfsig prints after "Signed Ranges:". The ranges are stored as offset and length
// but printed as start and end, so {0, 100} and {300, 50} become "[0 - 100], [300 - 350]".
std::string RangesText(const Signed& s) {
  std::string text;
  for (const auto& [offset, length] : s.ranges)
    text += (text.empty() ? "" : ", ") + std::string("[") + std::to_string(offset) + " - " +
            std::to_string(offset + length) + "]";
  return text;
}

// Inputs made by qpdf from a small three-page document, and one signed by pdfsig.
struct Input {
  const char* name;
  std::string bytes;
  std::string foreignField;  // the field of an earlier signature, if any
};

std::vector<Input> Inputs() {
  const std::string sample = doctest::SamplePdf();
  std::vector<Input> inputs = {
      {"classic", doctest::Qpdf("--object-streams=disable", sample, "classic.pdf"), ""},
      {"object streams", doctest::Qpdf("--object-streams=generate", sample, "objstm.pdf"), ""},
      {"linearized", doctest::Qpdf("--linearize", sample, "linear.pdf"), ""},
      {"AES-128", doctest::Qpdf("--encrypt '' owner 128 --use-aes=y --", sample, "aes.pdf"), ""},
  };
  // The first list entry doubles as the file pdfsig signs, so the classic input has to stay at
  // index 0.
  std::string plain = doctest::Save("to-sign.pdf", inputs[0].bytes);
  std::string signedPath = doctest::WorkDir() + "/pdfsig-signed.pdf";
  // The field name given here must equal the third member of the entry below, because the test
  // looks up the pdfsig block of the earlier signature by it.
  Shell("pdfsig -nssdir sql:" + Quote(NssDir()) +
        " -add-signature -nick 'Jan Novák' -new-signature-field-name Foreign " + Quote(plain) + " " +
        Quote(signedPath));
  inputs.push_back({"signed by pdfsig", pdftest::ReadFile(signedPath), "Foreign"});
  return inputs;
}

TEST(PDFSignerInteropTest, InvisibleCadesSignatureIsValidForPdfsigAndQpdf) {
  for (const Input& input : Inputs()) {
    SCOPED_TRACE(input.name);
    ASSERT_FALSE(input.bytes.empty());
    Signed result = SignInvisible(input.bytes);
    EXPECT_EQ(L"Signature_1", result.fieldName);
    EXPECT_EQ(input.bytes, result.output.substr(0, input.bytes.size()));  // an incremental update
    std::string report;
    EXPECT_TRUE(doctest::QpdfCheckClean(result.output, &report)) << report;

    std::map<std::string, std::string> blocks = PdfSig(result.output);
    // One block for the new signature and one more when the input already had one: 1 for the four
    // qpdf files, 2 for the file signed by pdfsig.
    ASSERT_EQ(1u + (input.foreignField.empty() ? 0 : 1), blocks.size());
    const std::string& ours = blocks["Signature_1"];
    EXPECT_NE(std::string::npos, ours.find("Signature Validation: Signature is Valid.")) << ours;
    EXPECT_NE(std::string::npos, ours.find("  - Total document signed")) << ours;
    EXPECT_NE(std::string::npos, ours.find("Signature Type: ETSI.CAdES.detached")) << ours;
    EXPECT_NE(std::string::npos, ours.find("Signed Ranges: " + RangesText(result))) << ours;
    ASSERT_EQ(2u, result.ranges.size());
    // The second range has to end at the last byte of the file. With ranges {0, 100} and {300, 50}
    // the output would be 350 bytes long, and the 200 bytes left out in between are the place of
    // the signature itself.
    EXPECT_EQ(static_cast<std::int32_t>(result.output.size()),
              result.ranges[1].first + result.ranges[1].second);
    if (!input.foreignField.empty()) {
      // The earlier signature stays valid because its bytes are untouched, but it no longer
      // reaches the end of the file once the new revision is appended, hence the different
      // wording.
      const std::string& foreign = blocks[input.foreignField];
      EXPECT_NE(std::string::npos, foreign.find("Signature is Valid.")) << foreign;
      EXPECT_NE(std::string::npos, foreign.find("Not total document signed")) << foreign;
    }

    // Read back: listed after the earlier signatures, covering the whole document.
    auto reread = doctest::Open(result.output);
    auto& infos = reread->GetDoc()->GetSignatureInfos();
    ASSERT_FALSE(infos.empty());
    EXPECT_EQ(L"Signature_1", infos.back().GetFieldName());
    EXPECT_TRUE(infos.back().CoversWholeDocument(0));
    EXPECT_TRUE(infos.back().CoversWholeRevision());
  }
}

TEST(PDFSignerInteropTest, DocumentTimeStampVerifiesWithOpensslTs) {
  const std::string input = doctest::Qpdf("--object-streams=disable", doctest::SamplePdf(), "for-ts.pdf");
  // No appearance is set for this signer, and the callback returns an RFC 3161 token instead of a
  // CMS signature.
  PDFSignerDocTS signer;
  Signed result = SignDocument(input, signer, &TimeStampToken);
  EXPECT_EQ(L"DocTimeStamp_1", result.fieldName);
  EXPECT_EQ(input, result.output.substr(0, input.size()));

  // The token covers exactly the signed ranges.
  std::string covered;
  // Joins the ranges in file order and leaves out the gap between them, since the token stored
  // there cannot cover itself.
  for (const auto& [offset, length] : result.ranges) covered += result.output.substr(offset, length);
  std::string data = doctest::Save("ts-ranges.bin", covered);
  std::string pdf = doctest::Save("stamped.pdf", result.output);
  auto reread = doctest::Open(result.output);
  ByteVector token =
      reread->GetDoc()->GetSignatureInfos().back().GetSignatureDictionary()->GetContentsValue();
  // The value of /Contents may be longer than the token, so openssl gets only what DerPrefix
  // returns of it.
  token = mrvtest::DerPrefix(token);
  std::string tokenPath = doctest::Save("token-from-pdf.der", pdftest::ToString(token));
  int status = 0;
  // -token_in matches the bare token that -token_out produced; without it openssl would expect a
  // full response.
  std::string text = Shell("openssl ts -verify -data " + Quote(data) + " -in " + Quote(tokenPath) +
                               " -token_in -CAfile " + Quote(mrvtest::FixturePath("root.pem")),
                           &status);
  EXPECT_EQ(0, status) << text;
  EXPECT_NE(std::string::npos, text.find("Verification: OK")) << text;

  std::map<std::string, std::string> blocks = PdfSig(result.output);
  // Asserted before the lookups below, because operator[] on the map would quietly insert an empty
  // block for a missing field.
  ASSERT_EQ(1u, blocks.count("DocTimeStamp_1"));
  // pdfsig lists the time stamp over the whole document (it does not verify this kind).
  EXPECT_NE(std::string::npos,
            blocks["DocTimeStamp_1"].find("Signer Certificate Common Name: Morvane Test TSA"));
  EXPECT_NE(std::string::npos, blocks["DocTimeStamp_1"].find("  - Total document signed"));
  EXPECT_TRUE(doctest::QpdfCheckClean(result.output));
  std::string json = Shell("qpdf --json --json-key=qpdf " + Quote(pdf));
  // qpdf writes PDF names in its JSON as strings with their slash, so the version name appears as
  // "/1.7". Both patterns search the whole dump, not one particular object.
  EXPECT_TRUE(std::regex_search(json, std::regex(R"("/Version":\s*"/1\.7")"))) << json.substr(0, 2000);
  EXPECT_TRUE(std::regex_search(
      json, std::regex(R"("/ESIC":\s*\{\s*"/BaseVersion":\s*"/1\.7",\s*"/ExtensionLevel":\s*1\s*\})")));
  std::string dictionary =
      Shell("qpdf --show-object=" +
            std::to_string(
                reread->GetDoc()->GetSignatureInfos().back().GetSignatureDictionary()->GetObjectNumber()) +
            " " + Quote(pdf));
  EXPECT_NE(std::string::npos, dictionary.find("/Type /DocTimeStamp")) << dictionary;
  EXPECT_NE(std::string::npos, dictionary.find("/SubFilter /ETSI.RFC3161")) << dictionary;
  // The blank after /M keeps longer keys that start with the same letter from matching.
  EXPECT_EQ(std::string::npos, dictionary.find("/M ")) << dictionary;
}

}  // namespace
