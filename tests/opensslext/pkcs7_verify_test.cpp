/*
 * Exercises PKCS#7 signing, verification, signer queries and encryption end to end with the
 * certificates and keys of the test PKI. One group of tests works on PKCS7 objects and BIOs
 * through Sign and Verify. The other passes the same kind of data through QOR_PARAM descriptors,
 * which name either a memory block or a file together with its encoding. Output parameters start
 * empty, are filled by the library and are emptied again by Taken, which must happen before the
 * result is used as the next input. Most expectations pin exact return codes, so changing a code
 * in the library shows up here.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <list>

#include "ext2_testpki.h"
#include "opensslext/qor_pkcs7.h"

using namespace ext2test;

namespace {

const Bytes kData = {'p', 'k', 'c', 's', '7', ' ', 'd', 'a', 't', 'a'};

// Signs the shared kData with SHA-256 and adds no extra certificates. The flags decide whether the
// content is embedded or detached, so a detached result has to be verified with kData supplied
// again.
Pkcs7Ptr Sign(const std::string& signer, int flags) {
  X509Ptr cert = LoadCert(signer);
  KeyPtr key = LoadKey(signer);
  BioPtr data = MemBio(kData);
  return Pkcs7Ptr(
      QOR_PKCS7_Sign(cert.get(), key.get(), nullptr, data.get(), flags, EVP_sha256(), nullptr, nullptr));
}

Bytes Der(PKCS7* p7) {
  unsigned char* der = nullptr;
  int length = i2d_PKCS7(p7, &der);
  // A failed encoding gives a negative length and leaves der null. The clamp to zero then yields
  // an empty vector instead of an invalid range.
  Bytes bytes(der, der + (length > 0 ? length : 0));
  OPENSSL_free(der);
  return bytes;
}

// Returns the library's code unchanged and drops the content written to the output BIO. The
// content is passed on each call because the signatures checked this way are detached.
int Verify(PKCS7* p7, const Bytes& content, STACK_OF(X509) * trusted, int flags = 0,
           STACK_OF(X509) * signers = nullptr, const char* schema = nullptr) {
  BioPtr data = MemBio(content);
  BioPtr out(BIO_new(BIO_s_mem()));
  return QOR_PKCS7_Verify(out.get(), signers, p7, data.get(), trusted, nullptr, flags, schema);
}

// A memory parameter over bytes (input) or an empty one (output).
QOR_PARAM MemParam(const Bytes* bytes, int encoding) {
  // Value initialisation zeroes every field, so an output parameter starts with null data and zero
  // length.
  QOR_PARAM param{};
  // The descriptor has one non-const pointer for both directions, hence the cast. It only borrows
  // the vector's storage, so the vector must outlive the parameter and must not be resized
  // meanwhile.
  param.data = bytes != nullptr ? const_cast<unsigned char*>(bytes->data()) : nullptr;
  param.length = bytes != nullptr ? static_cast<int32_t>(bytes->size()) : 0;
  param.type = QOR_PARAM_MEMORY | encoding;
  return param;
}

// The path text must outlive the parameter: keep the paths in a static list.
QOR_PARAM FileParam(const std::string& path, int encoding) {
  // A list never moves its elements, so pointers from c_str() stay valid as more paths are added.
  // A vector could relocate its strings and leave earlier parameters dangling.
  static std::list<std::string> paths;
  paths.push_back(path);
  QOR_PARAM param{};
  param.data = const_cast<char*>(paths.back().c_str());
  param.type = QOR_PARAM_FILE | encoding;
  return param;
}

// Copies the buffer the library allocated, then releases it with OPENSSL_free. It must never be
// given a parameter that borrows a vector's bytes. Use it once per result, since the length keeps
// its old value after the pointer is cleared.
Bytes Taken(QOR_PARAM& param) {
  Bytes bytes(static_cast<unsigned char*>(param.data),
              static_cast<unsigned char*>(param.data) + param.length);
  OPENSSL_free(param.data);
  param.data = nullptr;
  return bytes;
}

}  // namespace

// Pins the meaning of each result: 0 for success, -1 for unusable arguments, -2 for content that
// does not match, -3 for a chain that does not reach a trusted certificate, -5 for no trusted
// certificates at all.
TEST(Pkcs7Verify, ResultCodes) {
  Pkcs7Ptr p7 = Sign("signer", PKCS7_DETACHED | PKCS7_BINARY);
  X509StackPtr trusted = CertStack({"ca"});
  X509StackPtr signers(sk_X509_new_null());
  EXPECT_EQ(Verify(p7.get(), kData, trusted.get(), 0, signers.get()), 0);
  ASSERT_EQ(sk_X509_num(signers.get()), 1);
  EXPECT_EQ(X509_cmp(sk_X509_value(signers.get(), 0), LoadCert("signer").get()), 0);
  // Without trusted certificates the chain cannot be judged, which has its own code. The next call
  // passes the same null but PKCS7_NOVERIFY skips the chain check, so it succeeds.
  EXPECT_EQ(Verify(p7.get(), kData, nullptr), -5);
  EXPECT_EQ(Verify(p7.get(), kData, nullptr, PKCS7_NOVERIFY | PKCS7_BINARY), 0);
  Bytes tampered = kData;
  // Flipping the lowest bit turns 'p' (0x70) into 'q' (0x71). The length stays the same, so only
  // the digest can reveal the change.
  tampered[0] ^= 1;
  EXPECT_EQ(Verify(p7.get(), tampered, trusted.get()), -2);  // the chain itself is good
  Pkcs7Ptr foreign = Sign("other", PKCS7_DETACHED | PKCS7_BINARY);
  EXPECT_EQ(Verify(foreign.get(), kData, trusted.get()), -3);
  X509StackPtr mixed = CertStack({"ca", "ecsigner"});  // an EC certificate under the RSA CA
  EXPECT_EQ(Verify(foreign.get(), kData, mixed.get()), -3);
  // An unknown schema name is an argument error and does not fall back to a default, whereas
  // smime_sign is a verification profile built into OpenSSL.
  EXPECT_EQ(Verify(p7.get(), kData, trusted.get(), 0, nullptr, "no-such-schema"), -1);
  EXPECT_EQ(Verify(p7.get(), kData, trusted.get(), 0, nullptr, "smime_sign"), 0);
  EXPECT_EQ(QOR_PKCS7_Verify(nullptr, nullptr, nullptr, nullptr, trusted.get(), nullptr, 0, nullptr), -1);
}

// Builds a PKCS#7 from a signature computed separately, so the creating call gets the certificate
// and the signature but no private key.
TEST(Pkcs7Verify, SignatureMadeElsewhere) {
  X509Ptr cert = LoadCert("signer");
  KeyPtr key = LoadKey("signer");
  Bytes digest = Sha256(kData);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key.get(), nullptr);
  ASSERT_GT(EVP_PKEY_sign_init(ctx), 0);
  // Naming the digest makes the RSA operation wrap the 32 bytes in a DigestInfo structure, which
  // is what a PKCS#7 verifier expects. Without it the raw bytes would be signed and verification
  // would fail.
  ASSERT_GT(EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()), 0);
  size_t length = 0;
  // With a null buffer the call only reports the size needed. The second call writes the signature
  // and stores its real length.
  EVP_PKEY_sign(ctx, nullptr, &length, digest.data(), digest.size());
  Bytes signature(length);
  ASSERT_GT(EVP_PKEY_sign(ctx, signature.data(), &length, digest.data(), digest.size()), 0);
  EVP_PKEY_CTX_free(ctx);

  BioPtr sigBio = MemBio(signature);
  // No content BIO is given, so the result is detached, as checked below.
  Pkcs7Ptr p7(QOR_PKCS7_Create_EncryptedDigest(cert.get(), nullptr, NID_sha256, nullptr, NID_rsaEncryption,
                                               sigBio.get(), 0));
  ASSERT_TRUE(p7);
  EXPECT_TRUE(PKCS7_is_detached(p7.get()));
  X509StackPtr trusted = CertStack({"ca"});
  EXPECT_EQ(Verify(p7.get(), kData, trusted.get()), 0);
  // The same as `openssl smime -verify` sees it.
  const std::string sig = TempPath("ed") + ".der";
  const std::string content = TempPath("content");
  WriteBytes(sig, Der(p7.get()));
  WriteBytes(content, kData);
  // Starting from -1 means a status that is never written cannot pass for success.
  int status = -1;
  Shell("openssl smime -verify -binary -inform DER -in " + sig + " -content " + content + " -CAfile " +
            PkiPath("ca.pem") + " -out /dev/null 2>&1",
        &status);
  EXPECT_EQ(status, 0);

  // Reading a memory BIO uses up its bytes, so the signature gets a fresh BIO for each call that
  // consumes it.
  BioPtr attachedSig = MemBio(signature);
  BioPtr data = MemBio(kData);
  Pkcs7Ptr attached(QOR_PKCS7_Create_EncryptedDigest(cert.get(), nullptr, NID_sha256, data.get(),
                                                     NID_rsaEncryption, attachedSig.get(), PKCS7_NOCERTS));
  ASSERT_TRUE(attached);
  EXPECT_FALSE(PKCS7_is_detached(attached.get()));
  // OpenSSL reports -1 for a null stack and 0 for an empty one, and either means that
  // PKCS7_NOCERTS left the certificate out.
  EXPECT_LE(sk_X509_num(attached->d.sign->cert), 0);

  BioPtr d1 = MemBio(digest), s1 = MemBio(signature);
  // The convention differs from QOR_PKCS7_Verify: here 1 is a match, 0 a mismatch and a negative
  // value an error such as a missing signature.
  EXPECT_EQ(QOR_PKCS7_Verify_EncyptedDigest(cert.get(), NID_sha256, d1.get(), s1.get()), 1);
  Bytes wrong = digest;
  wrong[3] ^= 1;
  BioPtr d2 = MemBio(wrong), s2 = MemBio(signature);
  EXPECT_EQ(QOR_PKCS7_Verify_EncyptedDigest(cert.get(), NID_sha256, d2.get(), s2.get()), 0);
  BioPtr d3 = MemBio(digest);
  EXPECT_LT(QOR_PKCS7_Verify_EncyptedDigest(cert.get(), NID_sha256, d3.get(), nullptr), 0);
  BioPtr s4 = MemBio(signature);
  EXPECT_FALSE(Pkcs7Ptr(QOR_PKCS7_Create_EncryptedDigest(nullptr, nullptr, NID_sha256, nullptr,
                                                         NID_rsaEncryption, s4.get(), 0)));
}

TEST(Pkcs7Params, SignVerifyAndInfoThroughParameters) {
  const Bytes data = kData;
  QOR_PARAM in = MemParam(&data, QOR_PARAM_DER);
  QOR_PARAM cert = FileParam(PkiPath("signer.pem"), QOR_PARAM_PEM);
  QOR_PARAM key = FileParam(PkiPath("signer.key"), QOR_PARAM_PEM);
  QOR_PARAM out = MemParam(nullptr, QOR_PARAM_DER);
  // PKCS7_DETACHED is not set, so the content travels inside the signature. That is why the
  // verification below can pass null for the data and still return the content.
  ASSERT_EQ(QOR_PKCS7_Sign_QorPar(&out, &in, &cert, &key, nullptr, nullptr, nullptr, PKCS7_BINARY,
                                  EVP_sha256(), nullptr, nullptr),
            0);
  Bytes der = Taken(out);
  ASSERT_FALSE(der.empty());

  QOR_PARAM p7 = MemParam(&der, QOR_PARAM_DER);
  QOR_PARAM trusted = FileParam(PkiPath("ca.pem"), QOR_PARAM_PEM);
  QOR_PARAM content = MemParam(nullptr, QOR_PARAM_DER);
  EXPECT_EQ(QOR_PKCS7_Verify_QorPar(&content, nullptr, &p7, nullptr, &trusted, nullptr, 0, nullptr), 0);
  EXPECT_EQ(Taken(content), data);
  // The two entry points differ on the same input: without trusted certificates QorPar2 gives the
  // specific -5, while QorPar gives -1.
  EXPECT_EQ(QOR_PKCS7_Verify_QorPar2(nullptr, nullptr, &p7, nullptr, nullptr, nullptr, 0, nullptr), -5);
  EXPECT_EQ(QOR_PKCS7_Verify_QorPar(nullptr, nullptr, &p7, nullptr, nullptr, nullptr, 0, nullptr), -1);
  Bytes garbage = {1, 2, 3};
  QOR_PARAM bad = MemParam(&garbage, QOR_PARAM_DER);
  // The three bytes do not form the SEQUENCE that a PKCS#7 starts with, so decoding fails before
  // any signature check and gives -4.
  EXPECT_EQ(QOR_PKCS7_Verify_QorPar2(nullptr, nullptr, &bad, nullptr, &trusted, nullptr, 0, nullptr), -4);

  // Index -1 asks for the number of signers. The call still returns -1, but replaces the index
  // with the count, here 1, and fills in the type.
  int index = -1;
  int type = 0;
  EXPECT_EQ(QOR_PKCS7_GetInfo_QorPar(&p7, nullptr, nullptr, nullptr, &index, &type), -1);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(type, NID_pkcs7_signed);
  // The query above overwrote the index with the count, so it must be set back to the first
  // signer, numbered from 0.
  index = 0;
  QOR_PARAM issuer = MemParam(nullptr, QOR_PKCS7_OUT_TEXT);
  QOR_PARAM serial = MemParam(nullptr, QOR_PKCS7_OUT_DECIMAL);
  QOR_PARAM subject = MemParam(nullptr, QOR_PKCS7_OUT_TEXT);
  ASSERT_EQ(QOR_PKCS7_GetInfo_QorPar(&p7, &issuer, &serial, &subject, &index, nullptr), 0);
  Bytes issuerText = Taken(issuer), serialText = Taken(serial), subjectText = Taken(subject);
  X509Ptr signerCert = LoadCert("signer");
  char* expectedIssuer = X509_NAME_oneline(X509_get_issuer_name(signerCert.get()), nullptr, 0);
  char* expectedSubject = X509_NAME_oneline(X509_get_subject_name(signerCert.get()), nullptr, 0);
  // The comparison reads up to a zero byte, so the length reported for a text output has to
  // include the terminator.
  EXPECT_STREQ(reinterpret_cast<const char*>(issuerText.data()), expectedIssuer);
  EXPECT_STREQ(reinterpret_cast<const char*>(subjectText.data()), expectedSubject);
  OPENSSL_free(expectedIssuer);
  OPENSSL_free(expectedSubject);
  // The conversion makes a new BIGNUM, so it stays valid after the temporary certificate is gone
  // at the end of this statement.
  BIGNUM* number = ASN1_INTEGER_to_BN(X509_get0_serialNumber(LoadCert("signer").get()), nullptr);
  char* expectedSerial = BN_bn2dec(number);
  EXPECT_STREQ(reinterpret_cast<const char*>(serialText.data()), expectedSerial);
  OPENSSL_free(expectedSerial);
  BN_free(number);
  // With one signer the only valid index is 0, so 1 is already past the end.
  index = 1;
  EXPECT_EQ(QOR_PKCS7_GetInfo_QorPar(&p7, nullptr, nullptr, nullptr, &index, nullptr), -1);
  QOR_PARAM wrongEncoding = MemParam(nullptr, QOR_PARAM_PEM);
  index = 0;
  EXPECT_EQ(QOR_PKCS7_GetInfo_QorPar(&p7, &wrongEncoding, nullptr, nullptr, &index, nullptr), -1);
}

TEST(Pkcs7Params, EncryptAndDecrypt) {
  const Bytes data = kData;
  QOR_PARAM in = MemParam(&data, QOR_PARAM_DER);
  QOR_PARAM recipients = FileParam(PkiPath("signer.pem"), QOR_PARAM_PEM);
  QOR_PARAM out = MemParam(nullptr, QOR_PARAM_PEM);
  ASSERT_EQ(QOR_PKCS7_Encrypt_QorPar(&out, &in, &recipients, 0), 0);
  Bytes pem = Taken(out);
  // The header line is exactly 21 characters: two runs of five dashes, BEGIN, a space and PKCS7.
  EXPECT_EQ(std::string(pem.begin(), pem.begin() + 21), "-----BEGIN PKCS7-----");

  QOR_PARAM p7 = MemParam(&pem, QOR_PARAM_PEM);
  QOR_PARAM cert = FileParam(PkiPath("signer.pem"), QOR_PARAM_PEM);
  QOR_PARAM key = FileParam(PkiPath("signer.key"), QOR_PARAM_PEM);
  QOR_PARAM plain = MemParam(nullptr, QOR_PARAM_DER);
  ASSERT_EQ(QOR_PKCS7_Decrypt_QorPar(&plain, &p7, &cert, &key, nullptr, nullptr, 0), 0);
  EXPECT_EQ(Taken(plain), data);

  int index = -1;
  // For encrypted data the same query counts recipients, and one certificate was given.
  EXPECT_EQ(QOR_PKCS7_GetInfo_QorPar(&p7, nullptr, nullptr, nullptr, &index, nullptr), -1);
  EXPECT_EQ(index, 1);

  // PKCS12 is not an encoding a PKCS#7 can be written in, so the call is refused.
  QOR_PARAM raw = MemParam(nullptr, QOR_PARAM_PKCS12);
  EXPECT_EQ(QOR_PKCS7_Encrypt_QorPar(&raw, &in, &recipients, 0), -1);
  // The certificate still matches the recipient, but the key does not belong to it, so decryption
  // must fail.
  QOR_PARAM otherKey = FileParam(PkiPath("other.key"), QOR_PARAM_PEM);
  QOR_PARAM none = MemParam(nullptr, QOR_PARAM_DER);
  EXPECT_EQ(QOR_PKCS7_Decrypt_QorPar(&none, &p7, &cert, &otherKey, nullptr, nullptr, 0), -1);
}
