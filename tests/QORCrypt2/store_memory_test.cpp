// Memory store: PEM and PKCS#12 loading, order, private keys, searches and removal.
#include <gtest/gtest.h>
#include <openssl/pem.h>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/OpenSslOwners.h"
#include "QORCrypt2/src/pkcs/X509MemoryStore.h"
#include "QORCrypt2/src/x509/CryptKey.h"
#include "QORCrypt2/src/x509/CryptKeyRSA.h"
#include "chain_support.h"
#include "tests/support/Fixtures.h"

using namespace QORCrypt2Lib;

namespace {

// Copies the name unit by unit without converting it, which is enough for the ASCII names compared
// here.
std::string Cn(const X509Certificate& certificate) {
  return std::string(certificate.GetSubjectName().GetCommonName().begin(),
                     certificate.GetSubjectName().GetCommonName().end());
}

// Pki() is called for its side effect, and before a test hands the data to a store.
std::vector<std::uint8_t> P12(const char* name = "ee-rsa.p12") {
  chaintest::Pki();  // providers (legacy PKCS#12)
  return mrvtest::ReadFile(mrvtest::FixturePath(name));
}

TEST(StoreMemory, PemKeepsTextOrderAndSkipsOtherBlocks) {
  // The key block stands between the first and second certificate, so a reader that stopped at a
  // foreign block would return one certificate instead of three.
  const std::string text = mrvtest::ReadText(chaintest::PkiFile("ee-good.pem")) +
                           mrvtest::ReadText(chaintest::PkiFile("ee-good.key")) +
                           mrvtest::ReadText(chaintest::PkiFile("int.pem")) +
                           mrvtest::ReadText(chaintest::PkiFile("root.pem"));
  X509MemoryStore store(text.c_str());
  const auto certificates = store.GetCertificates();
  ASSERT_EQ(certificates.size(), 3u);
  EXPECT_EQ(Cn(certificates[0]), "Chain Good");
  EXPECT_EQ(Cn(certificates[1]), "Chain Test Intermediate");
  EXPECT_EQ(Cn(certificates[2]), "Chain Test Root");
}

TEST(StoreMemory, PemWithoutCertificatesIsEmpty) {
  // Text that holds only a key is accepted and gives an empty list, whereas null or empty text is
  // refused with 102.
  X509MemoryStore store(mrvtest::ReadText(chaintest::PkiFile("ee-good.key")).c_str());
  EXPECT_TRUE(store.GetCertificates().empty());
}

TEST(StoreMemory, PemArgumentFailures) {
  // The cast picks the constructor that takes PEM text.
  EXPECT_CRYPT_CODE(X509MemoryStore(static_cast<const char*>(nullptr)), 102);
  EXPECT_CRYPT_CODE(X509MemoryStore(""), 102);
}

TEST(StoreMemory, DamagedPemBlockKeepsCertificatesBeforeIt) {
  std::string text = mrvtest::ReadText(chaintest::PkiFile("int.pem")) +
                     "-----BEGIN CERTIFICATE-----\nAAAA!!!!\n-----END CERTIFICATE-----\n" +
                     mrvtest::ReadText(chaintest::PkiFile("root.pem"));
  X509MemoryStore store(text.c_str());
  // The '!' characters are not base64, so reading ends at the second block without an exception.
  // The root behind it is not reached: one certificate out of two.
  ASSERT_EQ(store.GetCertificates().size(), 1u);
  EXPECT_EQ(Cn(store.GetCertificates()[0]), "Chain Test Intermediate");
}

TEST(StoreMemory, Pkcs12EndEntityFirstWithKeyThenChain) {
  for (const char* file : {"ee-rsa.p12", "ee-rsa-legacy.p12"}) {
    const auto data = P12(file);
    X509MemoryStore store(data.data(), static_cast<int>(data.size()), L"test1234");
    const auto certificates = store.GetCertificates();
    ASSERT_EQ(certificates.size(), 3u) << file;
    EXPECT_TRUE(certificates[0].HasPrivateKey()) << file;
    EXPECT_FALSE(certificates[1].HasPrivateKey());
    EXPECT_FALSE(certificates[2].HasPrivateKey());
    // Loaded from a separate PEM file, so the first place is checked by the certificate's identity
    // and not just by its having a key.
    const X509Certificate expected(mrvtest::ReadText(mrvtest::FixturePath("ee-rsa.pem")).c_str());
    EXPECT_TRUE(certificates[0] == expected);

    // The key is handed out with FindPrivateKey, and only with attach.
    X509Certificate wanted(expected);
    // FindPrivateKey may change the certificate it is given, so each call works on a fresh copy of
    // the keyless one.
    EXPECT_TRUE(store.FindPrivateKey(wanted, true));
    EXPECT_TRUE(wanted.HasPrivateKey());
    X509Certificate withoutKey(expected);
    // Without attach the result still says that the store has the key, but the certificate stays
    // as it was.
    EXPECT_TRUE(store.FindPrivateKey(withoutKey, false));
    EXPECT_FALSE(withoutKey.HasPrivateKey());
  }
}

TEST(StoreMemory, Pkcs12Failures) {
  const auto data = P12();
  // Two kinds of failure are told apart: a password that does not open the file gives 132, a file
  // cut to half its length cannot be parsed and gives 112.
  EXPECT_CRYPT_CODE(X509MemoryStore(data.data(), static_cast<int>(data.size()), L"wrong"), 132);
  EXPECT_CRYPT_CODE(X509MemoryStore(data.data(), static_cast<int>(data.size() / 2), L"test1234"), 112);
  // A non-ASCII password fails before the data is looked at.
  EXPECT_CRYPT_CODE(X509MemoryStore(nullptr, 0, L"heslo\u00e9"), 131);
  // Null data with a length and real data with length 0 are both argument errors, 102.
  EXPECT_CRYPT_CODE(X509MemoryStore(nullptr, 10, L"test1234"), 102);
  EXPECT_CRYPT_CODE(X509MemoryStore(data.data(), 0, L"test1234"), 102);
  // Null and empty passwords reach the parser (and do not open this file).
  EXPECT_CRYPT_CODE(X509MemoryStore(data.data(), static_cast<int>(data.size()), nullptr), 132);
  EXPECT_CRYPT_CODE(X509MemoryStore(data.data(), static_cast<int>(data.size()), L""), 132);
}

TEST(StoreMemory, FindPrivateKeyIsFalseWithoutKeyOrCertificate) {
  // The certificate is in the store but came from PEM without a key, so the search fails even
  // though the certificate matches.
  auto store = chaintest::StoreOf({"ee-good.pem"});
  X509Certificate certificate = chaintest::LoadCert("ee-good.pem");
  EXPECT_FALSE(store->FindPrivateKey(certificate, true));
  EXPECT_FALSE(certificate.HasPrivateKey());
  // Here the certificate itself is not in the store.
  X509Certificate absent = chaintest::LoadCert("int.pem");
  EXPECT_FALSE(store->FindPrivateKey(absent, false));
}

TEST(StoreMemory, SearchesReturnFirstMatchAndLeaveOutUnchangedOtherwise) {
  auto store = chaintest::StoreOf({"ee-good.pem", "int.pem", "root.pem", "int.pem"});
  X509Certificate out;
  const X509Certificate endEntity = chaintest::LoadCert("ee-good.pem");
  // The search goes by subject: the end certificate's issuer name is looked up as the subject of a
  // stored certificate, which gives the intermediate.
  ASSERT_TRUE(store->FindCertificate(endEntity.GetIssuerName(), out));
  EXPECT_EQ(Cn(out), "Chain Test Intermediate");
  ASSERT_TRUE(store->FindIssuer(endEntity, out));
  EXPECT_EQ(Cn(out), "Chain Test Intermediate");
  const X509Certificate root = chaintest::LoadCert("root.pem");
  ASSERT_TRUE(store->FindIssuer(root, out));  // a self-signed certificate is its own issuer
  EXPECT_TRUE(out == root);
  std::unique_ptr<CryptKey> key = endEntity.GetPublicKey();
  ASSERT_TRUE(key);
  // A search by public key finds the certificate that carries the key, here the end certificate
  // itself.
  ASSERT_TRUE(store->FindCertificate(*key, out));
  EXPECT_TRUE(out == endEntity);

  X509Certificate untouched = chaintest::LoadCert("ee-orphan.pem");
  // The same object is input and output, so FindIssuer may write to it only once a match is found;
  // the name check below would show an early write.
  EXPECT_FALSE(store->FindIssuer(untouched, untouched));
  // An empty name matches no stored certificate.
  EXPECT_FALSE(store->FindCertificate(X509Name(), untouched));
  EXPECT_EQ(Cn(untouched), "Chain Orphan");
}

TEST(StoreMemory, RemoveTakesFirstOnlyAndReleaseEmptiesEverything) {
  auto store = chaintest::StoreOf({"int.pem", "root.pem", "int.pem"});
  store->AddCrl(chaintest::LoadCrl("int-crl.pem"));
  store->AddCrl(chaintest::LoadCrl("root-crl.pem"));
  store->AddOcspResponse(chaintest::LoadOcsp("ocsp-good.der"));
  // From intermediate, root, intermediate the first entry goes; root and the second copy stay in
  // their order.
  EXPECT_TRUE(store->RemoveCertificate(chaintest::LoadCert("int.pem")));
  ASSERT_EQ(store->GetCertificates().size(), 2u);
  EXPECT_EQ(Cn(store->GetCertificates()[0]), "Chain Test Root");
  EXPECT_EQ(Cn(store->GetCertificates()[1]), "Chain Test Intermediate");
  // This CRL is not in the store, so the call returns false and both CRLs stay.
  EXPECT_FALSE(store->RemoveCrl(chaintest::LoadCrl("int-crl-expired.pem")));
  ASSERT_EQ(store->GetCrls().size(), 2u);
  EXPECT_TRUE(store->GetCrls()[0] == chaintest::LoadCrl("int-crl.pem"));
  // Removing a response the store does not hold changes nothing; the count stays at 1.
  store->RemoveOcspResponse(chaintest::LoadOcsp("ocsp-revoked.der"));
  EXPECT_EQ(store->GetOcspResponses().size(), 1u);

  X509_STORE* first = store->GetX509Store();
  ASSERT_NE(first, nullptr);
  // Two objects are the two remaining certificates; with the two CRLs the OpenSSL store would hold
  // four.
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(first)), 2);
  store->Release();
  EXPECT_TRUE(store->GetCertificates().empty());
  EXPECT_TRUE(store->GetCrls().empty());
  EXPECT_TRUE(store->GetOcspResponses().empty());
  // The OpenSSL store is asked for again after Release; the earlier pointer is not used any more.
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store->GetX509Store())), 0);
}

}  // namespace

