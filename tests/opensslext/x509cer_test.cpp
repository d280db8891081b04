/*
 * Checks the library's certificate functions: chain verification, validity, PEM and DER
 * conversion, splitting by self-signature, making self-signed certificates and hashing an
 * identifier. The CerChain fixture builds one small hierarchy for the whole suite and keeps it in
 * static pointers, while Stack hands out duplicates that a test may free. Expected results come
 * from openssl commands run on the same certificates, from direct OpenSSL calls or from values put
 * together in the test. The trace is read where the reason for a result matters too.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <ctime>
#include <string>

#include "foundation/bt/qor_bt.h"
#include "opensslext/qor_obj.h"
#include "opensslext/qor_x509cer.h"
#include "opensslext/qor_x509ext.h"
#include "x509cer_pki.h"

namespace {

using namespace oe1;

// In seconds, the unit of the CertSpec offsets and of the times passed to the library.
const int64_t kDay = 86400;

// Root -> intermediate -> leaf, an expired leaf, and a leaf of a foreign CA.
class CerChain : public ::testing::Test {
 protected:
  // Runs once for the suite. The smart pointers give up ownership to raw static members, which
  // TearDownTestSuite frees. Issuers are made before what they sign, because MakeCert reads the
  // issuer's name and key identifier.
  static void SetUpTestSuite() {
    root_key_ = MakeEcKey().release();
    inter_key_ = MakeEcKey().release();
    leaf_key_ = MakeEcKey().release();
    foreign_key_ = MakeEcKey().release();
    root_ =
        MakeCert({"/C=CZ/O=Q.OR Test/CN=Root", -10 * kDay, 3650 * kDay, true, 1}, root_key_, nullptr, nullptr)
            .release();
    inter_ = MakeCert({"/C=CZ/O=Q.OR Test/CN=Inter", -9 * kDay, 3000 * kDay, true, 2}, inter_key_, root_,
                      root_key_)
                 .release();
    leaf_ = MakeCert({"/C=CZ/O=Test/CN=Leaf", -8 * kDay, 300 * kDay, false, 3}, leaf_key_, inter_, inter_key_)
                .release();
    // Valid from eight to two days ago. It has the same key and issuer as the good leaf, so time
    // is the only reason to refuse it.
    expired_ =
        MakeCert({"/C=CZ/O=Test/CN=Expired", -8 * kDay, -2 * kDay, false, 4}, leaf_key_, inter_, inter_key_)
            .release();
    foreign_root_ =
        MakeCert({"/C=CZ/O=Other/CN=Root", -10 * kDay, 3650 * kDay, true, 5}, foreign_key_, nullptr, nullptr)
            .release();
    // Reuses the leaf key, but its issuer is in neither the trusted nor the untrusted stack of the
    // tests.
    foreign_leaf_ = MakeCert({"/C=CZ/O=Other/CN=Leaf", -8 * kDay, 300 * kDay, false, 6}, leaf_key_,
                             foreign_root_, foreign_key_)
                        .release();
  }
  static void TearDownTestSuite() {
    for (X509* c : {root_, inter_, leaf_, expired_, foreign_root_, foreign_leaf_}) X509_free(c);
    for (EVP_PKEY* k : {root_key_, inter_key_, leaf_key_, foreign_key_}) EVP_PKEY_free(k);
  }
  // The returned pointer frees its elements along with the stack, so the shared certificates go in
  // as duplicates. Pushing the originals would free them here and again at teardown.
  static StackPtr Stack(std::initializer_list<X509*> certs) {
    StackPtr s(sk_X509_new_null());
    for (X509* c : certs) sk_X509_push(s.get(), X509_dup(c));
    return s;
  }
  static EVP_PKEY *root_key_, *inter_key_, *leaf_key_, *foreign_key_;
  static X509 *root_, *inter_, *leaf_, *expired_, *foreign_root_, *foreign_leaf_;
};
EVP_PKEY *CerChain::root_key_, *CerChain::inter_key_, *CerChain::leaf_key_, *CerChain::foreign_key_;
X509 *CerChain::root_, *CerChain::inter_, *CerChain::leaf_, *CerChain::expired_, *CerChain::foreign_root_,
    *CerChain::foreign_leaf_;

TEST_F(CerChain, VerifyAgreesWithOpensslVerify) {
  std::string root = WritePemFile("v_root.pem", {root_});
  std::string inter = WritePemFile("v_inter.pem", {inter_});
  int64_t now = time(nullptr);
  // A time of 0 means now, and -1 means the certificate's own start of validity. For the expired
  // leaf, five days ago lies inside its window of eight to two days ago and passes; for the good
  // leaf, nine days ago is one day before its start and fails.
  struct Case {
    const char* name;
    X509* cert;
    int64_t at;
    int expected;
  } cases[] = {{"good", leaf_, 0, 0},
               {"expired", expired_, 0, -1},
               {"expired_at_past_time", expired_, now - 5 * kDay, 0},
               {"wrong_issuer", foreign_leaf_, 0, -1},
               {"not_yet_valid", leaf_, now - 9 * kDay, -1},
               {"expired_at_notbefore", expired_, -1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StackPtr trusted = Stack({root_});
    StackPtr untrusted = Stack({inter_});
    int ours = QOR_X509Cer_Verify(c.cert, trusted.get(), untrusted.get(), c.at);
    // The -1 is the library's own convention, so openssl gets a real time instead: eight days ago,
    // where the expired leaf begins, plus a minute to be surely inside its window.
    int64_t at = c.at == -1 ? now - 8 * kDay + 60 : c.at;
    std::string leaf = WritePemFile(std::string("v_") + c.name + ".pem", {c.cert});
    int status = -1;
    // With 0 the option is left out and openssl uses the current time.
    std::string attime = at ? " -attime " + std::to_string(at) : "";
    // The extra option makes openssl check the root's signature on itself too, which it otherwise
    // skips for a trusted certificate.
    Shell("openssl verify -x509_strict -check_ss_sig" + attime + " -CAfile " + root + " -untrusted " + inter +
              " " + leaf + " >/dev/null 2>&1",
          &status);
    EXPECT_EQ(ours, c.expected);
    // The failure codes differ between the two, so only success or failure is compared.
    EXPECT_EQ(ours == 0, status == 0) << "ours=" << ours << " openssl=" << status;
  }
}

TEST_F(CerChain, VerifyFailureCarriesReasonInTrace) {
  // Opened before the call, since the trace has to be running when the failure is reported.
  TraceScope trace;
  StackPtr trusted = Stack({root_});
  StackPtr untrusted = Stack({inter_});
  EXPECT_EQ(QOR_X509Cer_Verify(expired_, trusted.get(), untrusted.get(), 0), -1);
  EXPECT_NE(trace.Dump().find("funkce='verify_cb' chyba='certificate has expired'"), std::string::npos)
      << trace.Dump();
  StackPtr empty(sk_X509_new_null());
  // Being self-signed is not enough: the same root fails with an empty trusted stack and passes
  // once it is in there.
  EXPECT_EQ(QOR_X509Cer_Verify(root_, empty.get(), nullptr, 0), -1);
  EXPECT_EQ(QOR_X509Cer_Verify(root_, trusted.get(), nullptr, 0), 0) << "self-signed and trusted";
  EXPECT_EQ(QOR_X509Cer_Verify(nullptr, trusted.get(), nullptr, 0), -1);
  // Freeing the stack later skips null elements, so this does not disturb the cleanup.
  sk_X509_push(untrusted.get(), nullptr);
  // The chain from leaf to root is complete here, so the null element alone makes the call fail.
  EXPECT_EQ(QOR_X509Cer_Verify(leaf_, trusted.get(), untrusted.get(), 0), -1) << "NULL element";
}

TEST_F(CerChain, VerifyWithParametersAndListing) {
  std::string root = WritePemFile("p_root.pem", {root_});
  std::string inter = WritePemFile("p_inter.pem", {inter_});
  std::vector<unsigned char> leaf = ToDer(leaf_);
  // A memory parameter carries a pointer and a size, while the file parameters below carry a path
  // and a size of 0. All of them only point at local data, so the vector and the strings must
  // outlive the calls.
  QOR_PARAM cert{leaf.data(), static_cast<int32_t>(leaf.size()), QOR_PARAM_MEMORY | QOR_PARAM_DER};
  QOR_PARAM trusted{const_cast<char*>(root.c_str()), 0, QOR_PARAM_FILE | QOR_PARAM_PEM};
  QOR_PARAM untrusted{const_cast<char*>(inter.c_str()), 0, QOR_PARAM_FILE | QOR_PARAM_PEM};
  TraceScope trace;
  qor_bt_set_error();
  QOR_OpenSSL_SetSubjectMask("Q.OR");
  EXPECT_EQ(QOR_X509Cer_Verify_QorPar(&cert, &trusted, &untrusted), 0);
  std::string dump = trace.Dump();
  EXPECT_NE(dump.find("subject_mask='Q.OR'"), std::string::npos);
  // The root's subject contains the mask text, in "O=Q.OR Test".
  EXPECT_NE(dump.find("duveryhodny certifikat: '/C=CZ/O=Q.OR Test/CN=Root'"), std::string::npos) << dump;
  QOR_OpenSSL_SetSubjectMask(nullptr);
  EXPECT_EQ(QOR_X509Cer_Verify_QorPar(&cert, nullptr, &untrusted), -1);
  // The mask is not tied to any object and outlasts this test, so it is set back to the value used
  // above after the null.
  QOR_OpenSSL_SetSubjectMask("Q.OR");
}

TEST_F(CerChain, ValidityBoundaries) {
  // The limits are read from the certificate, because the tests below go to the exact second and
  // the time of its creation is not kept.
  int64_t not_before = QOR_OpenSSL_ASN1_TIME2time_t(X509_get0_notBefore(leaf_));
  int64_t not_after = QOR_OpenSSL_ASN1_TIME2time_t(X509_get0_notAfter(leaf_));
  EXPECT_EQ(QOR_X509Cer_CheckValidity(leaf_, not_before), 0);
  // Both sides of the window give 1, so the result does not tell too early from too late; -1 is
  // kept for a missing certificate.
  EXPECT_EQ(QOR_X509Cer_CheckValidity(leaf_, not_before - 1), 1);
  EXPECT_EQ(QOR_X509Cer_CheckValidity(leaf_, not_after - 1), 0);
  EXPECT_EQ(QOR_X509Cer_CheckValidity(leaf_, not_after), 1) << "equal counts as expired";
  // Zero stands for the current time, so the good leaf passes and the expired one below does not.
  EXPECT_EQ(QOR_X509Cer_CheckValidity(leaf_, 0), 0);
  EXPECT_EQ(QOR_X509Cer_CheckValidity(expired_, 0), 1);
  EXPECT_EQ(QOR_X509Cer_CheckValidity(nullptr, 0), -1);
}

TEST_F(CerChain, PemDerConversionsMatchOpenssl) {
  char* pem = nullptr;
  ASSERT_EQ(QOR_X509Cer_Int2PEM(leaf_, &pem), 0);
  EXPECT_EQ(std::string(pem), ToPem(leaf_));
  unsigned char* der = nullptr;
  long length = 0;
  X509* back = nullptr;
  // One call returns the DER bytes, their length and a decoded certificate; the certificate output
  // may be null, as the calls further down show.
  ASSERT_EQ(QOR_X509Cer_PEM2DER(pem, &der, &length, &back), 0);
  std::vector<unsigned char> expected = ToDer(leaf_);
  ASSERT_EQ(static_cast<size_t>(length), expected.size());
  EXPECT_EQ(std::memcmp(der, expected.data(), expected.size()), 0);
  // A zero byte follows the data and is not counted in the length.
  EXPECT_EQ(der[length], 0);
  EXPECT_EQ(X509_cmp(back, leaf_), 0);
  char* pem2 = nullptr;
  EXPECT_EQ(QOR_X509Cer_DER2PEM(der, length, &pem2, nullptr), 0);
  EXPECT_STREQ(pem, pem2);
  // The texts and the DER buffer are released with free, the certificate with OpenSSL's own
  // function.
  free(pem);
  free(pem2);
  free(der);
  X509_free(back);
  // Five bytes cannot hold a certificate, so the conversion has to report failure.
  const unsigned char junk[] = {0x30, 0x82, 0xFF, 0xFF, 0x01};
  EXPECT_EQ(QOR_X509Cer_DER2PEM(junk, sizeof(junk), &pem, nullptr), -1);
  EXPECT_EQ(QOR_X509Cer_PEM2DER("not pem", &der, &length, nullptr), -1);
  EXPECT_EQ(QOR_X509Cer_PEM2DER(nullptr, &der, &length, nullptr), -1);
  // The input is good here; the call is refused because there is nowhere to store the length.
  EXPECT_EQ(QOR_X509Cer_PEM2DER(ToPem(leaf_).c_str(), &der, nullptr, nullptr), -1);
}

TEST_F(CerChain, SplitCaCerts) {
  // Two of the four are self-signed, the root and the foreign root, which gives the counts of two
  // and two below.
  StackPtr input = Stack({root_, inter_, leaf_, foreign_root_});
  // The caller supplies both result stacks, and the function fills them.
  STACK_OF(X509)* self = sk_X509_new_null();
  STACK_OF(X509)* others = sk_X509_new_null();
  ASSERT_EQ(QOR_X509Cer_SplitCaCerts(input.get(), self, others), 0);
  EXPECT_EQ(sk_X509_num(self), 2);
  EXPECT_EQ(sk_X509_num(others), 2);
  EXPECT_EQ(sk_X509_value(self, 0), sk_X509_value(input.get(), 0)) << "shared, not copied";
  // Frees just the stacks. The certificates belong to the input stack, and freeing them here as
  // well would release them twice.
  sk_X509_free(self);
  sk_X509_free(others);
}

// A certificate whose key type differs from its issuer's is simply not self-signed.
TEST_F(CerChain, SplitCaCertsWithMixedKeyTypes) {
  // One RSA key serves both RSA certificates. The intermediate is an RSA key signed by an EC key
  // and the leaf is an EC key signed by an RSA key, so the mismatch is tried in both directions.
  KeyPtr rsa_key = MakeRsaKey();
  X509Ptr rsa_inter = MakeCert({"/C=CZ/O=Q.OR Test/CN=RSA Inter", -9 * kDay, 3000 * kDay, true, 7},
                               rsa_key.get(), root_, root_key_);
  X509Ptr rsa_root = MakeCert({"/C=CZ/O=Other/CN=RSA Root", -9 * kDay, 3000 * kDay, true, 8}, rsa_key.get(),
                              nullptr, nullptr);
  X509Ptr ec_leaf = MakeCert({"/C=CZ/O=Other/CN=EC Leaf", -8 * kDay, 300 * kDay, false, 9}, leaf_key_,
                             rsa_root.get(), rsa_key.get());
  StackPtr input = Stack({root_, rsa_inter.get(), rsa_root.get(), ec_leaf.get()});
  STACK_OF(X509)* self = sk_X509_new_null();
  STACK_OF(X509)* others = sk_X509_new_null();
  // Checking a signature with a key of another type is an error inside OpenSSL. It has to count as
  // "not self-signed" and must not fail the whole split.
  ASSERT_EQ(QOR_X509Cer_SplitCaCerts(input.get(), self, others), 0);
  ASSERT_EQ(sk_X509_num(self), 2);
  // Input order is kept: positions 0 and 2 go to the self-signed stack, 1 and 3 to the others.
  EXPECT_EQ(sk_X509_value(self, 0), sk_X509_value(input.get(), 0));
  EXPECT_EQ(sk_X509_value(self, 1), sk_X509_value(input.get(), 2));
  ASSERT_EQ(sk_X509_num(others), 2);
  EXPECT_EQ(sk_X509_value(others, 0), sk_X509_value(input.get(), 1));
  EXPECT_EQ(sk_X509_value(others, 1), sk_X509_value(input.get(), 3));
  sk_X509_free(self);
  sk_X509_free(others);
}

TEST(CerSelfSigned, ShowsInOpensslWithAlgorithmsValidityAndKeyId) {
  // Attribute types are dotted identifiers, and a pair of nulls ends the list. The common name
  // holds three characters of two UTF-8 bytes each, to show that the encoding survives.
  const QOR_X509NAME_ITEM components[] = {
      {const_cast<char*>("2.5.4.6"), const_cast<char*>("CZ")},
      {const_cast<char*>("2.5.4.3"), const_cast<char*>("P\xC5\x99\xC3\xADli\xC5\xA1")},
      {nullptr, nullptr}};
  for (bool rsa : {true, false}) {
    SCOPED_TRACE(rsa ? "RSA" : "EC");
    KeyPtr key = rsa ? MakeRsaKey() : MakeEcKey();
    // The serial is given as hexadecimal text: 0x1F is 1 * 16 + 15 = 31. The last argument of 0
    // selects a validity of 365 days, which is checked below.
    X509Ptr cert(QOR_X509Cer_CreateSelfSigned(key.get(), "0x1F", components, 0));
    ASSERT_NE(cert, nullptr);
    std::string path = WritePemFile(rsa ? "ss_rsa.pem" : "ss_ec.pem", {cert.get()});
    // The name options print UTF-8 unescaped, so the subject can be compared with the raw bytes.
    std::string text = Shell("openssl x509 -noout -text -nameopt utf8,sep_comma_plus -in " + path);
    EXPECT_NE(text.find("Version: 3 (0x2)"), std::string::npos) << text;
    EXPECT_NE(text.find("Serial Number: 31 (0x1f)"), std::string::npos) << text;
    EXPECT_NE(text.find(rsa ? "Signature Algorithm: sha256WithRSAEncryption"
                            : "Signature Algorithm: ecdsa-with-SHA256"),
              std::string::npos);
    EXPECT_NE(text.find("Subject: C=CZ,CN=P\xC5\x99\xC3\xADli\xC5\xA1"), std::string::npos) << text;
    EXPECT_NE(text.find("X509v3 Subject Key Identifier"), std::string::npos);
    // The difference of the two limits does not depend on when the certificate was made.
    int64_t span = QOR_OpenSSL_ASN1_TIME2time_t(X509_get0_notAfter(cert.get())) -
                   QOR_OpenSSL_ASN1_TIME2time_t(X509_get0_notBefore(cert.get()));
    EXPECT_EQ(span, 365 * kDay);
    // The key identifier is the SHA-1 of the key bits, as openssl's "hash" method makes it.
    std::string pub =
        Shell("openssl x509 -noout -pubkey -in " + path +
              " | openssl pkey -pubin -outform DER | "
              "openssl asn1parse -inform DER -strparse " +
              std::string(rsa ? "19" : "23") + " -noout -out /dev/stdout | openssl dgst -sha1 -r");
    // The offsets in the command above are where the key's BIT STRING starts. For RSA it is 4
    // bytes of outer header plus 15 of algorithm identifier, 19 in all; for P-256 it is 2 plus 21,
    // or 23.
    const ASN1_OCTET_STRING* skid = X509_get0_subject_key_id(cert.get());
    ASSERT_NE(skid, nullptr);
    char hex[41];
    // Twenty bytes make 40 digits, and the 41st place takes the final zero. Each round writes two
    // digits and a zero that the next round overwrites.
    for (int i = 0; i < 20; ++i) snprintf(hex + 2 * i, 3, "%02x", ASN1_STRING_get0_data(skid)[i]);
    // The digest command prints the hash first, so its first 40 characters are the digits to
    // compare.
    EXPECT_EQ(pub.substr(0, 40), std::string(hex));
    int status = -1;
    // The certificate is its own trust anchor, so without the signature option a bad signature
    // could go unnoticed.
    Shell("openssl verify -check_ss_sig -CAfile " + path + " " + path + " >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0);
  }
}

TEST(CerSelfSigned, RefusesOtherKeysAndBadArguments) {
  TraceScope trace;
  // Despite its name, the variable receives an Ed25519 key, a type the function refuses, unlike
  // RSA and EC. It must be null so that key generation allocates it.
  EVP_PKEY* dsa = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "ED25519", nullptr);
  EVP_PKEY_keygen_init(ctx);
  EVP_PKEY_keygen(ctx, &dsa);
  EVP_PKEY_CTX_free(ctx);
  const QOR_X509NAME_ITEM components[] = {{const_cast<char*>("2.5.4.3"), const_cast<char*>("x")},
                                          {nullptr, nullptr}};
  EXPECT_EQ(QOR_X509Cer_CreateSelfSigned(dsa, "1", components, 1), nullptr);
  EXPECT_NE(trace.Dump().find("nepodporovany typ klice"), std::string::npos);
  EVP_PKEY_free(dsa);
  KeyPtr key = MakeEcKey();
  // The readable name is refused where the dotted form of the same attribute is accepted.
  const QOR_X509NAME_ITEM bad[] = {{const_cast<char*>("commonName"), const_cast<char*>("x")},
                                   {nullptr, nullptr}};
  EXPECT_EQ(QOR_X509Cer_CreateSelfSigned(key.get(), "1", bad, 1), nullptr);
  // Key and components are good from here on, so the serial text is what makes this call fail.
  EXPECT_EQ(QOR_X509Cer_CreateSelfSigned(key.get(), "zz", components, 1), nullptr);
  EXPECT_EQ(QOR_X509Cer_CreateSelfSigned(nullptr, "1", components, 1), nullptr);
}

TEST(CerIdentifier, HashesUserIdAkidSkidAndCustomId) {
  KeyPtr key = MakeEcKey();
  // Only the subject is given, so the other fields keep their defaults, and the certificate is
  // signed with its own key.
  X509Ptr cert = MakeCert({"/C=CZ/serialNumber=QOR - 12345/CN=User"}, key.get(), nullptr, nullptr);
  unsigned char out[32];
  // The digest needs 32 bytes, and a buffer one byte short is refused.
  EXPECT_EQ(QOR_X509Cer_SHA256_UidAkidSkid(cert.get(), "X", out, 31), -1);
  ASSERT_EQ(QOR_X509Cer_SHA256_UidAkidSkid(cert.get(), "X", out, 32), 0);
  auto hex = [](const ASN1_OCTET_STRING* s) {
    std::string h;
    char b[3];
    for (int i = 0; i < ASN1_STRING_length(s); ++i) {
      snprintf(b, 3, "%02X", ASN1_STRING_get0_data(s)[i]);
      h += b;
    }
    return h;
  };
  // The hashed text is the user number without its "QOR - " prefix, the authority and subject key
  // identifiers in upper-case hexadecimal, and the custom text, with no separators.
  std::string text =
      "12345" + hex(X509_get0_authority_key_id(cert.get())) + hex(X509_get0_subject_key_id(cert.get())) + "X";
  unsigned char expected[32];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), expected);
  EXPECT_EQ(std::memcmp(out, expected, 32), 0);

  // The otherName of the subject alternative name wins over the subject.
  ExtPtr san(QOR_X509Ext_SubjectAltName_AddOtherName(nullptr, "1.3.6.1.4.1.80417.4.6", "777"));
  // The extension is copied into the certificate, so san still frees its own. It is added after
  // signing, and the hash below is computed all the same.
  X509_add_ext(cert.get(), san.get(), -1);
  ASSERT_EQ(QOR_X509Cer_SHA256_UidAkidSkid(cert.get(), "X", out, 32), 0);
  // Only the user number changes: the five characters of "12345" are dropped and the rest of the
  // text is kept.
  text = "777" + text.substr(5);
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), expected);
  EXPECT_EQ(std::memcmp(out, expected, 32), 0);

  // A bare certificate with a key but no extensions. The result is 1, not the -1 given for the
  // short buffer above.
  X509Ptr plain(X509_new());
  X509_set_pubkey(plain.get(), key.get());
  EXPECT_EQ(QOR_X509Cer_SHA256_UidAkidSkid(plain.get(), "X", out, 32), 1) << "no key identifiers";
  // This one has both key identifiers but no user number, and the missing part gives the same 1.
  X509Ptr no_user = MakeCert({"/C=CZ/CN=Nobody"}, key.get(), nullptr, nullptr);
  EXPECT_EQ(QOR_X509Cer_SHA256_UidAkidSkid(no_user.get(), "X", out, 32), 1);
}

}  // namespace
