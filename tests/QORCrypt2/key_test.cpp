#include <gtest/gtest.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <atomic>

#include "QORCrypt2/src/internal/OpenSslOwners.h"
#include "QORCrypt2/src/x509/CryptKeyEC.h"
#include "QORCrypt2/src/x509/CryptKeyRSA.h"
#include "QORCrypt2/src/x509/X509Certificate.h"
#include "tests/QORCrypt2/x509cert_test_support.h"

using QORCrypt2Lib::CryptKey;
using QORCrypt2Lib::CryptKeyEC;
using QORCrypt2Lib::CryptKeyRSA;
using qorstd::QORByteArray;

namespace {

const char* const kNoPassword = nullptr;

std::string Text(const char* file) { return cvtest::ReadText(cvtest::PkiFile(file)); }

QORCrypt2Lib::X509Certificate Certificate(const char* file) {
  return QORCrypt2Lib::X509Certificate(Text(file).c_str());
}

// The real private key behind the hooks: a plain OpenSSL copy of the test key.
QORCrypt2Lib::EvpPkeyOwner& RealKey(const char* file) {
  static std::map<std::string, QORCrypt2Lib::EvpPkeyOwner> keys;
  auto& key = keys[file];
  if (!key) {
    const std::string pem = Text(file);
    QORCrypt2Lib::BioOwner bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  }
  return key;
}

std::atomic<int> encryptCalls{0};
std::atomic<int> decryptCalls{0};
std::atomic<int> signCalls{0};

int PrivateEncrypt(int length, const unsigned char* from, unsigned char* to, RSA*, int padding) {
  ++encryptCalls;
  RSA* real = const_cast<RSA*>(EVP_PKEY_get0_RSA(RealKey("rsa2.key").get()));
  return RSA_meth_get_priv_enc(RSA_PKCS1_OpenSSL())(length, from, to, real, padding);
}

int PrivateDecrypt(int length, const unsigned char* from, unsigned char* to, RSA*, int padding) {
  ++decryptCalls;
  RSA* real = const_cast<RSA*>(EVP_PKEY_get0_RSA(RealKey("rsa2.key").get()));
  return RSA_meth_get_priv_dec(RSA_PKCS1_OpenSSL())(length, from, to, real, padding);
}

std::atomic<int> otherEncryptCalls{0};

int OtherPrivateEncrypt(int length, const unsigned char* from, unsigned char* to, RSA* rsa, int padding) {
  ++otherEncryptCalls;
  --encryptCalls;  // PrivateEncrypt does the work and counts it as its own
  return PrivateEncrypt(length, from, to, rsa, padding);
}

ECDSA_SIG* Sign(const unsigned char* digest, int length, const BIGNUM*, const BIGNUM*, EC_KEY*) {
  ++signCalls;
  return ECDSA_do_sign(digest, length, const_cast<EC_KEY*>(EVP_PKEY_get0_EC_KEY(RealKey("p384.key").get())));
}

QORByteArray SignWith(EVP_PKEY* key, const std::string& message) {
  QORCrypt2Lib::OpenSslGuard<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
  std::size_t length = 0;
  EXPECT_EQ(EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key), 1);
  EXPECT_EQ(EVP_DigestSign(context.get(), nullptr, &length,
                           reinterpret_cast<const unsigned char*>(message.data()), message.size()),
            1);
  QORByteArray signature(length);
  EXPECT_EQ(EVP_DigestSign(context.get(), signature.data(), &length,
                           reinterpret_cast<const unsigned char*>(message.data()), message.size()),
            1);
  signature.resize(length);
  return signature;
}

bool VerifyWith(EVP_PKEY* key, const std::string& message, const QORByteArray& signature) {
  QORCrypt2Lib::OpenSslGuard<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
  EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key);
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// The block under an RSA ciphertext, as the real key's raw decryption gives it.
QORByteArray RawBlock(const QORByteArray& cipher) {
  QORCrypt2Lib::OpenSslGuard<EVP_PKEY_CTX, EVP_PKEY_CTX_free> context(
      EVP_PKEY_CTX_new(RealKey("rsa2.key").get(), nullptr));
  std::size_t length = 0;
  EXPECT_EQ(EVP_PKEY_decrypt_init(context.get()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_NO_PADDING), 1);
  EXPECT_EQ(EVP_PKEY_decrypt(context.get(), nullptr, &length, cipher.data(), cipher.size()), 1);
  QORByteArray block(length);
  EXPECT_EQ(EVP_PKEY_decrypt(context.get(), block.data(), &length, cipher.data(), cipher.size()), 1);
  block.resize(length);
  return block;
}

