// PAdES signers against real peers: keys from the fixture PKI (files, a PKCS#12 memory
// store, a SoftHSM2 token), time stamps from a local authority; pdfsig, openssl cms,
// openssl ts and qpdf judge the results.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>

#include "PadesTestSupport.h"
#include "PdfTestSupport.h"
#include "QORCrypt2/src/cms/SignedCades.h"
#include "QORCrypt2/src/pkcs/X509MemoryStore.h"
#include "QORCrypt2/src/pkcs/X509Pkcs11Store.h"
#include "SigningSupport.h"
#include "doc_support.h"
#include "pades/PDFSignatureAppearance.h"
#include "pades/PDFSigner.h"
#include "pades/PadesException.h"
#include "pades/SignerPades.h"
#include "pades/SigningResult.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFFile.h"
#include "pdfcore/PDFSignatureDictionary.h"
#include "tests/QORCrypt2/cms_tsa_support.h"
#include "tests/support/Fixtures.h"

using namespace QORPDFCoreLib;
using namespace QORPades2Lib;
using QORCrypt2Lib::SignedCades;
using QORCrypt2Lib::SignedCms;
using QORCrypt2Lib::SignerCades;
using signtest::Quote;
using signtest::Shell;

using namespace padestest;

namespace {

// Everything here is read back from the written output, so the checks see what another reader of
// the PDF would see.
struct Made {
  std::string output;
  std::string covered;  // the bytes of the byte ranges
  // Cut to the length of the DER object, so the padding that fills up the reserved space is gone.
  Bytes value;          // the DER in /Contents
  // The whole decoded length of /Contents, padding included, so it is at least as large as value.
  std::int32_t reserved = 0;
};

// Signs input with signer and reads the newest signature back from the output.
Made SignWith(const std::string& input, SignerPades& signer, SigningResult* result = nullptr) {
  auto file = doctest::Open(input);
  signer.CreateSignature(file->GetDoc(), result, nullptr);
  Made made;
  made.output = doctest::Output(*file);
  // The output is parsed afresh, so nothing the signer still holds in memory can hide a fault in
  // the written bytes. The reopened file must live to the end of the function, because info refers
  // into its document.
  auto reread = doctest::Open(made.output);
  PDFSignatureInfo& info = reread->GetDoc()->GetSignatureInfos().back();
  made.covered = pdftest::ToString(info.GetSignedData());
  const ByteVector contents = info.GetSignatureDictionary()->GetContentsValue();
  // The size is taken before DerPrefix shortens the value. In the document time stamp test it is
  // 11001, whatever the length of the token inside.
  made.reserved = static_cast<std::int32_t>(contents.size());
  made.value = DerPrefix(Bytes(contents.begin(), contents.end()));
  return made;
}

// The checks every output passes: an incremental update that qpdf finds clean.
void ExpectSoundUpdate(const std::string& input, const Made& made) {
  // An output shorter than the input makes substr return fewer bytes, so the comparison fails
  // instead of throwing.
  EXPECT_EQ(input, made.output.substr(0, input.size()));
  std::string report;
  EXPECT_TRUE(doctest::QpdfCheckClean(made.output, &report)) << report;
}

std::string PdfSigBlock(const std::string& pdf) {
  auto blocks = signtest::PdfSig(pdf);
  // The last entry stands for the newest signature. When pdfsig reports none, the empty string
  // makes the text searches of the callers fail, with no special case for it.
  return blocks.empty() ? std::string() : blocks.rbegin()->second;
}

// openssl cms -verify of a detached signature over the covered bytes.
cmstest::OpensslResult OpensslVerifyRanges(const Bytes& value, const std::string& covered) {
  const std::string sig = doctest::Save("value.der", pdftest::ToString(value));
  const std::string data = doctest::Save("ranges.bin", covered);
  cmstest::OpensslResult result;
  // The signed bytes come in through -content because the CMS is detached. Without -binary openssl
  // would convert line endings, and the digest of the PDF bytes would no longer match. Only the
  // root is passed as trust anchor, so intermediate certificates are expected in the CMS itself.
  result.output =
      Shell("openssl cms -verify -binary -inform DER -in " + Quote(sig) + " -content " + Quote(data) +
                " -CAfile " + Quote(mrvtest::FixturePath("root.pem")) + " -out /dev/null",
            &result.status);
  return result;
}

std::string CmsPrint(const Bytes& value) {
  const std::string sig = doctest::Save("printed.der", pdftest::ToString(value));
  return Shell("openssl cms -cmsout -print -inform DER -in " + Quote(sig));
}

// Puts one signature before three independent judges: qpdf for the file structure, pdfsig for the
// signature within the PDF, openssl for the CMS over the byte ranges. The ASSERT below leaves only
// this function, so the calling test goes on after it fails.
void ExpectBesValid(const std::string& input, const Made& made) {
  ExpectSoundUpdate(input, made);
  const std::string block = PdfSigBlock(made.output);
  EXPECT_NE(std::string::npos, block.find("Signature Validation: Signature is Valid.")) << block;
  EXPECT_NE(std::string::npos, block.find("Total document signed")) << block;
  EXPECT_NE(std::string::npos, block.find("ETSI.CAdES.detached")) << block;
  const auto verified = OpensslVerifyRanges(made.value, made.covered);
  EXPECT_EQ(0, verified.status) << verified.output;
  // The signed attributes (a time-stamp token further on has a signingTime of its own).
  const std::string printed = CmsPrint(made.value);
  // The second search starts where the first one matched. If "signedAttrs:" is missing, from is
  // npos and the second search yields npos too, so the one assertion on to covers both.
  const std::size_t from = printed.find("signedAttrs:"), to = printed.find("signatureAlgorithm:", from);
  ASSERT_NE(std::string::npos, to) << printed;
  const std::string attributes = printed.substr(from, to - from);
  EXPECT_NE(std::string::npos, attributes.find("id-smime-aa-signingCertificateV2")) << attributes;
  EXPECT_EQ(std::string::npos, attributes.find("signingTime")) << attributes;
}

TEST(PadesSignersTest, BesWithFileKeysIsValidForPdfsigAndOpenssl) {
  for (const char* key : {"ee-rsa", "ee-ec"}) {
    SCOPED_TRACE(key);
    BesSetup setup(CadesSigner(cmstest::LoadSigner(key)));
    SigningResult result;
    const Made made = SignWith(Input(), setup.bes, &result);
    ExpectBesValid(Input(), made);
    // Without a time stamp the signing time is the dictionary's /M.
    ASSERT_TRUE(result.GetSigningTime().has_value());
    EXPECT_EQ(setup.pdfSigner.GetSigningTime(), *result.GetSigningTime());
    // The document time stamp cases further down pair 3 with SHA-256, 1 with SHA-1 and 5 with
    // SHA-512. The fallback -1 matches none of them, so an unset result fails.
    EXPECT_EQ(3, result.GetDigestAlgorithm().value_or(-1));
    EXPECT_EQ(nullptr, result.GetTimeStamp());
  }
}

TEST(PadesSignersTest, BesWithAMemoryStoreKeySignsAnEarlierSignedDocument) {
  const std::vector<unsigned char> p12 = mrvtest::ReadFile(mrvtest::FixturePath("ee-rsa.p12"));
  QORCrypt2Lib::X509MemoryStore store(p12.data(), static_cast<int>(p12.size()), L"test1234");
  QORCrypt2Lib::X509Certificate chosen;
  // Certificates without a matching private key are passed over. If several match, the last one
  // wins; if none does, chosen stays default-constructed and the assertion below ends the test
  // before anything is signed.
  for (QORCrypt2Lib::X509Certificate& certificate : store.GetCertificates())
    if (store.FindPrivateKey(certificate, true)) chosen = certificate;
  ASSERT_TRUE(chosen.HasPrivateKey());
  BesSetup setup(CadesSigner(chosen));
  const Made first = SignWith(Input(), setup.bes);
  ExpectBesValid(Input(), first);
  // A second signature over the first keeps the first valid.
  const Made second = SignWith(first.output, setup.bes);
  // With the first output as input, the prefix check inside also proves that the second update
  // leaves each byte the first signature covers in place.
  ExpectBesValid(first.output, second);
  const auto blocks = signtest::PdfSig(second.output);
  ASSERT_EQ(2u, blocks.size());
  // ExpectBesValid looks at the newest block only, so both are checked here. "Total document
  // signed" is not asked for, since the first signature cannot cover the update that follows it.
  for (const auto& [name, block] : blocks)
    EXPECT_NE(std::string::npos, block.find("Signature is Valid.")) << name << block;
}

// A suite of its own is needed because GoogleTest does not let TEST and TEST_F share one suite
// name.
class PadesTokenSignersTest : public tokentest::TokenTest {};

TEST_F(PadesTokenSignersTest, BesWithSoftHsmKeysIsValid) {
  for (const char* certificate : {"ee-rsa.der", "ee-ec.der"}) {
    SCOPED_TRACE(certificate);
    // Declared before setup, so it is destroyed after the signer whose certificate came through
    // it.
    QORCrypt2Lib::X509Pkcs11Store store;
    BesSetup setup(CadesSigner(AttachedCertificate(store, certificate)));
    ExpectBesValid(Input(), SignWith(Input(), setup.bes));
  }
}

TEST(PadesSignersTest, BesWithTimeStampCarriesATokenOverTheSignatureValue) {
  cmstest::LocalTsa tsa;
  BesSetup setup(CadesSigner(cmstest::LoadSigner("ee-rsa")));
  setup.cades.SetTspClient(&tsa.Client());
  setup.bes.AddTimeStamp = true;
  SigningResult result;
  const Made made = SignWith(Input(), setup.bes, &result);
  ExpectBesValid(Input(), made);

  SignedCades decoded;
  decoded.Decode(made.value);
  ASSERT_EQ(1u, decoded.GetSignerCount());
  const qorstd::QORByteArray& signature = decoded.GetSigner(0)->GetSignature();
  const Bytes token = cmstest::CutOutToken(made.value);
  // A signature time stamp covers the signature value of the signer, not the document, so the
  // digest is made from the bytes of GetSignature. A digest of the byte ranges would not verify
  // here.
  const auto verified =
      cmstest::OpensslVerifiesToken(token, Digest(EVP_sha256(), Bytes(signature.begin(), signature.end())));
  EXPECT_EQ(0, verified.status) << verified.output;
  ASSERT_NE(nullptr, result.GetTimeStamp());
  EXPECT_EQ(token, result.GetTimeStamp()->Export(false));
  // With a token present, the signing time comes from the token and no longer from the
  // dictionary's /M, as it does in the test without a time stamp.
  EXPECT_EQ(result.GetTimeStamp()->GetTime(), result.GetSigningTime().value_or(-1));
}

TEST(PadesSignersTest, BasicProfilesAreValid) {
  struct Case {
    std::int32_t profile;
    std::int32_t hash;
    const char* subFilter;
  } cases[] = {{cptPadesBasicDetached, 3, "adbe.pkcs7.detached"},
               {cptPadesBasicDetached, 5, "adbe.pkcs7.detached"},
               // pdfsig hashes the ranges with the signer's algorithm: SHA-1 signers only.
               {cptPadesBasicSha1, 1, "adbe.pkcs7.sha1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subFilter + std::string(" ") + std::to_string(c.hash));
    SignerCades cades = CadesSigner(cmstest::LoadSigner("ee-rsa"), c.hash);
    PDFSignerSig pdfSigner(c.profile);
    pdfSigner.SetAppearance(PDFSigAppInvisible());
    SignerPadesBasic signer;
    // The signer keeps plain pointers, so cades and pdfSigner have to outlive the call that signs.
    signer.Signer = &cades;
    signer.PdfSigner = &pdfSigner;
    SigningResult result;
    const Made made = SignWith(Input(), signer, &result);
    ExpectSoundUpdate(Input(), made);
    EXPECT_FALSE(result.GetSigningTime().has_value());  // left untouched
    const std::string block = PdfSigBlock(made.output);
    EXPECT_NE(std::string::npos, block.find("Signature Validation: Signature is Valid.")) << block;
    EXPECT_NE(std::string::npos, block.find(c.subFilter)) << block;
    // The SHA-1 profile carries its content inside the CMS, so the detached check does not apply
    // to it. The next test verifies that form.
    if (c.profile == cptPadesBasicDetached) {
      const auto verified = OpensslVerifyRanges(made.value, made.covered);
      EXPECT_EQ(0, verified.status) << verified.output;
    }
  }
}

TEST(PadesSignersTest, Sha1ProfileEncapsulatesTheSha1OfTheRanges) {
  // The signer's own hash is 3 while the profile encapsulates a SHA-1 digest: the two are
  // independent. pdfsig is not asked, because it accepts this profile from SHA-1 signers only.
  SignerCades cades = CadesSigner(cmstest::LoadSigner("ee-ec"), 3);
  PDFSignerSig pdfSigner(cptPadesBasicSha1);
  pdfSigner.SetAppearance(PDFSigAppInvisible());
  SignerPadesBasic signer;
  signer.Signer = &cades;
  signer.PdfSigner = &pdfSigner;
  const Made made = SignWith(Input(), signer);
  ExpectSoundUpdate(Input(), made);
  SignedCms decoded;
  decoded.Decode(made.value);
  EXPECT_FALSE(decoded.IsDetached());
  const Bytes covered(made.covered.begin(), made.covered.end());
  const Bytes content(decoded.GetContent().begin(), decoded.GetContent().end());
  // This ties the encapsulated 20 bytes to the document. The openssl call below then proves the
  // signature over those bytes, and only both together cover the PDF.
  EXPECT_EQ(Digest(EVP_sha1(), covered), content);
  const std::string sig = doctest::Save("sha1.der", pdftest::ToString(made.value));
  int status = -1;
  // No -content here: openssl takes the signed content from the CMS itself.
  const std::string text = Shell("openssl cms -verify -binary -inform DER -in " + Quote(sig) + " -CAfile " +
                                     Quote(mrvtest::FixturePath("root.pem")) + " -out /dev/null",
                                 &status);
  EXPECT_EQ(0, status) << text;
}

TEST(PadesSignersTest, DocumentTimeStampsVerifyOverTheRanges) {
  cmstest::LocalTsa tsa;
  // Pairs the hash set on the client with the one expected in the result. With tspHashNone the
  // signer falls back to SHA-256, code 3.
  struct Case {
    QORTsp2Lib::TspHashAlgorithm asked;
    std::int32_t used;
    const EVP_MD* md;
  } cases[] = {{QORTsp2Lib::tspHashNone, 3, EVP_sha256()},
               {QORTsp2Lib::tspHashSHA256, 3, EVP_sha256()},
               {QORTsp2Lib::tspHashSHA1, 1, EVP_sha1()},
               {QORTsp2Lib::tspHashSHA512, 5, EVP_sha512()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.used);
    tsa.Client().m_eHashAlg = c.asked;
    PDFSignerDocTS pdfSigner;
    SignerDocTimeStamp signer;
    signer.Tsp = &tsa.Client();
    signer.PdfSigner = &pdfSigner;
    SigningResult result;
    const Made made = SignWith(Input(), signer, &result);
    ExpectSoundUpdate(Input(), made);
    EXPECT_EQ(c.asked, tsa.Client().m_eHashAlg);  // the caller's client is left as it was
    // The extra byte is not part of ComputeTotalEstimate, which gives exactly 11000 for 10000 in
    // TotalEstimates.
    EXPECT_EQ(11001, made.reserved);              // 10000 x 1.1, one byte more
    // The token carries the TSA's chain and still fits.
    EXPECT_GT(made.value.size(), 3300u);
    const std::string data = doctest::Save("ts-ranges.bin", made.covered);
    const std::string token = doctest::Save("ts-token.der", pdftest::ToString(made.value));
    int status = -1;
    // The option -token_in says that the input is a bare token and not a full time-stamp response.
    // openssl hashes the data itself with the algorithm named in the token, so the command is the
    // same for each case.
    const std::string text = Shell("openssl ts -verify -data " + Quote(data) + " -in " + Quote(token) +
                                       " -token_in -CAfile " + Quote(mrvtest::FixturePath("root.pem")),
                                   &status);
    EXPECT_EQ(0, status) << text;
    const Bytes covered(made.covered.begin(), made.covered.end());
    EXPECT_EQ(Digest(c.md, covered), result.GetDigest().value_or(Bytes()));
    EXPECT_EQ(c.used, result.GetDigestAlgorithm().value_or(-1));
    ASSERT_NE(nullptr, result.GetTimeStamp());
    // Here the token is the entire /Contents value, whereas a signature time stamp sits inside the
    // CMS and has to be cut out first.
    EXPECT_EQ(made.value, result.GetTimeStamp()->Export(false));
    EXPECT_EQ(result.GetTimeStamp()->GetTime(), result.GetSigningTime().value_or(-1));
  }
  tsa.Client().m_eHashAlg = QORTsp2Lib::tspHashNone;
}

TEST(PadesSignersTest, DocumentTimeStampLongerThanItsEstimateGives102) {
  cmstest::LocalTsa tsa;
  PDFSignerDocTS pdfSigner;
  SignerDocTimeStamp signer;
  signer.Tsp = &tsa.Client();
  signer.PdfSigner = &pdfSigner;
  signer.TokenEstimate = 3000;  // the token with the TSA's chain is longer than 3300 bytes
  auto file = doctest::Open(Input());
  // The same code 102 reports a token that does not fit its reserved space and, in TotalEstimates,
  // a total that cannot be reserved at all.
  EXPECT_EQ(102, PadesCode([&] { signer.CreateSignature(file->GetDoc(), nullptr, nullptr); }));
}

TEST(PadesSignersTest, TotalEstimates) {
  SignerPadesBES signer;
  std::uint32_t estimate = 0;
  // Zero means that no estimate was given and is replaced in place by 90000; 1234 below stays as
  // it is.
  signer.ApplyDefaultEstimate(estimate);
  EXPECT_EQ(90000u, estimate);
  estimate = 1234;
  signer.ApplyDefaultEstimate(estimate);
  EXPECT_EQ(1234u, estimate);
  // The default factor adds a tenth: 90000 becomes 99000 and 4000 becomes 4400.
  EXPECT_EQ(99000, signer.ComputeTotalEstimate(90000));
  EXPECT_EQ(4400, signer.ComputeTotalEstimate(4000));
  EXPECT_EQ(11000, signer.ComputeTotalEstimate(10000));
  // Totals past what a 32-bit file can reserve are refused, not wrapped.
  EXPECT_EQ(102, PadesCode([&] { signer.ComputeTotalEstimate(0xFFFFFFFFu); }));
  // With this factor even 10000 bytes ask for about 10,000,000,000, well past the 32-bit maximum
  // of 4,294,967,295.
  signer.SizeFactor = 1e6f;
  EXPECT_EQ(102, PadesCode([&] { signer.ComputeTotalEstimate(10000); }));
}

TEST(PadesSignersTest, RefusalsLeaveTheDocumentUntouched) {
  SignerCades cades = CadesSigner(cmstest::LoadSigner("ee-rsa"));
  // A copy, so switching on the signing time below leaves cades usable for the cases that must
  // fail for another reason.
  SignerCades withTime = cades;
  withTime.SetSignedAttributes(1);
  PDFSignerSig bes(cptPadesBes), detached(cptPadesBasicDetached);
  bes.SetAppearance(PDFSigAppInvisible());
  detached.SetAppearance(PDFSigAppInvisible());
  PDFSignerDocTS docTs;
  // No server is configured on this client, so the cases that use it must be refused before a
  // request is made.
  QORTsp2Lib::TspClientHttp client;

  // make builds the signer only when its case runs, and noDoc makes the loop pass a null document.
  struct Case {
    const char* name;
    std::function<SignerPades*()> make;
    bool noDoc;
    int code;
  };
  // Owns the signers whose raw pointers the helpers return. Growing the vector moves the
  // unique_ptrs but not the signers, so the pointers stay valid until the test ends.
  std::vector<std::unique_ptr<SignerPades>> keep;
  auto basic = [&](SignerCades* s, PDFSigner* p) {
    auto signer = std::make_unique<SignerPadesBasic>();
    signer->Signer = s;
    signer->PdfSigner = p;
    keep.push_back(std::move(signer));
    return keep.back().get();
  };
  // The factor is assigned in each BES case, so 1.0 replaces the class default unless a case
  // passes its own.
  auto besSigner = [&](SignerCades* s, PDFSigner* p, float factor = 1.0f) {
    auto signer = std::make_unique<SignerPadesBES>();
    signer->Signer = s;
    signer->PdfSigner = p;
    signer->SizeFactor = factor;
    keep.push_back(std::move(signer));
    return keep.back().get();
  };
  auto stamp = [&](QORTsp2Lib::TspClient* t, PDFSigner* p) {
    auto signer = std::make_unique<SignerDocTimeStamp>();
    signer->Tsp = t;
    signer->PdfSigner = p;
    keep.push_back(std::move(signer));
    return keep.back().get();
  };
  // Each case has a single fault, so the code can be pinned to it: 100 for a missing or unsuitable
  // part, 101 for a signing time among the signed attributes, 102 for a size that cannot be
  // reserved.
  const Case cases[] = {
      {"BES without document", [&] { return besSigner(&cades, &bes); }, true, 100},
      {"BES without signer", [&] { return besSigner(nullptr, &bes); }, false, 100},
      {"BES without PDF signer", [&] { return besSigner(&cades, nullptr); }, false, 100},
      {"BES with signing time", [&] { return besSigner(&withTime, &bes); }, false, 101},
      {"BES too large to reserve", [&] { return besSigner(&cades, &bes, 1e6f); }, false, 102},
      {"Basic without signer", [&] { return basic(nullptr, &detached); }, false, 100},
      {"Basic with signing time", [&] { return basic(&withTime, &detached); }, false, 101},
      {"Basic with a BES PDF signer", [&] { return basic(&cades, &bes); }, false, 100},
      {"Basic with a time-stamp PDF signer", [&] { return basic(&cades, &docTs); }, false, 100},
      {"time stamp without client", [&] { return stamp(nullptr, &docTs); }, false, 100},
      {"time stamp without PDF signer", [&] { return stamp(&client, nullptr); }, false, 100},
      {"time stamp without document", [&] { return stamp(&client, &docTs); }, true, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh document for each case, so a change left behind by one refusal cannot show up in the
    // next.
    auto file = doctest::Open(Input());
    SignerPades* signer = c.make();
    EXPECT_EQ(c.code, PadesCode([&] {
                signer->CreateSignature(c.noDoc ? nullptr : file->GetDoc(), nullptr, nullptr);
              }));
    // Nothing saved, nothing pending.
    EXPECT_TRUE(file->GetDoc()->GetSignatureInfos().empty());
    EXPECT_FALSE(file->GetDoc()->IsSomethingDirty());
    // The size must equal the input's, so a refused signature has not appended even part of an
    // update.
    EXPECT_EQ(static_cast<std::int32_t>(Input().size()), file->GetDoc()->GetFileSize());
  }
}

}  // namespace
