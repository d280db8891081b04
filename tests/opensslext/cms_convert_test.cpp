/*
 * Checks the conversion of CMS structures between DER and PEM and the removal of attribute
 * certificates from a SignedData. The helpers take the DER of a signed message apart, slip extra
 * entries into its certificate set and wrap it up again. The tests mostly compare whole encodings,
 * so a change to any encoded byte shows.
 */
#include <gtest/gtest.h>
#include <openssl/asn1.h>

#include <cstring>

#include "ext2_testpki.h"
#include "opensslext/qor_cms.h"

using namespace ext2test;

namespace {

// The extra file brings the set to three certificates, which leaves some on both sides of the
// inserted entries.
CmsPtr SignedWithCertificates() { return OpensslSigned("-nodetach -certfile " + PkiPath("ca.pem")); }

// Puts two v2 attribute certificates after the first certificate of the SignedData.
Bytes WithAttributeCertificates(const Bytes& der) {
  auto contentInfo = Children(Children(der)[0].content);  // OID, [0]
  auto signedData = Children(Children(contentInfo[1].content)[0].content);
  // The fields before it are version, digestAlgorithms and encapContentInfo.
  size_t certsIndex = 3;
  EXPECT_EQ(signedData[certsIndex].tag, 0xA0);
  auto certs = Children(signedData[certsIndex].content);
  EXPECT_GE(certs.size(), 2u);
  // The bodies are bare INTEGERs, 1 and 2, which is enough for the decoder and keeps the two
  // entries distinct.
  Element attr{0xA2, Tlv(0xA2, {0x02, 0x01, 0x01}), {}};
  Element attr2{0xA2, Tlv(0xA2, {0x02, 0x01, 0x02}), {}};
  // The two entries sit side by side, which would expose a removal loop that skips the neighbour
  // of an entry it has just deleted.
  std::vector<Element> mixed = {certs[0], attr, attr2};
  mixed.insert(mixed.end(), certs.begin() + 1, certs.end());
  signedData[certsIndex].whole = Tlv(0xA0, Join(mixed));
  // Rebuilt from the inside out, because each outer length covers the changed inner bytes.
  Bytes sd = Tlv(0x30, Join(signedData));
  contentInfo[1].whole = Tlv(0xA0, sd);
  return Tlv(0x30, Join(contentInfo));
}

int CountTag(const Bytes& der, unsigned char tag) {
  auto contentInfo = Children(Children(der)[0].content);
  auto signedData = Children(Children(contentInfo[1].content)[0].content);
  int n = 0;
  for (const auto& e : Children(signedData[3].content)) n += e.tag == tag;
  return n;
}

}  // namespace

TEST(CmsConvert, DerPemRoundTrip) {
  CmsPtr cms = SignedWithCertificates();
  Bytes der = Der(cms.get());
  char* pem = nullptr;
  CMS_ContentInfo* decoded = nullptr;
  ASSERT_EQ(QOR_CMS_DER2PEM(der.data(), static_cast<long>(der.size()), &pem, &decoded), 0);
  CText pemOwner(pem);
  CmsPtr decodedOwner(decoded);
  EXPECT_EQ(std::strncmp(pem, "-----BEGIN CMS-----", 19), 0);
  unsigned char* back = nullptr;
  long length = 0;
  ASSERT_EQ(QOR_CMS_PEM2DER(pem, &back, &length, nullptr), 0);
  CText backOwner(back);
  EXPECT_EQ(Bytes(back, back + length), der);
  char* pem2 = nullptr;
  ASSERT_EQ(QOR_CMS_Int2PEM(decoded, &pem2), 0);
  CText pem2Owner(pem2);
  EXPECT_STREQ(pem2, pem);
  // Ten bytes cut the outer SEQUENCE short. The earlier results already belong to their owners, so
  // reusing the variables loses nothing.
  EXPECT_EQ(QOR_CMS_DER2PEM(der.data(), 10, &pem, nullptr), -1);
  EXPECT_EQ(QOR_CMS_PEM2DER("no pem here", &back, &length, nullptr), -1);
}

TEST(CmsRemoveAttributeCertificates, KeepsCertificatesInOrder) {
  CmsPtr cms = SignedWithCertificates();
  Bytes mixedDer = WithAttributeCertificates(Der(cms.get()));
  // d2i moves the pointer it is given, so it gets a separate one.
  const unsigned char* p = mixedDer.data();
  CmsPtr mixed(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(mixedDer.size())));
  ASSERT_TRUE(mixed);
  Bytes before = Der(mixed.get());
  // Makes sure the entries survived decoding, or the count of 0 below would prove nothing.
  ASSERT_EQ(CountTag(before, 0xA2), 2);

  CmsPtr copy(QOR_CMS_SignedData_RemoveAttributeCertificates(mixed.get()));
  ASSERT_TRUE(copy);
  Bytes copyDer = Der(copy.get());
  EXPECT_EQ(CountTag(copyDer, 0xA2), 0);
  EXPECT_EQ(CountTag(copyDer, 0x30), 3);  // signer, intermediate, root
  EXPECT_EQ(copyDer, Der(cms.get()));     // exactly the original certificates, in order
  EXPECT_EQ(Der(mixed.get()), before);    // the argument is unchanged
}

TEST(CmsRemoveAttributeCertificates, RefusesOtherContentTypes) {
  CmsPtr data(CMS_data_create(MemBio({1}).get(), CMS_BINARY));
  EXPECT_FALSE(CmsPtr(QOR_CMS_SignedData_RemoveAttributeCertificates(data.get())));
  EXPECT_FALSE(CmsPtr(QOR_CMS_SignedData_RemoveAttributeCertificates(nullptr)));
  X509StackPtr recipients = CertStack({"signer"});
  CmsPtr enveloped(CMS_encrypt(recipients.get(), MemBio({1, 2}).get(), EVP_aes_128_cbc(), CMS_BINARY));
  ASSERT_TRUE(enveloped);
  Bytes before = Der(enveloped.get());
  EXPECT_FALSE(CmsPtr(QOR_CMS_SignedData_RemoveAttributeCertificates(enveloped.get())));
  EXPECT_EQ(Der(enveloped.get()), before);
}
