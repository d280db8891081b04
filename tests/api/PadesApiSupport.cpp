/*
 * Builds small PDFs, has pdfsig sign them, and checks signed documents with pdfsig, qpdf and
 * openssl as child processes, so verdicts come from outside the library under test. PDFs and
 * tokens are held in memory and written to numbered scratch files when a tool needs a path. To
 * check a signature time stamp, a document goes through NewestSignature, its value through
 * CmsPartsOf, and the resulting token and signature value to VerifyTokenOverDigest. Checking and
 * signing use separate NSS databases, each built on first use and kept for the rest of the
 * process.
 */
#include "tests/api/PadesApiSupport.h"

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <memory>
#include <sstream>

#include "tests/support/ClassicPdf.h"
#include "tests/support/DerPrefix.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"
#include "tests/support/StdRegex.h"

namespace padesapi {
namespace {

// The counter is shared by all callers and goes up on each call, so two files of the same name get
// different paths, such as 0-token.der and 1-token.der, and an earlier file is not overwritten.
std::string WorkFile(const std::string& name, const std::string& bytes) {
  static const std::string folder = apitest::ScratchFolder("pades");
  static std::atomic<unsigned> counter{0};
  const std::string path = folder + "/" + std::to_string(counter++) + "-" + name;
  apitest::WriteFile(path, bytes);
  return path;
}

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The static initializer runs once, so certutil fills the database on the first call and later
// calls only return the folder.
const std::string& NssDir() {
  static const std::string dir = [] {
    const std::string folder = apitest::ScratchFolder("nss");
    mrvtest::RunProgram({"certutil", "-N", "-d", "sql:" + folder, "--empty-password"});
    mrvtest::RunProgram({"certutil", "-A", "-d", "sql:" + folder, "-n", "root", "-t", "CT,C,C", "-i",
                         mrvtest::FixturePath("root.pem")});
    // The intermediate gets no trust flags of its own: it only helps to build the chain, which has
    // to end at the root above.
    mrvtest::RunProgram({"certutil", "-A", "-d", "sql:" + folder, "-n", "int", "-t", ",,", "-i",
                         mrvtest::FixturePath("int.pem")});
    return folder;
  }();
  return dir;
}

// Takes two digits at a time and drops an odd last one: "0AFF3" gives 0A FF. A pair that does not
// start with a hex digit makes std::stoi throw.
Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// The buffer starts at the largest digest size OpenSSL knows and is cut to the 32 bytes EVP_Digest
// reports.
Bytes Sha256(const Bytes& data) {
  Bytes digest(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr);
  digest.resize(size);
  return digest;
}

// The caller's arguments in how name what the token was issued over, either a digest or a data
// file. -token_in is needed because the file holds a bare token, not a whole time-stamp response.
std::string VerifyToken(const Bytes& token, std::vector<std::string> how) {
  std::vector<std::string> argv = {"openssl",    "ts",
                                   "-verify",    "-token_in",
                                   "-in",        WorkFile("token.der", Text(token)),
                                   "-CAfile",    mrvtest::FixturePath("root.pem"),
                                   "-untrusted", mrvtest::FixturePath("int.pem")};
  argv.insert(argv.end(), how.begin(), how.end());
  int status = -1;
  const std::string report = mrvtest::RunProgram(argv, &status);
  return status == 0 && report.find("Verification: OK") != std::string::npos ? "" : report;
}

}  // namespace

std::string SamplePdf(const SampleOptions& options) {
  std::vector<std::string> objects;
  const int pages = options.pages;
  // Objects are numbered from 1 in the order they are pushed, so these numbers must match the
  // push_back calls below. With 3 pages, the pages are 3 to 5, the font 6, the shared content 7,
  // the last page's content 8 and the Info dictionary 9.
  const int firstPage = 3, font = firstPage + pages, content = font + 1, lastContent = content + 1,
            info = lastContent + 1;
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(firstPage + i) + " 0 R ";
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  for (int i = 0; i < pages; ++i) {
    // Only the last page has a stream of its own, so the placeholder shows there alone; a
    // single-page document uses just that stream.
    const int stream = i + 1 == pages ? lastContent : content;
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 " +
                      std::to_string(font) + " 0 R >> >> /Contents " + std::to_string(stream) + " 0 R >>");
  }
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  // /Length counts the data alone, without the line breaks that set it off from the stream and
  // endstream keywords.
  auto stream = [](const std::string& data) {
    return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
  };
  objects.push_back(stream("BT /F1 12 Tf 72 760 Td (A page of the sample document.) Tj ET"));
  std::string last = "BT /F1 12 Tf 72 760 Td (The last page.) Tj ET";
  // The placeholder, like the keywords below, goes unescaped into a literal string, so it must not
  // hold backslashes or unbalanced parentheses.
  if (!options.placeholder.empty())
    last += "\nBT /F1 12 Tf 300 200 Td (Signed: " + options.placeholder + ") Tj ET";
  objects.push_back(stream(last));
  std::string infoDictionary = "<< /Title (Sample)";
  if (!options.keywords.empty()) infoDictionary += " /Keywords (" + options.keywords + ")";
  objects.push_back(infoDictionary + " >>");

