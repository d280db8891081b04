// RSA-PSS signing keys through the exports: from a PKCS#12 memory store and from the
// file-backed system store, CAdES and PAdES judged by openssl cms (PAdES also read by
// pdfsig) with the RSASSA-PSS parameters the key allows; XAdES turns such a key away with
// its code.
#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "MorvaneExt.h"
#include "platform/certstore/CertStore.h"
#include "platform/common/DataFolders.h"
#include "platform/keystorage/KeyStorageProvider.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/api/PadesApiSupport.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Tools.h"

namespace {

using namespace apitest;

constexpr std::int32_t Code(std::uint32_t code) { return static_cast<std::int32_t>(code); }

// The signer's signatureAlgorithm: its NID and, for RSASSA-PSS, the digest, MGF1 digest and
// salt length of its parameters.
struct SignatureAlgorithm {
  int nid = NID_undef;
  int digest = NID_undef;
  int mgf1Digest = NID_undef;
  long saltLength = -1;
};

SignatureAlgorithm AlgorithmOf(const std::vector<std::uint8_t>& der) {
  SignatureAlgorithm result;
  const unsigned char* p = der.data();
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
      d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())), CMS_ContentInfo_free);
  if (!cms || sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) != 1) return result;
  X509_ALGOR* algorithm = nullptr;
  CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0), nullptr, nullptr,
                           nullptr, &algorithm);
  const ASN1_OBJECT* object = nullptr;
  int type = 0;
  const void* value = nullptr;
  X509_ALGOR_get0(&object, &type, &value, algorithm);
  result.nid = OBJ_obj2nid(object);
  if (result.nid != NID_rsassaPss || type != V_ASN1_SEQUENCE) return result;
  std::unique_ptr<RSA_PSS_PARAMS, decltype(&RSA_PSS_PARAMS_free)> params(
      static_cast<RSA_PSS_PARAMS*>(
          ASN1_item_unpack(static_cast<const ASN1_STRING*>(value), ASN1_ITEM_rptr(RSA_PSS_PARAMS))),
      RSA_PSS_PARAMS_free);
  if (!params) return result;
  const auto digestOf = [](const X509_ALGOR* of) {
    if (of == nullptr) return NID_sha1;
    const ASN1_OBJECT* digest = nullptr;
    X509_ALGOR_get0(&digest, nullptr, nullptr, of);
    return OBJ_obj2nid(digest);
  };
  result.digest = digestOf(params->hashAlgorithm);
  result.mgf1Digest = NID_sha1;
  if (params->maskGenAlgorithm != nullptr) {
    const void* mgf1 = nullptr;
    X509_ALGOR_get0(nullptr, &type, &mgf1, params->maskGenAlgorithm);
    std::unique_ptr<X509_ALGOR, decltype(&X509_ALGOR_free)> hash(
        type == V_ASN1_SEQUENCE ? static_cast<X509_ALGOR*>(ASN1_item_unpack(
                                      static_cast<const ASN1_STRING*>(mgf1), ASN1_ITEM_rptr(X509_ALGOR)))
                                : nullptr,
        X509_ALGOR_free);
    result.mgf1Digest = hash ? digestOf(hash.get()) : NID_undef;
  }
  result.saltLength = params->saltLength == nullptr ? 20 : ASN1_INTEGER_get(params->saltLength);
  return result;
}

struct PssCase {
  const char* name;
  long saltLength;  // the unrestricted key salts with the digest's length, the other with its minimum
};
const PssCase kPssKeys[] = {{"ee-pss", 32}, {"ee-pss-restricted", 40}};

void ExpectPssOfKey(const std::vector<std::uint8_t>& cms, long saltLength) {
  const SignatureAlgorithm algorithm = AlgorithmOf(cms);
  EXPECT_EQ(algorithm.nid, NID_rsassaPss);
  EXPECT_EQ(algorithm.digest, NID_sha256);
  EXPECT_EQ(algorithm.mgf1Digest, NID_sha256);
  EXPECT_EQ(algorithm.saltLength, saltLength);
}

// A PAdES-BES document signed with a PSS key: pdfsig finds one signature over the whole
// document, and openssl verifies its CMS value over the signed byte ranges. The value is
// not judged by pdfsig: the pdfsig and NSS of this platform call every RSASSA-PSS CMS
// signature invalid, the ones pdfsig -add-signature makes with the same key included.
void ExpectPadesOfKey(const std::string& pdf, long saltLength) {
  const std::vector<std::string> blocks = padesapi::PdfSig(pdf);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_NE(blocks.front().find("Signature Type: ETSI.CAdES.detached"), std::string::npos) << blocks.front();
  EXPECT_NE(blocks.front().find("Total document signed"), std::string::npos) << blocks.front();
  const padesapi::LastSignature last = padesapi::NewestSignature(pdf);
  EXPECT_EQ(
      OpensslVerifyCms(Base64Of(last.value),
                       std::vector<std::uint8_t>(last.coveredBytes.begin(), last.coveredBytes.end()), true),
      "");
  ExpectPssOfKey(last.value, saltLength);
}

std::string SignCadesDetached(MrvStoreHandle* store, const std::string& name, const std::string& content64,
                              std::int32_t* code) {
  char* signature = nullptr;
  *code = MrvSignCadesDetached(1, store, FixtureText(name + ".pem").c_str(), content64.c_str(), &signature);
  return TakeText(signature);
}