// An OAEP ciphertext that PKCS#1 v1.5 decoding refuses whatever follows: the second byte of
// its block is not the block type 2 (RFC 8017, 7.2.2). A fresh OAEP block has a 2 there about
// once in 256 and may then pass v1.5 decoding, so such blocks are passed over.
QORByteArray OaepRefusedByPkcs1(CryptKeyRSA& key, const QORByteArray& plain) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    QORByteArray cipher = key.PublicEncrypt(plain, CryptKey::cptPaddingOaep);
    const QORByteArray block = RawBlock(cipher);
    if (block.size() > 1 && block[1] != 0x02) return cipher;
  }
  ADD_FAILURE() << "every OAEP block had the v1.5 block type";
  return QORByteArray();
}

class CryptKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { cvtest::Pki(); }
};

}  // namespace

TEST_F(CryptKeyTest, PemKeysWithAndWithoutPasswords) {
  CryptKeyRSA key;
  key.ImportPEM(Text("rsa2_plain.pem").c_str(), kNoPassword);
  EXPECT_EQ(key.GetKeyType(), CryptKey::cptKeyRsaPair);
  for (const char* file : {"rsa2_pkcs8.pem", "rsa2_trad.pem"}) {
    SCOPED_TRACE(file);
    key.ImportPEM(Text(file).c_str(), "secret");
    EXPECT_EQ(key.GetKeyType(), CryptKey::cptKeyRsaPair);
    key.ImportPEM(Text(file).c_str(), L"secret");
    EXPECT_EQ(key.GetKeyType(), CryptKey::cptKeyRsaPair);
    // OpenSSL 3.0's codes for a wrong or missing password read as an incorrect password.
    EXPECT_CRYPT_ERROR(key.ImportPEM(Text(file).c_str(), "wrong"), 132, L"");
    EXPECT_EQ(key.GetEvpPKey(), nullptr);
    EXPECT_CRYPT_ERROR(key.ImportPEM(Text(file).c_str(), kNoPassword), 132, L"");
  }
  EXPECT_CRYPT_ERROR(key.ImportPEM(Text("root.pem").c_str(), kNoPassword), 107, L"");
  EXPECT_CRYPT_ERROR(
      key.ImportPEM("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", kNoPassword), 107, L"");
  EXPECT_CRYPT_ERROR(key.ImportPEM(Text("rsa2_pkcs8.pem").c_str(), L"s\u00e9cret"), 131, L"");
  EXPECT_CRYPT_ERROR(key.ImportPEM(static_cast<const char*>(nullptr), kNoPassword), 102,
                     L"CryptKey - pszKey=NULL");
  EXPECT_CRYPT_ERROR(key.ImportPEM("", kNoPassword), 102, L"CryptKey - nKeyLength=0");
  EXPECT_CRYPT_ERROR(key.ImportPEM(static_cast<const void*>(nullptr), 5, kNoPassword), 102,
                     L"CryptKey - pData=NULL");
  EXPECT_CRYPT_ERROR(key.ImportPEM("x", 0, kNoPassword), 102, L"CryptKey - nSize<=0");
}

TEST_F(CryptKeyTest, KindsAreChecked) {
  CryptKeyRSA rsa;
  EXPECT_CRYPT_ERROR(rsa.ImportPEM(Text("p384_plain.pem").c_str(), kNoPassword), 107, L"");
  EXPECT_EQ(rsa.GetEvpPKey(), nullptr);
  EXPECT_EQ(rsa.GetKeyType(), CryptKey::cptKeyNone);
  CryptKeyEC ec;
  ec.ImportPEM(Text("p384_plain.pem").c_str(), kNoPassword);
  EXPECT_EQ(ec.GetKeyType(), CryptKey::cptKeyEcPair);
  EXPECT_NE(ec.GetKeyEC(), nullptr);

  EXPECT_EQ(CryptKey::CreateFromPKey(nullptr), nullptr);
  // An RSASSA-PSS key is an RSA key kept to PSS signatures: the RSA class holds it as it is.
  auto fromPss = CryptKey::CreateFromPKey(RealKey("pss.key").get());
  ASSERT_NE(dynamic_cast<CryptKeyRSA*>(fromPss.get()), nullptr);
  EXPECT_EQ(fromPss->GetEvpPKey(), RealKey("pss.key").get());
  EXPECT_EQ(fromPss->GetKeyType(), CryptKey::cptKeyRsaPair);
  auto pssClone = fromPss->Clone();
  ASSERT_NE(dynamic_cast<CryptKeyRSA*>(pssClone.get()), nullptr);
  EXPECT_EQ(EVP_PKEY_get_id(pssClone->GetEvpPKey()), EVP_PKEY_RSA_PSS);
  EXPECT_EQ(CryptKey::CreateFromPKey(RealKey("dsa.key").get()), nullptr);
  auto fromRsa = CryptKey::CreateFromPKey(RealKey("rsa2.key").get());
  ASSERT_NE(dynamic_cast<CryptKeyRSA*>(fromRsa.get()), nullptr);
  EXPECT_NE(dynamic_cast<CryptKeyEC*>(CryptKey::CreateFromPKey(RealKey("p384.key").get()).get()), nullptr);
  EXPECT_EQ(CryptKeyRSA(RealKey("p384.key").get()).GetEvpPKey(), nullptr);
  EXPECT_EQ(rsa.GetPKey(nullptr), nullptr);
}

