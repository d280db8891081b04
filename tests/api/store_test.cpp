// Certificate store exports: memory stores from PKCS#12 and PEM, system stores, the list,
// the search modes and the hash-algorithm test.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/certstore/CertStore.h"
#include "platform/common/DataFolders.h"
#include "platform/keystorage/KeyStorageProvider.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/support/Fixtures.h"

namespace {

using namespace apitest;

// If the export fails, the failure is recorded and 0 is returned, so a test that expects 0 still
// fails.
std::uint32_t CountOf(MrvStoreHandle* store) {
  std::uint32_t count = 0;
  EXPECT_EQ(MrvGetCountCertificates(store, &count), MRV_OK);
  return count;
}

// Records a failed open without stopping, as it has to return a value. The store may then be null.
Store OpenPem(const std::string& pem) {
  MrvStoreHandle* store = nullptr;
  EXPECT_EQ(MrvOpenMemCertStorePem(pem.c_str(), &store), MRV_OK);
  return Store(store);
}

TEST(MemoryStores, OnlyEndEntityCertificatesIssuedBySomeoneElseAreListed) {
  // The count is what the list shows, not what the store holds: the full chain file brings several
  // certificates but lists one. The last three files open without error and list nothing, so an
  // empty list is no reason to refuse a store.
  struct Case {
    const char* name;
    bool pkcs12;
    std::uint32_t count;
  } cases[] = {
      {"ee-rsa.p12", true, 1}, {"ee-rsa-legacy.p12", true, 1},
      {"ee-ec.p12", true, 1},  {"ee-rsa-fullchain.pem", false, 1},
      {"chain.pem", false, 0}, {"root.pem", false, 0},
      {"crls.pem", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // OpenPkcs12 takes the fixture's name, while OpenPem takes the PEM text itself.
    Store store = c.pkcs12 ? OpenPkcs12(c.name) : OpenPem(FixtureText(c.name));
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(CountOf(store.get()), c.count);
  }
}

TEST(MemoryStores, OpeningRefusals) {
  MrvStoreHandle* store = nullptr;
  const std::string pkcs12 = Base64OfFile("ee-rsa.p12");
  // The container is sound and only the password is wrong, which has a code of its own, apart from
  // the parameter errors below.
  EXPECT_EQ(MrvOpenMemCertStore(pkcs12.c_str(), L"wrong", &store), static_cast<std::int32_t>(0x87810084u));
  EXPECT_EQ(MrvOpenMemCertStore(nullptr, L"test1234", &store), MRV_NTE_INVALID_PARAMETER);
  EXPECT_EQ(MrvOpenMemCertStore(pkcs12.c_str(), nullptr, &store), MRV_NTE_INVALID_PARAMETER);
  EXPECT_EQ(MrvOpenMemCertStore(pkcs12.c_str(), L"test1234", nullptr), MRV_NTE_INVALID_PARAMETER);
  // Three characters are not a whole base64 group, so this fails before any PKCS#12 is looked at.
  EXPECT_EQ(MrvOpenMemCertStore("QUJ", L"test1234", &store), static_cast<std::int32_t>(0x8781006Fu));
  // Base64 of bytes that are no PKCS#12.
  EXPECT_EQ(MrvOpenMemCertStore("AAECAwQF", L"test1234", &store) & MRV_FAMILY_MASK, MRV_FAMILY_CRYPT);
  EXPECT_EQ(MrvOpenMemCertStorePem(nullptr, &store), MRV_NTE_INVALID_PARAMETER);
  // The same variable went through the refused opens above, so null here means that none left a
  // handle behind.
  EXPECT_EQ(store, nullptr);
  EXPECT_EQ(MrvOpenWinCertStore(nullptr, 0, &store), MRV_NTE_INVALID_PARAMETER);
  EXPECT_EQ(MrvOpenWinCardCertStore(nullptr), MRV_NTE_INVALID_PARAMETER);
  EXPECT_EQ(MrvOpenPkcs11CertStore(nullptr), MRV_NTE_INVALID_PARAMETER);
}

TEST(MemoryStores, ListExports) {
  Store store = OpenPkcs12("ee-rsa.p12");
  char* der = nullptr;
  std::int32_t length = 0;
  ASSERT_EQ(MrvGetCertificateDer(store.get(), 0, &der, &length), MRV_OK);
  EXPECT_EQ(TakeBytes(der, length), mrvtest::ReadFile(mrvtest::FixturePath("ee-rsa.der")));
  char* pem = nullptr;
  ASSERT_EQ(MrvGetCertificatePem(store.get(), 0, &pem), MRV_OK);
  const std::string text = TakeText(pem);
  // Searching backwards from position 0 can match only at the very start, so this is a test for a
  // prefix and rejects text placed before the header.
  EXPECT_EQ(text.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
  MrvCertificateHandle* copy = nullptr;
  ASSERT_EQ(MrvGetCertificate(store.get(), 0, &copy), MRV_OK);
  // The raw pointer stays in use below, which is fine as long as this owner lives.
  Certificate owned(copy);
  Certificate fixture = LoadPem("ee-rsa.pem");
  std::int32_t equal = 0;
  EXPECT_EQ(MrvCompareCertificate(copy, fixture.get(), &equal), MRV_OK);
  EXPECT_EQ(equal, 1);

  // The list has one entry, so 1 is the first index past the end. INT32_MIN covers the far
  // negative end, where a check that negates the index would overflow.
  for (std::int32_t index : {1, 2, -1, INT32_MIN}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(MrvGetCertificateDer(store.get(), index, &der, &length), MRV_NTE_INVALID_PARAMETER);
    EXPECT_EQ(MrvGetCertificatePem(store.get(), index, &pem), MRV_NTE_INVALID_PARAMETER);
    // Whatever this call does to copy, the certificate opened above is still closed, because owned
    // keeps its own pointer.
    EXPECT_EQ(MrvGetCertificate(store.get(), index, &copy), MRV_NTE_INVALID_PARAMETER);
  }
  EXPECT_EQ(MrvGetCertificateDer(store.get(), 0, nullptr, &length), MRV_NTE_INVALID_PARAMETER);
  EXPECT_EQ(MrvGetCertificateDer(store.get(), 0, &der, nullptr), MRV_NTE_INVALID_PARAMETER);
  EXPECT_EQ(MrvGetCountCertificates(store.get(), nullptr), MRV_NTE_INVALID_PARAMETER);
}

TEST(MemoryStores, HashAlgorithmsAreAllSupported) {
  Store store = OpenPkcs12("ee-ec.p12");
  // A memory store says yes to any algorithm number, even 77, and does not hold the index against
  // its list: 5 passes with one certificate listed. Only a negative index is refused.
  for (std::int32_t algorithm : {0, 1, 2, 3, 5, 77}) {
    for (std::int32_t index : {0, 5}) {
      // Starts at -1 so that a 1 afterwards must have come from the export.
      std::int32_t supported = -1;
      EXPECT_EQ(MrvIsHashAlgorithmSupported(store.get(), index, algorithm, &supported), MRV_OK);
      EXPECT_EQ(supported, 1);
    }
  }
  std::int32_t supported = -1;
  EXPECT_EQ(MrvIsHashAlgorithmSupported(store.get(), -1, 3, &supported), MRV_NTE_INVALID_PARAMETER);
  EXPECT_EQ(MrvIsHashAlgorithmSupported(store.get(), 0, 3, nullptr), MRV_NTE_INVALID_PARAMETER);
}

// A store of renewals: one subject and issuer, several lifetimes.
class FindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first key is shared by three certificates and the second belongs to long B alone, which
    // lets the search by public key tell them apart.
    key_ = mrvtest::MakeEcKey();
    otherKey_ = mrvtest::MakeEcKey();
    shortLived_ = IssueByIntermediate(key_.get(), "Renewed Signer", "20300101000000Z", {}, 1);
    // Long A and long B expire at the same moment on purpose, to show which one wins a tie.
    longLivedA_ = IssueByIntermediate(key_.get(), "Renewed Signer", "20400101000000Z", {}, 2);
    longLivedB_ = IssueByIntermediate(otherKey_.get(), "Renewed Signer", "20400101000000Z", {}, 3);
    // This one outlives all the others and has the first key, but another subject. A renewal
    // search that ignored the subject would pick it.
    otherSubject_ = IssueByIntermediate(key_.get(), "Somebody Else", "20450101000000Z", {}, 4);
    // Order in the store: short, other subject, long A, long B (plus the CA certificates).
    const std::string pem = PemOf(shortLived_.get()) + PemOf(otherSubject_.get()) + PemOf(longLivedA_.get()) +
                            PemOf(longLivedB_.get()) + FixtureText("chain.pem");
    store_ = OpenPem(pem);
    // The CA certificates are in the store but not in the list, so the indexes used by the tests
    // run from 0 to 3. A failure here is fatal and keeps the test bodies from running.
    ASSERT_EQ(CountOf(store_.get()), 4u);
  }

  // The outcome of a search: the index, -1 for present without index, -2 for not found,
  // or the failure code.
  std::int64_t Find(const X509* certificate, std::int32_t mode, std::int32_t start = 0, bool pem = false) {
    // Stays null unless the export allocates an index, which is how a certificate outside the list
    // is told from a listed one.
    std::int32_t* index = nullptr;
    const std::string der = DerOf(certificate);
    const std::string text = PemOf(certificate);
    const std::int32_t result =
        pem ? MrvFindCertificatePem(store_.get(), text.c_str(), mode, start, &index)
            : MrvFindCertificateDer(store_.get(), der.data(), static_cast<std::int32_t>(der.size()), mode,
                                    start, &index);
    if (result == MRV_NTE_NOT_FOUND) return -2;
    // Other failures are passed on unchanged, so a test can compare them with the export's own
    // codes.
    if (result != MRV_OK) return result;
    if (index == nullptr) return -1;
    // The value is copied first because the index lives in a buffer of the export, which the
    // caller has to free.
    const std::int32_t value = *index;
    MrvFreeBuffer(index);
    return value;
  }

  mrvtest::TestKey key_, otherKey_;
  mrvtest::TestX509 shortLived_, longLivedA_, longLivedB_, otherSubject_;
  Store store_;
};

TEST_F(FindTest, Modes) {
  // Mode 1 looks for the very certificate given: long A is third in the list, so its index is 2.
  EXPECT_EQ(Find(longLivedA_.get(), 1), 2);
  EXPECT_EQ(Find(longLivedA_.get(), 1, 0, true), 2);
  // The search begins at index 3, after the only match at 2.
  EXPECT_EQ(Find(longLivedA_.get(), 1, 3), -2);
  // Later renewal: the longest-lived one after the given, the lower index among equals.
  EXPECT_EQ(Find(shortLived_.get(), 2), 2);
  // Starting at 3 leaves long A out, so long B, which lives equally long, is found.
  EXPECT_EQ(Find(shortLived_.get(), 2, 3), 3);
  EXPECT_EQ(Find(longLivedA_.get(), 2), -2);  // nothing lives longer
  // No other certificate has this subject, so there is no renewal to find.
  EXPECT_EQ(Find(otherSubject_.get(), 2), -2);
  // Latest: the same without the threshold; it may be the given certificate itself.
  EXPECT_EQ(Find(longLivedA_.get(), 3), 2);
  // Long B is given, but long A expires at the same time and has the lower index, so 2 wins over
  // 3.
  EXPECT_EQ(Find(longLivedB_.get(), 3), 2);
  EXPECT_EQ(Find(shortLived_.get(), 3, 1), 2);
  // Same public key: the store's first certificate with the key.
  EXPECT_EQ(Find(longLivedA_.get(), 5), 0);
  // Only long B has the second key, so the first match is long B itself.
  EXPECT_EQ(Find(longLivedB_.get(), 5), 3);
  // No twins here, and modes outside the table find nothing.
  EXPECT_EQ(Find(longLivedA_.get(), 4), -2);
  // An unknown mode is answered as not found and not as a bad parameter.
  for (std::int32_t mode : {0, 6, -1}) EXPECT_EQ(Find(longLivedA_.get(), mode), -2);
}

TEST_F(FindTest, StartIndexAndInputs) {
  // With four certificates listed, 4 leaves nothing to search. That counts as not found, while a
  // negative start is an error.
  EXPECT_EQ(Find(longLivedA_.get(), 1, 4), -2);  // start at the count
  EXPECT_EQ(Find(longLivedA_.get(), 1, 100), -2);
  EXPECT_EQ(Find(longLivedA_.get(), 1, -1), MRV_NTE_INVALID_PARAMETER);
  const std::string der = DerOf(longLivedA_.get());
  // A presence test needs no index.
  EXPECT_EQ(
      MrvFindCertificateDer(store_.get(), der.data(), static_cast<std::int32_t>(der.size()), 1, 0, nullptr),
      MRV_OK);
  std::int32_t* index = nullptr;
  // The length is signed in the interface, so a negative one has to be refused before it is used
  // as a size.
  EXPECT_EQ(MrvFindCertificateDer(store_.get(), der.data(), -5, 1, 0, &index), MRV_NTE_INVALID_PARAMETER);
  EXPECT_EQ(MrvFindCertificateDer(store_.get(), nullptr, 10, 1, 0, &index), MRV_NTE_INVALID_PARAMETER);
  // The store and the data are both null, and the handle's code wins: the store is checked first.
  EXPECT_EQ(MrvFindCertificateDer(nullptr, nullptr, 10, 1, 0, &index), MRV_NTE_INVALID_HANDLE);
  // DER is read only within its length: a cut certificate does not decode.
  EXPECT_EQ(MrvFindCertificateDer(store_.get(), der.data(), static_cast<std::int32_t>(der.size()) - 1, 1, 0,
                                  &index) &
                MRV_FAMILY_MASK,
            MRV_FAMILY_CRYPT);
  EXPECT_EQ(MrvFindCertificatePem(store_.get(), "no certificate", 1, 0, &index) & MRV_FAMILY_MASK,
            MRV_FAMILY_CRYPT);
  EXPECT_EQ(index, nullptr);
}

TEST(FindSamePublicKey, CertificateOfTheStoreOutsideTheListIsPresentWithoutIndex) {
  // The root is in the store but not listed (self-signed CA).
  Store store = OpenPem(FixtureText("ee-rsa-fullchain.pem"));
  const std::string root = FixtureText("root.pem");
  // The variable's own address serves as a non-null start value, so the null check below shows
  // that the export cleared it.
  std::int32_t* index = reinterpret_cast<std::int32_t*>(&index);
  EXPECT_EQ(MrvFindCertificatePem(store.get(), root.c_str(), 5, 0, &index), MRV_OK);
  EXPECT_EQ(index, nullptr);
  // The same root that mode 5 found is missing for mode 1, which looks only at listed
  // certificates. Mode 5 searches the whole store.
  EXPECT_EQ(MrvFindCertificatePem(store.get(), root.c_str(), 1, 0, &index), MRV_NTE_NOT_FOUND);
  const std::string other = FixtureText("ee-ec.pem");
  EXPECT_EQ(MrvFindCertificatePem(store.get(), other.c_str(), 5, 0, &index), MRV_NTE_NOT_FOUND);
}

// System stores under a store root of the test's own.
class SystemStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = ScratchFolder("stores");
    // This setting is made through a free function and outlives the fixture object. It has to be
    // in place before a test opens any store, or the test would work on the user's own stores.
    platform::SetStoresRoot(platform::Scope::CurrentUser, root_);
  }
  void TearDown() override {
    // The setting is replaced before the folder is removed, so that later tests are not left
    // pointing at a folder that is gone.
    platform::SetStoresRoot(platform::Scope::CurrentUser, {});
    std::filesystem::remove_all(root_);
  }

  static std::unique_ptr<platform::certstore::CertStore> Folder(const std::string& name) {
    return platform::certstore::CertStore::Open(name, {});
  }

  // Adds a certificate, and with a key PEM its key in the file key storage provider.
  static void Install(const std::string& store, const std::string& der, const std::string& keyPem = "",
                      const std::string& container = "") {
    auto folder = Folder(store);
    ASSERT_NE(folder, nullptr);
    platform::certstore::Thumbprint thumbprint{};
    // The certificate goes in first because adding it yields the thumbprint that the key import
    // below needs to tie the key to it. A failed assertion leaves only this function, and the
    // calling test goes on.
    ASSERT_TRUE(folder->Add(std::vector<std::uint8_t>(der.begin(), der.end()), &thumbprint));
    // Without a key PEM the certificate is stored alone, which is enough for tests that only
    // count.
    if (keyPem.empty()) return;
    ASSERT_TRUE(folder->ImportPrivateKey(
        thumbprint, keyPem,
        {container, std::string(platform::keystorage::kFileKeyStorageProviderName), 0, 2}));
  }

  static Store OpenSystem(const wchar_t* name) {
    MrvStoreHandle* store = nullptr;
    EXPECT_EQ(MrvOpenWinCertStore(name, 0, &store), MRV_OK);
    return Store(store);
  }

  std::string root_;
};

