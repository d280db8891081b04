// CMS signatures with keys behind the key layers: a file-store key through the "cng"
// engine and SoftHSM2 token keys through the PKCS#11 key methods.
#include "QORCrypt2/src/pkcs/X509WinStore.h"
#include "platform/keystorage/KeyLayerStatus.h"
#include "tests/QORCrypt2/cms_test_support.h"
#include "tests/QORCrypt2/pkcs11store_token.h"
#include "tests/QORCrypt2/winstore_support.h"

namespace {

using namespace cmstest;
using QORCrypt2Lib::SignedCms;
using QORCrypt2Lib::SignerCms;

// The same bytes are signed and, for detached signatures, handed to OpensslVerify. An attached
// signature already carries them, so that call gets nullptr instead.
const Bytes kContent = ToBytes("Signed through a key layer");

// Puts a certificate and its key into a user store and then reaches the key through X509WinStore,
// so signing runs through the key layer and not on a key read from a file.
class CmsEngineKeyTest : public winstoretest::WinStoreTest {
 protected:
  // ee-rsa of the test PKI in the user's "MY" store, its key in the file provider.
  QORCrypt2Lib::X509Certificate StoreSigner() {
    auto store = Folder("MY");
    platform::certstore::Thumbprint thumbprint{};
    const Bytes der = mrvtest::ReadFile(mrvtest::FixturePath("ee-rsa.der"));
    // Add fills the thumbprint that ImportPrivateKey needs to tie the key to this certificate, so
    // the certificate has to go in first.
    EXPECT_TRUE(store && store->Add(der, &thumbprint));
    EXPECT_TRUE(store->ImportPrivateKey(thumbprint, mrvtest::ReadText(mrvtest::FixturePath("ee-rsa.key")),
                                        {"cms-ee-rsa", winstoretest::kFileProvider, 0, 2}));
    QORCrypt2Lib::X509WinStore winStore(winstoretest::kDefaultProvider, winstoretest::kDefaultProviderType);
    EXPECT_TRUE(winStore.Open(L"MY", winstoretest::kCurrentUserExisting));
    // This certificate is parsed afresh from the DER, which holds no private key. FindPrivateKey
    // links it to the stored one, and the caller asserts HasPrivateKey.
    QORCrypt2Lib::X509Certificate certificate(der.data(), static_cast<int>(der.size()));
    EXPECT_TRUE(winStore.FindPrivateKey(certificate, true));
    return certificate;
  }
};

TEST_F(CmsEngineKeyTest, FileStoreKeySignsPkcs1AndPss) {
  const QORCrypt2Lib::X509Certificate certificate = StoreSigner();
  ASSERT_TRUE(certificate.HasPrivateKey());
  for (bool pss : {false, true}) {
    SignerCms signer(certificate);
    signer.SetIncludeCertificates(1);
    signer.SetSignedAttributes(1);
    signer.SetUseRsaPss(pss);
    SignedCms cms(kContent);
    // PKCS#1 v1.5 is signed detached and PSS attached, so the two passes cover both padding modes
    // and both container forms.
    cms.Sign(signer, 1, !pss);
    const OpensslResult verified = OpensslVerify(cms.Encode(), pss ? nullptr : &kContent);
    EXPECT_EQ(verified.status, 0) << "pss " << pss << ": " << verified.output;
  }
}

TEST_F(CmsEngineKeyTest, AlgorithmTheKeyLayerRefusesGives113) {
  SignerCms signer(StoreSigner());
  signer.SetSignedAttributes(1);
  signer.SetHashAlgorithm(2);  // SHA-224: the key storage layer signs no SHA-224 digest
  SignedCms cms(kContent);
  EXPECT_EQ(CryptCode([&] { cms.Sign(signer, 1, true); }), 113);
  // The refusal has already been turned into code 113, and the status is back to OK so that it
  // cannot colour a later operation.
  EXPECT_EQ(platform::keystorage::GetKeyLayerStatus(), platform::keystorage::kStatusOk);
}

TEST_F(CmsEngineKeyTest, StaleStatusOfAnEarlierOperationDoesNotPickTheCode) {
  // Plants the status that a refused algorithm would leave, although nothing has failed in this
  // test.
  platform::keystorage::SetKeyLayerStatus(platform::keystorage::kStatusBadAlgorithm);
  SignerCms signer(StoreSigner());
  signer.SetSignedAttributes(1);
  SignedCms cms(kContent);
  cms.Sign(signer, 1, true);  // succeeds: the old status was cleared first
  // This signer never calls SetIncludeCertificates, so openssl is given the certificate with
  // -certfile.
  EXPECT_EQ(OpensslVerify(cms.Encode(), &kContent, "-certfile " + mrvtest::FixturePath("ee-rsa.pem")).status,
            0);
  EXPECT_EQ(platform::keystorage::GetKeyLayerStatus(), platform::keystorage::kStatusOk);
}

class CmsTokenKeyTest : public tokentest::TokenTest {};

TEST_F(CmsTokenKeyTest, TokenKeysSignPkcs1PssAndEcdsa) {
  struct Case {
    const char* certificate;
    bool pss;
    bool detached;
  } cases[] = {{"ee-rsa.der", false, true}, {"ee-rsa.der", true, false}, {"ee-ec.der", false, true}};
  for (const Case& c : cases) {
    // Locals are destroyed in reverse order, so the signer with its token key goes before the
    // store it came from.
    QORCrypt2Lib::X509Pkcs11Store store;
    SignerCms signer(AttachedCertificate(store, c.certificate));
    signer.SetIncludeCertificates(1);
    signer.SetSignedAttributes(1);
    signer.SetUseRsaPss(c.pss);
    SignedCms cms(kContent);
    cms.Sign(signer, 1, c.detached);
    const OpensslResult verified = OpensslVerify(cms.Encode(), c.detached ? &kContent : nullptr);
    EXPECT_EQ(verified.status, 0) << c.certificate << " pss " << c.pss << ": " << verified.output;
  }
}

TEST_F(CmsTokenKeyTest, CancelledPinGives128AndWrongPin130) {
  struct Case {
    const char* pin;
    int code;
  } cases[] = {{"", 128}, {"9999", 130}};
  for (const Case& c : cases) {
    QORCrypt2Lib::X509Pkcs11Store store;
    SignerCms signer(AttachedCertificate(store, "ee-rsa.der"));
    signer.SetSignedAttributes(1);
    // The PIN is changed after the certificate is attached, so the value under test is the one in
    // place when Sign runs. An empty PIN stands for a cancelled prompt.
    tokentest::CallbackPin() = c.pin;
    SignedCms cms(kContent);
    EXPECT_EQ(CryptCode([&] { cms.Sign(signer, 1, true); }), c.code) << "pin '" << c.pin << "'";
    // Puts the right PIN back for the next pass, which attaches a certificate again. The check
    // above is an EXPECT, so this line is reached even when it fails.
    tokentest::CallbackPin() = hsm_->UserPin();
  }
}

}  // namespace
