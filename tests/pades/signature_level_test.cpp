// PAdES levels of listed CAdES signatures: signature and document time stamps, and the
// validation data the security store gained after them.
#include <gtest/gtest.h>

#include "SecurityStoreSupport.h"
#include "SignedDocumentSupport.h"
#include "foundation/qorstd/QORException.h"
#include "pades/SignatureTypeDetector.h"

using namespace QORPades2Lib;
using namespace padestest;

namespace {

using Levels = std::vector<int>;

// The levels of the PAdES-BES signatures in list order; every profile list matches its level.
Levels LevelsOf(SignedPades& document) {
  Levels levels;
  for (const auto& signature : document.GetSignatures()) {
    const auto* bes = dynamic_cast<const SignaturePadesBES*>(signature.get());
    if (bes == nullptr) continue;
    levels.push_back(bes->GetLevel());
    EXPECT_EQ(SignatureTypeDetector::ProfilesOf(bes->GetLevel()), bes->GetProfiles());
  }
  return levels;
}

Levels LevelsOf(const std::string& pdf) {
  SignedPades document;
  document.Open(ToBytes(pdf));
  return LevelsOf(document);
}

std::vector<std::string> Certificates() { return {FixtureDer("int.der"), FixtureDer("root.der")}; }

// Validation data and the next signature in one update.
std::string WithDssSigned(const std::string& input, SignerPades& signer) {
  SignedPades document;
  document.Open(ToBytes(input));
  doctest::PutInDss(document.GetFile()->GetDoc(), L"Certs", Certificates());
  document.Sign(&signer);
  Bytes out;
  return ToText(document.WriteBuffer(out));
}

std::string WithCerts(const std::string& input) { return WithDss(input, L"Certs", Certificates()); }

// A CAdES signature whose value openssl made without a signing-certificate attribute.
std::string BesWithoutSigningCertificate(const std::string& input) {
  std::string pdf = Bes(input);
  const std::string dir = doctest::WorkDir();
  const std::string value = dir + "/no-signing-certificate.der";
  int status = 0;
  const std::string output =
      mrvtest::RunCommand("echo content >" + dir + "/content.txt && openssl cms -sign -binary -in " + dir +
                              "/content.txt -signer " + mrvtest::FixturePath("ee-rsa.pem") + " -inkey " +
                              mrvtest::FixturePath("ee-rsa.key") + " -outform DER -out " + value + " 2>&1",
                          &status);
  EXPECT_EQ(0, status) << output;
  const std::string hex = mrvtest::HexText(mrvtest::ReadFile(value));
  const std::size_t start = pdf.rfind("/Contents <") + 11;
  const std::size_t end = pdf.find('>', start);
  EXPECT_LT(hex.size(), end - start);
  pdf.replace(start, end - start, hex + std::string(end - start - hex.size(), '0'));
  return pdf;
}

TEST(SignatureLevelTest, ProfileListsGrowWithTheLevel) {
  using Profiles = std::vector<std::int32_t>;
  EXPECT_EQ(Profiles{}, SignatureTypeDetector::ProfilesOf(0));
  EXPECT_EQ((Profiles{0, 4}), SignatureTypeDetector::ProfilesOf(1));
  EXPECT_EQ((Profiles{1, 5, 0, 4}), SignatureTypeDetector::ProfilesOf(2));
  EXPECT_EQ((Profiles{2, 6, 1, 5, 0, 4}), SignatureTypeDetector::ProfilesOf(3));
  EXPECT_EQ((Profiles{3, 7, 2, 6, 1, 5, 0, 4}), SignatureTypeDetector::ProfilesOf(4));
}

TEST(SignatureLevelTest, LevelsFollowTimeStampsAndLaterValidationData) {
  cmstest::LocalTsa tsa;
  QORTsp2Lib::TspClient& client = tsa.Client();
  const std::string input = Input();
  BesSetup second(CadesSigner(cmstest::LoadSigner("ee-ec")));
  QORPDFCoreLib::PDFSignerDocTS stampPdf;
  SignerDocTimeStamp stamp;
  stamp.Tsp = &client;
  stamp.PdfSigner = &stampPdf;

  struct Case {
    const char* name;
    std::string pdf;
    Levels levels;
  } cases[] = {
      {"signing certificate only", Bes(input), {1}},
      {"followed by PAdES-Basic", Basic(Bes(input)), {1}},
      {"no signing-certificate attribute", DocTimeStamp(BesWithoutSigningCertificate(input), client), {0}},
      // No security store at all: nothing was added after the time stamp.
      {"signature time stamp", Bes(input, &client), {2}},
      {"later document time stamp", DocTimeStamp(Bes(input), client), {2}},
      {"two signatures, one document time stamp", DocTimeStamp(Bes(Bes(input)), client), {2, 2}},
      // Validation data counts only after the time stamp.
      {"validation data before the document time stamp", DocTimeStamp(WithCerts(Bes(input)), client), {2}},
      {"validation data before the signature", Bes(WithCerts(input), &client), {2}},
      {"validation data in the next signature's revision",
       WithDssSigned(Bes(input, &client), second.bes),
       {3, 1}},
      {"validation data after all signatures", WithCerts(Bes(input, &client)), {3}},
      {"validation data after the document time stamp", WithCerts(DocTimeStamp(Bes(input), client)), {3}},
      {"document time stamp with the validation data", WithDssSigned(Bes(input, &client), stamp), {4}},
      {"document time stamp after the validation data",
       DocTimeStamp(WithCerts(Bes(input, &client)), client),
       {4}},
      {"archive time stamp over a document time stamp",
       DocTimeStamp(WithCerts(DocTimeStamp(Bes(input), client)), client),
       {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string report;
    EXPECT_TRUE(doctest::QpdfCheckClean(c.pdf, &report)) << report;
    EXPECT_EQ(c.levels, LevelsOf(c.pdf));
  }
}

TEST(SignatureLevelTest, SecurityStoreItemsCountPerSignatureRevision) {
  cmstest::LocalTsa tsa;
  BesSetup second(CadesSigner(cmstest::LoadSigner("ee-ec")));
  const std::string pdf =
      WithDssSigned(WithDss(Bes(Input(), &tsa.Client()), L"CRLs", {FixtureDer("int-crl.der")}), second.bes);
  SignedPades document;
  document.Open(ToBytes(pdf));
  ASSERT_EQ(2u, document.GetSignatures().size());
  SignatureTypeDetector detector;
  // Signature 0: the items valid in its revision (none yet); signature 1: the items created
  // after signature 0 up to its own revision (the CRL update and its own).
  EXPECT_FALSE(detector.HasValidationData(document, 0));
  EXPECT_TRUE(detector.HasValidationData(document, 1));
  EXPECT_EQ(2, detector.Detect(document));
  for (const std::int32_t outside : {2, -1}) {
    try {
      detector.HasValidationData(document, outside);
      ADD_FAILURE() << outside;
    } catch (const qorstd::StdLibException& e) {
      EXPECT_EQ(100, e.GetErrorNumber());
    }
  }
  // Only CRLs, in the revision between the two signatures: they count for the first.
  const std::string crlsOnly =
      Bes(WithDss(Bes(Input(), &tsa.Client()), L"CRLs", {FixtureDer("int-crl.der")}));
  EXPECT_EQ((Levels{3, 1}), LevelsOf(crlsOnly));
  const std::string ocspsOnly =
      Bes(WithDss(Bes(Input(), &tsa.Client()), L"OCSPs", {FixtureDer("ocsp-int-rvk.der")}));
  EXPECT_EQ((Levels{3, 1}), LevelsOf(ocspsOnly));
}

TEST(SignatureLevelTest, EachOpenedFileGetsItsOwnLevels) {
  cmstest::LocalTsa tsa;
  const std::string after = WithCerts(Bes(Input(), &tsa.Client()));
  const std::string before = Bes(WithCerts(Input()), &tsa.Client());
  SignedPades document;
  document.Open(ToBytes(after));
  EXPECT_EQ(Levels{3}, LevelsOf(document));
  // The validation data after the first file's signature is not the second file's.
  document.Open(ToBytes(before));
  EXPECT_EQ(Levels{2}, LevelsOf(document));
  // Signing renews the list and what is known after its last signature.
  document.Open(ToBytes(after));
  EXPECT_EQ(Levels{3}, LevelsOf(document));
  BesSetup setup(CadesSigner(cmstest::LoadSigner("ee-ec")));
  setup.cades.SetTspClient(&tsa.Client());
  setup.bes.AddTimeStamp = true;
  document.Sign(&setup.bes);
  EXPECT_EQ((Levels{3, 2}), LevelsOf(document));
}

}  // namespace
