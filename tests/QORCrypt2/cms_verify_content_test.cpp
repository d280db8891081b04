// A signer's content check: the content (embedded or detached) against the message
// digest, or against the signature value without signed attributes; and the digest form.
#include <openssl/evp.h>

#include <functional>

#include "tests/QORCrypt2/cms_test_support.h"

namespace {

using namespace cmstest;
using QORCrypt2Lib::SignedCms;
using QORCrypt2Lib::SignerCms;

// Builds signatures with SignerCms or the openssl command, decodes them into a fresh SignedCms and
// calls both forms of VerifyContent on the first signer: one uses the container's content, the
// other takes a finished digest. Outcomes are compared as error codes, with kPasses standing for
// no exception. With signed attributes a mismatch gives 136, from the message digest; without them
// it gives 122, from the signature value. The signer certificate is attached before a signature is
// verified, since the public key comes from it.
const Bytes kContent = ToBytes("Content whose digest the signer holds\n");
// Negative, so it cannot be mistaken for an error number such as 101 or 136.
constexpr int kPasses = -1;  // CryptCode of a call that does not throw

Bytes Sha256(const Bytes& data) {
  Bytes digest(32);
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

// A decoded signature of the given form, with the signer certificate attached as a
// verification attaches it.
struct Decoded {
  // cms is given the content to verify, while the signature is made over kContent, so a case can
  // make the two differ.
  Decoded(const std::string& key, int attributes, bool pss, bool detached, const Bytes& verifiedContent)
      : cms(verifiedContent) {
    SignerCms signer = OrdinarySigner(key);
    signer.SetHashAlgorithm(3);
    signer.SetSignedAttributes(attributes);
    signer.SetUseRsaPss(pss);
    SignedCms made(kContent);
    made.Sign(signer, 1, detached);
    const Bytes der = made.Encode();
    cms.Decode(der);
    // Takes index 0 as the signer's certificate, so the signature must carry that one first. The
    // call adds its own reference to the X509.
    CMS_SignerInfo_set1_signer_cert(Info(), cms.GetCertificates()[0].GetX509());
  }
  CMS_SignerInfo* Info() { return cms.GetSigner(0)->GetCmsSignerInfo(); }
  SignedCms::SignerInfo& Signer() { return *cms.GetSigner(0); }
  SignedCms cms;
};

TEST(CmsVerifyContent, ContentFormByFormAndAttributes) {
  Bytes changed = kContent;
  // Turns the 't' of "Content" into 'u' (0x74 to 0x75); the length stays, so only the digest can
  // tell the two apart.
  changed[3] ^= 1;
  struct Case {
    const char* name;
    const char* key;
    int attributes;
    bool pss;
    bool detached;
    const Bytes* content;  // the container's content
    int code;
  } cases[] = {
      {"detached", "ee-rsa", 1, false, true, &kContent, kPasses},
      {"enveloping", "ee-rsa", 1, false, false, &kContent, kPasses},
      {"detached EC", "ee-ec", 1, false, true, &kContent, kPasses},
      {"no attributes", "ee-rsa", 0, false, true, &kContent, kPasses},
      {"no attributes PSS", "ee-rsa", 0, true, true, &kContent, kPasses},
      {"no attributes EC", "ee-ec", 0, false, false, &kContent, kPasses},
      {"changed content", "ee-rsa", 1, false, true, &changed, 136},
      {"changed content EC", "ee-ec", 1, false, true, &changed, 136},
      {"changed content, no attributes", "ee-rsa", 0, false, true, &changed, 122},
      {"changed content, no attributes EC", "ee-ec", 0, false, true, &changed, 122},
  };
  for (const Case& c : cases) {
    Decoded decoded(c.key, c.attributes, c.pss, c.detached, *c.content);
    EXPECT_EQ(CryptCode([&] { decoded.Signer().VerifyContent(decoded.Info()); }), c.code) << c.name;
  }
}

TEST(CmsVerifyContent, MissingContentAndArguments) {
  SignerCms signer = OrdinarySigner("ee-rsa");
  SignedCms made(kContent);
  made.Sign(signer, 1, true);
  const Bytes der = made.Encode();
  SignedCms noContent;
  noContent.Decode(der);
  SignedCms::SignerInfo& info = *noContent.GetSigner(0);
  // The signature is detached and noContent was built without content, so there is nothing to
  // hash: 121.
  EXPECT_EQ(CryptCode([&] { info.VerifyContent(info.GetCmsSignerInfo()); }), 121);
  EXPECT_EQ(CryptCode([&] { info.VerifyContent(nullptr); }), 101);
  EXPECT_EQ(CryptCode([&] { info.VerifyContent(nullptr, nullptr, 0); }), 101);
  // A length of 32 with a null pointer must be refused before the digest is read.
  EXPECT_EQ(CryptCode([&] { info.VerifyContent(info.GetCmsSignerInfo(), nullptr, 32); }), 101);
}

TEST(CmsVerifyContent, DigestFormByAttributes) {
  const Bytes right = Sha256(kContent);
  Bytes wrong = right;
  wrong[0] ^= 0x80;
  struct Case {
    const char* name;
    const char* key;
    int attributes;
    bool pss;
    const Bytes* digest;
    // May be less than the digest holds: the 20-byte case passes a correct prefix, so a comparison
    // over only the given length would let it through; 136 shows that the length counts too.
    std::size_t length;
    int code;
  } cases[] = {
      {"attributes", "ee-rsa", 1, false, &right, 32, kPasses},
      {"attributes, wrong digest", "ee-rsa", 1, false, &wrong, 32, 136},
      {"attributes, short digest", "ee-rsa", 1, false, &right, 20, 136},
      {"no attributes", "ee-rsa", 0, false, &right, 32, kPasses},
      {"no attributes PSS", "ee-rsa", 0, true, &right, 32, kPasses},
      {"no attributes PSS key", "ee-pss", 0, false, &right, 32, kPasses},
      {"no attributes EC", "ee-ec", 0, false, &right, 32, kPasses},
      {"no attributes, wrong digest", "ee-rsa", 0, false, &wrong, 32, 122},
      {"no attributes PSS, wrong digest", "ee-rsa", 0, true, &wrong, 32, 122},
      {"no attributes EC, wrong digest", "ee-ec", 0, false, &wrong, 32, 122},
  };
  for (const Case& c : cases) {
    // The container holds the right content in each case, so the failures with the wrong digest
    // show that the digest passed in is what is judged.
    Decoded decoded(c.key, c.attributes, c.pss, true, kContent);
    EXPECT_EQ(CryptCode([&] { decoded.Signer().VerifyContent(decoded.Info(), c.digest->data(), c.length); }),
              c.code)
        << c.name;
  }
}

TEST(CmsVerifyContent, OpensslSignaturesVerify) {
  const std::string base = TempPath("openssl-signed");
  WriteBytes(base + ".txt", kContent);
  for (const std::string extra : {"", " -noattr", " -nodetach", " -keyopt rsa_padding_mode:pss"}) {
    int status = -1;
    mrvtest::RunCommand("openssl cms -sign -binary -md sha256 -nosmimecap -in " + base + ".txt -signer " +
                            mrvtest::FixturePath("ee-rsa.pem") + " -inkey " +
                            mrvtest::FixturePath("ee-rsa.key") + " -outform DER -out " + base + ".der" +
                            extra + " 2>&1",
                        &status);
    // Each round writes the same .der file, so going on after a failed command could read the
    // signature of the round before.
    ASSERT_EQ(status, 0) << extra;
    const std::string der = mrvtest::ReadText(base + ".der");
    SignedCms cms(kContent);
    cms.Decode(Bytes(der.begin(), der.end()));
    CMS_SignerInfo* info = cms.GetSigner(0)->GetCmsSignerInfo();
    CMS_SignerInfo_set1_signer_cert(info, cms.GetCertificates()[0].GetX509());
    EXPECT_EQ(CryptCode([&] { cms.GetSigner(0)->VerifyContent(info); }), kPasses) << extra;
    const Bytes digest = Sha256(kContent);
    EXPECT_EQ(CryptCode([&] { cms.GetSigner(0)->VerifyContent(info, digest.data(), digest.size()); }),
              kPasses)
        << extra;
  }
}

}  // namespace