TEST_F(CryptKeyTest, Pkcs12CurrentAndLegacy) {
  const QORByteArray current = cvtest::ReadBytes(cvtest::PkiFile("ee_rsa.p12"));
  const QORByteArray legacy = cvtest::ReadBytes(cvtest::PkiFile("ee_rsa_legacy.p12"));
  for (const QORByteArray* file : {&current, &legacy}) {
    CryptKeyRSA key;
    key.ImportPKCS12(file->data(), static_cast<int>(file->size()), "secret");
    EXPECT_EQ(key.GetKeyType(), CryptKey::cptKeyRsaPair);
    EXPECT_EQ(EVP_PKEY_eq(key.GetEvpPKey(), RealKey("rsa2.key").get()), 1);
    key.ImportPKCS12(file->data(), static_cast<int>(file->size()), L"secret");
    EXPECT_NE(key.GetEvpPKey(), nullptr);
    EXPECT_CRYPT_ERROR(key.ImportPKCS12(file->data(), static_cast<int>(file->size()), "wrong"), 132, L"");
    EXPECT_EQ(key.GetEvpPKey(), nullptr);
  }
  CryptKeyRSA key;
  EXPECT_CRYPT_ERROR(key.ImportPKCS12(current.data(), static_cast<int>(current.size() / 2), "secret"), 112,
                     L"");
  const QORByteArray certsOnly = cvtest::ReadBytes(cvtest::PkiFile("certs_only.p12"));
  EXPECT_CRYPT_ERROR(key.ImportPKCS12(certsOnly.data(), static_cast<int>(certsOnly.size()), "secret"), 107,
                     L"");
  const QORByteArray ec = cvtest::ReadBytes(cvtest::PkiFile("ee_p384.p12"));
  EXPECT_CRYPT_ERROR(key.ImportPKCS12(ec.data(), static_cast<int>(ec.size()), "secret"), 107, L"");
  CryptKeyEC ecKey;
  ecKey.ImportPKCS12(ec.data(), static_cast<int>(ec.size()), "secret");
  EXPECT_EQ(ecKey.GetKeyType(), CryptKey::cptKeyEcPair);
  EXPECT_CRYPT_ERROR(key.ImportPKCS12(nullptr, 4, "secret"), 102, L"CryptKey - pData=NULL");
  EXPECT_CRYPT_ERROR(key.ImportPKCS12(current.data(), -1, "secret"), 102, L"CryptKey - nSize<=0");
  EXPECT_CRYPT_ERROR(key.ImportPKCS12(current.data(), static_cast<int>(current.size()), L"\u010d"), 131, L"");
}

