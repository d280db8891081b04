/*
 * Tests reading and writing certificates, keys and stacks through a QOR_PARAM, which pairs a data
 * pointer and length with flags for the place (memory, file, stream or ready object) and the
 * encoding. An Open call with the read flag yields an object, and the matching Close call with the
 * same flag ends its use; a Close with the write flag takes an object and puts it out. The tests
 * therefore pass duplicates to writing calls and keep the shared certificate and key for
 * comparison. Further tests cover packed error lists, hashing, public key helpers and the BIO
 * reader.
 */
#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <cstring>
#include <fstream>
#include <string>

#include "foundation/bt/qor_bt.h"
#include "opensslext/qor_int.h"
#include "opensslext/qor_param.h"
#include "x509cer_pki.h"

namespace {

using namespace oe1;

// The key and certificate are made once for the suite and shared by its tests. Code that takes
// ownership must be given a duplicate, or later tests would use freed memory.
class ParamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The key comes first because the certificate is built from it. Both are released from their
    // smart pointers and freed in TearDownTestSuite.
    key_ = MakeEcKey().release();
    cert_ = MakeCert({"/C=CZ/O=Param/CN=One"}, key_, nullptr, nullptr).release();
  }
  static void TearDownTestSuite() {
    X509_free(cert_);
    EVP_PKEY_free(key_);
  }
  static EVP_PKEY* key_;
  static X509* cert_;
};
EVP_PKEY* ParamTest::key_ = nullptr;
X509* ParamTest::cert_ = nullptr;

TEST_F(ParamTest, MemoryDerCertificateIsReadAndCallerBytesKept) {
  std::vector<unsigned char> der = ToDer(cert_);
  // Taken before the call, so that the last check can tell whether reading or closing changed the
  // caller's buffer.
  std::vector<unsigned char> copy = der;
  QOR_PARAM param{der.data(), static_cast<int32_t>(der.size()), QOR_PARAM_MEMORY | QOR_PARAM_DER};
  X509* cert = QOR_Param_X509Open(&param, QOR_PARAM_READ);
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(X509_cmp(cert, cert_), 0);
  EXPECT_EQ(QOR_Param_X509Close(&param, QOR_PARAM_READ, cert), 0);
  EXPECT_EQ(der, copy);
}

TEST_F(ParamTest, MemoryOutputReceivesPem) {
  QOR_PARAM param{nullptr, 0, QOR_PARAM_MEMORY | QOR_PARAM_PEM};
  // With the NONE flag nothing is opened, and the parameter stays empty for the write that
  // follows.
  EXPECT_EQ(QOR_Param_X509Open(&param, QOR_PARAM_NONE), nullptr);
  // On writing, Close takes over the certificate, hence the duplicate. The buffer it puts into
  // param belongs to the parameter until QOR_Param_MemFree, which also resets the pointer.
  ASSERT_EQ(QOR_Param_X509Close(&param, QOR_PARAM_WRITE, X509_dup(cert_)), 0);
  std::string pem(static_cast<const char*>(param.data), static_cast<size_t>(param.length));
  EXPECT_EQ(pem, ToPem(cert_));
  EXPECT_EQ(QOR_Param_MemFree(&param), 0);
  EXPECT_EQ(param.data, nullptr);
}

TEST_F(ParamTest, ReadyCertificateIsLentAndHandedOver) {
  QOR_PARAM param{cert_, 0, QOR_PARAM_X509};
  X509* cert = QOR_Param_X509Open(&param, QOR_PARAM_READ);
  // The very same pointer comes back, not a copy. Closing must leave it alone, since the fixture
  // still owns it.
  EXPECT_EQ(cert, cert_);
  EXPECT_EQ(QOR_Param_X509Close(&param, QOR_PARAM_READ, cert), 0);  // not freed
  X509* made = X509_dup(cert_);
  QOR_PARAM out{nullptr, 0, QOR_PARAM_X509};
  EXPECT_EQ(QOR_Param_X509Close(&out, QOR_PARAM_WRITE, made), 0);
  // Here the write hands the object itself over through out.data, so the test is the one to free
  // it.
  EXPECT_EQ(out.data, made);
  EXPECT_EQ(out.length, 4);
  X509_free(made);
}

