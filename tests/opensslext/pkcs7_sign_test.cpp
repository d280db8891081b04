/*
 * Signs test data as PKCS#7 and checks the results from outside, by running the openssl command
 * line tool, and from inside, by parsing the DER again. SignAndEstimate is the common path: it
 * loads a signer, asks for the size estimate, signs the same data with the same arguments and
 * returns the estimate with the real DER. The tests then verify that output, compare the two
 * sizes, look for attributes, or send the bytes through PEM and through the separate signed-data
 * model. Keys, certificates and ca.pem come from the test PKI.
 */
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>

#include "ext2_testpki.h"
#include "opensslext/qor_pkcs7.h"
#include "opensslext/qor_pkcs7_asn1.h"

using namespace ext2test;

namespace {

// Frees the attributes along with the stack, so an AttrStackPtr owns its elements too.
void FreeAttributes(STACK_OF(X509_ATTRIBUTE) * s) { sk_X509_ATTRIBUTE_pop_free(s, X509_ATTRIBUTE_free); }
using AttrStackPtr = Owner<STACK_OF(X509_ATTRIBUTE), FreeAttributes>;

Bytes Der(PKCS7* p7) {
  unsigned char* der = nullptr;
  int length = i2d_PKCS7(p7, &der);
  // i2d_PKCS7 allocates the buffer itself because der starts as null. A failed encoding has a
  // length of zero or less and yields an empty result.
  Bytes bytes(der, der + (length > 0 ? length : 0));
  OPENSSL_free(der);
  return bytes;
}

Bytes Data(size_t size) {
  Bytes data(size);
  // Repeats a to z, so byte 26 is 'a' again. The data has no line ends that signing without
  // PKCS7_BINARY could rewrite.
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>('a' + i % 26);
  return data;
}

// `openssl smime -verify -binary -inform DER` of the signature; true on success.
bool OpenSslVerifies(const Bytes& der, const Bytes* content) {
  const std::string sig = TempPath("p7") + ".der";
  WriteBytes(sig, der);
  // The CA file makes the tool check the signer's certificate chain as well as the signature.
  std::string command = "openssl smime -verify -binary -inform DER -in " + sig + " -CAfile " +
                        PkiPath("ca.pem") + " -out /dev/null";
  // A detached signature does not carry its content, so it is supplied in a file; null means that
  // the content is inside the signature.
  if (content != nullptr) {
    const std::string data = TempPath("content");
    WriteBytes(data, *content);
    command += " -content " + data;
  }
  int status = -1;
  // The tool's error output is merged in so that its verdict can be found. Both the exit status
  // and the text must report success.
  std::string out = Shell(command + " 2>&1", &status);
  return status == 0 && out.find("Verification successful") != std::string::npos;
}

AttrStackPtr Attributes(int nid, const char* text) {
  AttrStackPtr stack(sk_X509_ATTRIBUTE_new_null());
  ASN1_UTF8STRING* value = ASN1_UTF8STRING_new();
  ASN1_STRING_set(value, text, -1);
  // The new attribute takes over value, and the stack takes over the attribute, so neither is
  // freed here.
  sk_X509_ATTRIBUTE_push(stack.get(), X509_ATTRIBUTE_create(nid, V_ASN1_UTF8STRING, value));
  return stack;
}

// The der member is empty when signing failed.
struct Signed {
  int estimate;
  Bytes der;
};

Signed SignAndEstimate(const std::string& signer, const Bytes& data, int flags,
                       STACK_OF(X509) * certs = nullptr, STACK_OF(X509_ATTRIBUTE) * signedAttrs = nullptr,
                       STACK_OF(X509_ATTRIBUTE) * unsignedAttrs = nullptr) {
  X509Ptr cert = LoadCert(signer);
  KeyPtr key = LoadKey(signer);
  // Estimating and signing each get a BIO of their own, since reading a memory BIO uses it up and
  // the second call could find no data.
  BioPtr estimateData = MemBio(data);
  int estimate = QOR_PKCS7_GetSignSize(cert.get(), key.get(), certs, estimateData.get(), flags, EVP_sha256(),
                                       signedAttrs, unsignedAttrs);
  BioPtr signData = MemBio(data);
  Pkcs7Ptr p7(QOR_PKCS7_Sign(cert.get(), key.get(), certs, signData.get(), flags, EVP_sha256(), signedAttrs,
                             unsignedAttrs));
  // An ASSERT cannot be used in a function that returns a value, so a failure is recorded and an
  // empty DER returned.
  EXPECT_TRUE(p7);
  return {estimate, p7 ? Der(p7.get()) : Bytes()};
}

}  // namespace

TEST(Pkcs7Sign, SignaturesPassOpenSslSmimeVerify) {
  Bytes data = Data(300);
  for (const char* signer : {"signer", "ecsigner"}) {
    Signed detached = SignAndEstimate(signer, data, PKCS7_DETACHED | PKCS7_BINARY);
    EXPECT_TRUE(OpenSslVerifies(detached.der, &data)) << signer;
    Signed attached = SignAndEstimate(signer, data, 0);
    EXPECT_TRUE(OpenSslVerifies(attached.der, nullptr)) << signer;
    Bytes other = data;
    // Flipping one bit turns the first 'a' (0x61) into 0x60, which is enough for the detached
    // signature to be rejected.
    other[0] ^= 1;
    EXPECT_FALSE(OpenSslVerifies(detached.der, &other)) << signer;
  }
}

