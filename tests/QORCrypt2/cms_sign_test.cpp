// SignedCms signing judged by openssl cms: keys, digests, PSS, detached and enveloping
// forms, certificate inclusion and signed attributes.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

#include <algorithm>

#include "QORCrypt2/src/cms/CmsFinalize.h"
#include "QORCrypt2/src/pkcs/X509MemoryStore.h"
#include "tests/QORCrypt2/cms_test_support.h"

namespace {

using namespace cmstest;
using QORCrypt2Lib::SignedCms;
using QORCrypt2Lib::SignerCms;

// The CR LF pair, control bytes and 0xff reveal any text conversion on the way, since one changed
// byte breaks the digest. The full stop also ends the last hex escape; a hex digit there would be
// read as part of it.
const Bytes kContent = ToBytes("Morvane CMS test content\r\nwith a CR LF line and bytes \x01\x02\xff.");

// One row of the signing matrix: the signer settings and the signature algorithm they must lead
// to.
struct SignCase {
  const char* name;
  const char* key;
  int hash;  // CryptHash number; 0 takes the certificate's own
  // This is a request and not the outcome. The ee-pss key gives RSASSA-PSS with the switch off,
  // and the ee-ec key stays with ECDSA when it is on.
  bool pss;
  bool detached;
  // Runs from 0 to 3 and also indexes the table of expected certificate counts, so a new mode
  // needs a new entry there.
  int include;
  int attributes;
  int signatureNid;  // expected signatureAlgorithm
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes. It has to stay in the namespace of SignCase.
void PrintTo(const SignCase& c, std::ostream* out) { *out << c.name; }

class CmsSignTest : public ::testing::TestWithParam<SignCase> {
 protected:
  // The store is loaded once and shared by all rows, which pass it on as a plain pointer. It has
  // to live until the last row has run.
  static void SetUpTestSuite() {
    trust_ = std::make_unique<QORCrypt2Lib::X509MemoryStore>(
        mrvtest::ReadText(mrvtest::FixturePath("chain.pem")).c_str());
  }
  // Frees the store at the end of the suite, before static destruction begins.
  static void TearDownTestSuite() { trust_.reset(); }
  static std::unique_ptr<QORCrypt2Lib::X509MemoryStore> trust_;
};
std::unique_ptr<QORCrypt2Lib::X509MemoryStore> CmsSignTest::trust_;

// Signs with the row's settings and has openssl verify the encoded result, then compares what
// SignedCms reports about itself with the row and with openssl's printout.
TEST_P(CmsSignTest, OpensslVerifiesTheSignature) {
  const SignCase& c = GetParam();
  SignerCms signer(LoadSigner(c.key));
  signer.SetHashAlgorithm(c.hash);
  signer.SetUseRsaPss(c.pss);
  signer.SetIncludeCertificates(c.include);
  signer.SetSignedAttributes(c.attributes);
  // Modes 2 and 3 need the store to build the path. Without one, mode 2 is refused with code 102,
  // as the refusal table shows.
  signer.SetTrustStore(trust_.get());
  SignedCms cms(kContent);
  cms.Sign(signer, 1, c.detached);
  const Bytes der = cms.Encode();
  ASSERT_FALSE(der.empty());

  // Without an embedded signer certificate openssl is given it.
  const std::string certfile =
      c.include == 0 ? "-certfile " + mrvtest::FixturePath(std::string(c.key) + ".pem") : "";
  // A detached signature does not hold the content, so openssl gets it separately. For an
  // enveloping one it has to come out of the DER itself.
  const OpensslResult verified = OpensslVerify(der, c.detached ? &kContent : nullptr, certfile);
  EXPECT_EQ(verified.status, 0) << verified.output;
  EXPECT_NE(verified.output.find("Verification successful"), std::string::npos) << verified.output;

  // Stops here if there is no signer, because the lines below use the pointer for index 0.
  ASSERT_EQ(cms.GetSignerCount(), 1u);
  const SignedCms::SignerInfo* info = cms.GetSigner(0);
  EXPECT_EQ(info->GetSignatureAlgorithm(), c.signatureNid);
  EXPECT_EQ(info->GetLevel(), 1);
  EXPECT_EQ(cms.IsDetached(), c.detached);
  // Holds for detached rows too: the signing object keeps its content even though the encoding
  // leaves it out.
  EXPECT_EQ(cms.GetContent(), kContent);
  EXPECT_EQ(cms.GetContentType(), "1.2.840.113549.1.7.1");

  // Certificates embedded by mode: none, signer, path without root, whole path.
  const std::size_t expectedCertificates[] = {0, 1, 2, 3};
  // For ee-rsa with mode 2 the count is 2, the signer and the intermediate; mode 3 adds the root
  // and gives 3.
  EXPECT_EQ(cms.GetCertificates().size(), expectedCertificates[c.include]);
  if (c.include > 0) {
    EXPECT_NE(std::find(cms.GetCertificates().begin(), cms.GetCertificates().end(), info->GetCertificate()),
              cms.GetCertificates().end());
  }

  const std::string printed = OpensslPrint(der);
  // The three attributes appear together or not at all. With attributes 0 each count must be 0,
  // otherwise exactly 1, which also catches duplicates.
  const std::size_t expectedEach = c.attributes != 0 ? 1 : 0;
  EXPECT_EQ(Count(printed, "contentType (1.2.840.113549.1.9.3)"), expectedEach) << printed;
  EXPECT_EQ(Count(printed, "messageDigest (1.2.840.113549.1.9.4)"), expectedEach) << printed;
  EXPECT_EQ(Count(printed, "signingTime (1.2.840.113549.1.9.5)"), expectedEach) << printed;
  // OpenSSL adds S/MIME capabilities to the signed attributes unless it is told not to, so their
  // absence has to be checked.
  EXPECT_EQ(Count(printed, "SMIMECapabilities"), 0u) << printed;
}

// rsaEncryption 6, RSASSA-PSS 912, ecdsa-with-SHA256 794, ecdsa-with-SHA512 796.
INSTANTIATE_TEST_SUITE_P(
    Keys, CmsSignTest,
    ::testing::Values(
        SignCase{"RsaSha1", "ee-rsa", 1, false, true, 1, 1, NID_rsaEncryption},
        SignCase{"RsaSha256Enveloping", "ee-rsa", 3, false, false, 1, 1, NID_rsaEncryption},
        SignCase{"RsaSha512", "ee-rsa", 5, false, true, 1, 1, NID_rsaEncryption},
        SignCase{"RsaCertificateDigest", "ee-rsa", 0, false, true, 1, 1, NID_rsaEncryption},
        SignCase{"RsaPss", "ee-rsa", 3, true, true, 1, 1, NID_rsassaPss},
        SignCase{"RsaPssEnvelopingNoAttributes", "ee-rsa", 5, true, false, 1, 0, NID_rsassaPss},
        SignCase{"PssKey", "ee-pss", 3, false, true, 1, 1, NID_rsassaPss},
        SignCase{"PssKeyNoAttributes", "ee-pss", 3, false, false, 1, 0, NID_rsassaPss},
        SignCase{"EcP256", "ee-ec", 3, false, true, 1, 1, NID_ecdsa_with_SHA256},
        SignCase{"EcP256Sha512Enveloping", "ee-ec", 5, false, false, 1, 1, NID_ecdsa_with_SHA512},
        SignCase{"EcPssSwitchIgnored", "ee-ec", 3, true, true, 1, 1, NID_ecdsa_with_SHA256},
        SignCase{"NoCertificates", "ee-rsa", 3, false, true, 0, 1, NID_rsaEncryption},
        SignCase{"PathWithoutRoot", "ee-rsa", 3, false, true, 2, 1, NID_rsaEncryption},
        SignCase{"WholePath", "ee-ec", 3, false, false, 3, 1, NID_ecdsa_with_SHA256},
        SignCase{"NoSignedAttributes", "ee-rsa", 3, false, true, 1, 0, NID_rsaEncryption},
        SignCase{"NoSignedAttributesEnveloping", "ee-ec", 3, false, false, 3, 0, NID_ecdsa_with_SHA256}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CmsSign, PssParametersCarryTheDigestAndItsLengthAsSalt) {
  SignerCms signer = OrdinarySigner("ee-rsa");
  signer.SetHashAlgorithm(3);
  signer.SetUseRsaPss(true);
  SignedCms cms(kContent);
  cms.Sign(signer, 1, true);
  const std::string printed = OpensslPrint(cms.Encode());
  // openssl prints the parameters as asn1parse does: hash, MGF1 with its hash, salt 0x20.
  EXPECT_NE(printed.find("rsassaPss"), std::string::npos) << printed;
  // One match is the hash of the parameters and the other is the hash inside MGF1. The pattern
  // depends on the column spacing of the printout.
  EXPECT_EQ(Count(printed, "OBJECT            :sha256"), 2u) << printed;
  EXPECT_EQ(Count(printed, "OBJECT            :mgf1"), 1u) << printed;
  EXPECT_NE(printed.find("cont [ 2 ]"), std::string::npos) << printed;
  // The value is printed in hexadecimal: 0x20 is 32, the length of a SHA-256 digest in bytes.
  EXPECT_NE(printed.find("INTEGER           :20"), std::string::npos) << printed;
}

// CMS wants UTCTime for dates through 2049 and GeneralizedTime from 2050 on. The last two cases
// are one second apart, 2524607999 and 2524608000, and sit on either side of that change.
TEST(CmsSign, SigningTimeIsTheCallersAndGeneralizedFrom2050) {
  struct TimeCase {
    std::int64_t time;
    const char* printed;
  } cases[] = {{1893456000, "UTCTIME:Jan  1 00:00:00 2030 GMT"},
               {2524607999, "UTCTIME:Dec 31 23:59:59 2049 GMT"},
               {2524608000, "GENERALIZEDTIME:Jan  1 00:00:00 2050 GMT"}};
  for (const TimeCase& c : cases) {
    SignerCms signer = OrdinarySigner("ee-rsa");
    signer.SetSigningTime(c.time);
    SignedCms cms(kContent);
    cms.Sign(signer, 1, true);
    EXPECT_EQ(cms.GetSigner(0)->GetSigningTime(), c.time);
    const Bytes der = cms.Encode();
    const std::string printed = OpensslPrint(der);
    EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    // The estimate holds the longer time form too.
    SignedCms estimate(kContent);
    // The estimate comes from a fresh object that was not signed, and may be too large but not too
    // small.
    EXPECT_GE(estimate.EstimateSize(signer, 1, true), static_cast<std::int32_t>(der.size()));
  }
}

TEST(CmsSign, SigningTimeZeroIsNow) {
  SignedCms cms(kContent);
  // The clock is read before and after signing, so the chosen time must fall between the two
  // readings however long signing takes.
  const std::int64_t before = time(nullptr);
  cms.Sign(OrdinarySigner("ee-ec"), 1, false);
  const std::int64_t signingTime = cms.GetSigner(0)->GetSigningTime();
  EXPECT_GE(signingTime, before);
  EXPECT_LE(signingTime, static_cast<std::int64_t>(time(nullptr)));
}

TEST(CmsSign, EnvelopingSignatureCarriesTheContentOnce) {
  const Bytes content(100000, 0x5A);
  SignedCms cms(content);
  cms.Sign(OrdinarySigner("ee-rsa"), 1, false);
  const Bytes der = cms.Encode();
  EXPECT_GT(der.size(), content.size());
  // The margin of 4000 bytes leaves room for the certificate, attributes and signature. A second
  // copy of the 100000 content bytes would go far beyond it.
  EXPECT_LT(der.size(), content.size() + 4000);
  const OpensslResult verified = OpensslVerify(der);
  EXPECT_EQ(verified.status, 0) << verified.output;
}

TEST(CmsSign, SignDigestGivesADetachedSignatureOverTheDigest) {
  Bytes digest(32);
  unsigned int length = 0;
  EVP_Digest(kContent.data(), kContent.size(), digest.data(), &length, EVP_sha256(), nullptr);
  // The two rounds use the digest differently: with attributes it becomes the messageDigest value
  // and the attributes are signed, without them the signature is made over the digest directly.
  for (int attributes : {1, 0}) {
    SignerCms signer = OrdinarySigner("ee-rsa");
    signer.SetHashAlgorithm(3);
    signer.SetSignedAttributes(attributes);
    // This object never sees the content. Openssl hashes kContent itself, so verification succeeds
    // only if the digest passed in was really the one signed.
    SignedCms cms;
    cms.SignDigest(signer, 1, digest);
    EXPECT_TRUE(cms.IsDetached());
    const OpensslResult verified = OpensslVerify(cms.Encode(), &kContent);
    EXPECT_EQ(verified.status, 0) << "attributes " << attributes << ": " << verified.output;
  }
}

// A signer made from a certificate alone has inclusion mode 0 and attributes 0, so openssl needs
// the certificate from a file.
TEST(CmsSign, ResetParametersGiveASignatureWithoutAttributesOrCertificates) {
  SignerCms signer(LoadSigner("ee-rsa"));
  SignedCms cms(kContent);
  cms.Sign(signer, 1, true);
  EXPECT_TRUE(cms.GetCertificates().empty());
  EXPECT_FALSE(cms.GetSigner(0)->HasSignedAttributes());
  const OpensslResult verified =
      OpensslVerify(cms.Encode(), &kContent, "-certfile " + mrvtest::FixturePath("ee-rsa.pem"));
  EXPECT_EQ(verified.status, 0) << verified.output;
}

TEST(CmsSign, ExtraCertificatesAreEmbeddedInEveryMode) {
  SignerCms signer(LoadSigner("ee-rsa"));
  signer.AddCertificate(LoadCertificate("int"));
  signer.SetSignedAttributes(1);
  SignedCms cms(kContent);
  cms.Sign(signer, 1, true);
  // The inclusion mode is still 0, so the single certificate is the added one and the signer's own
  // is left out.
  ASSERT_EQ(cms.GetCertificates().size(), 1u);
  EXPECT_EQ(cms.GetCertificates()[0], LoadCertificate("int"));
}

struct SignOutcome {
  const char* name;
  int code;
};

TEST(CmsSign, RefusalsGiveTheirCodes) {
  // Twenty bytes are too short for hash number 3, which takes 32. The lambda below refers to this
  // variable, so it has to outlive the loop at the end.
  const Bytes digest20(20, 1);
  // The calls are stored here and run in the loop below. Each builds its own signer, so settings
  // from one case cannot leak into the next.
  std::vector<std::pair<SignOutcome, std::function<void()>>> cases = {
      {{"EmptyContent", 121}, [] { SignedCms().Sign(OrdinarySigner("ee-rsa"), 1, true); }},
      {{"EmptyContentEnveloping", 121}, [] { SignedCms().Sign(OrdinarySigner("ee-rsa"), 1, false); }},
      {{"NoCertificate", 105},
       [] {
         // The inner lambda is called on the spot and yields a signer that was never given a
         // certificate.
         SignedCms(kContent).Sign(
             [] {
               SignerCms s;
               s.SetIncludeCertificates(0);
               return s;
             }(),
             1, true);
       }},
      {{"NoPrivateKey", 106},
       [] { SignedCms(kContent).Sign(SignerCms(LoadCertificate("ee-rsa")), 1, true); }},
      {{"WrongKey", 106},
       [] {
         QORCrypt2Lib::X509Certificate certificate = LoadCertificate("ee-rsa");
         // The certificate gets the key of another one. A key that does not match is refused with
         // the same code, 106, as a missing key.
         certificate.SetPrivateKey(LoadSigner("ee-qc").GetPrivateKey());
         SignedCms(kContent).Sign(SignerCms(certificate), 1, true);
       }},
      {{"PathWithoutTrustStore", 102},
       [] {
         SignerCms signer = OrdinarySigner("ee-rsa");
         // Mode 2 embeds the path, which cannot be built here because no trust store is set.
         signer.SetIncludeCertificates(2);
         SignedCms(kContent).Sign(signer, 1, true);
       }},
      {{"ExpiredCertificate", 118}, [] { SignedCms(kContent).Sign(OrdinarySigner("ee-expired"), 1, true); }},
      {{"NotYetValidCertificate", 118},
       [] { SignedCms(kContent).Sign(OrdinarySigner("ee-notyet"), 1, true); }},
      {{"IssuerCheckWithoutIssuer", 102},
       [] {
         SignerCms signer = OrdinarySigner("ee-rsa");
         signer.SetVerifyOption(1);
         SignedCms(kContent).Sign(signer, 1, true);
       }},
      {{"EmptyDigest", 102}, [] { SignedCms().SignDigest(OrdinarySigner("ee-rsa"), 1, Bytes()); }},
      {{"ShortDigest", 136},
       [&] {
         SignerCms signer = OrdinarySigner("ee-rsa");
         signer.SetHashAlgorithm(3);
         SignedCms().SignDigest(signer, 1, digest20);
       }},
      {{"UnknownHashNumber", 113},
       [] {
         SignerCms signer = OrdinarySigner("ee-rsa");
         signer.SetHashAlgorithm(9);
         SignedCms(kContent).Sign(signer, 1, true);
       }},
      {{"CoSignWithoutSignature", 115}, [] { SignedCms(kContent).CoSign(OrdinarySigner("ee-rsa"), 1); }},
      {{"TimeStampWithoutClient", 102}, [] { SignedCms(kContent).Sign(OrdinarySigner("ee-rsa"), 2, true); }},
  };
  // The expectation does not stop the loop, so one wrong code still lets the remaining cases run,
  // and the name tells which one failed.
  for (auto& [outcome, call] : cases) EXPECT_EQ(CryptCode(call), outcome.code) << outcome.name;
}

// Type 2 needs a time-stamp client, and its absence is noticed after the basic signature has been
// added. A caller that catches the error is left with an object that already holds one valid
// signer, so signing is not rolled back.
TEST(CmsSign, TimeStampTypeWithoutClientFailsAfterTheSignatureWasMade) {
  SignedCms cms(kContent);
  EXPECT_EQ(CryptCode([&] { cms.Sign(OrdinarySigner("ee-rsa"), 2, true); }), 102);
  ASSERT_EQ(cms.GetSignerCount(), 1u);
  EXPECT_EQ(OpensslVerify(cms.Encode(), &kContent).status, 0);
}

}  // namespace

namespace {

// Sets up a verification context with the given digest and, if asked, PSS padding, then returns
// what RsaPssCheckSignatureAlgorithm says: 1, 0 or -1 in the cases below. The message must embed
// its signer certificate, since the key is taken from the first one.
int CheckWithDigest(SignedCms& cms, const EVP_MD* md, bool presetPss) {
  CMS_SignerInfo* info = cms.GetSigner(0)->GetCmsSignerInfo();
  // The key fetched on the next line is borrowed from this certificate, so the local object has to
  // stay alive until the check is done.
  QORCrypt2Lib::X509Certificate certificate = cms.GetCertificates()[0];
  EVP_PKEY* key = X509_get0_pubkey(certificate.GetX509());
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(key, nullptr),
                                                                      EVP_PKEY_CTX_free);
  EXPECT_EQ(EVP_PKEY_verify_init(context.get()), 1);
  // The digest can be set only once the context has been initialised for verification.
  EXPECT_EQ(EVP_PKEY_CTX_set_signature_md(context.get(), md), 1);
  if (presetPss) EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PSS_PADDING);
  const int result = QORCrypt2Lib::RsaPssCheckSignatureAlgorithm(info, context.get());
  // Errors queued by a refused check would otherwise stay on this thread and could be mistaken for
  // those of a later call.
  ERR_clear_error();
  return result;
}

TEST(CmsSign, PssCheckPreparesVerificationOnlyForTheSignersDigest) {
  SignerCms signer = OrdinarySigner("ee-rsa");
  signer.SetHashAlgorithm(3);
  SignedCms plain(kContent);
  // The PKCS#1 message has to be signed before the PSS switch is turned on, because both messages
  // use the same signer object.
  plain.Sign(signer, 1, true);
  signer.SetUseRsaPss(true);
  SignedCms pss(kContent);
  pss.Sign(signer, 1, true);
  EXPECT_EQ(CheckWithDigest(pss, EVP_sha256(), false), 1);
  EXPECT_EQ(CheckWithDigest(pss, EVP_sha1(), false), -1);  // the parameters name another digest
  // Without preset padding a PKCS#1 signer passes, so the 0 on the next line comes from the preset
  // alone.
  EXPECT_EQ(CheckWithDigest(plain, EVP_sha256(), false), 1);
  EXPECT_EQ(CheckWithDigest(plain, EVP_sha256(), true), 0);  // a PKCS#1 signer is not checked as PSS
}

}  // namespace

namespace {

TEST(CmsSign, ContentOfSeveralDigestBlocksVerifies) {
  // Three full blocks and 17 bytes more, so the content crosses block borders and ends in a
  // partial block.
  Bytes content(3 * QORCrypt2Lib::kContentBlockSize + 17);
  // The product alone repeats after 256 bytes. The shifted part adds 1 for each 2048 bytes, so
  // index 0 gives 0 while index 2048 gives 14337, which is 1 as a byte. Neighbouring stretches
  // thus differ, and mixing them up changes the digest.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<unsigned char>(i * 7 + (i >> 11));
  for (bool detached : {true, false}) {
    SignedCms cms(content);
    cms.Sign(OrdinarySigner("ee-rsa"), 1, detached);
    const OpensslResult verified = OpensslVerify(cms.Encode(), detached ? &content : nullptr);
    EXPECT_EQ(verified.status, 0) << "detached " << detached << ": " << verified.output.substr(0, 400);
  }
}

}  // namespace