  return mrvtest::ClassicPdf(objects, "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n",
                             " /Info " + std::to_string(info) + " 0 R");
}

// EXPECT_EQ records a failure but does not stop, so the result can hold null when the open fails;
// check it before use. The returned pointer owns the handle and closes it.
Pades OpenPades(const std::string& pdf) {
  MrvPadesHandle* pades = nullptr;
  const std::string text = Base64Of(pdf);
  EXPECT_EQ(MrvOpenPades(text.c_str(), &pades), MRV_OK);
  return Pades(pades);
}

std::string Base64Of(const std::string& bytes) {
  return apitest::Base64Of(Bytes(bytes.begin(), bytes.end()));
}

std::string FromBase64Text(const std::string& text) { return Text(apitest::FromBase64(text)); }

std::string FreeSansPath() { return "/usr/share/fonts/truetype/freefont/FreeSans.ttf"; }

std::vector<std::string> PdfSig(const std::string& pdf) {
  const std::string report =
      mrvtest::RunProgram({"pdfsig", "-nssdir", "sql:" + NssDir(), "-no-ocsp", WorkFile("checked.pdf", pdf)});
  std::vector<std::string> blocks;
  std::istringstream lines(report);
  std::string line;
  while (std::getline(lines, line)) {
    // A header line opens a new block and is itself left out; lines before the first header are
    // dropped. A report without signatures therefore gives an empty vector.
    if (line.rfind("Signature #", 0) == 0)
      blocks.emplace_back();
    else if (!blocks.empty())
      blocks.back() += line + "\n";
  }
  return blocks;
}

namespace {

// pdfsig with the ee-rsa key of an NSS database of its own, signing pdf as the options say.
std::string PdfsigSigning(const std::string& pdf, const std::vector<std::string>& options,
                          std::string* report) {
  static const std::string nss = [] {
    const std::string folder = apitest::ScratchFolder("nss-sign");
    mrvtest::RunProgram({"certutil", "-N", "-d", "sql:" + folder, "--empty-password"});
    mrvtest::RunProgram({"pk12util", "-d", "sql:" + folder, "-i", mrvtest::FixturePath("ee-rsa.p12"), "-W",
                         "test1234", "-K", ""});
    return folder;
  }();
  const std::string listing = mrvtest::RunProgram({"certutil", "-L", "-d", "sql:" + nss});
  std::smatch nick;
  // certutil shows u,u,u for a certificate whose private key is in the database, which picks the
  // signing certificate out of any others listed. The lazy group leaves the padding out but keeps
  // spaces inside a nickname.
  if (!std::regex_search(listing, nick, std::regex(R"(\n(.+?)\s+u,u,u)"))) {
    if (report != nullptr) *report = listing;
    return {};
  }
  const std::string in = WorkFile("unsigned.pdf", pdf), out = in + ".signed.pdf";
  std::vector<std::string> argv = {"pdfsig", "-nssdir", "sql:" + nss};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"-nick", nick[1], in, out});
  int status = -1;
  const std::string text = mrvtest::RunProgram(argv, &status);
  if (report != nullptr) *report = text;
  // The output file is read only after a zero exit status, so a failed run gives an empty string.
  return status == 0 ? mrvtest::ReadText(out) : std::string();
}

}  // namespace

std::string PdfsigSigned(const std::string& pdf, std::string* report) {
  return PdfsigSigning(pdf, {"-add-signature"}, report);
}

std::string PdfsigSignedField(const std::string& pdf, const std::string& field, std::string* report) {
  return PdfsigSigning(pdf, {"-sign", field}, report);
}