TEST_F(CryptKeyTest, KeysFromCertificates) {
  const QORCrypt2Lib::X509Certificate signer = Certificate("ee_rsa.pem");
  CryptKeyRSA key;
  key.ImportFromCertificate(signer, CryptKey::cptKeyRsaPublic);
  EXPECT_EQ(key.GetKeyType(), CryptKey::cptKeyRsaPublic);
  key.ImportFromCertificate(signer, CryptKey::cptKeyRsaPrivate);  // a shell for callbacks
  EXPECT_EQ(key.GetKeyType(), CryptKey::cptKeyRsaPublic);
  EXPECT_CRYPT_ERROR(key.ImportFromCertificate(signer, CryptKey::cptKeyEcPrivate), 107, L"");
  EXPECT_CRYPT_ERROR(key.ImportFromCertificate(signer, static_cast<CryptKey::KeyType>(7)), 102,
                     L"CryptKey - eKeyType");
  EXPECT_CRYPT_ERROR(key.ImportFromCertificate(QORCrypt2Lib::X509Certificate(), CryptKey::cptKeyRsaPublic),
                     102, L"CryptKey - cert.GetX509()=NULL");
  EXPECT_CRYPT_ERROR(key.ImportFromCertificate(Certificate("ee_p384.pem"), CryptKey::cptKeyEcPublic), 107,
                     L"");

  QORCrypt2Lib::X509Certificate withKey = Certificate("ee_rsa.pem");
  CryptKeyRSA privateKey;
  privateKey.ImportPEM(Text("rsa2_plain.pem").c_str(), kNoPassword);
  withKey.SetPrivateKey(&privateKey);
  key.ImportFromCertificate(withKey, CryptKey::cptKeyRsaPrivate);
  EXPECT_EQ(key.GetKeyType(), CryptKey::cptKeyRsaPair);

  CryptKeyEC ec;
  ec.ImportFromCertificate(Certificate("ee_p384.pem"), CryptKey::cptKeyEcPublic);
  EXPECT_EQ(ec.GetKeyType(), CryptKey::cptKeyEcPublic);
  EXPECT_CRYPT_ERROR(ec.ImportFromCertificate(Certificate("ee_p384.pem"), CryptKey::cptKeyEcPrivate), 107,
                     L"");
}

TEST_F(CryptKeyTest, RsaOperations) {
  CryptKeyRSA key;
  key.ImportPEM(Text("rsa2_plain.pem").c_str(), kNoPassword);
  const QORByteArray plain(245, 0x5A);
  const QORByteArray encrypted = key.PublicEncrypt(plain, CryptKey::cptPaddingPkcs1);
  EXPECT_EQ(encrypted.size(), 256u);
  EXPECT_EQ(key.PrivateDecrypt(encrypted, CryptKey::cptPaddingPkcs1), plain);
  EXPECT_CRYPT_ERROR(key.PublicEncrypt(QORByteArray(246, 1), CryptKey::cptPaddingPkcs1), 189,
                     L"CryptKeyRSA - RSA_public_encrypt error");
  const QORByteArray oaep = OaepRefusedByPkcs1(key, QORByteArray(40, 7));
  EXPECT_EQ(key.PrivateDecrypt(oaep, CryptKey::cptPaddingOaep), QORByteArray(40, 7));
  EXPECT_CRYPT_ERROR(key.PrivateDecrypt(oaep, CryptKey::cptPaddingPkcs1), 190,
                     L"CryptKeyRSA - RSA_private_decrypt error");
  EXPECT_CRYPT_ERROR(key.PublicDecrypt(QORByteArray(3, 1), CryptKey::cptPaddingPkcs1), 190,
                     L"CryptKeyRSA - RSA_public_decrypt error");
  EXPECT_CRYPT_ERROR(key.PublicEncrypt(nullptr, 5, CryptKey::cptPaddingPkcs1), 102,
                     L"CryptKeyRSA - invalid input data");

  // The certificate's public key encrypts for the key's private half.
  auto publicKey = Certificate("ee_rsa.pem").GetPublicKey();
  auto* rsaPublic = dynamic_cast<CryptKeyRSA*>(publicKey.get());
  ASSERT_NE(rsaPublic, nullptr);
  EXPECT_EQ(key.PrivateDecrypt(rsaPublic->PublicEncrypt(plain, 1), 1), plain);
  CryptKeyRSA empty;
  EXPECT_CRYPT_ERROR(empty.PublicEncrypt(plain, 1), 107, L"");
  EXPECT_EQ(empty.Clone(), nullptr);
}

