/*
 * Checks QOR_CMS_VerifyByHash, which verifies a CMS signature from the digest of its content
 * instead of the content. OpenSslSign has the openssl command sign a fixed text and decodes the
 * result; Verify passes it on with a memory BIO holding the digest and, if asked, a store trusting
 * the test chain. Verify empties the error queue just before the call, so the reasons a test reads
 * afterwards belong to that call. Tests that need other arguments call the function directly.
 */
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/sha.h>

#include "ext2_testpki.h"
#include "opensslext/qor_cms.h"

using namespace ext2test;

namespace {

const Bytes kData = {'s', 'i', 'g', 'n', 'e', 'd', ' ', 'd', 'a', 't', 'a'};

// A detached CMS signature made by `openssl cms -sign` with extra options.
CmsPtr OpenSslSign(const std::string& signer, const std::string& options) {
  const std::string data = TempPath("data");
  WriteBytes(data, kData);
  const std::string out = TempPath("sig") + ".der";
  int status = -1;
  // With -binary openssl signs the bytes as they are, so the digest in the signature is
  // Sha256(kData).
  std::string log =
      Shell("openssl cms -sign -binary -in " + data + " -signer " + PkiPath(signer + ".pem") + " -inkey " +
                PkiPath(signer + ".key") + " -outform DER -out " + out + " " + options + " 2>&1",
            &status);
  // EXPECT rather than ASSERT, which needs a function returning void.
  EXPECT_EQ(status, 0) << log;
  Bytes der = ReadBytes(out);
  const unsigned char* p = der.data();
  return CmsPtr(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
}

int Verify(CMS_ContentInfo* cms, const Bytes& digest, unsigned flags = 0, bool withStore = true) {
  StorePtr store = TrustStore({"ca"});
  // A new BIO for each call, as reading the digest uses it up.
  BioPtr bio = MemBio(digest);
  ERR_clear_error();
  return QOR_CMS_VerifyByHash(cms, nullptr, withStore ? store.get() : nullptr, bio.get(), flags);
}

int LastReason() { return ERR_GET_REASON(ERR_peek_last_error()); }

Bytes Sha1(const Bytes& data) {
  Bytes digest(SHA_DIGEST_LENGTH);
  SHA1(data.data(), data.size(), digest.data());
  return digest;
}

}  // namespace

TEST(CmsVerifyByHash, OpenSslSignatureVerifiesWithItsDigest) {
  CmsPtr cms = OpenSslSign("signer", "");
  ASSERT_TRUE(cms);
  EXPECT_EQ(Verify(cms.get(), Sha256(kData)), 1);
}

TEST(CmsVerifyByHash, WrongDigestFails) {
  CmsPtr cms = OpenSslSign("signer", "");
  Bytes wrong = Sha256(kData);
  wrong[0] ^= 1;
  EXPECT_EQ(Verify(cms.get(), wrong), 0);
  // The queue holds both reasons: the oldest entry is the digest mismatch, the newest the failed
  // content check reported on top of it.
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), CMS_R_VERIFICATION_FAILURE);
  EXPECT_EQ(LastReason(), CMS_R_CONTENT_VERIFY_ERROR);
}

TEST(CmsVerifyByHash, DigestOfAnotherLengthFails) {
  CmsPtr cms = OpenSslSign("signer", "");
  // SHA-1 gives 20 bytes against the 32 of the signed messageDigest attribute, so the length
  // already decides.
  EXPECT_EQ(Verify(cms.get(), Sha1(kData)), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), CMS_R_MESSAGEDIGEST_ATTRIBUTE_WRONG_LENGTH);
}

TEST(CmsVerifyByHash, SignerWithoutSignedAttributesIsCheckedWithItsKey) {
  for (const char* signer : {"signer", "ecsigner"}) {
    // Without signed attributes the signature is made over the content digest itself, so the
    // digest passed in goes straight into the public key check, for RSA and for P-256.
    CmsPtr cms = OpenSslSign(signer, "-noattr");
    ASSERT_TRUE(cms);
    EXPECT_EQ(Verify(cms.get(), Sha256(kData)), 1) << signer;
    Bytes wrong = Sha256(kData);
    wrong[31] ^= 0x80;
    EXPECT_EQ(Verify(cms.get(), wrong), 0) << signer;
  }
}

TEST(CmsVerifyByHash, PssSignerWithoutSignedAttributes) {
  // The PSS parameters stand in the SignerInfo's signature algorithm; the check has to apply them,
  // because PKCS #1 v1.5 padding would reject this signature.
  CmsPtr cms = OpenSslSign("signer", "-noattr -keyopt rsa_padding_mode:pss");
  ASSERT_TRUE(cms);
  EXPECT_EQ(Verify(cms.get(), Sha256(kData)), 1);
  EXPECT_EQ(Verify(cms.get(), Sha256({1})), 0);
}