TEST_F(ParamTest, PemStackFileAndEmptyFile) {
  std::string three = WritePemFile("three.pem", {cert_, cert_, cert_});
  QOR_PARAM param{const_cast<char*>(three.c_str()), 0, QOR_PARAM_FILE | QOR_PARAM_PEM};
  STACK_OF(X509)* stack = QOR_Param_X509StackOpen(&param, QOR_PARAM_READ);
  ASSERT_NE(stack, nullptr);
  EXPECT_EQ(sk_X509_num(stack), 3);
  EXPECT_EQ(QOR_Param_X509StackClose(&param, QOR_PARAM_READ, stack), 0);

  std::string empty = WritePemFile("empty.pem", {});
  QOR_PARAM none{const_cast<char*>(empty.c_str()), 0, QOR_PARAM_FILE | QOR_PARAM_PEM};
  stack = QOR_Param_X509StackOpen(&none, QOR_PARAM_READ);
  // No certificates is a valid result: the caller gets a stack with zero elements, not a null
  // pointer.
  ASSERT_NE(stack, nullptr) << "an empty file is an empty stack";
  EXPECT_EQ(sk_X509_num(stack), 0);
  QOR_Param_X509StackClose(&none, QOR_PARAM_READ, stack);
}

TEST_F(ParamTest, StreamParameterIsClosedWithTheBio) {
  std::string path = WritePemFile("stream.pem", {cert_});
  FILE* file = fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  // From here on the FILE belongs to the reading call, so the test must not call fclose on it.
  QOR_PARAM param{file, 0, QOR_PARAM_STREAM | QOR_PARAM_PEM};
  X509* cert = QOR_Param_X509Open(&param, QOR_PARAM_READ);
  ASSERT_NE(cert, nullptr);
  QOR_Param_X509Close(&param, QOR_PARAM_READ, cert);
}

TEST_F(ParamTest, BioModesAndMemoryErrors) {
  TraceScope trace;
  qor_bt_set_error();
  QOR_PARAM mem{nullptr, 0, QOR_PARAM_MEMORY};
  EXPECT_EQ(QOR_Param_BioOpen(&mem, QOR_PARAM_NONE), nullptr);
  // This has to be checked before the call with flag 7: NONE is refused silently, whereas an
  // unknown flag leaves a message in the same trace.
  EXPECT_EQ(trace.Dump().find("nepodporovana"), std::string::npos);
  EXPECT_EQ(QOR_Param_BioOpen(&mem, 7), nullptr);
  EXPECT_NE(trace.Dump().find("QOR_Param_BioOpen: nepodporovana hodnota parametru: flag=7"),
            std::string::npos);
  EXPECT_EQ(QOR_Param_BioOpen(nullptr, 1), nullptr);

  const char bytes[] = "abc";
  EXPECT_EQ(QOR_Param_MemAddData(&mem, bytes, 0), -1);
  EXPECT_NE(trace.Dump().find("QOR_Param_MemAddData: parametry funkce"), std::string::npos);
  QOR_PARAM file{const_cast<char*>("x"), 0, QOR_PARAM_FILE};
  EXPECT_EQ(QOR_Param_MemAddData(&file, bytes, 3), -1);
  EXPECT_NE(trace.Dump().find("QOR_Param_MemAddData: typ vstupu/vystupu neni pamet"), std::string::npos);
  EXPECT_EQ(QOR_Param_MemAddData(&mem, bytes, 3), 0);
  // A second call appends: 3 bytes "abc" and then 2 bytes "ab" make the 5 bytes "abcab".
  EXPECT_EQ(QOR_Param_MemAddData(&mem, bytes, 2), 0);
  ASSERT_EQ(mem.length, 5);
  EXPECT_EQ(std::memcmp(mem.data, "abcab", 5), 0);
  EXPECT_EQ(QOR_Param_MemFree(&mem), 0);

  QOR_PARAM ready{nullptr, 0, QOR_PARAM_X509};
  BIO* bio = BIO_new(BIO_s_mem());
  // A ready-object parameter has no BIO behind it, so closing fails and the BIO remains the test's
  // to free.
  EXPECT_EQ(QOR_Param_BioClose(&ready, 1, bio), -1);
  EXPECT_NE(trace.Dump().find("QOR_Param_BioClose: nepodporovany typ vstupu/vystupu"), std::string::npos);
  BIO_free(bio);
}

TEST_F(ParamTest, Pkcs12OutputFailsAndFreesTheObject) {
  QOR_PARAM param{nullptr, 0, QOR_PARAM_MEMORY | QOR_PARAM_PKCS12};
  EXPECT_EQ(QOR_Param_X509Close(&param, QOR_PARAM_WRITE, X509_dup(cert_)), -1);  // leak-free under ASan
  // Ownership passes to Close even when it fails, so the caller must not free the duplicate after
  // an error.
  EXPECT_EQ(QOR_Param_EvpClose(&param, QOR_PARAM_WRITE, nullptr, nullptr, EVP_PKEY_dup(key_)), -1);
  QOR_Param_MemFree(&param);
}