TEST_F(CryptKeyTest, RsaHooksReachTheCallbacks) {
  CryptKeyRSA shell;
  shell.ImportFromCertificate(Certificate("ee_rsa.pem"), CryptKey::cptKeyRsaPrivate);
  EXPECT_CRYPT_ERROR(CryptKeyRSA().SetPrivateEncryptCallback(PrivateEncrypt), 107, L"");
  shell.SetPrivateEncryptCallback(PrivateEncrypt);
  shell.SetPrivateDecryptCallback(PrivateDecrypt);
  EXPECT_EQ(shell.GetKeyType(), CryptKey::cptKeyRsaPublic);

  const std::string message = "to be signed";
  encryptCalls = 0;
  const QORByteArray signature = SignWith(shell.GetEvpPKey(), message);
  EXPECT_EQ(encryptCalls, 1);
  EXPECT_TRUE(VerifyWith(RealKey("rsa2.key").get(), message, signature));

  decryptCalls = 0;
  const QORByteArray secret(32, 9);
  const QORByteArray encrypted = shell.PublicEncrypt(secret, CryptKey::cptPaddingPkcs1);
  EXPECT_EQ(shell.PrivateDecrypt(encrypted, CryptKey::cptPaddingPkcs1), secret);
  EXPECT_EQ(decryptCalls, 1);

  // A clone over the same key still reaches both callbacks; so does the certificate's.
  const auto clone = shell.Clone();
  auto* rsaClone = dynamic_cast<CryptKeyRSA*>(clone.get());
  ASSERT_NE(rsaClone, nullptr);
  EXPECT_EQ(rsaClone->GetPrivateEncryptCallback(), PrivateEncrypt);
  encryptCalls = 0;
  decryptCalls = 0;
  EXPECT_TRUE(VerifyWith(RealKey("rsa2.key").get(), message, SignWith(rsaClone->GetEvpPKey(), message)));
  EXPECT_EQ(rsaClone->PrivateDecrypt(encrypted, CryptKey::cptPaddingPkcs1), secret);
  EXPECT_EQ(encryptCalls, 1);
  EXPECT_EQ(decryptCalls, 1);

  QORCrypt2Lib::X509Certificate signer = Certificate("ee_rsa.pem");
  signer.SetPrivateKey(&shell);
  EXPECT_TRUE(signer.HasPrivateKey());
  encryptCalls = 0;
  SignWith(signer.GetPrivateKey()->GetEvpPKey(), message);
  EXPECT_EQ(encryptCalls, 1);
}

// Callbacks belong to their key: setting another key's, in either order, leaves them alone.
TEST_F(CryptKeyTest, RsaCallbacksOfOneKeyDoNotReachAnother) {
  CryptKeyRSA first;
  first.ImportFromCertificate(Certificate("ee_rsa.pem"), CryptKey::cptKeyRsaPrivate);
  first.SetPrivateEncryptCallback(PrivateEncrypt);
  first.SetPrivateDecryptCallback(PrivateDecrypt);
  CryptKeyRSA second;
  second.ImportFromCertificate(Certificate("ee_rsa.pem"), CryptKey::cptKeyRsaPrivate);
  second.SetPrivateDecryptCallback(PrivateDecrypt);
  second.SetPrivateEncryptCallback(OtherPrivateEncrypt);

  const std::string message = "to be signed";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    encryptCalls = 0;
    otherEncryptCalls = 0;
    EXPECT_TRUE(VerifyWith(RealKey("rsa2.key").get(), message, SignWith(first.GetEvpPKey(), message)));
    EXPECT_EQ(encryptCalls, 1);
    EXPECT_EQ(otherEncryptCalls, 0);
    EXPECT_TRUE(VerifyWith(RealKey("rsa2.key").get(), message, SignWith(second.GetEvpPKey(), message)));
    EXPECT_EQ(encryptCalls, 1);
    EXPECT_EQ(otherEncryptCalls, 1);
    // A later setting on the first key must not reach the second either.
    first.SetPrivateEncryptCallback(PrivateEncrypt);
  }
}

TEST_F(CryptKeyTest, EcHookReachesTheCallback) {
  CryptKeyEC key;
  key.ImportFromCertificate(Certificate("ee_p384.pem"), CryptKey::cptKeyEcPublic);
  EXPECT_CRYPT_ERROR(CryptKeyEC().SetSignCallback(Sign), 107, L"");
  key.SetSignCallback(Sign);
  EXPECT_EQ(key.GetKeyType(), CryptKey::cptKeyEcPublic);
  const std::string message = "ec message";
  signCalls = 0;
  EXPECT_TRUE(VerifyWith(RealKey("p384.key").get(), message, SignWith(key.GetEvpPKey(), message)));
  EXPECT_EQ(signCalls, 1);
  const auto clone = key.Clone();
  ASSERT_NE(clone, nullptr);
  EXPECT_TRUE(VerifyWith(RealKey("p384.key").get(), message, SignWith(clone->GetEvpPKey(), message)));
  EXPECT_EQ(signCalls, 2);
}
