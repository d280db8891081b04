// A detached content given by its digests signs and co-signs exactly as its bytes do, and
// a detached content must be what the signers present sign before a signer is added or
// the signature is upgraded.
#include <gtest/gtest.h>
#include <openssl/cms.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "QORCrypt2/src/cms/ContentDigests.h"
#include "QORCrypt2/src/cms/SignedCades.h"
#include "tests/QORCrypt2/cms_test_support.h"

using namespace QORCrypt2Lib;
using namespace cmstest;

namespace {

constexpr std::int64_t kFixedTime = 1767225600;  // 2026-01-01 00:00:00 UTC
constexpr int kContentNotSet = 121;
constexpr int kContentDoesNotMatch = 136;

Bytes Content(std::size_t size, unsigned char seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(seed + i * 7);
  return bytes;
}

// The digests a signing of signer over container needs, taken in uneven pieces.
ContentDigests DigestsOf(const SignedCms& container, const SignerCms& signer, const Bytes& content) {
  ContentDigests digests(container.ContentDigestAlgorithms(signer));
  std::size_t at = 0;
  for (std::size_t piece = 1; at < content.size(); piece = piece * 3 + 1) {
    const std::size_t size = std::min(piece, content.size() - at);
    digests.Update(content.data() + at, size);
    at += size;
  }
  return digests;
}

// The DER with every signature value replaced by the same bytes: EC signatures differ
// from run to run, in length too.
Bytes MaskSignatures(const Bytes& der) {
  const unsigned char* p = der.data();
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
      d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())), CMS_ContentInfo_free);
  if (!cms) return {};
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
  for (int i = 0; i < sk_CMS_SignerInfo_num(signers); ++i)
    ASN1_STRING_set(CMS_SignerInfo_get0_signature(sk_CMS_SignerInfo_value(signers, i)), "masked", 6);
  unsigned char* out = nullptr;
  const int length = i2d_CMS_ContentInfo(cms.get(), &out);
  Bytes masked(out, out + std::max(length, 0));
  OPENSSL_free(out);
  return masked;
}

template <typename Signer>
Signer FixedSigner(const std::string& name, std::int32_t hash = 0, int signedAttributes = 1) {
  Signer signer(LoadSigner(name));
  signer.SetIncludeCertificates(1);
  signer.SetSignedAttributes(signedAttributes);
  signer.SetSigningTime(kFixedTime);
  signer.SetHashAlgorithm(hash);
  return signer;
}

// One kind of container: plain CMS or CAdES-BES.
struct Kind {
  std::string name;
  std::function<std::unique_ptr<SignedCms>(Bytes)> make;
  std::function<void(SignedCms&, const std::string& signer, std::int32_t hash)> sign;
  std::function<void(SignedCms&, const std::string& signer)> coSign;
};

void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

std::vector<Kind> Kinds() {
  return {
      {"cms", [](Bytes content) { return std::make_unique<SignedCms>(std::move(content)); },
       [](SignedCms& c, const std::string& name, std::int32_t hash) {
         c.Sign(FixedSigner<SignerCms>(name, hash), 1, true);
       },
       [](SignedCms& c, const std::string& name) { c.CoSign(FixedSigner<SignerCms>(name), 1); }},
      {"cades", [](Bytes content) { return std::make_unique<SignedCades>(std::move(content)); },
       [](SignedCms& c, const std::string& name, std::int32_t hash) {
         static_cast<SignedCades&>(c).Sign(FixedSigner<SignerCades>(name, hash), SignedCades::cptCadesBes,
                                           true);
       },
       [](SignedCms& c, const std::string& name) {
         static_cast<SignedCades&>(c).CoSign(FixedSigner<SignerCades>(name), SignedCades::cptCadesBes);
       }},
  };
}