TEST_F(ParamTest, EncryptedKeyRoundTripAndWrongPassword) {
  QOR_PARAM out{nullptr, 0, QOR_PARAM_MEMORY | QOR_PARAM_PEM};
  ASSERT_EQ(QOR_Param_EvpClose(&out, QOR_PARAM_WRITE, nullptr, "heslo", EVP_PKEY_dup(key_)), 0);
  std::string pem(static_cast<const char*>(out.data), static_cast<size_t>(out.length));
  EXPECT_NE(pem.find("ENCRYPTED PRIVATE KEY"), std::string::npos);

  // Borrows the buffer of out instead of copying it, so only out is freed, and only after the last
  // read.
  QOR_PARAM in{out.data, out.length, QOR_PARAM_MEMORY | QOR_PARAM_PEM};
  EVP_PKEY* key = QOR_Param_EvpOpen(&in, QOR_PARAM_READ, nullptr, "heslo");
  ASSERT_NE(key, nullptr);
  // EVP_PKEY_eq has negative results for errors and mismatched types, so the result is compared
  // with 1 and not just tested for non-zero.
  EXPECT_EQ(EVP_PKEY_eq(key, key_), 1);
  QOR_Param_EvpClose(&in, QOR_PARAM_READ, nullptr, nullptr, key);
  EXPECT_EQ(QOR_Param_EvpOpen(&in, QOR_PARAM_READ, nullptr, "spatne"), nullptr);
  EXPECT_EQ(QOR_Param_EvpOpen(&in, QOR_PARAM_READ, nullptr, nullptr), nullptr) << "no prompt, no key";
  QOR_Param_MemFree(&out);
}

TEST_F(ParamTest, Pkcs12KeyAndCertificates) {
  std::string key_path = WriteKeyFile("p12.key", key_);
  std::string cert_path = WritePemFile("p12.pem", {cert_});
  std::string p12 = TestDir() + "/store.p12";
  int status = -1;
  // The store is made by the openssl command line tool, so reading is tested against a file that
  // the tested code did not write.
  oe1::Shell("openssl pkcs12 -export -inkey " + key_path + " -in " + cert_path + " -out " + p12 +
                 " -passout pass:tajne 2>&1",
             &status);
  ASSERT_EQ(status, 0);
  QOR_PARAM param{const_cast<char*>(p12.c_str()), 0, QOR_PARAM_FILE | QOR_PARAM_PKCS12};
  EVP_PKEY* key = QOR_Param_EvpOpen(&param, QOR_PARAM_READ, nullptr, "tajne");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_eq(key, key_), 1);
  EVP_PKEY_free(key);
  EXPECT_EQ(QOR_Param_EvpOpen(&param, QOR_PARAM_READ, nullptr, "jine"), nullptr);
}

// Bad input must end in a null pointer or an empty stack for each of the three encodings, with the
// PEM frame intact but its content not base64.
TEST_F(ParamTest, GarbageAndNullNeverCrash) {
  const char garbage[] = "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n";
  for (int encoding : {QOR_PARAM_PEM, QOR_PARAM_DER, QOR_PARAM_PKCS12}) {
    QOR_PARAM param{const_cast<char*>(garbage), -1, QOR_PARAM_MEMORY | encoding};
    EXPECT_EQ(QOR_Param_X509Open(&param, QOR_PARAM_READ), nullptr);
    EXPECT_EQ(QOR_Param_Pkcs7Open(&param, QOR_PARAM_READ), nullptr);
    EXPECT_EQ(QOR_Param_EvpOpen(&param, QOR_PARAM_READ, nullptr, nullptr), nullptr);
    STACK_OF(X509)* stack = QOR_Param_X509StackOpen(&param, QOR_PARAM_READ);
    // sk_X509_num gives -1 for a null stack, so 0 also proves that a stack was returned.
    EXPECT_EQ(sk_X509_num(stack), 0);
    sk_X509_pop_free(stack, X509_free);
  }
  EXPECT_EQ(QOR_Param_X509Open(nullptr, 1), nullptr);
  EXPECT_EQ(QOR_Param_X509Close(nullptr, 1, nullptr), -1);
  QOR_PARAM missing{const_cast<char*>("/nonexistent/file"), 0, QOR_PARAM_FILE | QOR_PARAM_DER};
  EXPECT_EQ(QOR_Param_X509Open(&missing, 1), nullptr);
}

