// Validation data of signed documents: the security store read whole and after the last
// signature, and the proof-of-existence data each listed signature adds to a store.
#include <gtest/gtest.h>

#include <ctime>

#include "QORCrypt2/src/cms/SignedCades.h"
#include "QORCrypt2/src/x509/ValidationDataStore.h"
#include "QORTsp2/src/TspTimeStamp.h"
#include "SecurityStoreSupport.h"
#include "SignedDocumentSupport.h"
#include "foundation/logging/LoggingState.h"
#include "pades/PadesLibrary.h"

using namespace QORPades2Lib;
using namespace padestest;
using QORCrypt2Lib::ValidationDataStore;
using QORCrypt2Lib::X509Certificate;

namespace {

// Keeps the warnings the PAdES loggers made while it lived write.
class WarningCapture {
 public:
  // The table is filled by position: after Create and Destroy come five callbacks that answer 1,
  // then five that receive text. Keep must stay the third of those five, or another level would be
  // recorded instead of the warnings.
  WarningCapture() {
    const LogCallbackTable table{Create, Destroy, Yes,    Yes,  Yes,    Yes,
                                 Yes,    Ignore,  Ignore, Keep, Ignore, Ignore};
    // The list outlives the object, so lines from an earlier capture are dropped before the new
    // table is installed.
    Lines().clear();
    InitLibraryLogging(PadesLoggingState(), &table, nullptr);
  }
  ~WarningCapture() { InitLibraryLogging(PadesLoggingState(), nullptr, nullptr); }
  // Static because the callbacks are plain functions with no access to a WarningCapture object.
  // Two captures alive at once would share this list.
  static std::vector<std::wstring>& Lines() {
    static std::vector<std::wstring> lines;
    return lines;
  }