TEST(CmsVerifyByHash, ForgedSignatureValueEqualToTheDigestFails) {
  // A signature value that is just the digest must not pass as a signature.
  CmsPtr cms = OpenSslSign("signer", "-noattr");
  CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
  Bytes digest = Sha256(kData);
  // Overwrites the value inside cms, which keeps owning it; si and the string are only borrowed.
  ASN1_STRING_set(CMS_SignerInfo_get0_signature(si), digest.data(), static_cast<int>(digest.size()));
  EXPECT_EQ(Verify(cms.get(), digest), 0);
}

TEST(CmsVerifyByHash, UntrustedSignerFails) {
  CmsPtr cms = OpenSslSign("other", "");
  EXPECT_EQ(Verify(cms.get(), Sha256(kData)), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), CMS_R_CERTIFICATE_VERIFY_ERROR);
  // Without the chain check only signatures and digests count.
  EXPECT_EQ(Verify(cms.get(), Sha256(kData), CMS_NO_SIGNER_CERT_VERIFY, false), 1);
}

TEST(CmsVerifyByHash, AttributeSignaturesOnlyNeedNoStoreNorDigest) {
  CmsPtr cms = OpenSslSign("signer", "-nodetach");
  ERR_clear_error();
  EXPECT_EQ(QOR_CMS_VerifyByHash(cms.get(), nullptr, nullptr, nullptr,
                                 CMS_NO_SIGNER_CERT_VERIFY | CMS_NO_CONTENT_VERIFY),
            1);
  // A broken signature over the signed attributes still fails.
  CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
  ASN1_STRING* signature = CMS_SignerInfo_get0_signature(si);
  // One flipped bit keeps the length and the encoding valid, so only the check of the signature
  // value can fail.
  signature->data[10] ^= 1;
  EXPECT_EQ(QOR_CMS_VerifyByHash(cms.get(), nullptr, nullptr, nullptr,
                                 CMS_NO_SIGNER_CERT_VERIFY | CMS_NO_CONTENT_VERIFY),
            0);
}

TEST(CmsVerifyByHash, MissingArguments) {
  CmsPtr cms = OpenSslSign("signer", "");
  BioPtr bio = MemBio(Sha256(kData));
  StorePtr store = TrustStore({"ca"});
  EXPECT_EQ(QOR_CMS_VerifyByHash(nullptr, nullptr, store.get(), bio.get(), 0), 0);
  EXPECT_EQ(QOR_CMS_VerifyByHash(cms.get(), nullptr, nullptr, bio.get(), 0), 0);  // no store
  ERR_clear_error();
  EXPECT_EQ(QOR_CMS_VerifyByHash(cms.get(), nullptr, store.get(), nullptr, 0), 0);  // detached, no digest
  EXPECT_EQ(LastReason(), CMS_R_NO_CONTENT);
}

TEST(CmsVerifyByHash, TwoSignersNeedTwoDigests) {
  // Co-sign the same content: the second signer's read finds the digest BIO exhausted.
  CmsPtr cms = OpenSslSign("signer", "-nodetach");
  const std::string first = TempPath("first") + ".der";
  unsigned char* der = nullptr;
  // With der null, i2d allocates the buffer itself, which OPENSSL_free must release.
  int length = i2d_CMS_ContentInfo(cms.get(), &der);
  WriteBytes(first, Bytes(der, der + length));
  OPENSSL_free(der);
  const std::string second = TempPath("second") + ".der";
  int status = -1;
  // -resign adds a second SignerInfo and keeps the first, so both signers cover the same content
  // digest.
  Shell("openssl cms -resign -binary -inform DER -in " + first + " -signer " + PkiPath("ecsigner.pem") +
            " -inkey " + PkiPath("ecsigner.key") + " -outform DER -out " + second + " -nodetach 2>&1",
        &status);
  ASSERT_EQ(status, 0);
  Bytes twoDer = ReadBytes(second);
  const unsigned char* p = twoDer.data();
  CmsPtr two(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(twoDer.size())));
  ASSERT_EQ(sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(two.get())), 2);
  EXPECT_EQ(Verify(two.get(), Sha256(kData)), 0);
  Bytes both = Sha256(kData);
  Bytes again = Sha256(kData);
  // The joined 64 bytes are taken as one value, which is not the 32 bytes SHA-256 gives.
  both.insert(both.end(), again.begin(), again.end());
  // One BIO read of up to 64 bytes per signer: two concatenated digests are one read.
  EXPECT_EQ(Verify(two.get(), both), 0);
}