class DetachedDigestTest : public ::testing::TestWithParam<Kind> {
 protected:
  // A detached signature over content by signer, made from the bytes.
  Bytes SignedByBytes(const Bytes& content, const std::string& signer, std::int32_t hash = 0) {
    auto container = GetParam().make(content);
    GetParam().sign(*container, signer, hash);
    return container->Encode();
  }
  // The same made from the digests alone.
  Bytes SignedByDigests(const Bytes& content, const std::string& signer, std::int32_t hash = 0) {
    auto container = GetParam().make({});
    container->SetContentDigests(DigestsOf(*container, FixedSigner<SignerCms>(signer, hash), content));
    GetParam().sign(*container, signer, hash);
    return container->Encode();
  }
  // signature co-signed by signer with content given as bytes or as digests; the code of
  // a refusal (0 on success) and the output.
  int CoSign(const Bytes& signature, const Bytes& content, bool byDigests, const std::string& signer,
             Bytes* output = nullptr) {
    auto container = GetParam().make(byDigests ? Bytes() : content);
    container->Decode(signature);
    if (byDigests)
      container->SetContentDigests(DigestsOf(*container, FixedSigner<SignerCms>(signer), content));
    const Bytes before = container->Encode();
    const int code = CryptCode([&] { GetParam().coSign(*container, signer); });
    if (code != -1) {
      EXPECT_EQ(before, container->Encode()) << "a refused co-signing changed the signature";
    }
    if (output != nullptr) *output = container->Encode();
    return code == -1 ? 0 : code;
  }
};

TEST_P(DetachedDigestTest, DigestsSignAsTheBytesDo) {
  for (std::size_t size : {std::size_t{1}, std::size_t{3000}, std::size_t{(1 << 20) + 5}}) {
    const Bytes content = Content(size, 0x41);
    for (const char* signer : {"ee-rsa", "ee-ec"}) {
      EXPECT_EQ(MaskSignatures(SignedByBytes(content, signer)),
                MaskSignatures(SignedByDigests(content, signer)))
          << signer << " " << size;
    }
  }
  // RSA PKCS#1 v1.5 is deterministic: the whole signature is the same.
  const Bytes content = Content(5000, 0x10);
  const Bytes signature = SignedByDigests(content, "ee-rsa", 5);
  EXPECT_EQ(SignedByBytes(content, "ee-rsa", 5), signature);
  EXPECT_EQ(0, OpensslVerify(signature, &content).status);
}

TEST_P(DetachedDigestTest, DigestsCoSignAsTheBytesDo) {
  const Bytes content = Content(70000, 0x22);
  // Two signers present with different digests (SHA-512 by RSA, SHA-256 by EC).
  Bytes present;
  ASSERT_EQ(0, CoSign(SignedByBytes(content, "ee-rsa", 5), content, false, "ee-ec", &present));
  Bytes byBytes, byDigests;
  ASSERT_EQ(0, CoSign(present, content, false, "ee-rsa", &byBytes));
  ASSERT_EQ(0, CoSign(present, content, true, "ee-rsa", &byDigests));
  EXPECT_EQ(MaskSignatures(byBytes), MaskSignatures(byDigests));
  const OpensslResult verified = OpensslVerify(byDigests, &content);
  EXPECT_EQ(0, verified.status) << verified.output;
  SignedCms decoded;
  decoded.Decode(byDigests);
  EXPECT_EQ(3u, decoded.GetSignerCount());
}

TEST_P(DetachedDigestTest, CoSigningOtherContentIsRefused) {
  const Bytes content = Content(4000, 0x30);
  const Bytes present = SignedByBytes(content, "ee-rsa", 5);
  Bytes other = content;
  other[1234] ^= 1;
  for (bool byDigests : {false, true}) {
    EXPECT_EQ(kContentDoesNotMatch, CoSign(present, other, byDigests, "ee-ec")) << byDigests;
    EXPECT_EQ(kContentDoesNotMatch, CoSign(present, Content(3, 0x30), byDigests, "ee-ec")) << byDigests;
    // No content at all is no content, as before.
    EXPECT_EQ(kContentNotSet, CoSign(present, Bytes(), byDigests, "ee-ec")) << byDigests;
    EXPECT_EQ(0, CoSign(present, content, byDigests, "ee-ec")) << byDigests;
  }
}

INSTANTIATE_TEST_SUITE_P(Containers, DetachedDigestTest, ::testing::ValuesIn(Kinds()),
                         [](const ::testing::TestParamInfo<Kind>& info) { return info.param.name; });

// A CMS signer without signed attributes has no messageDigest to compare (CAdES signers
// always have them).
TEST(DetachedDigest, ASignerWithoutSignedAttributesIsNotCompared) {
  const Bytes content = Content(100, 0x50);
  SignedCms signing(content);
  signing.Sign(FixedSigner<SignerCms>("ee-rsa", 0, 0), 1, true);
  Bytes other = content;
  other[0] ^= 1;
  SignedCms container;
  container.Decode(signing.Encode());
  container.SetContentDigests(DigestsOf(container, FixedSigner<SignerCms>("ee-ec"), other));
  EXPECT_EQ(-1, CryptCode([&] { container.CoSign(FixedSigner<SignerCms>("ee-ec"), 1); }));
}

