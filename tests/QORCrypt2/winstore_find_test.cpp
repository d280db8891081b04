// The system store over the file stores: opening, listing and the searches.

#include <algorithm>
#include <functional>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/x509/CryptKeyRSA.h"
#include "tests/QORCrypt2/winstore_support.h"

using namespace winstoretest;
using QORCrypt2Lib::CryptException;
using QORCrypt2Lib::X509Certificate;
using QORCrypt2Lib::X509WinStore;

namespace {

// An empty certificate gives an empty name, so a failed lookup shows up as a mismatch rather than
// a null access.
std::wstring Subject(const X509Certificate& certificate) {
  return certificate.GetX509() != nullptr ? certificate.GetSubjectName().GetCommonName() : L"";
}

// Returns 0 when nothing is thrown, so a missing exception fails the comparison with the expected
// number. Other exception types pass through and fail the test.
int CodeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const CryptException& e) {
    return static_cast<int>(e.GetErrorNumber());
  }
  return 0;
}

}  // namespace

// The two certificates go into stores of the same name in different scopes, so the subject that is
// listed tells which scope was opened.
TEST_F(WinStoreTest, OpensStoresByNameAndScope) {
  Install("rsa");
  Install("p256", "", kFileProvider, 0, "MY", platform::Scope::LocalMachine);
  X509WinStore store(kDefaultProvider, kDefaultProviderType);
  EXPECT_FALSE(store.IsOpen());
  EXPECT_TRUE(store.GetCertificates().empty());  // closed: lists nothing

  ASSERT_TRUE(store.Open(L"my", kCurrentUserExisting));  // names are not case sensitive
  ASSERT_EQ(store.GetCertificates().size(), 1u);
  EXPECT_EQ(Subject(store.GetCertificates()[0]), Subject(Certificate("rsa")));

  // A second Open replaces the first store; a failed one leaves the store closed.
  ASSERT_TRUE(store.Open(L"MY", kMachineExisting));
  // One certificate and not two: the second Open does not add to the list of the first.
  ASSERT_EQ(store.GetCertificates().size(), 1u);
  EXPECT_EQ(Subject(store.GetCertificates()[0]), Subject(Certificate("p256")));
  // Besides unknown and empty names, names with path parts are refused. Stores are folders here,
  // and such a name could lead outside the store's own folder.
  for (const wchar_t* bad : {L"NOSUCHSTORE", L"", L"../MY", L"MY/../CA"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(bad)));
    EXPECT_FALSE(store.Open(bad, kCurrentUserExisting));
    EXPECT_FALSE(store.IsOpen());
  }
  // A null name is reported as false, not as an exception.
  EXPECT_FALSE(store.Open(nullptr, kCurrentUserExisting));
  // Without the existing-only flag a new store is made.
  EXPECT_TRUE(store.Open(L"NEWSTORE", 0x10000));
  EXPECT_TRUE(store.GetCertificates().empty());

  store.Release();
  EXPECT_FALSE(store.IsOpen());
}

// Checks the list in two ways: by content, independent of order, and then by position against the
// folder listing.
TEST_F(WinStoreTest, ListsInStoreOrderAndBuildsAnOpensslStore) {
  for (const char* name : {"rsa", "p256", "ca", "leaf"}) Install(name);
  X509WinStore store(kDefaultProvider, kDefaultProviderType);
  ASSERT_TRUE(store.Open(L"MY", kCurrentUserExisting));
  auto listed = store.GetCertificates();
  ASSERT_EQ(listed.size(), 4u);
  // Every stored certificate, each once.
  for (const char* name : {"rsa", "p256", "ca", "leaf"}) {
    const X509Certificate expected = Certificate(name);
    // Counting matches instead of searching for one also catches a certificate that is listed
    // twice.
    EXPECT_EQ(
        std::count_if(listed.begin(), listed.end(), [&](const X509Certificate& c) { return c == expected; }),
        1)
        << name;
  }
  // The file store's order (by file name) is the list's order.
  auto folder = Folder("MY");
  auto files = folder->Enumerate();
  // Comparing the exported bytes with the file bytes shows that order and encoding both survive
  // the loading.
  for (std::size_t i = 0; i < files.size(); ++i)
    EXPECT_EQ(listed[i].Export(), qorstd::QORByteArray(files[i].der));

  // The test does not free this pointer; it is used while the store object is still alive.
  X509_STORE* openssl = store.GetX509Store();
  ASSERT_NE(openssl, nullptr);
  // Four objects for four certificates: the OpenSSL store holds nothing else, which fits the empty
  // CRL and OCSP lists below.
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(openssl)), 4);
  EXPECT_TRUE(store.GetCrls().empty());
  EXPECT_TRUE(store.GetOcspResponses().empty());
}