TEST_F(SystemStoreTest, RequestStoreKeepsSelfSignedCertificates) {
  const mrvtest::TestKey key = mrvtest::MakeEcKey();
  // Like a pending request, this certificate is signed by its own key and is no CA. It goes into
  // both stores below, so any difference in the counts comes from the store's name.
  const mrvtest::TestX509 request =
      mrvtest::MakeSelfSigned(key.get(), "Pending Request", {{"basicConstraints", "CA:false"}});
  const std::string requestDer = DerOf(request.get());
  Install("REQUEST", requestDer, KeyPemOf(key.get()), "request-key");
  Install("MY", requestDer);
  Install("MY", mrvtest::ReadText(mrvtest::FixturePath("ee-rsa.der")));
  Install("MY", mrvtest::ReadText(mrvtest::FixturePath("root.der")));

  // The temporary store lives until the end of the whole statement, so the handle is still open
  // while it is counted.
  EXPECT_EQ(CountOf(OpenSystem(L"REQUEST").get()), 1u);
  EXPECT_EQ(CountOf(OpenSystem(L"request").get()), 0u);  // the same folder, but not the name
  // Three certificates were installed here. The self-signed one and the root are left out, and
  // only ee-rsa is listed.
  EXPECT_EQ(CountOf(OpenSystem(L"MY").get()), 1u);

  // A store that does not exist is not made.
  MrvStoreHandle* missing = nullptr;
  EXPECT_EQ(MrvOpenWinCertStore(L"NOSUCHSTORE", 0, &missing), static_cast<std::int32_t>(0x87810064u));
  EXPECT_EQ(missing, nullptr);
  // The disk is checked as well, since an open could fail and still leave an empty folder behind.
  EXPECT_FALSE(std::filesystem::exists(root_ + "/NOSUCHSTORE"));
}

