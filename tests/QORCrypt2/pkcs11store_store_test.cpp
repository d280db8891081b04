/*
 * Tests how the token store lists certificates, finds them by public key and attaches token keys,
 * and how the manager beneath it handles modules and key objects. The fixture puts the ee-rsa and
 * ee-ec pairs on the token, while ee-qc is left off and serves as the certificate without a match.
 * Finding reports a missing key by returning false, whereas attaching throws. The last test runs
 * without the fixture and needs a process state in which no module is loaded.
 */
#include <algorithm>

#include "QORCrypt2/src/pkcs/Pkcs11Key.h"
#include "QORCrypt2/src/x509/CryptKeyRSA.h"
#include "QORCrypt2/src/x509/X509Name.h"
#include "tests/QORCrypt2/pkcs11store_token.h"

namespace {

using namespace tokentest;
using QORCrypt2Lib::Pkcs11Manager;
using QORCrypt2Lib::X509Certificate;
using QORCrypt2Lib::X509Pkcs11Store;

// Compares by the certificate's own equality, so the order in which the token returns its objects
// does not matter.
bool Contains(const qorstd::QORVector<X509Certificate>& list, const X509Certificate& certificate) {
  return std::any_of(list.begin(), list.end(), [&](const X509Certificate& c) { return c == certificate; });
}

TEST_F(TokenTest, ListsTheTokensCertificatesWithoutKeys) {
  X509Pkcs11Store store;
  ASSERT_TRUE(store.Open());
  auto certificates = store.GetCertificates();
  ASSERT_EQ(certificates.size(), 2u);
  EXPECT_TRUE(Contains(certificates, LoadCertificate("ee-rsa.der")));
  EXPECT_TRUE(Contains(certificates, LoadCertificate("ee-ec.der")));
  // Listing does not attach keys, even though the token holds the matching private key for both
  // certificates.
  for (const auto& certificate : certificates) EXPECT_EQ(certificate.GetPrivateKey(), nullptr);
  EXPECT_TRUE(store.GetCrls().empty());
  EXPECT_TRUE(store.GetOcspResponses().empty());
}

TEST_F(TokenTest, SharedSearchesRunOverTheToken) {
  X509Pkcs11Store store;
  ASSERT_TRUE(store.Open());
  auto ec = LoadCertificate("ee-ec.der");
  auto publicKey = ec.GetPublicKey();
  X509Certificate found;
  ASSERT_TRUE(store.FindCertificate(*publicKey, found));
  EXPECT_TRUE(found == ec);
  auto other = LoadCertificate("ee-qc.der").GetPublicKey();
  X509Certificate untouched;
  // The key of ee-qc is not on the token, so the search has to end in false and not in an
  // exception.
  EXPECT_FALSE(store.FindCertificate(*other, untouched));
}

TEST_F(TokenTest, FindPrivateKeyAttachesOnlyWhenAsked) {
  X509Pkcs11Store store;
  ASSERT_TRUE(store.Open());
  auto withKey = LoadCertificate("ee-rsa.der");
  ASSERT_TRUE(store.FindPrivateKey(withKey, true));
  ASSERT_NE(withKey.GetPrivateKey(), nullptr);
  EXPECT_NE(dynamic_cast<QORCrypt2Lib::Pkcs11Key*>(withKey.GetPrivateKey()), nullptr);
  EXPECT_TRUE(OpensslVerifies("ee-rsa.pem", "x",
                              DigestSign(withKey.GetPrivateKey()->GetEvpPKey(), "x", RSA_PKCS1_PADDING)));

  auto withoutKey = LoadCertificate("ee-ec.der");
  // With false the answer still says that the key exists, but the certificate is left as it was.
  EXPECT_TRUE(store.FindPrivateKey(withoutKey, false));
  EXPECT_EQ(withoutKey.GetPrivateKey(), nullptr);

  auto absent = LoadCertificate("ee-qc.der");
  EXPECT_FALSE(store.FindPrivateKey(absent, true));
  EXPECT_EQ(absent.GetPrivateKey(), nullptr);
}

TEST_F(TokenTest, AttachPrivateKeyNeedsATokenKey) {
  X509Pkcs11Store store;
  ASSERT_TRUE(store.Open());
  auto absent = LoadCertificate("ee-qc.der");
  // AttachPrivateKey has no return value to report a miss, so it throws 107; HasPrivateKey answers
  // the same question with false.
  EXPECT_EQ(CryptCode([&] { store.AttachPrivateKey(absent); }), 107);
  EXPECT_FALSE(store.HasPrivateKey(absent));
  EXPECT_TRUE(store.HasPrivateKey(LoadCertificate("ee-ec.der")));

  // A certificate that already carries a software key still needs the token's key.
  auto withSoftwareKey = LoadCertificate("ee-qc.der");
  auto keyPem = mrvtest::ReadText(mrvtest::FixturePath("ee-qc.key"));
  QORCrypt2Lib::CryptKeyRSA software;
  software.ImportPEM(keyPem.c_str(), static_cast<const char*>(nullptr));
  // HasPrivateKey on the certificate is now true because of the software key, which must not be
  // taken for a token key by the attach below.
  withSoftwareKey.SetPrivateKey(&software);
  ASSERT_TRUE(withSoftwareKey.HasPrivateKey());
  EXPECT_EQ(CryptCode([&] { store.AttachPrivateKey(withSoftwareKey); }), 107);
}

TEST_F(TokenTest, ManagerKeepsTheFirstModuleAndFindsKeysById) {
  Pkcs11Manager& manager = Pkcs11Manager::GetInstance();
  auto* module = manager.GetModule();
  ASSERT_NE(module, nullptr);
  // With a module already loaded, a second call reports success without using its path: this file
  // does not exist, and the module pointer stays the same.
  EXPECT_TRUE(QORCrypt2Lib::InitializePkcs11(L"/nonexistent/other.so", nullptr));
  EXPECT_EQ(manager.GetModule(), module);
  EXPECT_NE(manager.GetPinDialog(), nullptr);
  EXPECT_NE(manager.GetPinPadDialog(), nullptr);
  // A null path is refused even while a module is loaded.
  EXPECT_FALSE(QORCrypt2Lib::InitializePkcs11(nullptr, nullptr));

  X509Pkcs11Store store;
  auto certificate = AttachedCertificate(store, "ee-ec.der");
  auto publicKey = manager.FindPublicKeyForCertificate(&certificate);
  ASSERT_NE(publicKey, nullptr);
  EXPECT_EQ(publicKey->keyType.GetValue(), QORCertMgrc::KeyType::Ec);
  // Private objects are only visible after a login.
  EXPECT_EQ(manager.FindPrivateKeyById(publicKey.get()), nullptr);
  // The search before this login found nothing and the same search after it succeeds, so callers
  // must log in before they look for a private key.
  manager.GetSelectedCard().Login(CKU_USER);
  auto privateKey = manager.FindPrivateKeyById(publicKey.get());
  // The session is logged out before the result is checked; the id of the object found earlier
  // must still be readable.
  manager.GetSelectedCard().Logout();
  ASSERT_NE(privateKey, nullptr);
  EXPECT_EQ(privateKey->id.GetValue(), publicKey->id.GetValue());
  EXPECT_EQ(manager.FindPublicKeyForCertificate(nullptr), nullptr);
  EXPECT_EQ(manager.CreateKeyForCertificate(nullptr), nullptr);
  EXPECT_EQ(manager.FindPrivateKeyById(nullptr), nullptr);
  EXPECT_FALSE(manager.HasKeyForCertificate(nullptr));
}

// Uses plain TEST because TokenTest would load a module. If other tests ran earlier in the
// process, it depends on their TearDown having finalized the module.
TEST(Pkcs11StoreWithoutModule, AnswersAsSpecifiedForAMissingModule) {
  ASSERT_EQ(QORCrypt2Lib::Pkcs11Manager::GetInstance().GetModule(), nullptr);
  EXPECT_FALSE(QORCrypt2Lib::InitializePkcs11(L"/nonexistent/module.so", nullptr));
  EXPECT_EQ(QORCrypt2Lib::Pkcs11Manager::GetInstance().GetModule(), nullptr);
  // Finalizing with nothing loaded counts as success.
  EXPECT_TRUE(QORCrypt2Lib::FinalizePkcs11());
  X509Pkcs11Store store;
  EXPECT_FALSE(store.Open());
  EXPECT_TRUE(store.GetCertificates().empty());
  auto certificate = LoadCertificate("ee-rsa.der");
  EXPECT_FALSE(store.FindPrivateKey(certificate, true));
  // Without a module both calls throw 152, which keeps that state apart from 107 for a key that is
  // not on the token. FindPrivateKey and Open just return false.
  EXPECT_EQ(CryptCode([&] { store.AttachPrivateKey(certificate); }), 152);
  EXPECT_EQ(CryptCode([&] { store.HasPrivateKey(certificate); }), 152);
  store.LogoutCards();  // nothing held: nothing happens
  EXPECT_EQ(store.HeldCardCount(), 0u);
}

}  // namespace
