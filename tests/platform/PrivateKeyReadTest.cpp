#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <string>

#include "platform/common/OsslPtr.h"
#include "platform/common/PrivateKeyRead.h"

namespace {

using platform::KeyReadResult;

using BioPtr = std::unique_ptr<BIO, platform::OsslDeleter<BIO_free>>;

BioPtr TextBio(const std::string& text) {
  return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

KeyReadResult Read(const std::string& pem, const char* password) {
  platform::EvpPkeyPtr key;
  const KeyReadResult result = platform::ReadPemPrivateKey(TextBio(pem).get(), password, key);
  EXPECT_EQ(result == KeyReadResult::kRead, key != nullptr);
  return result;
}

std::string Pem(EVP_PKEY* key, bool pkcs8, const EVP_CIPHER* cipher, const char* password) {
  BioPtr out(BIO_new(BIO_s_mem()));
  const int written = pkcs8 ? PEM_write_bio_PKCS8PrivateKey(out.get(), key, cipher, nullptr, 0, nullptr,
                                                            const_cast<char*>(password))
                            : PEM_write_bio_PrivateKey_traditional(out.get(), key, cipher, nullptr, 0,
                                                                   nullptr, const_cast<char*>(password));
  EXPECT_EQ(written, 1);
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// A wrong password whose decryption ends in a padding that checks (about one in 256): the
// key then fails to decode rather than to decrypt, so the error queue shows no bad decrypt.
std::string PasswordThatPassesThePadding(const std::string& pem) {
  for (int i = 0; i < 20000; ++i) {
    const std::string password = "wrong" + std::to_string(i);
    ERR_clear_error();
    BioPtr bio = TextBio(pem);
    platform::EvpPkeyPtr key(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>(password.c_str())));
    if (!key && !platform::QueueShowsWrongPemPassword()) return password;
  }
  return std::string();
}

TEST(PrivateKeyReadTest, AnEncryptedKeyThatDoesNotOpenIsAWrongPasswordWhateverTheQueueSays) {
  platform::EvpPkeyPtr key(EVP_EC_gen("P-256"));
  ASSERT_TRUE(key);
  struct Form {
    const char* name;
    bool pkcs8;
  };
  for (const Form form : {Form{"encrypted PKCS#8", true}, Form{"traditional", false}}) {
    SCOPED_TRACE(form.name);
    const std::string pem = Pem(key.get(), form.pkcs8, EVP_aes_128_cbc(), "right");
    EXPECT_EQ(Read(pem, "right"), KeyReadResult::kRead);
    EXPECT_EQ(Read(pem, "wrong"), KeyReadResult::kWrongPassword);
    EXPECT_EQ(Read(pem, nullptr), KeyReadResult::kWrongPassword);
    const std::string lucky = PasswordThatPassesThePadding(pem);
    ASSERT_FALSE(lucky.empty());
    EXPECT_EQ(Read(pem, lucky.c_str()), KeyReadResult::kWrongPassword) << lucky;
  }
}

TEST(PrivateKeyReadTest, KeysWithoutEncryptionAndDamagedTextNeverReadAsAWrongPassword) {
  platform::EvpPkeyPtr key(EVP_EC_gen("P-256"));
  ASSERT_TRUE(key);
  const std::string plain = Pem(key.get(), true, nullptr, nullptr);
  EXPECT_EQ(Read(plain, nullptr), KeyReadResult::kRead);
  EXPECT_EQ(Read(plain, "any"), KeyReadResult::kRead);
  EXPECT_EQ(Read("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", "any"),
            KeyReadResult::kFailed);
  EXPECT_EQ(Read("not a key", nullptr), KeyReadResult::kFailed);
}

}  // namespace
