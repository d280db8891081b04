// Signatures with a signature time stamp from a local authority (`openssl ts -reply`
// behind the test peer): the token is cut out of the signature and judged by
// `openssl ts -verify` over the digest of the signature value.
#include <openssl/evp.h>

#include <cstdlib>
#include <functional>

#include "QORCrypt2/src/cms/TimeStampAttribute.h"
#include "QORCrypt2/src/pkcs/X509MemoryStore.h"
#include "QORTsp2/src/TspException.h"
#include "tests/QORCrypt2/cms_test_support.h"
#include "tests/QORCrypt2/cms_tsa_support.h"

namespace {

using namespace cmstest;
using QORCrypt2Lib::SignedCms;
using QORCrypt2Lib::SignerCms;

const Bytes kContent = ToBytes("Time-stamped CMS content\n");

// Computes the expected imprint directly with OpenSSL, apart from the code under test. The buffer
// is sized from the algorithm beforehand, for example 32 bytes for SHA-256 and 64 for SHA-512.
Bytes Digest(const EVP_MD* md, const Bytes& data) {
  Bytes digest(static_cast<std::size_t>(EVP_MD_get_size(md)));
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &length, md, nullptr);
  return digest;
}

// Gives 0 when the call throws nothing. Only the named exception type is caught, so one of an
// unrelated type leaves the function and fails the test instead of being taken for a code.
template <typename Exception>
int CodeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Exception& e) {
    return e.GetErrorNumber();
  }
  return 0;
}

// The authority and the trust store are made once and shared by the tests of the suite. The client
// is shared too, and signing changes its hash algorithm, so each test sets m_eHashAlg before it
// signs; otherwise its result would depend on the test that ran before.
class CmsTimeStampSign : public ::testing::Test {
 protected:
  // This has to run before a test object is built, because the initializer of client_ dereferences
  // tsa_.
  static void SetUpTestSuite() {
    tsa_ = new LocalTsa();
    trust_ = new QORCrypt2Lib::X509MemoryStore(mrvtest::ReadText(mrvtest::FixturePath("chain.pem")).c_str());
  }
  static void TearDownTestSuite() {
    delete tsa_;
    tsa_ = nullptr;
    delete trust_;
    trust_ = nullptr;
  }
  void SetUp() override { MRV_REQUIRE_TOOL("openssl"); }
  // The hash numbers used here are 2 for SHA-224, 3 for SHA-256 and 5 for SHA-512, as the checks
  // on the client show. The trust store and the client are passed by address and stay owned by the
  // suite, so many signers can use the same two.
  SignerCms Signer(const std::string& key, int hash) {
    SignerCms signer = OrdinarySigner(key);
    signer.SetHashAlgorithm(hash);
    signer.SetTrustStore(trust_);
    signer.SetTspClient(&client_);
    return signer;
  }

  static LocalTsa* tsa_;
  static QORCrypt2Lib::X509MemoryStore* trust_;
  QORTsp2Lib::TspClientHttp& client_ = tsa_->Client();
};

LocalTsa* CmsTimeStampSign::tsa_ = nullptr;
QORCrypt2Lib::X509MemoryStore* CmsTimeStampSign::trust_ = nullptr;