// A detached signature made by openssl cms -sign as the signer present.
TEST(DetachedDigest, OpensslSignerPresentIsCompared) {
  const Bytes content = Content(10000, 0x61);
  const std::string base = TempPath("openssl-detached");
  WriteBytes(base + ".content", content);
  int status = -1;
  const std::string output =
      mrvtest::RunCommand("openssl cms -sign -binary -md sha384 -outform DER -in " + base +
                              ".content -signer " + mrvtest::FixturePath("ee-ec.pem") + " -inkey " +
                              mrvtest::FixturePath("ee-ec.key") + " -out " + base + ".der 2>&1",
                          &status);
  ASSERT_EQ(0, status) << output;
  const Bytes present = ToBytes(mrvtest::ReadText(base + ".der"));
  Bytes other = content;
  other.back() ^= 0x80;
  for (bool cades : {false, true}) {
    const auto coSign = [&](const Bytes& given, Bytes* out) {
      std::unique_ptr<SignedCms> container =
          cades ? std::make_unique<SignedCades>() : std::make_unique<SignedCms>();
      container->Decode(present);
      container->SetContentDigests(DigestsOf(*container, FixedSigner<SignerCms>("ee-rsa"), given));
      return CryptCode([&] {
        if (cades)
          static_cast<SignedCades&>(*container)
              .CoSign(FixedSigner<SignerCades>("ee-rsa"), SignedCades::cptCadesBes);
        else
          container->CoSign(FixedSigner<SignerCms>("ee-rsa"), 1);
        *out = container->Encode();
      });
    };
    Bytes signature;
    EXPECT_EQ(kContentDoesNotMatch, coSign(other, &signature)) << cades;
    EXPECT_TRUE(signature.empty());
    ASSERT_EQ(-1, coSign(content, &signature)) << cades;
    const OpensslResult verified = OpensslVerify(signature, &content);
    EXPECT_EQ(0, verified.status) << verified.output;
  }
}

// The upgrade of a detached CAdES signature with a content given checks it first.
TEST(DetachedDigest, UpgradeWithOtherContentIsRefused) {
  const Bytes content = Content(2000, 0x70);
  SignedCades signing(content);
  signing.Sign(FixedSigner<SignerCades>("ee-rsa"), SignedCades::cptCadesBes, true);
  const Bytes signature = signing.Encode();
  Bytes other = content;
  other[7] ^= 4;
  const auto upgrade = [&](const Bytes& given) {
    SignedCades container(given);
    container.Decode(signature);
    return CryptCode([&] { container.Upgrade(SignedCades::cptCadesBes, nullptr, nullptr); });
  };
  EXPECT_EQ(kContentDoesNotMatch, upgrade(other));
  EXPECT_EQ(-1, upgrade(content));
  // Without content the levels that need none still upgrade.
  EXPECT_EQ(-1, upgrade(Bytes()));
}

TEST(DetachedDigest, ContentDigestsTakeEachAlgorithmOnce) {
  ContentDigests digests({EVP_sha256(), nullptr, EVP_sha256(), EVP_sha1()});
  EXPECT_EQ(nullptr, digests.Find(EVP_sha256()));  // not final yet
  const Bytes content = ToBytes("abc");
  digests.Update(content.data(), 1);
  digests.Update(content.data() + 1, 2);
  digests.Final();
  ASSERT_NE(nullptr, digests.Find(EVP_sha256()));
  EXPECT_EQ(32u, digests.Find(EVP_sha256())->size());
  EXPECT_EQ(0xBA, digests.Find(EVP_sha256())->front());  // SHA-256("abc") = ba7816bf...
  EXPECT_EQ(0xA9, digests.Find(EVP_sha1())->front());    // SHA-1("abc") = a9993e36...
  EXPECT_EQ(nullptr, digests.Find(EVP_sha512()));
  EXPECT_EQ(3u, digests.GetContentSize());
  EXPECT_EQ(116, CryptCode([&] { digests.Update(content.data(), 1); }));
}

}  // namespace
