/*
 * Checks that keys on a PKCS#11 token sign and decrypt when used through ordinary OpenSSL key
 * handles. Typically a test opens a store, lets the fixture attach the token key to a certificate,
 * and hands the key's EVP_PKEY to OpenSSL. Signatures are then verified by the separate openssl
 * command with the certificate's public key. An error raised while OpenSSL is signing comes back
 * as a plain failure, and the key object holds the exception until RethrowIfSet is called. Tests
 * may change the PIN or its callback, because the fixture sets both again before the next test.
 */
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "QORCrypt2/src/pkcs/Pkcs11KeyRSA.h"
#include "QORCrypt2/src/pkcs/X509MemoryStore.h"
#include "tests/QORCrypt2/pkcs11store_token.h"

namespace {

using namespace tokentest;
using QORCrypt2Lib::Pkcs11Key;
using QORCrypt2Lib::X509Pkcs11Store;

const std::string kData = "Morvane token signature test data";

TEST_F(TokenTest, RsaPkcs1SignatureVerifiesWithOpenssl) {
  X509Pkcs11Store store;
  auto certificate = AttachedCertificate(store, "ee-rsa.der");
  ASSERT_NE(certificate.GetPrivateKey(), nullptr);
  // The type reads as public even though HasPrivateKey is true, so callers cannot use GetKeyType
  // to tell whether a token key is able to sign.
  EXPECT_EQ(certificate.GetPrivateKey()->GetKeyType(), QORCrypt2Lib::CryptKey::cptKeyRsaPublic);
  EXPECT_TRUE(certificate.HasPrivateKey());
  auto signature = DigestSign(certificate.GetPrivateKey()->GetEvpPKey(), kData, RSA_PKCS1_PADDING);
  // An RSA signature is as long as the modulus: 2048 bits / 8 = 256 bytes.
  ASSERT_EQ(signature.size(), 256u);
  EXPECT_TRUE(OpensslVerifies("ee-rsa.pem", kData, signature));
  // One extra byte of data must break the signature, which shows that the helper does not accept
  // just anything.
  EXPECT_FALSE(OpensslVerifies("ee-rsa.pem", kData + "x", signature));
}

TEST_F(TokenTest, RsaPssSignatureVerifiesWithOpenssl) {
  X509Pkcs11Store store;
  auto certificate = AttachedCertificate(store, "ee-rsa.der");
  auto signature = DigestSign(certificate.GetPrivateKey()->GetEvpPKey(), kData, RSA_PKCS1_PSS_PADDING);
  ASSERT_EQ(signature.size(), 256u);
  // DigestSign asks for a salt as long as the digest, and SHA-256 gives 32 bytes, so the verifier
  // is told 32 as well.
  const std::string pss = "-sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32";
  EXPECT_TRUE(OpensslVerifies("ee-rsa.pem", kData, signature, pss));
  EXPECT_FALSE(OpensslVerifies("ee-rsa.pem", kData, signature));  // not a PKCS#1 signature
}

TEST_F(TokenTest, EcdsaSignatureVerifiesWithOpenssl) {
  X509Pkcs11Store store;
  auto certificate = AttachedCertificate(store, "ee-ec.der");
  ASSERT_NE(certificate.GetPrivateKey(), nullptr);
  EXPECT_EQ(certificate.GetPrivateKey()->GetKeyType(), QORCrypt2Lib::CryptKey::cptKeyEcPublic);
  auto signature = DigestSign(certificate.GetPrivateKey()->GetEvpPKey(), kData);
  // An ECDSA signature is DER with two integers of varying length, so no exact size can be
  // expected here.
  ASSERT_FALSE(signature.empty());
  EXPECT_TRUE(OpensslVerifies("ee-ec.pem", kData, signature));
}

TEST_F(TokenTest, Pkcs7SignatureVerifiesWithOpensslSmime) {
  X509Pkcs11Store store;
  auto certificate = AttachedCertificate(store, "ee-rsa.der");
  std::unique_ptr<BIO, decltype(&BIO_free)> data(
      BIO_new_mem_buf(kData.data(), static_cast<int>(kData.size())), BIO_free);
  // PKCS7_DETACHED leaves the content out of the structure, and PKCS7_BINARY keeps OpenSSL from
  // rewriting line ends before hashing. Without PKCS7_PARTIAL or PKCS7_STREAM the signing itself
  // happens inside this call, so data must still be readable here.
  std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(
      PKCS7_sign(certificate.GetX509(), certificate.GetPrivateKey()->GetEvpPKey(), nullptr, data.get(),
                 PKCS7_BINARY | PKCS7_DETACHED),
      PKCS7_free);
  ASSERT_NE(p7, nullptr);
  unsigned char* der = nullptr;
  // With a null output pointer i2d_PKCS7 allocates the buffer itself, which is why it is released
  // with OPENSSL_free once the bytes are written.
  const int length = i2d_PKCS7(p7.get(), &der);
  ASSERT_GT(length, 0);
  WriteBytes(TempPath("p7.der"), std::vector<unsigned char>(der, der + length));
  OPENSSL_free(der);
  // The unnamed stream closes at the end of this statement, so the content is on disk before
  // openssl reads it.
  std::ofstream(TempPath("content"), std::ios::binary) << kData;
  int status = -1;
  // The signature is detached, so the content goes in by -content. Standard error is merged into
  // the output because openssl smime reports its verdict there.
  const std::string out =
      mrvtest::RunCommand("openssl smime -verify -binary -inform DER -in " + TempPath("p7.der") +
                              " -content " + TempPath("content") + " -CAfile " +
                              mrvtest::FixturePath("chain.pem") + " -purpose any -out /dev/null 2>&1",
                          &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Verification successful"), std::string::npos) << out;
}

struct PinCase {
  const char* name;
  const char* pin;  // "" refuses in the callback
  bool withCallback;
  // The error number expected from the exception that the key object holds after the failed
  // signature.
  int code;
};

// GoogleTest finds this overload through the type's namespace and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const PinCase& c, std::ostream* out) { *out << c.name; }

class TokenPinTest : public TokenTest, public ::testing::WithParamInterface<PinCase> {};

TEST_P(TokenPinTest, FailedLoginReachesTheSignerThroughTheHolder) {
  const PinCase& c = GetParam();
  X509Pkcs11Store store;
  auto certificate = AttachedCertificate(store, "ee-rsa.der");
  // The PIN is replaced after the key was attached, so the changed answer applies from the
  // signature onwards.
  CallbackPin() = c.pin;
  if (!c.withCallback) QORCrypt2Lib::Pkcs11PinDialog::SetDefaultCallback(nullptr);
  // DigestSign reports a failed signature as an empty vector and does not throw, so the cause has
  // to be fetched from the key afterwards.
  EXPECT_TRUE(DigestSign(certificate.GetPrivateKey()->GetEvpPKey(), kData, RSA_PKCS1_PADDING).empty());
  auto* tokenKey = dynamic_cast<Pkcs11Key*>(certificate.GetPrivateKey());
  ASSERT_NE(tokenKey, nullptr);
  // CryptCode gives -1 if nothing is thrown, so a lost error fails the comparison too.
  EXPECT_EQ(CryptCode([&] { tokenKey->RethrowIfSet(); }), c.code);
}

// A missing callback and a refusing one both end in 128, while a PIN that was answered but not
// accepted ends in 130. In the last case 0xE9 opens a three-byte UTF-8 sequence and 0x34 cannot
// continue it. The '4' is written as \x34 because a hex escape takes in all hex digits that
// follow.
INSTANTIATE_TEST_SUITE_P(Pins, TokenPinTest,
                         ::testing::Values(PinCase{"NoCallback", "", false, 128},
                                           PinCase{"CallbackRefuses", "", true, 128},
                                           PinCase{"WrongPin", "9999", true, 130},
                                           PinCase{"PinNotUtf8", "12\xe9\x34", true, 130}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TokenTest, EcdsaFailureIsHeldAsWell) {
  X509Pkcs11Store store;
  auto certificate = AttachedCertificate(store, "ee-ec.der");
  QORCrypt2Lib::Pkcs11PinDialog::SetDefaultCallback(nullptr);
  EXPECT_TRUE(DigestSign(certificate.GetPrivateKey()->GetEvpPKey(), kData).empty());
  EXPECT_EQ(CryptCode([&] { dynamic_cast<Pkcs11Key*>(certificate.GetPrivateKey())->RethrowIfSet(); }), 128);
}

TEST_F(TokenTest, ClonesOutliveTheKeyTheyCameFrom) {
  X509Pkcs11Store store;
  auto original = std::make_unique<QORCrypt2Lib::X509Certificate>(AttachedCertificate(store, "ee-rsa.der"));
  QORCrypt2Lib::X509Certificate copy(*original);
  EVP_PKEY* originalKey = original->GetPrivateKey()->GetEvpPKey();
  // This extra reference keeps the OpenSSL key alive through original.reset(); the EVP_PKEY_free
  // at the end of the test gives it back.
  EVP_PKEY_up_ref(originalKey);
  original.reset();  // the first key object is gone; its OpenSSL key still has a reference
  auto signature = DigestSign(copy.GetPrivateKey()->GetEvpPKey(), kData, RSA_PKCS1_PADDING);
  EXPECT_TRUE(OpensslVerifies("ee-rsa.pem", kData, signature));
  // The OpenSSL key of the destroyed key object still finds a live context.
  auto again = DigestSign(originalKey, kData, RSA_PKCS1_PADDING);
  EXPECT_TRUE(OpensslVerifies("ee-rsa.pem", kData, again));
  EVP_PKEY_free(originalKey);
}

TEST_F(TokenTest, OtherUsersOfTheKeysExDataDoNotDisturbTheContext) {
  X509Pkcs11Store store;
  auto certificate = AttachedCertificate(store, "ee-rsa.der");
  // OpenSSL 3 returns a const pointer here, but the ex_data setters need a mutable one.
  auto* rsa = const_cast<RSA*>(EVP_PKEY_get0_RSA(certificate.GetPrivateKey()->GetEvpPKey()));
  ASSERT_NE(rsa, nullptr);
  ASSERT_NE(QORCrypt2Lib::ContextOf(rsa), nullptr);
  // Index 0 is OpenSSL's application data; a second index of another user follows ours.
  int marker = 0;
  ASSERT_EQ(RSA_set_app_data(rsa, &marker), 1);
  const int other = RSA_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_GE(other, 0);
  ASSERT_EQ(RSA_set_ex_data(rsa, other, &marker), 1);
  auto signature = DigestSign(certificate.GetPrivateKey()->GetEvpPKey(), kData, RSA_PKCS1_PADDING);
  EXPECT_TRUE(OpensslVerifies("ee-rsa.pem", kData, signature));
  // marker is destroyed before the certificate that owns the key, so both slots are cleared to
  // leave no pointer to a dead local.
  RSA_set_ex_data(rsa, other, nullptr);
  RSA_set_app_data(rsa, nullptr);
}

TEST_F(TokenTest, DecryptsThroughTheToken) {
  X509Pkcs11Store store;
  auto certificate = AttachedCertificate(store, "ee-rsa.der");
  auto* key = dynamic_cast<QORCrypt2Lib::CryptKeyRSA*>(certificate.GetPrivateKey());
  ASSERT_NE(key, nullptr);
  const qorstd::QORByteArray plain{'s', 'e', 'c', 'r', 'e', 't'};
  // Both paddings contain random bytes, so the ciphertext differs from run to run and the round
  // trip is what gets compared.
  for (int padding : {QORCrypt2Lib::CryptKey::cptPaddingPkcs1, QORCrypt2Lib::CryptKey::cptPaddingOaep}) {
    auto cipher = key->PublicEncrypt(plain, padding);
    EXPECT_EQ(key->PrivateDecrypt(cipher, padding), plain) << "padding " << padding;
  }
}

TEST_F(TokenTest, DirectSignChecksHashAndPadding) {
  X509Pkcs11Store store;
  auto certificate = AttachedCertificate(store, "ee-rsa.der");
  auto* key = dynamic_cast<QORCrypt2Lib::Pkcs11KeyRSA*>(certificate.GetPrivateKey());
  ASSERT_NE(key, nullptr);
  // Sign takes a finished digest, so the fill bytes do not matter but the lengths do: 16 for MD5,
  // 32 for SHA-256.
  const std::vector<unsigned char> md5(16, 0xAB), sha256(32, 0xCD);
  try {
    key->Sign("MD5", md5, RSA_PKCS1_PSS_PADDING);
    FAIL() << "no exception";
  } catch (const QORCrypt2Lib::CryptException& exception) {
    EXPECT_EQ(exception.GetErrorNumber(), 113);
    EXPECT_EQ(exception.GetMessage(), L"Unsupported hash algorithm 'MD5'");
  }
  // MD5 is refused for PSS alone; the same digest is accepted with PKCS#1 padding.
  EXPECT_EQ(key->Sign("MD5", md5, RSA_PKCS1_PADDING).size(), 256u);
  EXPECT_EQ(key->Sign("SHA256", sha256, RSA_PKCS1_PSS_PADDING).size(), 256u);
  EXPECT_EQ(CryptCode([&] { key->Sign("SHA256", sha256, RSA_NO_PADDING); }), 113);
  // A 16-byte digest announced as SHA256 does not have the 32 bytes that hash needs, and gives 102
  // instead of the 113 for an unsupported choice.
  EXPECT_EQ(CryptCode([&] { key->Sign("SHA256", md5, RSA_PKCS1_PADDING); }), 102);
}

}  // namespace