TEST_F(WinStoreTest, FindsBySubject) {
  Install("rsa");
  Install("p256");
  X509WinStore store(kDefaultProvider, kDefaultProviderType);
  ASSERT_TRUE(store.Open(L"MY", kCurrentUserExisting));

  // The result starts as a certificate that is not installed, so a search that returned true
  // without writing would be noticed.
  X509Certificate out = Certificate("ca");
  ASSERT_TRUE(store.FindCertificate(Certificate("p256").GetSubjectName(), out));
  EXPECT_TRUE(out == Certificate("p256"));
  EXPECT_FALSE(out.HasPrivateKey());

  // Not found, or an empty name: false, out unchanged.
  EXPECT_FALSE(store.FindCertificate(Certificate("ca").GetSubjectName(), out));
  EXPECT_FALSE(store.FindCertificate(QORCrypt2Lib::X509Name(), out));
  EXPECT_TRUE(out == Certificate("p256"));
}

// Runs the search with an RSA key and an elliptic curve key, since the two kinds are compared by
// different key data.
TEST_F(WinStoreTest, FindsByPublicKey) {
  Install("rsa");
  Install("p384");
  X509WinStore store(kDefaultProvider, kDefaultProviderType);
  ASSERT_TRUE(store.Open(L"MY", kCurrentUserExisting));

  for (const char* name : {"rsa", "p384"}) {
    SCOPED_TRACE(name);
    auto key = Certificate(name).GetPublicKey();
    ASSERT_TRUE(key);
    X509Certificate out;
    ASSERT_TRUE(store.FindCertificate(*key, out));
    EXPECT_TRUE(out == Certificate(name));
  }
  // A key of a certificate that is not in the store.
  X509Certificate out = Certificate("rsa");
  // The result was preset to another certificate, so the next check shows that a failed search
  // does not touch it.
  EXPECT_FALSE(store.FindCertificate(*Certificate("p256").GetPublicKey(), out));
  EXPECT_TRUE(out == Certificate("rsa"));

  // Key pairs and empty keys are no public keys.
  QORCrypt2Lib::CryptKeyRSA pair;
  // Importing the private key makes this a key pair. It is rejected with 180 even though the
  // matching certificate is in the store.
  pair.ImportPEM(pki["rsa"].KeyPem().c_str(), static_cast<const char*>(nullptr));
  EXPECT_EQ(CodeOf([&] { store.FindCertificate(pair, out); }), 180);
  QORCrypt2Lib::CryptKeyRSA empty;
  EXPECT_EQ(CodeOf([&] { store.FindCertificate(empty, out); }), 180);
}

// The certificate whose issuer is wanted need not be in the store itself: the leaf is never
// installed, just its CA.
TEST_F(WinStoreTest, FindsTheIssuer) {
  Install("ca");
  Install("rsa");
  X509WinStore store(kDefaultProvider, kDefaultProviderType);
  ASSERT_TRUE(store.Open(L"MY", kCurrentUserExisting));

  X509Certificate out;
  ASSERT_TRUE(store.FindIssuer(Certificate("leaf"), out));
  EXPECT_TRUE(out == Certificate("ca"));
  // A self-signed certificate of the store is its own issuer.
  ASSERT_TRUE(store.FindIssuer(Certificate("rsa"), out));
  EXPECT_TRUE(out == Certificate("rsa"));
  // No issuer, or no certificate: false, out unchanged.
  EXPECT_FALSE(store.FindIssuer(Certificate("p256"), out));
  // An empty certificate has no issuer name to look for and gives false instead of an exception.
  EXPECT_FALSE(store.FindIssuer(X509Certificate(), out));
  EXPECT_TRUE(out == Certificate("rsa"));
}

// The certificate and its key are installed, so the failures come from the store not being open
// and not from missing data.
TEST_F(WinStoreTest, ClosedStoreFindsNothing) {
  Install("rsa", "rsa-key");
  X509WinStore store(nullptr, 0);
  X509Certificate cert = Certificate("rsa");
  X509Certificate out;
  EXPECT_FALSE(store.FindCertificate(cert.GetSubjectName(), out));
  EXPECT_FALSE(store.FindCertificate(*cert.GetPublicKey(), out));
  EXPECT_FALSE(store.FindIssuer(cert, out));
  // Asking for the key to be attached must leave the certificate without one when the store is
  // closed, which the last check confirms.
  EXPECT_FALSE(store.FindPrivateKey(cert, true));
  EXPECT_FALSE(store.IsHashAlgorithmSupported(QORCrypt2Lib::CryptHash::cptHashSha256, cert));
  EXPECT_EQ(out.GetX509(), nullptr);
  EXPECT_FALSE(cert.HasPrivateKey());
}
