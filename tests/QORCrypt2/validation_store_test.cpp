// Validation data store: one item per object, earliest proof of existence kept.
#include <gtest/gtest.h>

#include "QORCrypt2/src/x509/ValidationDataStore.h"
#include "QORTsp2/src/TspTimeStamp.h"
#include "chain_support.h"
#include "tests/support/Fixtures.h"

using namespace QORCrypt2Lib;
using chaintest::Utc;

namespace {

// The three adds run middle, earliest, latest, so the store must both move a time back and refuse
// to move it forward. With 2, 1 and 3 January, the second add replaces the first and the third
// changes nothing.
TEST(ValidationStore, CertificateKeepsEarliestTime) {
  ValidationDataStore store;
  X509Certificate certificate = chaintest::LoadCert("ee-good.pem");
  store.AddCertificatePOE(certificate, Utc("20000102000000Z"));
  store.AddCertificatePOE(certificate, Utc("20000101000000Z"));
  store.AddCertificatePOE(certificate, Utc("20000103000000Z"));
  std::int64_t time = 0;
  ASSERT_TRUE(store.FindCertificatePOE(certificate, time));
  EXPECT_EQ(time, Utc("20000101000000Z"));
  // The adds are matched to one entry by certificate, so repeated proofs do not make the list
  // grow.
  EXPECT_EQ(store.Items[poeCertificate].size(), 1u);
  // The store keeps its own copy.
  certificate = chaintest::LoadCert("int.pem");
  EXPECT_TRUE(store.FindCertificatePOE(chaintest::LoadCert("ee-good.pem"), time));
  EXPECT_FALSE(store.FindCertificatePOE(certificate, time));
}

// Zero ranks below every real time but does not count as a permanent minimum: a later real time
// overwrites it, and a later zero overwrites a real time.
TEST(ValidationStore, ZeroIsReplacedAndReplaces) {
  ValidationDataStore store;
  const X509Crl crl = chaintest::LoadCrl("int-crl.pem");
  store.AddCrlPOE(crl, 0);
  store.AddCrlPOE(crl, Utc("20200505000000Z"));
  // Starting at -5 shows that the search wrote the result, since neither 0 nor the expected time
  // equals it.
  std::int64_t time = -5;
  ASSERT_TRUE(store.FindCrlPOE(crl.GetX509Crl(), time));
  EXPECT_EQ(time, Utc("20200505000000Z"));

  const QOROcsp2Lib::OcspResponse response = chaintest::LoadOcsp("ocsp-good.der");
  store.AddOcspResponsePOE(response, Utc("20200505000000Z"));
  store.AddOcspResponsePOE(response, 0);
  ASSERT_TRUE(store.FindOcspResponsePOE(response, time));
  EXPECT_EQ(time, 0);
  // A different response (other DER) is another item.
  store.AddOcspResponsePOE(chaintest::LoadOcsp("ocsp-good-by-ca.der"), 7);
  EXPECT_EQ(store.Items[poeOcspResponse].size(), 2u);
}

// Each kind has its own list, so a token stored as a signature time stamp is not found as an
// archive time stamp.
TEST(ValidationStore, TimeStampKindsAndDataAreSeparate) {
  ValidationDataStore store;
  QORTsp2Lib::TspTimeStamp stamp;
  stamp.Decode(mrvtest::ReadFile(mrvtest::FixturePath("tsa-token.der")));
  store.AddSignatureTimeStampPOE(stamp, 10);
  std::int64_t time = 0;
  EXPECT_TRUE(store.FindSignatureTimeStampPOE(stamp, time));
  EXPECT_FALSE(store.FindArchiveTimeStampPOE(stamp, time));
  // Empty data is a valid key: it is stored and found like other data, and it does not match the
  // single byte 1.
  store.AddDataPOE({}, 11);
  EXPECT_TRUE(store.FindDataPOE({}, time));
  EXPECT_EQ(time, 11);
  EXPECT_FALSE(store.FindDataPOE({1}, time));
}

TEST(ValidationStore, CopiesAreIndependent) {
  auto original = std::make_unique<ValidationDataStore>();
  original->AddCertificatePOE(chaintest::LoadCert("root.pem"), 5);
  original->AddCrlPOE(chaintest::LoadCrl("root-crl.pem"), 6);
  ValidationDataStore copy(*original);
  // Different pointers prove a deep copy. A shared object would be left dangling when the original
  // is destroyed below.
  EXPECT_NE(copy.Items[poeCertificate][0].Object, original->Items[poeCertificate][0].Object);
  original.reset();
  std::int64_t time = 0;
  ASSERT_TRUE(copy.FindCertificatePOE(chaintest::LoadCert("root.pem"), time));
  EXPECT_EQ(time, 5);
  ASSERT_NE(copy.Items[poeCrl][0].GetCrl(), nullptr);
  // The typed getters check the kind of the item, so asking a CRL item for a certificate gives
  // null.
  EXPECT_EQ(copy.Items[poeCrl][0].GetCertificate(), nullptr);
}

TEST(ValidationStore, CopySkipsItemsOfNoKnownKind) {
  ValidationDataStore store;
  store.AddDataPOE({1, 2}, 3);
  // The lists are public; an item written by hand with a bad kind is not copied.
  for (const int kind : {-1, 6, 1000}) {
    ValidationDataPOEItem odd;
    odd.Kind = static_cast<ValidationDataKind>(kind);
    store.Items[poeData].push_back(odd);
  }
  // The source list holds four entries here, the real one and three odd ones, and the copy keeps
  // just the real one.
  const ValidationDataStore copy(store);
  EXPECT_EQ(copy.Items[poeData].size(), 1u);
  std::int64_t time = 0;
  EXPECT_TRUE(copy.FindDataPOE({1, 2}, time));
  EXPECT_EQ(time, 3);
}

}  // namespace