// Element 0 of the array holds the number of entries, which follow from index 1. Each entry packs
// four 16-bit values, from the top: third argument, second, fifth, fourth. So (3, 7, 0, 0) becomes
// 0x0007000300000000, and (0xFF02, 2, 5, 4) becomes 0x0002FF0200040005.
TEST(IntHelpers, ErrorEntriesGrowPrintAndRemove) {
  uint64_t* array = nullptr;
  EXPECT_EQ(QOR_OpenSSL_SetError_Compare(nullptr, 1, 1, 0, 0), 0);
  EXPECT_EQ(QOR_OpenSSL_SetError_Compare(&array, 3, 7, 0, 0), 1);
  EXPECT_EQ(array[1], 0x0007000300000000ull);
  // The address of the pointer is passed because the array may move when it grows. Equal entries
  // are not merged: 1 + 4 gives 5.
  for (int i = 0; i < 4; ++i) QOR_OpenSSL_SetError_Compare(&array, 0xFF02, 2, 5, 4);
  EXPECT_EQ(array[0], 5u);
  EXPECT_EQ(array[5], 0x0002FF0200040005ull);

  NamePtr name = ParseName("/C=CZ/O=Firm/OU=Unit/CN=Name");
  CText text(QOR_X509Name_PrintErrors(name.get(), array, nullptr, nullptr));
  // Entry 3 counts from zero in C, O, OU, CN and so is the CN.
  EXPECT_STREQ(text.get(), "CN: value\nCN: length\nCN: length\nCN: length\nCN: length");
  CText custom(QOR_X509Name_PrintErrors(nullptr, array, "[%s|%s]", ";"));
  // Without a name, position 3 cannot be resolved and prints UNDEF, while 0xFF02 still prints as
  // CN.
  EXPECT_EQ(std::string(custom.get()).substr(0, 20), "[UNDEF|value];[CN|le");
  // A custom format needs exactly two %s, one for the field and one for the error.
  EXPECT_EQ(QOR_X509Name_PrintErrors(name.get(), array, "%s", nullptr), nullptr);
  EXPECT_EQ(QOR_X509Name_PrintErrors(name.get(), array, "%s%s%n", nullptr), nullptr)
      << "no other conversions";
  CText none(QOR_X509Name_PrintErrors(name.get(), nullptr, nullptr, nullptr));
  EXPECT_STREQ(none.get(), "no error");

  // Index 0 is the counter and 6 lies past the 5 entries, so both are refused.
  EXPECT_EQ(QOR_OpenSSL_RemoveError(array, 0), -1);
  EXPECT_EQ(QOR_OpenSSL_RemoveError(array, 6), -1);
  uint64_t second = array[2];
  // Returns the number of entries left. Later entries move down by one and the vacated last slot
  // is cleared.
  EXPECT_EQ(QOR_OpenSSL_RemoveError(array, 1), 4);
  EXPECT_EQ(array[1], second);
  EXPECT_EQ(array[5], 0u);
  free(array);
}

TEST(IntHelpers, HashAlgorithmIdModulusAndBioReader) {
  unsigned char* digest = nullptr;
  const unsigned char data[] = "abc";
  EXPECT_EQ(QORint_Hash(data, 3, NID_sha256, &digest), 32);
  EXPECT_EQ(digest[0], 0xBA);
  free(digest);
  EXPECT_EQ(QORint_Hash(data, 3, NID_sha224, &digest), -1);
  EXPECT_EQ(QORint_Hash(data, 0, NID_sha1, &digest), -1);

  KeyPtr rsa = MakeRsaKey(1024);
  X509_PUBKEY* pub = nullptr;
  X509_PUBKEY_set(&pub, rsa.get());
  char buffer[21];
  // The OID has 20 characters, so 21 bytes is the smallest buffer that also holds the terminating
  // zero; 20 fails.
  EXPECT_EQ(QOR_X509PubKey_AlgorithmID(pub, buffer, 21), 20);
  EXPECT_STREQ(buffer, "1.2.840.113549.1.1.1");
  EXPECT_EQ(QOR_X509PubKey_AlgorithmID(pub, buffer, 20), -1);
  X509_PUBKEY_free(pub);
  unsigned char sha[20];
  // The result is the modulus length, 1024 / 8 = 128 bytes, not the 20 bytes of the digest. A key
  // without a modulus or a buffer below 20 bytes gives -1.
  EXPECT_EQ(QOR_X509PubKey_SHA1_PublicModulus(rsa.get(), sha, 20), 128);
  KeyPtr ec = MakeEcKey();
  EXPECT_EQ(QOR_X509PubKey_SHA1_PublicModulus(ec.get(), sha, 20), -1);
  EXPECT_EQ(QOR_X509PubKey_SHA1_PublicModulus(rsa.get(), sha, 19), -1);

  std::string bytes(8192, 'x');
  // This BIO reads straight from the string, which must outlive it.
  BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
  unsigned char* out = nullptr;
  EXPECT_EQ(QORint_ReadBio(bio, &out), 8192);
  EXPECT_EQ(std::memcmp(out, bytes.data(), 8192), 0);
  free(out);
  BIO_free(bio);
  BIO* writable = BIO_new(BIO_s_mem());
  BIO_write(writable, "12345", 5);
  // A null output pointer asks only for the number of bytes.
  EXPECT_EQ(QORint_ReadBio(writable, nullptr), 5);
  BIO_free(writable);
  EXPECT_EQ(QORint_ReqExMatch("a", "b"), -1);
}

}  // namespace