TEST(Pkcs7Sign, EstimateIsNeverBelowTheRealSize) {
  X509StackPtr extra = CertStack({"ca"});
  AttrStackPtr signedAttrs = Attributes(NID_pkcs9_unstructuredName, "extra signed");
  AttrStackPtr unsignedAttrs = Attributes(NID_pkcs9_challengePassword, "extra unsigned");
  // The data sizes sit around the points where a DER length field grows: 127 takes one byte, 128
  // takes two, 256 three and 70000 four. The flags then leave out certificates, capabilities or
  // signed attributes, some of them with extra input still passed in.
  struct Case {
    int flags;
    size_t dataSize;
    bool withCerts;
    bool withAttributes;
  } cases[] = {
      {PKCS7_DETACHED | PKCS7_BINARY, 10, false, false},
      {PKCS7_DETACHED | PKCS7_BINARY, 10, true, true},
      {PKCS7_BINARY, 0, false, false},
      {PKCS7_BINARY, 1, false, false},
      {PKCS7_BINARY, 127, false, false},
      {PKCS7_BINARY, 128, false, false},
      {PKCS7_BINARY, 256, true, false},
      {PKCS7_BINARY, 70000, true, true},
      {PKCS7_DETACHED | PKCS7_NOCERTS, 10, true, false},
      {PKCS7_DETACHED | PKCS7_NOSMIMECAP, 10, false, false},
      {PKCS7_DETACHED | PKCS7_NOATTR, 10, false, false},
      {PKCS7_DETACHED | PKCS7_NOATTR, 10, false, true},
      {PKCS7_DETACHED | PKCS7_BINARY | PKCS7_NOCERTS | PKCS7_NOSMIMECAP, 10, false, true},
  };
  for (const char* signer : {"signer", "ecsigner"}) {
    for (const auto& c : cases) {
      Signed s = SignAndEstimate(signer, Data(c.dataSize), c.flags, c.withCerts ? extra.get() : nullptr,
                                 c.withAttributes ? signedAttrs.get() : nullptr,
                                 c.withAttributes ? unsignedAttrs.get() : nullptr);
      // ECDSA signatures differ in length from run to run, because the DER form of their two
      // integers does. The estimate therefore has to cover the longest case, and the check below
      // is a bound rather than an equality.
      const int real = static_cast<int>(s.der.size());
      EXPECT_GE(s.estimate, real) << signer << " flags " << c.flags << " size " << c.dataSize;
      // The margin is a handful of wrapper bytes (plus ECDSA's variable length).
      EXPECT_LE(s.estimate - real, 48) << signer << " flags " << c.flags << " size " << c.dataSize;
    }
  }
}

TEST(Pkcs7Sign, EstimateFollowsDataAndFlags) {
  auto estimate = [](size_t size, int flags) {
    return SignAndEstimate("signer", Data(size), flags).estimate;
  };
  // Detached content is not stored, so its size must not matter. Attached content adds at least
  // its own 5000 - 10 = 4990 bytes, plus any growth of the length fields.
  EXPECT_EQ(estimate(10, PKCS7_DETACHED), estimate(5000, PKCS7_DETACHED));
  EXPECT_GE(estimate(5000, PKCS7_BINARY) - estimate(10, PKCS7_BINARY), 4990);
  X509Ptr cert = LoadCert("signer");
  unsigned char* der = nullptr;
  int certSize = i2d_X509(cert.get(), &der);
  OPENSSL_free(der);
  // Leaving out the certificate must save at least its full DER size.
  EXPECT_GE(estimate(10, PKCS7_DETACHED) - estimate(10, PKCS7_DETACHED | PKCS7_NOCERTS), certSize);
  EXPECT_GT(estimate(10, PKCS7_DETACHED), estimate(10, PKCS7_DETACHED | PKCS7_NOSMIMECAP));
  // NOATTR drops all signed attributes and not just the capabilities, so it has to be smaller
  // still.
  EXPECT_GT(estimate(10, PKCS7_DETACHED | PKCS7_NOSMIMECAP), estimate(10, PKCS7_DETACHED | PKCS7_NOATTR));
  KeyPtr key = LoadKey("signer");
  BioPtr data = MemBio({1});
  // A missing certificate or digest gives -1, which cannot be mistaken for a size.
  EXPECT_EQ(QOR_PKCS7_GetSignSize(nullptr, key.get(), nullptr, data.get(), 0, EVP_sha256(), nullptr, nullptr),
            -1);
  EXPECT_EQ(QOR_PKCS7_GetSignSize(cert.get(), key.get(), nullptr, data.get(), 0, nullptr, nullptr, nullptr),
            -1);
}