 private:
  static int Create(const wchar_t*, void** handle) {
    // Just the address is used, as a handle that is not null. The other callbacks ignore it, so
    // one variable serves any number of loggers.
    static int any;
    *handle = &any;
    return 1;
  }
  static void Destroy(void*) {}
  static int Yes(void*) { return 1; }
  static void Ignore(void*, const wchar_t*) {}
  static void Keep(void*, const wchar_t* text) { Lines().push_back(text); }
};

// Builds the certificate from a DER fixture, so tests can name the one they expect to find in a
// store.
X509Certificate Certificate(const std::string& name) {
  const std::string der = FixtureDer(name);
  return X509Certificate(der.data(), static_cast<int>(der.size()));
}

std::string Serial(const X509Certificate& certificate) { return certificate.GetSerialNumberStringDec(); }

// A document: a store update with a good and a broken certificate, the signature, then a
// store update with a CRL and an OCSP response.
std::string DocumentWithStoreAround() {
  // The order of the three steps decides the results: Bes signs the text that already holds the
  // certificate update, while the CRL and OCSP updates are appended behind the signature. The
  // plain strings among the items are the entries that must fail to parse.
  const std::string before = WithDss(Input(), L"Certs", {FixtureDer("int.der"), "not a certificate"});
  const std::string withCrl = WithDss(Bes(before), L"CRLs", {FixtureDer("int-crl.der")});
  return WithDss(withCrl, L"OCSPs", {FixtureDer("ocsp-int-rvk.der"), "not a response"});
}

TEST(ValidationDataTest, SecurityStoreLoadsWholeAndAfterTheLastSignature) {
  const std::string pdf = DocumentWithStoreAround();
  // Must exist before the validation data is loaded, since warnings written earlier would not
  // reach the list.
  WarningCapture capture;
  SignedPades document;
  document.Open(ToBytes(pdf));
  document.LoadAllValidationData();
  const PadesValidationData& all = document.GetAllValidationData();
  // Stops the test here if the count is wrong, because the next check reads element 0. Two
  // certificates were stored, but one of them is not a certificate.
  ASSERT_EQ(1u, all.Certificates.size());
  EXPECT_EQ(Serial(Certificate("int.der")), Serial(all.Certificates[0]));
  EXPECT_EQ(1u, all.Crls.size());
  EXPECT_EQ(1u, all.OcspResponses.size());
  // The damaged items are skipped with their warnings; the others load.
  const auto warned = [](const std::wstring& text) {
    // Looks for the text anywhere in a line, so whatever a logger puts around the message does not
    // matter.
    for (const std::wstring& line : WarningCapture::Lines())
      if (line.find(text) != std::wstring::npos) return true;
    return false;
  };
  EXPECT_TRUE(warned(L"AddCertificateToCollection: A damaged certificate encountered. Ignoring..."));
  EXPECT_TRUE(warned(L"AddOCSPResponseToCollection: A damaged OCSP response encountered. Ignoring..."));

  // Only what was created after the signature's revision.
  const PadesValidationData& after = document.GetValidationDataAddedAfterLastSignature();
  // int.der entered the store before signing, so it is absent here although the full load above
  // returned it.
  EXPECT_TRUE(after.Certificates.empty());
  EXPECT_EQ(1u, after.Crls.size());
  EXPECT_EQ(1u, after.OcspResponses.size());

  // A later signature leaves nothing after it; the earlier updates still count as a whole.
  SignedPades resigned;
  // Signing the finished document again puts the three store updates in front of what is now the
  // last signature.
  resigned.Open(ToBytes(Bes(pdf)));
  EXPECT_TRUE(resigned.GetValidationDataAddedAfterLastSignature().Crls.empty());
  EXPECT_TRUE(resigned.GetValidationDataAddedAfterLastSignature().OcspResponses.empty());
  resigned.LoadAllValidationData();
  EXPECT_EQ(1u, resigned.GetAllValidationData().Crls.size());

  // A store without signatures: all of it, nothing "after the last signature".
  SignedPades unsigned_;
  unsigned_.Open(ToBytes(WithDss(Input(), L"Certs", {FixtureDer("root.der")})));
  unsigned_.LoadAllValidationData();
  EXPECT_EQ(1u, unsigned_.GetAllValidationData().Certificates.size());
  EXPECT_TRUE(unsigned_.GetValidationDataAddedAfterLastSignature().Certificates.empty());
}

// Two cases that must stay distinct: loading from a document that was never opened fails with code
// 141, while an opened document without a store loads without error and gives empty lists.
TEST(ValidationDataTest, DocumentWithoutSecurityStoreHasNone) {
  SignedPades unopened;
  EXPECT_EQ(141, PadesCode([&] { unopened.LoadAllValidationData(); }));
  EXPECT_EQ(141, PadesCode([&] { unopened.LoadValidationDataAddedAfterLastSignature(); }));
  SignedPades document;
  document.Open(ToBytes(Bes(Input())));
  document.LoadAllValidationData();
  EXPECT_TRUE(document.GetAllValidationData().Certificates.empty());
  EXPECT_TRUE(document.GetValidationDataAddedAfterLastSignature().Certificates.empty());
  ASSERT_EQ(1u, document.GetSignatures().size());
}

// The order of the fields matters: the expected rows of the flag test fill them by position.
struct Proofs {
  bool value, signer, intermediate, token, tsa;
};

// A field becomes true when the store holds a proof for that item and its time equals at, so a
// proof with another time counts as not found. The signature needs a first signer with at least
// one time stamp, because front() is taken without a check.
Proofs Found(const ValidationDataStore& store, const SignaturePadesBES& bes, std::int64_t at) {
  const auto& signer = *bes.GetSignedCades()->GetSigner(0);
  const auto& value = signer.GetSignature();
  const auto& stamp = signer.GetTimeStamps().front().GetTimeStamp();
  std::int64_t time = 0;
  Proofs found{};
  found.value = store.FindDataPOE(Bytes(value.begin(), value.end()), time) && time == at;
  found.signer = store.FindCertificatePOE(Certificate("ee-rsa.der"), time) && time == at;
  found.intermediate = store.FindCertificatePOE(Certificate("int.der"), time) && time == at;
  found.token = store.FindSignatureTimeStampPOE(stamp, time) && time == at;
  // The authority's certificate is taken from the token itself, so this works with whichever
  // certificate the test authority signed with.
  found.tsa = store.FindCertificatePOE(
                  X509Certificate(static_cast<const X509*>(stamp.GetTsaCertificate()->GetX509())), time) &&
              time == at;
  return found;
}

TEST(ValidationDataTest, CadesSignatureAddsWhatTheFlagsName) {
  cmstest::LocalTsa tsa;
  SignedPades document;
  // The time stamp client is passed so that the signature carries a token, which Found reads in
  // each case below.
  document.Open(ToBytes(Bes(Input(), &tsa.Client())));
  auto* bes = dynamic_cast<SignaturePadesBES*>(document.GetSignatures().at(0).get());
  ASSERT_NE(nullptr, bes);
  // A null store is refused with code 100 even though the flag is valid.
  EXPECT_EQ(100, PadesCode([&] { bes->AddValidationData(nullptr, 1, Signature::cptAddSignatureValue); }));
  constexpr std::int64_t kAt = 1700000000;
  struct Case {
    // Flags combine as bits. The row for 15 expects the union of the rows above it, and the signer
    // is proven both by its own flag and by the embedded data.
    std::uint32_t flags;
    Proofs expected;
  } cases[] = {
      {Signature::cptAddSignatureValue, {true, false, false, false, false}},
      {Signature::cptAddSignerCertificate, {false, true, false, false, false}},
      // The signature's own list is empty: the base adds nothing.
      {Signature::cptAddOwnValidationData, {false, false, false, false, false}},
      // The chain the CMS carries, the signature time stamp and its authority.
      {Signature::cptAddEmbeddedValidationData, {false, true, true, true, true}},
      {15, {true, true, true, true, true}},
  };
  // Each case gets a new store, since a proof left by an earlier one would turn an expected false
  // into true.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    ValidationDataStore store;
    bes->AddValidationData(&store, kAt, c.flags);
    const Proofs found = Found(store, *bes, kAt);
    EXPECT_EQ(c.expected.value, found.value);
    EXPECT_EQ(c.expected.signer, found.signer);
    EXPECT_EQ(c.expected.intermediate, found.intermediate);
    EXPECT_EQ(c.expected.token, found.token);
    EXPECT_EQ(c.expected.tsa, found.tsa);
  }
}