std::string QpdfCheck(const std::string& pdf) {
  int status = -1;
  const std::string report = mrvtest::RunProgram({"qpdf", "--check", WorkFile("check.pdf", pdf)}, &status);
  // Both conditions count: a zero exit status with a WARNING in the report still returns the
  // report.
  return status == 0 && report.find("WARNING") == std::string::npos ? "" : report;
}

// Searches the raw bytes, so it finds only entries that are not inside compressed streams. Without
// a matching /ByteRange, the covered bytes and the value stay empty.
LastSignature NewestSignature(const std::string& pdf) {
  LastSignature last;
  static const std::regex byteRange(R"(/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s*\])");
  static const std::regex subFilter(R"(/SubFilter\s*/([A-Za-z0-9.]+))");
  // The last match in the file wins, because an incremental update appends its signature after the
  // earlier ones. Clearing first keeps exactly four numbers.
  for (auto it = std::sregex_iterator(pdf.begin(), pdf.end(), byteRange); it != std::sregex_iterator();
       ++it) {
    last.byteRange.clear();
    for (int i = 1; i <= 4; ++i) last.byteRange.push_back(std::stoll((*it)[i]));
  }
  for (auto it = std::sregex_iterator(pdf.begin(), pdf.end(), subFilter); it != std::sregex_iterator(); ++it)
    last.subFilter = (*it)[1];
  if (last.byteRange.size() != 4) return last;
  const auto& r = last.byteRange;
  last.coveredBytes = pdf.substr(r[0], r[1]) + pdf.substr(r[2], r[3]);
  // The gap between the two ranges is the /Contents string with its angle brackets, which are left
  // out here. For [0 100 300 50] the "<" is at 100 and the ">" at 299, leaving 198 digits from
  // 101. The length relies on the first range starting at 0.
  const std::string hex = pdf.substr(r[0] + r[1] + 1, r[2] - r[1] - 2);
  // /Contents is usually reserved larger than the signature and filled up with zeros, so only the
  // leading DER value is kept.
  last.value = mrvtest::DerPrefix(FromHex(hex));
  return last;
}

// Looks at the first signer only. Input that does not parse or has no signer gives empty parts,
// and a signer without a time stamp leaves just the token empty. The parts are copies, since
// OpenSSL's pointers end with cms.
CmsParts CmsPartsOf(const Bytes& der) {
  CmsParts parts;
  const unsigned char* p = der.data();
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
      d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())), CMS_ContentInfo_free);
  if (!cms) return parts;
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
  if (sk_CMS_SignerInfo_num(signers) < 1) return parts;
  CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(signers, 0);
  const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(signer);
  parts.signatureValue.assign(value->data, value->data + value->length);
  const int at = CMS_unsigned_get_attr_by_NID(signer, NID_id_smime_aa_timeStampToken, -1);
  if (at >= 0) {
    ASN1_TYPE* token = X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(signer, at), 0);
    // For a SEQUENCE, OpenSSL keeps the whole encoding, tag and length included, so the copied
    // bytes are a complete DER token.
    if (token != nullptr && token->type == V_ASN1_SEQUENCE)
      parts.token.assign(token->value.sequence->data,
                         token->value.sequence->data + token->value.sequence->length);
  }
  X509* certificate = nullptr;
  CMS_SignerInfo_get0_algs(signer, nullptr, &certificate, nullptr, nullptr);
  if (certificate != nullptr) {
    unsigned char* out = nullptr;
    const int length = i2d_X509_NAME(X509_get_subject_name(certificate), &out);
    if (length > 0) parts.subjectDer.assign(out, out + length);
    OPENSSL_free(out);
  }
  return parts;
}

// Takes the raw signature value and hashes it here, so the token must carry a SHA-256 imprint;
// passing a digest would hash twice.
std::string VerifyTokenOverDigest(const Bytes& token, const Bytes& signatureValue) {
  return VerifyToken(token, {"-digest", mrvtest::HexText(Sha256(signatureValue))});
}

// Here openssl hashes the data itself, with the algorithm named in the token.
std::string VerifyTokenOverData(const Bytes& token, const std::string& data) {
  return VerifyToken(token, {"-data", WorkFile("covered.bin", data)});
}

void TsaTest::SetUp() {
  apitest::TsaPeerTest::SetUp();
  const std::string path = FreeSansPath();
  // Widening character by character is enough because the path is plain ASCII.
  const std::wstring font(path.begin(), path.end());
  ASSERT_EQ(MrvSetPadesFont(font.c_str()), MRV_OK);
}

}  // namespace padesapi