TEST_F(CmsTimeStampSign, TheTokenCoversTheSignatureValue) {
  for (bool detached : {true, false}) {
    // Reset in each round: the first round leaves SHA-256 in the client, and without this the
    // second would not show that an unset client takes the signer's digest.
    client_.m_eHashAlg = QORTsp2Lib::tspHashNone;
    SignedCms cms(kContent);
    cms.Sign(Signer("ee-rsa", 3), 2, detached);
    // The unset client takes the signer's digest and keeps it.
    EXPECT_EQ(client_.GetHashAlgorithm(), QORTsp2Lib::tspHashSHA256);
    SignedCms::SignerInfo* info = cms.GetSigner(0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetLevel(), SignedCms::SignerInfo::cptLevelTimeStamped);
    ASSERT_EQ(info->GetTimeStamps().size(), 1u);
    // The stamp covers the octets of the signature value, not the content, so the content digest
    // would not match here.
    const Bytes signatureHash =
        Digest(EVP_sha256(), Bytes(info->GetSignature().begin(), info->GetSignature().end()));
    EXPECT_EQ(info->GetTimeStamps()[0].GetTimeStamp().GetMessageImprint().hashedMessage, signatureHash);

    const Bytes der = cms.Encode();
    // A detached signature needs the content from outside; the attached one carries it, so no
    // content file is passed.
    const OpensslResult cmsCheck = OpensslVerify(der, detached ? &kContent : nullptr);
    EXPECT_EQ(cmsCheck.status, 0) << cmsCheck.output;
    const Bytes token = CutOutToken(der);
    // CutOutToken returns nothing when the attribute is not found or openssl fails, so the test
    // stops here rather than judge an empty token.
    ASSERT_FALSE(token.empty());
    const OpensslResult tokenCheck = OpensslVerifiesToken(token, signatureHash);
    EXPECT_EQ(tokenCheck.status, 0) << tokenCheck.output;
    EXPECT_NE(tokenCheck.output.find("Verification: OK"), std::string::npos) << tokenCheck.output;

    // Decoded again, the signer reads the same single time stamp.
    SignedCms decoded(kContent);
    decoded.Decode(std::vector<unsigned char>(der.begin(), der.end()));
    ASSERT_EQ(decoded.GetSigner(0)->GetTimeStamps().size(), 1u);
    EXPECT_EQ(decoded.GetSigner(0)->GetLevel(), SignedCms::SignerInfo::cptLevelTimeStamped);
  }
}

TEST_F(CmsTimeStampSign, AClientAlgorithmOutweighsTheSignersDigest) {
  client_.m_eHashAlg = QORTsp2Lib::tspHashSHA512;
  SignedCms cms(kContent);
  cms.Sign(Signer("ee-ec", 3), 2, true);
  EXPECT_EQ(client_.GetHashAlgorithm(), QORTsp2Lib::tspHashSHA512);
  SignedCms::SignerInfo* info = cms.GetSigner(0);
  // The signer signs with SHA-256 but the client asks for SHA-512, so the expected imprint is the
  // 64-byte SHA-512 digest of the signature value.
  const Bytes signatureHash =
      Digest(EVP_sha512(), Bytes(info->GetSignature().begin(), info->GetSignature().end()));
  const OpensslResult tokenCheck = OpensslVerifiesToken(CutOutToken(cms.Encode()), signatureHash);
  EXPECT_EQ(tokenCheck.status, 0) << tokenCheck.output;
}

TEST_F(CmsTimeStampSign, CoSignAndUpgradeStampOnlyTheSignerWithout) {
  client_.m_eHashAlg = QORTsp2Lib::tspHashNone;
  SignedCms cms(kContent);
  cms.Sign(Signer("ee-rsa", 3), 1, true);
  cms.CoSign(Signer("ee-ec", 5), 2);
  ASSERT_EQ(cms.GetSignerCount(), 2u);
  EXPECT_EQ(cms.GetSigner(0)->GetTimeStamps().size(), 0u);
  EXPECT_EQ(cms.GetSigner(1)->GetTimeStamps().size(), 1u);
  // The unset client took SHA-512 from the co-signer (hash 5) and keeps it. The later stamp for
  // the first signer is therefore requested with SHA-512, although that signer uses SHA-256.
  EXPECT_EQ(client_.GetHashAlgorithm(), QORTsp2Lib::tspHashSHA512);

  // The first signer gets its stamp; a second upgrade of either adds none.
  cms.GetSigner(0)->Upgrade(2, &client_);
  cms.GetSigner(1)->Upgrade(2, &client_);
  EXPECT_EQ(cms.GetSigner(0)->GetTimeStamps().size(), 1u);
  EXPECT_EQ(cms.GetSigner(1)->GetTimeStamps().size(), 1u);
  const OpensslResult cmsCheck = OpensslVerify(cms.Encode(), &kContent);
  EXPECT_EQ(cmsCheck.status, 0) << cmsCheck.output;
}

