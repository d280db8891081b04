// Signed PDF documents: listing by /SubFilter, signing and adding a signature time stamp
// through the document, writing out, and verifying the listed signatures.
#include <gtest/gtest.h>

#include "PadesTestSupport.h"
#include "PdfTestSupport.h"
#include "QORCrypt2/src/cms/SignedCades.h"
#include "QORCrypt2/src/x509/ValidationDataStore.h"
#include "SignedDocumentSupport.h"
#include "SigningSupport.h"
#include "pades/SignedPades.h"
#include "pdfcore/PDFSignatureDictionary.h"
#include "pdfcore/PDFSignatureInfo.h"
#include "tests/QORCrypt2/cms_tsa_support.h"

using namespace QORPDFCoreLib;
using namespace QORPades2Lib;
using namespace padestest;
using QORCrypt2Lib::SignedCades;
using signtest::Quote;
using signtest::Shell;

namespace {

// Test documents are built by chaining helpers that take a PDF as a string and return it with one
// more signature, then opened in a SignedPades and checked through its calls. Control runs from
// Open to GetSignatures, Sign or AddTimeStamp, and from there to WriteBuffer or Verify. Failures
// are compared as the numbers PadesCode returns, where -1 stands for no error. Results are also
// confirmed by outside tools: pdfsig, qpdf and OpenSSL. The one piece of shared state is gSigner,
// which must be set before CadesOver runs.
std::string PdfsigSigned(const std::string& input) {
  const std::string plain = doctest::Save("for-pdfsig.pdf", input);
  const std::string out = doctest::WorkDir() + "/by-pdfsig.pdf";
  // The old output is removed first, so a failing pdfsig cannot leave the file of an earlier run
  // to be read back as its result.
  Shell("rm -f " + Quote(out) + " && pdfsig -nssdir sql:" + Quote(signtest::NssDir()) +
        " -add-signature -nick 'Jan Novák' -new-signature-field-name Foreign " + Quote(plain) + " " +
        Quote(out));
  return pdftest::ReadFile(out);
}

// The names come from a fresh document that has only parsed the bytes, so no state left over from
// signing can influence them.
std::vector<std::wstring> TypeNames(const std::string& pdf) {
  SignedPades document;
  document.Open(ToBytes(pdf));
  std::vector<std::wstring> names;
  for (const auto& signature : document.GetSignatures()) names.push_back(signature->GetTypeName());
  return names;
}

// Replaces the last occurrence of what in text by its same-length replacement.
std::string ReplaceLast(std::string text, const std::string& what, const std::string& by) {
  // Each signing appends its revision, so the last match belongs to the newest signature. A
  // replacement of another length would shift the bytes behind it and break the offsets in the
  // cross-reference table and /ByteRange.
  const std::size_t at = text.rfind(what);
  // An ASSERT cannot be used in a function that returns a value, so a missing text is reported
  // here and the input goes back unchanged.
  EXPECT_NE(std::string::npos, at) << what;
  if (at != std::string::npos) text.replace(at, what.size(), by);
  return text;
}

// The verifier is returned by value. PadesVerifier holds just its address, so the caller must keep
// it alive for as long as it verifies.
QORCrypt2Lib::VerifierCades SignatureOnlyVerifier() {
  QORCrypt2Lib::VerifierCades verifier;
  verifier.SetVerifyOption(QORCrypt2Lib::VerifierCms::cptVerifyNone);
  return verifier;
}

// The calls nest from the inside out: pdfsig signs first, then Bes, Basic and DocTimeStamp, which
// is the order of the expected names. The foreign signature is listed as PadesBasic, the same as
// the one made by Basic.
TEST(SignedPadesTest, ListsEveryKindBySubFilter) {
  cmstest::LocalTsa tsa;
  const std::string foreign = PdfsigSigned(Input());
  ASSERT_FALSE(foreign.empty());
  const std::string all = DocTimeStamp(Basic(Bes(foreign)), tsa.Client());
  // The later signatures may only append. If a byte of the foreign output moved or changed, the
  // ranges its signature covers would no longer match.
  EXPECT_EQ(foreign, all.substr(0, foreign.size()));
  std::string report;
  EXPECT_TRUE(doctest::QpdfCheckClean(all, &report)) << report;
  EXPECT_EQ((std::vector<std::wstring>{L"PadesBasic", L"PadesBES", L"PadesBasic", L"DocTimeStamp"}),
            TypeNames(all));

  SignedPades document;
  document.Open(ToBytes(all));
  auto& signatures = document.GetSignatures();
  ASSERT_EQ(4u, signatures.size());
  EXPECT_TRUE(IsSignaturePadesBasic(signatures[0].get()));
  EXPECT_TRUE(IsSignaturePadesBES(signatures[1].get()));
  EXPECT_TRUE(IsSignatureDocTimeStamp(signatures[3].get()));
  for (const auto& signature : signatures) {
    EXPECT_FALSE(IsSignatureUnsupported(signature.get()));
    EXPECT_FALSE(IsSignatureError(signature.get()));
  }
  // The names compare exactly: another letter case is a kind this library does not know.
  const std::string renamed = ReplaceLast(Bes(Input()), "/ETSI.CAdES.detached", "/ETSI.CAdES.Detached");
  EXPECT_EQ(std::vector<std::wstring>{L"Unsupported"}, TypeNames(renamed));
}

// The bytes 30 82 open a DER SEQUENCE with a two-byte length, and FF FF does not. The replacement
// keeps the length, so opening still works and the error is expected from GetSignatures, where the
// contents are decoded.
TEST(SignedPadesTest, GarbageContentsFailWhenListed) {
  const std::string signedPdf = Bes(Input());
  const std::string damaged = ReplaceLast(signedPdf, "/Contents <3082", "/Contents <FFFF");
  SignedPades document;
  document.Open(ToBytes(damaged));
  EXPECT_ANY_THROW(document.GetSignatures());
}

// One document is followed through failure and recovery: after a failed Sign each write is refused
// with 141 until Open is called again.
TEST(SignedPadesTest, WritingIsRefusedAfterAFailedSigning) {
  SignedPades unopened;
  Bytes out;
  // Without an Open there is nothing to write or to sign, and both calls answer 100.
  EXPECT_EQ(100, PadesCode([&] { unopened.WriteBuffer(out); }));
  EXPECT_EQ(100, PadesCode([&] { unopened.Sign(nullptr); }));

  // The time stamp does not fit: the update with an empty /Contents is already saved.
  cmstest::LocalTsa tsa;
  // The stamp holds raw pointers to the client and the PDF signer, so both must outlive each Sign
  // that uses it.
  PDFSignerDocTS pdfSigner;
  SignerDocTimeStamp stamp;
  stamp.Tsp = &tsa.Client();
  stamp.PdfSigner = &pdfSigner;
  stamp.TokenEstimate = 1000;
  SignedPades document;
  document.Open(ToBytes(Input()));
  EXPECT_EQ(102, PadesCode([&] { document.Sign(&stamp); }));
  EXPECT_EQ(141, PadesCode([&] { document.WriteBuffer(out); }));
  // Two refused writes have been given this buffer by now, and neither may leave anything in it.
  EXPECT_TRUE(out.empty());
  // A signing refused before the document was touched is a failed signing too.
  SignerPadesBES noSigner;
  // Opening clears the earlier failure, so the 141 below can only come from the Sign that fails
  // here with 100.
  document.Open(ToBytes(Input()));
  EXPECT_EQ(100, PadesCode([&] { document.Sign(&noSigner); }));
  EXPECT_EQ(141, PadesCode([&] { document.WriteBuffer(out); }));
  // Opening again starts afresh.
  document.Open(ToBytes(Input()));
  // Only the estimate changes on the same stamp object, so the success below shows that 1000 was
  // the cause of the 102.
  stamp.TokenEstimate = SignerDocTimeStamp::kDefaultTokenEstimate;
  document.Sign(&stamp);
  EXPECT_EQ(Input(), ToText(document.WriteBuffer(out)).substr(0, Input().size()));
  ASSERT_NE(nullptr, document.GetSigningResult());
  EXPECT_NE(nullptr, document.GetSigningResult()->GetTimeStamp());
}

// A CAdES signature made over the ranges with a fixed signer (the value's length is the
// same every time for an RSA key).
SignerCades* gSigner = nullptr;
// The callback receives nothing but the data, so the signer has to come from gSigner, which must
// point to a live signer before the call. SignDigest is given the SHA-256 digest, not the data
// itself.
ByteVector CadesOver(const ByteVector& data) {
  SignedCades cades;
  cades.SignDigest(*gSigner, SignedCades::cptCadesBes, Digest(EVP_sha256(), Bytes(data.begin(), data.end())));
  const auto encoded = cades.Encode();
  return ByteVector(encoded.begin(), encoded.end());
}

// Going through SignDocument lets a test choose the reserve to the byte, which the boundary cases
// of AddTimeStamp need. The signing is done by CadesOver, so gSigner must be set first.
std::string BesWithReserve(int reserve) {
  PDFSignerSig pdfSigner(cptPadesBes);
  pdfSigner.SetAppearance(PDFSigAppInvisible());
  return signtest::SignDocument(Input(), pdfSigner, &CadesOver, reserve).output;
}

TEST(SignedPadesTest, AddTimeStampWritesIntoTheReservedContents) {
  SignerCades signer = CadesSigner(cmstest::LoadSigner("ee-rsa"));
  // This has to come before the table of cases, because its BesWithReserve rows sign while the
  // array is being built.
  gSigner = &signer;
  // Ten arbitrary bytes are enough to measure the value: the data enters it only as a digest of
  // fixed size, so a whole document gives the same length.
  const std::size_t valueLength = CadesOver(ByteVector(10, 'x')).size();
  cmstest::LocalTsa tsa;

  // A code of -1 marks the cases that succeed. The limit is 3800 free bytes: for a value of n
  // bytes, a reserve of n + 3798 gives n + 3799 bytes of /Contents and leaves 3799, one too few,
  // while n + 3799 leaves exactly 3800.
  struct Case {
    const char* name;
    std::string pdf;
    int code;
  } cases[] = {
      {"no signature", Input(), 103},
      {"newest is PAdES-Basic", Basic(Bes(Input())), 103},
      {"newest is a document time stamp", DocTimeStamp(Bes(Input()), tsa.Client()), 103},
      {"already stamped", Bes(Input(), &tsa.Client()), 106},
      // /Contents holds the reservation plus one byte.
      {"3799 spare bytes", BesWithReserve(static_cast<int>(valueLength) + 3798), 102},
      {"3800 spare bytes", BesWithReserve(static_cast<int>(valueLength) + 3799), -1},
      {"ours", Bes(Input()), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignedPades document;
    document.Open(ToBytes(c.pdf));
    // A null client answers 100 in each case, even where the document itself would be refused with
    // 103 or 106. The refusal must also leave the document usable, because the next call works on
    // the same object.
    EXPECT_EQ(100, PadesCode([&] { document.AddTimeStamp(nullptr); }));
    EXPECT_EQ(c.code, PadesCode([&] { document.AddTimeStamp(&tsa.Client()); }));
    Bytes out;
    if (c.code != -1) {
      // Nothing written.
      EXPECT_EQ(c.pdf, pdftest::ToString(document.GetFile()->GetBuffer()));
      continue;
    }
    const std::string stamped = ToText(document.WriteBuffer(out));
    ASSERT_EQ(c.pdf.size(), stamped.size());  // in place: no new revision
    std::string report;
    EXPECT_TRUE(doctest::QpdfCheckClean(stamped, &report)) << report;
    const auto blocks = signtest::PdfSig(stamped);
    ASSERT_EQ(1u, blocks.size());
    EXPECT_NE(std::string::npos, blocks.begin()->second.find("Signature is Valid."))
        << blocks.begin()->second;

    // The written bytes are read by a new document, so the checks do not rest on objects held by
    // the one that added the stamp.
    SignedPades reread;
    reread.Open(ToBytes(stamped));
    auto* bes = dynamic_cast<SignaturePadesBES*>(reread.GetSignatures().back().get());
    ASSERT_NE(nullptr, bes);
    const auto& signature = bes->GetSignedCades()->GetSigner(0)->GetSignature();
    const ByteVector contents = bes->GetSignatureInfo()->GetSignatureDictionary()->GetContentsValue();
    // The contents value spans the whole reservation and ends in zero padding, so the DER value is
    // taken from its front before the token is cut out.
    const Bytes value = DerPrefix(Bytes(contents.begin(), contents.end()));
    const Bytes token = cmstest::CutOutToken(value);
    // A signature time stamp covers the signature value and not the document, so OpenSSL is given
    // the digest of the signer's signature bytes.
    const auto verified =
        cmstest::OpensslVerifiesToken(token, Digest(EVP_sha256(), Bytes(signature.begin(), signature.end())));
    EXPECT_EQ(0, verified.status) << verified.output;
    ASSERT_NE(nullptr, document.GetSigningResult()->GetTimeStamp());
    EXPECT_EQ(token, document.GetSigningResult()->GetTimeStamp()->Export(false));
  }
  // The signer is a local of this test, so the pointer must not be left pointing at it for later
  // tests.
  gSigner = nullptr;
}

TEST(SignedPadesTest, VerifiesListedSignatures) {
  cmstest::LocalTsa tsa;
  const std::string signedPdf = DocTimeStamp(Bes(Input(), &tsa.Client()), tsa.Client());
  QORCrypt2Lib::VerifierCades cades = SignatureOnlyVerifier();
  // The flag may stay false for these two kinds. The basic kinds answer 104 unless it is true, as
  // BasicAndUnsupportedVerification shows.
  PadesVerifier verifier{&cades, false};
  PadesVerifier none;

  SignedPades document;
  document.Open(ToBytes(signedPdf));
  auto& signatures = document.GetSignatures();
  ASSERT_EQ(2u, signatures.size());
  auto* bes = dynamic_cast<SignaturePadesBES*>(signatures[0].get());
  auto* stamp = dynamic_cast<SignatureDocTimeStamp*>(signatures[1].get());
  ASSERT_TRUE(bes != nullptr && stamp != nullptr);
  // The BES answers the time of its signature time stamp, the document time stamp its genTime.
  std::int64_t time = 0;
  bes->Verify(verifier, time);
  EXPECT_EQ(bes->GetSignedCades()->GetSigner(0)->GetTimeStamps().front().GetTimeStamp().GetTime(), time);
  // Resetting the time keeps the value from the BES from passing as the stamp's if Verify left the
  // variable alone.
  time = 0;
  stamp->Verify(verifier, time);
  EXPECT_EQ(stamp->GetTimeStamp()->GetTime(), time);
  // Never "verified" without a verifier.
  EXPECT_EQ(100, PadesCode([&] { bes->Verify(none, time); }));
  EXPECT_EQ(100, PadesCode([&] { stamp->Verify(none, time); }));
  QORCrypt2Lib::ValidationDataStore store;
  // The overload with a ValidationDataStore fails with a code that depends on the kind, 140 for
  // the BES and 139 for the document time stamp, although the verifier is the one that succeeded
  // above.
  EXPECT_EQ(140, PadesCode([&] { bes->Verify(verifier, &store, time); }));
  EXPECT_EQ(139, PadesCode([&] { stamp->Verify(verifier, &store, time); }));

  // Bytes appended later: the signatures still cover their revisions, not the document.
  SignedPades appended;
  // The addition is a PDF comment of 12 bytes behind the last revision. The structure stays as it
  // was, but the newest range now ends 12 bytes before the end of the file.
  appended.Open(ToBytes(signedPdf + "\n% appended\n"));
  auto& later = appended.GetSignatures();
  ASSERT_EQ(2u, later.size());
  EXPECT_TRUE(later[0]->GetSignatureInfo()->CoversWholeRevision());
  EXPECT_FALSE(later[1]->GetSignatureInfo()->CoversWholeDocument(0));
  EXPECT_TRUE(later[1]->GetSignatureInfo()->CoversWholeRevision());
  time = 0;
  // Verify reports failure by throwing, so returning normally is the whole check here.
  later[0]->Verify(verifier, time);

  // A flipped byte inside the first range fails.
  std::string flipped = Bes(Input());
  // This turns /Type into /Xype. The length is unchanged, so the file still opens and lists its
  // signature, and only the digest of the covered bytes differs.
  flipped[flipped.find("/Type") + 1] = 'X';
  SignedPades damaged;
  damaged.Open(ToBytes(flipped));
  ASSERT_EQ(1u, damaged.GetSignatures().size());
  time = 0;
  EXPECT_ANY_THROW(damaged.GetSignatures()[0]->Verify(verifier, time));
}

// Both the pdfsig signature and the one appended by Basic are of the basic kind, so they go
// through the same checks and must give the same codes.
TEST(SignedPadesTest, BasicAndUnsupportedVerification) {
  const std::string signedPdf = Basic(PdfsigSigned(Input()));
  QORCrypt2Lib::VerifierCades cades = SignatureOnlyVerifier();
  SignedPades document;
  document.Open(ToBytes(signedPdf));
  auto& signatures = document.GetSignatures();
  ASSERT_EQ(2u, signatures.size());
  for (const auto& signature : signatures) {
    std::int64_t time = 0;
    // The flag decides the outcome for this kind: with true Verify finishes, with false it answers
    // 104. The overload with a store answers 104 even with true.
    PadesVerifier full{&cades, true};
    signature->Verify(full, time);
    EXPECT_NE(0, signature->GetVerificationTime());  // 0 stands for now
    PadesVerifier partial{&cades, false};
    EXPECT_EQ(104, PadesCode([&] { signature->Verify(partial, time); }));
    EXPECT_EQ(100, PadesCode([&] { signature->Verify(PadesVerifier{}, time); }));
    QORCrypt2Lib::ValidationDataStore store;
    EXPECT_EQ(104, PadesCode([&] { signature->Verify(full, &store, time); }));
  }
  // adbe.pkcs7.sha1: the signed digest must be that of the covered bytes.
  SignerCades sha1Signer = CadesSigner(cmstest::LoadSigner("ee-rsa"));
  PDFSignerSig sha1Pdf(cptPadesBasicSha1);
  sha1Pdf.SetAppearance(PDFSigAppInvisible());
  SignerPadesBasic sha1;
  sha1.Signer = &sha1Signer;
  sha1.PdfSigner = &sha1Pdf;
  const std::string sha1Signed = SignThrough(Input(), sha1);
  std::string sha1Flipped = sha1Signed;
  sha1Flipped[sha1Flipped.find("/Type") + 1] = 'X';
  // The CMS value is the same in both documents. In this format it signs a SHA-1 digest of the
  // ranges, so the changed byte shows up when that digest is compared with the covered bytes,
  // which gives 126.
  for (const auto& [pdf, code] : {std::pair<std::string, int>{sha1Signed, -1}, {sha1Flipped, 126}}) {
    SignedPades opened;
    opened.Open(ToBytes(pdf));
    ASSERT_EQ(1u, opened.GetSignatures().size());
    std::int64_t time = 0;
    PadesVerifier full{&cades, true};
    EXPECT_EQ(code, PadesCode([&] { opened.GetSignatures()[0]->Verify(full, time); }));
  }

  // Only the newest /SubFilter is renamed, so the foreign signature keeps its kind and back() is
  // the unsupported one. It is still listed, and refuses verification with 104 even when the
  // verifier has everything set.
  const std::string renamed = ReplaceLast(signedPdf, "/adbe.pkcs7.detached", "/adbe.pkcs7.Detached");
  SignedPades unsupported;
  unsupported.Open(ToBytes(renamed));
  ASSERT_EQ(2u, unsupported.GetSignatures().size());
  std::int64_t time = 0;
  PadesVerifier full{&cades, true};
  EXPECT_EQ(104, PadesCode([&] { unsupported.GetSignatures().back()->Verify(full, time); }));
}

}  // namespace