// The store's own entry for an OpenSSL certificate with its key.
struct KeyedStore : X509MemoryStore {
  using X509MemoryStore::AddX509;
};

// RSA-PSS keys, with and without PSS parameter restrictions, stay attached as RSA keys
// of their own type, from PKCS#12 and from a certificate with a PEM key alike.
TEST(StoreMemory, PssKeysAreAttachedAsRsaKeys) {
  for (const std::string name : {"ee-pss", "ee-pss-restricted"}) {
    SCOPED_TRACE(name);
    const auto data = P12((name + ".p12").c_str());
    X509MemoryStore fromPkcs12(data.data(), static_cast<int>(data.size()), L"test1234");

    const std::string keyPem = mrvtest::ReadText(mrvtest::FixturePath(name + ".key"));
    const std::string certificatePem = mrvtest::ReadText(mrvtest::FixturePath(name + ".pem"));
    // A memory BIO reads the caller's buffer without copying it, so both PEM strings must outlive
    // their BIOs.
    BioOwner keyBio(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())));
    EvpPkeyOwner key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    BioOwner certificateBio(BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size())));
    X509Owner certificate(PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(key && certificate);
    KeyedStore fromPem;
    // The owners keep the certificate and the key: key is compared again below, so AddX509 must
    // not take it over.
    fromPem.AddX509(certificate.get(), key.get());

    // The cast gives both list entries one pointer type, so that the same checks run on either
    // store.
    for (X509MemoryStore* store : {&fromPkcs12, static_cast<X509MemoryStore*>(&fromPem)}) {
      X509Certificate wanted(certificatePem.c_str());
      ASSERT_TRUE(store->FindPrivateKey(wanted, true));
      // The cast gives null if the key was wrapped in a class other than CryptKeyRSA.
      const auto* attached = dynamic_cast<const CryptKeyRSA*>(wanted.GetPrivateKey());
      ASSERT_NE(attached, nullptr);
      // A key turned into plain RSA on the way would show EVP_PKEY_RSA here and lose its PSS type.
      EXPECT_EQ(EVP_PKEY_get_id(attached->GetEvpPKey()), EVP_PKEY_RSA_PSS);
      // Compared with 1 because EVP_PKEY_eq can return negative values, which would count as true.
      EXPECT_EQ(EVP_PKEY_eq(attached->GetEvpPKey(), key.get()), 1);
    }
  }
}

// A key of a type no key class holds leaves the certificate in the store without it.
TEST(StoreMemory, UnsupportedKeyTypeKeepsCertificateWithoutKey) {
  // Ed25519 stands for the key types without a class of their own.
  EvpPkeyOwner key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  ASSERT_TRUE(key);
  const X509Certificate certificate = chaintest::LoadCert("ee-good.pem");
  KeyedStore store;
  store.AddX509(certificate.GetX509(), key.get());
  // The unusable key does not make AddX509 fail or drop the certificate.
  ASSERT_EQ(store.GetCertificates().size(), 1u);
  X509Certificate wanted(certificate);
  // The outcome is the same as for a certificate added with no key at all.
  EXPECT_FALSE(store.FindPrivateKey(wanted, true));
  EXPECT_FALSE(wanted.HasPrivateKey());
}