TEST_F(SystemStoreTest, ACertificateIssuedForARequestKeySignsWithThatKey) {
  const mrvtest::TestKey key = mrvtest::MakeEcKey();
  const mrvtest::TestX509 request =
      mrvtest::MakeSelfSigned(key.get(), "Pending Request", {{"basicConstraints", "CA:false"}});
  Install("REQUEST", DerOf(request.get()), KeyPemOf(key.get()), "request-key-2");
  // This certificate shares the request's key but is never put into the store.
  const mrvtest::TestX509 issued = IssueByIntermediate(key.get(), "Issued For Request", "20450101000000Z");
  Store store = OpenSystem(L"REQUEST");
  const std::vector<std::uint8_t> content = {'r', 'e', 'q', 'u', 'e', 's', 't'};
  const std::string content64 = Base64Of(content);
  char* signature = nullptr;
  // The signer is passed as PEM and is not in the store, so its key can only be found through the
  // public key it shares with the installed request.
  ASSERT_EQ(MrvSignCmsDetached(store.get(), PemOf(issued.get()).c_str(), content64.c_str(), &signature),
            MRV_OK);
  EXPECT_EQ(OpensslVerifyCms(TakeText(signature), content, true), "");

  // A certificate whose key the store does not hold.
  EXPECT_EQ(MrvSignCmsDetached(store.get(), FixtureText("ee-ec.pem").c_str(), content64.c_str(), &signature),
            static_cast<std::int32_t>(0x8781008Bu));
}