TEST(Pkcs7Sign, ExtraAttributesAreSigned) {
  AttrStackPtr signedAttrs = Attributes(NID_pkcs9_unstructuredName, "extra signed");
  AttrStackPtr unsignedAttrs = Attributes(NID_pkcs9_challengePassword, "extra unsigned");
  Bytes data = Data(20);
  Signed s = SignAndEstimate("signer", data, PKCS7_DETACHED | PKCS7_BINARY, nullptr, signedAttrs.get(),
                             unsignedAttrs.get());
  EXPECT_TRUE(OpenSslVerifies(s.der, &data));
  // d2i_PKCS7 moves the pointer it is given past the parsed bytes, so it works on a copy.
  const unsigned char* p = s.der.data();
  Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(s.der.size())));
  // The signer info still belongs to p7 and is valid only as long as p7 is.
  PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0);
  EXPECT_NE(PKCS7_get_signed_attribute(si, NID_pkcs9_unstructuredName), nullptr);
  EXPECT_NE(PKCS7_get_attribute(si, NID_pkcs9_challengePassword), nullptr);
  // The message digest must still be there: the caller's attributes are added to the standard ones
  // and do not replace them.
  EXPECT_NE(PKCS7_get_signed_attribute(si, NID_pkcs9_messageDigest), nullptr);
}

TEST(Pkcs7Sign, KeyMustMatchUnlessAskedNotToCheck) {
  X509Ptr cert = LoadCert("signer");
  KeyPtr wrongKey = LoadKey("other");
  BioPtr data = MemBio(Data(5));
  // Clears errors left by earlier calls, so the reason read below comes from this signing attempt.
  ERR_clear_error();
  EXPECT_FALSE(Pkcs7Ptr(QOR_PKCS7_Sign(cert.get(), wrongKey.get(), nullptr, data.get(), PKCS7_DETACHED,
                                       EVP_sha256(), nullptr, nullptr)));
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PKCS7_R_PRIVATE_KEY_DOES_NOT_MATCH_CERTIFICATE);
  BioPtr again = MemBio(Data(5));
  // With the check switched off a signature is produced, but the public key in the certificate
  // does not fit it, so verification has to fail.
  Pkcs7Ptr unchecked(QOR_PKCS7_Sign(cert.get(), wrongKey.get(), nullptr, again.get(),
                                    PKCS7_DETACHED | QOR_PKCS7_NOKEYCHECK, EVP_sha256(), nullptr, nullptr));
  ASSERT_TRUE(unchecked);
  Bytes content = Data(5);
  EXPECT_FALSE(OpenSslVerifies(Der(unchecked.get()), &content));
}

TEST(Pkcs7Sign, PemRoundTrip) {
  Signed s = SignAndEstimate("signer", Data(8), PKCS7_BINARY);
  const unsigned char* p = s.der.data();
  Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(s.der.size())));
  char* pem = nullptr;
  ASSERT_EQ(QOR_PKCS7_Int2PEM(p7.get(), &pem), 0);
  CText pemOwner(pem);
  // Searching backwards from position 0 can only match at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(std::string(pem).rfind("-----BEGIN PKCS7-----", 0), 0u);
  unsigned char* der = nullptr;
  long length = 0;
  ASSERT_EQ(QOR_PKCS7_PEM2DER(pem, &der, &length, nullptr), 0);
  CText derOwner(der);
  // PEM only wraps the DER, so the bytes must come back identical, not merely as an equivalent
  // structure.
  EXPECT_EQ(Bytes(der, der + length), s.der);
}

// The signature is parsed, duplicated and written again by the separate model. Equal bytes at the
// end show that neither parsing nor copying lost or reordered a field.
TEST(Pkcs7Sign, OwnSignedDataModelReadsAndWritesTheSameBytes) {
  Signed s = SignAndEstimate("signer", Data(40), PKCS7_BINARY);
  const unsigned char* p = s.der.data();
  Owner<QOR_PKCS7_SIGNED, QOR_PKCS7_SIGNED_free> model(
      d2i_QOR_PKCS7_SIGNED(nullptr, &p, static_cast<long>(s.der.size())));
  ASSERT_TRUE(model);
  ASSERT_NE(model->d.sign, nullptr);
  EXPECT_EQ(sk_MY_PKCS7_SIGNER_INFO_num(model->d.sign->signer_info), 1);
  Owner<QOR_PKCS7_SIGNED, QOR_PKCS7_SIGNED_free> copy(QOR_PKCS7_SIGNED_dup(model.get()));
  BioPtr bio(BIO_new(BIO_s_mem()));
  ASSERT_EQ(i2d_QOR_PKCS7_SIGNED_bio(bio.get(), copy.get()), 1);
  EXPECT_EQ(BioBytes(bio.get()), s.der);
  // A key attached to a signer info is released with it.
  MY_PKCS7_SIGNER_INFO* si = sk_MY_PKCS7_SIGNER_INFO_value(copy->d.sign->signer_info, 0);
  // The smart pointer gives up the key here, leaving the signer info in copy as its only owner.
  si->pkey = LoadKey("signer").release();
}