class PssKeyTest : public padesapi::TsaTest {
 protected:
  void SetUp() override {
    MRV_REQUIRE_TOOL("openssl");
    padesapi::TsaTest::SetUp();
  }

  std::vector<std::uint8_t> content_ = std::vector<std::uint8_t>(2000, 0x5A);
  std::string content64_ = Base64Of(content_);
};

TEST_F(PssKeyTest, Pkcs12KeySignsCadesWithItsPssParameters) {
  for (const PssCase& c : kPssKeys) {
    SCOPED_TRACE(c.name);
    Store store = OpenPkcs12(std::string(c.name) + ".p12");
    std::int32_t code = -1;
    const std::string signature = SignCadesDetached(store.get(), c.name, content64_, &code);
    ASSERT_EQ(code, MRV_OK);
    EXPECT_EQ(OpensslVerifyCms(signature, content_, true), "");
    ExpectPssOfKey(FromBase64(signature), c.saltLength);
  }
}

TEST_F(PssKeyTest, Pkcs12KeySignsPadesWithItsPssParameters) {
  MRV_REQUIRE_TOOL("pdfsig");
  const std::string input = padesapi::SamplePdf();
  const std::string input64 = padesapi::Base64Of(input);
  for (const PssCase& c : kPssKeys) {
    SCOPED_TRACE(c.name);
    Store store = OpenPkcs12(std::string(c.name) + ".p12");
    MrvPdfSignOptions options{};
    options.profile = MRV_PADES_BES;
    options.signerName = L"Test Signer RSA-PSS";
    char* out = nullptr;
    ASSERT_EQ(MrvSignPades(&options, store.get(), FixtureText(std::string(c.name) + ".pem").c_str(),
                           input64.c_str(), &out),
              MRV_OK);
    ExpectPadesOfKey(padesapi::FromBase64Text(TakeText(out)), c.saltLength);
  }
}

TEST_F(PssKeyTest, XadesTurnsPssKeyAwayWithItsCode) {
  Store store = OpenPkcs12("ee-pss.p12");
  char* out = nullptr;
  // XmlException 106: the signer's private key cannot make any signature method written.
  EXPECT_EQ(MrvSignXadesDetached(1, store.get(), FixtureText("ee-pss.pem").c_str(), content64_.c_str(),
                                 L"document.txt", &out),
            Code(0x8788006A));
  EXPECT_EQ(out, nullptr);
}

// The system store "MY" of a store root of the test's own, holding the certificate and its
// key in the file key storage.
class SystemStorePssTest : public PssKeyTest {
 protected:
  void SetUp() override {
    PssKeyTest::SetUp();
    root_ = ScratchFolder("pss-stores");
    platform::SetStoresRoot(platform::Scope::CurrentUser, root_);
  }
  void TearDown() override {
    platform::SetStoresRoot(platform::Scope::CurrentUser, {});
    std::filesystem::remove_all(root_);
    PssKeyTest::TearDown();
  }

  Store OpenWithKey(const std::string& name) {
    auto folder = platform::certstore::CertStore::Open("MY", {});
    EXPECT_NE(folder, nullptr);
    if (folder == nullptr) return nullptr;
    platform::certstore::Thumbprint thumbprint{};
    EXPECT_TRUE(folder->Add(mrvtest::ReadFile(mrvtest::FixturePath(name + ".der")), &thumbprint));
    EXPECT_TRUE(folder->ImportPrivateKey(
        thumbprint, mrvtest::ReadText(mrvtest::FixturePath(name + ".key")),
        {name + "-key", std::string(platform::keystorage::kFileKeyStorageProviderName), 0, 2}));
    MrvStoreHandle* opened = nullptr;
    EXPECT_EQ(MrvOpenWinCertStore(L"MY", 0, &opened), MRV_OK);
    return Store(opened);
  }

  std::string root_;
};

// The key engine signs with the salt the signing context asks for: the digest's length for
// the unrestricted key, the minimum of 40 bytes for the key restricted to SHA-256 that the
// key layer holds.
TEST_F(SystemStorePssTest, StoredKeySignsCadesAndPadesWithItsPssParameters) {
  MRV_REQUIRE_TOOL("pdfsig");
  const std::string input64 = padesapi::Base64Of(padesapi::SamplePdf());
  for (const PssCase& c : kPssKeys) {
    SCOPED_TRACE(c.name);
    Store store = OpenWithKey(c.name);
    ASSERT_NE(store, nullptr);
    std::int32_t code = -1;
    const std::string signature = SignCadesDetached(store.get(), c.name, content64_, &code);
    ASSERT_EQ(code, MRV_OK);
    EXPECT_EQ(OpensslVerifyCms(signature, content_, true), "");
    ExpectPssOfKey(FromBase64(signature), c.saltLength);

    MrvPdfSignOptions options{};
    options.profile = MRV_PADES_BES;
    char* out = nullptr;
    ASSERT_EQ(MrvSignPades(&options, store.get(), FixtureText(std::string(c.name) + ".pem").c_str(),
                           input64.c_str(), &out),
              MRV_OK);
    ExpectPadesOfKey(padesapi::FromBase64Text(TakeText(out)), c.saltLength);
  }
}

}  // namespace