TEST(ValidationDataTest, DocumentTimeStampProvenByItsOwnDataVerifies) {
  cmstest::LocalTsa tsa;
  SignedPades document;
  // The basic signature is made first and the document time stamp is added over it, which gives
  // the order 0 and 1 relied on below.
  document.Open(ToBytes(DocTimeStamp(Basic(Input()), tsa.Client())));
  auto& signatures = document.GetSignatures();
  ASSERT_EQ(2u, signatures.size());
  auto* basic = dynamic_cast<SignaturePadesBasic*>(signatures[0].get());
  auto* stamp = dynamic_cast<SignatureDocTimeStamp*>(signatures[1].get());
  ASSERT_TRUE(basic != nullptr && stamp != nullptr);
  QORCrypt2Lib::VerifierCades cades;
  cades.SetVerifyOption(QORCrypt2Lib::VerifierCms::cptVerifyNone);
  const PadesVerifier verifier{&cades, true};
  // Proven to exist after the authority stamped it.
  const std::int64_t kAt = static_cast<std::int64_t>(std::time(nullptr)) + 3600;

  ValidationDataStore store;
  std::int64_t time = 0;
  // With an empty store nothing proves the stamp, so verification ends with code 139.
  EXPECT_EQ(139, PadesCode([&] { stamp->Verify(verifier, &store, time); }));
  // For a document time stamp the signer is the authority, so this flag records the authority's
  // certificate at kAt. The token itself is still unproven, as the archive lookup below confirms.
  stamp->AddValidationData(&store, kAt, Signature::cptAddSignerCertificate);
  std::int64_t found = 0;
  EXPECT_TRUE(store.FindCertificatePOE(
      X509Certificate(static_cast<const X509*>(stamp->GetTimeStamp()->GetTsaCertificate()->GetX509())),
      found));
  EXPECT_EQ(kAt, found);
  EXPECT_FALSE(store.FindArchiveTimeStampPOE(*stamp->GetTimeStamp(), found));
  // The token as an archive time stamp: the proof-of-existence verification now passes.
  stamp->AddValidationData(&store, kAt, Signature::cptAddSignatureValue);
  stamp->Verify(verifier, &store, time);
  // Two different times come out of a successful call: the argument receives the time inside the
  // token, while the signature keeps the time of the proof, kAt.
  EXPECT_EQ(stamp->GetTimeStamp()->GetTime(), time);
  EXPECT_EQ(kAt, stamp->GetVerificationTime());

  // PAdES-Basic: its signature value proven, yet never verified this way.
  const auto& value = basic->GetSignedCms()->GetSigner(0)->GetSignature();
  // The store already holds proofs at kAt, so a time five seconds earlier shows that this entry is
  // the one found.
  basic->AddValidationData(&store, kAt - 5, Signature::cptAddSignatureValue);
  EXPECT_TRUE(store.FindDataPOE(Bytes(value.begin(), value.end()), found));
  EXPECT_EQ(kAt - 5, found);
  // Reset so that the check after the failing call shows that Verify wrote the proof's time before
  // it ended with code 104.
  time = 0;
  EXPECT_EQ(104, PadesCode([&] { basic->Verify(verifier, &store, time); }));
  EXPECT_EQ(kAt - 5, time);
  EXPECT_EQ(100, PadesCode([&] { basic->AddValidationData(nullptr, kAt, 0); }));
}

}  // namespace