TEST_F(CmsTimeStampSign, FailuresOfTheClientPassThrough) {
  // SHA-224 is not among the authority's digests: its rejection arrives unchanged.
  client_.m_eHashAlg = QORTsp2Lib::tspHashNone;
  SignedCms cms(kContent);
  EXPECT_EQ(CodeOf<QORTsp2Lib::TspException>([&] { cms.Sign(Signer("ee-rsa", 2), 2, true); }), 118);
  EXPECT_EQ(client_.GetHashAlgorithm(), QORTsp2Lib::tspHashSHA224);
  // The signature is made before the stamp is requested, and a failed request does not undo it:
  // the message keeps one signer, without a time stamp. A caller that catches the exception must
  // expect this state.
  ASSERT_EQ(cms.GetSignerCount(), 1u);
  EXPECT_TRUE(cms.GetSigner(0)->GetTimeStamps().empty());
  // A signer whose digest the client has no number for: 102.
  SignedCms plain(kContent);
  plain.Sign(Signer("ee-rsa", 3), 1, true);
  client_.m_eHashAlg = QORTsp2Lib::tspHashNone;
  CMS_SignerInfo* signer = plain.GetSigner(0)->GetCmsSignerInfo();
  X509_ALGOR* digest = nullptr;
  // The returned algorithm pointer belongs to the signer structure, so it is edited in place and
  // not freed. ParseSignerInfo then reads the structure again, so that the wrapper sees MD5 in
  // place of SHA-256.
  CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &digest, nullptr);
  X509_ALGOR_set0(digest, OBJ_nid2obj(NID_md5), V_ASN1_UNDEF, nullptr);
  plain.GetSigner(0)->ParseSignerInfo(signer, nullptr);
  EXPECT_EQ(CryptCode([&] { plain.GetSigner(0)->AddTimeStamp(&client_); }), 102);
  // The refusal comes before the client is touched, unlike the SHA-224 case above, where the
  // client keeps the algorithm of the rejected request.
  EXPECT_EQ(client_.GetHashAlgorithm(), QORTsp2Lib::tspHashNone);
}

TEST_F(CmsTimeStampSign, EstimateIsNeverBelowTheStampedSignature) {
  struct Case {
    const char* key;
    int hash;
    int include;
    bool detached;
  } cases[] = {
      {"ee-rsa", 3, 1, true}, {"ee-rsa", 5, 3, false}, {"ee-ec", 3, 3, true}, {"ee-qc", 5, 2, false}};
  for (const Case& c : cases) {
    client_.m_eHashAlg = QORTsp2Lib::tspHashNone;
    SignerCms signer = Signer(c.key, c.hash);
    signer.SetIncludeCertificates(c.include);
    SignedCms cms(kContent);
    // The estimate is taken before signing, with the same signer, level and detached flag that
    // Sign gets; other values would describe another signature.
    const std::int32_t estimate = cms.EstimateSize(signer, 2, c.detached);
    cms.Sign(signer, 2, c.detached);
    const std::size_t size = cms.Encode().size();
    // The check is one-sided: an estimate that is too large passes, one that is a single byte
    // short fails.
    EXPECT_GE(estimate, static_cast<std::int32_t>(size)) << c.key << " include " << c.include;
    // Without this, a signature that lacks its token would be smaller and could meet the size
    // check for the wrong reason.
    EXPECT_EQ(cms.GetSigner(0)->GetTimeStamps().size(), 1u);
  }
}

}  // namespace