TEST_F(SystemStoreTest, MyStoreSignsAndAnswersHashAlgorithmsByItsKeyProvider) {
  Install("MY", mrvtest::ReadText(mrvtest::FixturePath("ee-rsa.der")),
          mrvtest::ReadText(mrvtest::FixturePath("ee-rsa.key")), "my-ee-rsa");
  Store store = OpenSystem(L"MY");
  ASSERT_EQ(CountOf(store.get()), 1u);
  std::int32_t supported = -1;
  // Unlike a memory store, this one gives different answers: yes for 3, no for 2.
  EXPECT_EQ(MrvIsHashAlgorithmSupported(store.get(), 0, 3, &supported), MRV_OK);
  EXPECT_EQ(supported, 1);
  EXPECT_EQ(MrvIsHashAlgorithmSupported(store.get(), 0, 2, &supported), MRV_OK);
  EXPECT_EQ(supported, 0);
  // Here the index is held against the list, so 1 is refused with one certificate present, where a
  // memory store would accept it.
  EXPECT_EQ(MrvIsHashAlgorithmSupported(store.get(), 1, 3, &supported), MRV_NTE_INVALID_PARAMETER);

  const std::vector<std::uint8_t> content(5000, 0x5A);
  const std::string content64 = Base64Of(content);
  char* signature = nullptr;
  ASSERT_EQ(MrvSignCms(store.get(), FixtureText("ee-rsa.pem").c_str(), content64.c_str(), &signature),
            MRV_OK);
  // The false goes with MrvSignCms, whose result carries the content. The detached exports are
  // checked with true.
  EXPECT_EQ(OpensslVerifyCms(TakeText(signature), content, false), "");
}

}  // namespace
