// Encryption sessions, judged by the openssl command.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Mrvx.h"
#include "tests/peers/ScriptedPeer.h"
#include "tests/support/Fixtures.h"
#include "tests/support/FreedBlocks.h"
#include "tests/support/ScratchDir.h"

namespace {

// The library returns signed 32-bit codes, and each of these values has its top bit set, so the
// unsigned literal needs a cast before a result can be compared with it. The first four share the
// upper half 0x8782; kInvalidHandle has another one.
constexpr std::int32_t kInvalidArgument = static_cast<std::int32_t>(0x87820011u);
constexpr std::int32_t kBase64Failed = static_cast<std::int32_t>(0x87820016u);
constexpr std::int32_t kUnknownSession = static_cast<std::int32_t>(0x8782001Au);
constexpr std::int32_t kUnsupportedCipher = static_cast<std::int32_t>(0x8782001Bu);
constexpr std::int32_t kInvalidHandle = static_cast<std::int32_t>(0x80090026u);

// Takes over a buffer handed out by the library: the text is copied first and the buffer released
// after, so the pointer must not be used again. A null pointer gives an empty string and is still
// passed to MrvxFreeBuffer. The copy ends at the first zero byte, which suits the Base64 text and
// identifiers read here.
std::string Take(char* buffer) {
  std::string text = buffer == nullptr ? "" : buffer;
  MrvxFreeBuffer(buffer);
  return text;
}

// Two lower-case digits a byte, high half first: 0xC5 becomes "c5". The loop variable is unsigned
// because a negative char shifted right would index before the digit table.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// A command that fails marks the test as failed but does not stop it; the output is returned
// either way, so the caller's comparison still runs.
std::string Sh(const std::string& command) {
  int status = -1;
  const std::string output = mrvtest::RunCommand(command, &status);
  EXPECT_EQ(status, 0) << command << "\n" << output;
  return output;
}

// openssl enc -d -aes-256-cbc of the cipher bytes (written into the folder).
std::string OpensslAes256CbcDecrypt(const mrvtest::ScratchDir& folder, const std::string& key,
                                    const std::string& iv, const std::string& cipher) {
  // Binary mode and the explicit size keep zero bytes and line ends as they are. The file is
  // closed before the command runs, so that openssl reads all of it. Each call with the same
  // folder overwrites c.bin.
  FILE* f = fopen(folder.Path("c.bin").c_str(), "wb");
  fwrite(cipher.data(), 1, cipher.size(), f);
  fclose(f);
  // The key and IV go to openssl in hex, so a 32-byte key is 64 digits. Padding is checked and
  // removed by openssl here, since -nopad is not given.
  return Sh("openssl enc -d -aes-256-cbc -K " + Hex(key) + " -iv " + Hex(iv) + " -in " +
            folder.Path("c.bin"));
}

// The caller has to close the session. If creation fails, the expectation records it and the
// result is an empty identifier, as the pointer starts as null.
std::string CreateSession(const char* spec) {
  char* id = nullptr;
  EXPECT_EQ(MrvxEncryptCreateSession(spec, &id), 0) << spec;
  return Take(id);
}

// Encrypts the pieces with updates and a final; the joined cipher bytes.
std::string Encrypt(const std::string& session, const std::vector<std::string>& pieces,
                    std::int32_t* finalCode = nullptr) {
  std::string cipher;
  for (const std::string& piece : pieces) {
    char* out = nullptr;
    EXPECT_EQ(MrvxEncryptUpdate(session.c_str(), mrvtest::ToBase64(piece).c_str(), &out), 0);
    // Each update returns a Base64 text of its own, possibly with padding at its end, so the
    // pieces are decoded one by one and joined as bytes.
    cipher += mrvtest::FromBase64(Take(out));
  }
  char* out = nullptr;
  const std::int32_t code = MrvxEncryptFinal(session.c_str(), &out);
  // A caller that passes finalCode judges the result itself, which lets a test provoke a failing
  // final; without it any code but 0 fails the test.
  if (finalCode != nullptr)
    *finalCode = code;
  else
    EXPECT_EQ(code, 0);
  return cipher + mrvtest::FromBase64(Take(out));
}

TEST(EncryptionSessions, CipherSpecifications) {
  // Empty parts do no harm: "AES//CBC/" is taken in spite of its doubled and trailing slash, and
  // the padding may be left out.
  for (const char* spec : {"AES/CBC/PKCS5PADDING", "AES/ECB", "AES//CBC/"}) {
    const std::string id = CreateSession(spec);
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(id.rfind("MRVX_S", 0), 0u) << id;
    EXPECT_EQ(MrvxEncryptCloseSession(id.c_str()), 0);
  }
  // Refused in turn: lower case, another mode, another name for the padding, another algorithm,
  // and an algorithm without a mode. The output pointer stays null.
  for (const char* spec : {"aes/cbc", "AES/GCM", "AES/CBC/PKCS7PADDING", "DES/CBC", "AES"}) {
    char* id = nullptr;
    EXPECT_EQ(MrvxEncryptCreateSession(spec, &id), kUnsupportedCipher) << spec;
    EXPECT_EQ(id, nullptr);
  }
  // An empty specification counts as a bad argument, not as an unsupported cipher.
  char* id = nullptr;
  EXPECT_EQ(MrvxEncryptCreateSession("", &id), kInvalidArgument);
  EXPECT_EQ(MrvxEncryptCreateSession(nullptr, &id), kInvalidArgument);
  EXPECT_EQ(MrvxEncryptCreateSession("AES/ECB", nullptr), kInvalidArgument);
}

TEST(EncryptionSessions, IdentifiersCountUpAndAreNotReused) {
  const std::string first = CreateSession("AES/ECB");
  const std::string second = CreateSession("AES/ECB");
  // The number starts after the six characters of "MRVX_S". If the first session is MRVX_S7, the
  // second must be MRVX_S8 and the one made after closing it MRVX_S9. No other session may be
  // created in between.
  const unsigned long number = std::stoul(first.substr(6));
  EXPECT_EQ(second, "MRVX_S" + std::to_string(number + 1));
  EXPECT_EQ(MrvxEncryptCloseSession(second.c_str()), 0);
  // Closing twice is reported as an unknown session, so a closed identifier is no longer found.
  EXPECT_EQ(MrvxEncryptCloseSession(second.c_str()), kUnknownSession);
  EXPECT_EQ(CreateSession("AES/ECB"), "MRVX_S" + std::to_string(number + 2));
  EXPECT_EQ(MrvxEncryptCloseSession(first.c_str()), 0);
}

TEST(EncryptionSessions, PaddedCbcDecryptsWithOpenssl) {
  const std::string id = CreateSession("AES/CBC/PKCS5PADDING");
  EXPECT_EQ(MrvxEncryptGenerateSecretKey(id.c_str(), 100), kInvalidArgument) << "no AES key of 100 bits";
  // 256 bits must match the aes-256-cbc of the openssl command; the unwrapped key is checked for
  // 32 bytes below. The test stops if this fails, as nothing after it works without a key.
  ASSERT_EQ(MrvxEncryptGenerateSecretKey(id.c_str(), 256), 0);
  char* exported = nullptr;
  const std::string pem = mrvtest::ReadText(mrvtest::FixturePath("ee-rsa.pem"));
  ASSERT_EQ(MrvxEncryptExportSecretKey(id.c_str(), pem.c_str(), &exported), 0);
  // Sixteen characters, one AES block, which is the IV size CBC needs.
  const std::string iv = "0123456789abcdef";
  ASSERT_EQ(MrvxEncryptSetIV(id.c_str(), mrvtest::ToBase64(iv).c_str()), 0);

  mrvtest::ScratchDir folder;
  const std::string wrappedFile = folder.Path("key.bin");
  {
    // The export is Base64 text, while pkeyutl reads raw bytes, so it is decoded before it goes
    // into the file.
    const std::string wrapped = mrvtest::FromBase64(Take(exported));
    FILE* f = fopen(wrappedFile.c_str(), "wb");
    fwrite(wrapped.data(), 1, wrapped.size(), f);
    fclose(f);
  }
  // The exported key opens with the certificate's private key.
  const std::string key =
      Sh("openssl pkeyutl -decrypt -inkey " + mrvtest::FixturePath("ee-rsa.key") + " -in " + wrappedFile);
  ASSERT_EQ(key.size(), 32u);

  // 56 bytes, cut at 20 so that the first update does not end on a block border. The padding adds
  // 8 bytes and gives the 64 expected below.
  const std::string plain = "The quick brown fox jumps over the lazy dog, twice over.";
  const std::string cipher = Encrypt(id, {plain.substr(0, 20), plain.substr(20)});
  EXPECT_EQ(cipher.size(), 64u);
  EXPECT_EQ(OpensslAes256CbcDecrypt(folder, key, iv, cipher), plain);
  // After the final the next update starts again with the same key and IV.
  EXPECT_EQ(Encrypt(id, {plain}), cipher);
  EXPECT_EQ(MrvxEncryptCloseSession(id.c_str()), 0);
}

TEST(EncryptionSessions, UnpaddedEcbEqualsOpenssl) {
  const std::string id = CreateSession("AES/ECB");
  const std::string key = "0123456789ABCDEF";
  ASSERT_EQ(MrvxEncryptImportSecretKey(id.c_str(), mrvtest::ToBase64(key).c_str()), 0);
  // 32 bytes, exactly two blocks, as nothing pads them. The first piece has only 5 bytes, so the
  // session has to hold it until the next update completes the block.
  const std::string plain = "sixteen byte blkand another one!";
  const std::string cipher = Encrypt(id, {plain.substr(0, 5), plain.substr(5)});
  mrvtest::ScratchDir folder;
  {
    FILE* f = fopen(folder.Path("p.bin").c_str(), "wb");
    fwrite(plain.data(), 1, plain.size(), f);
    fclose(f);
  }
  // The 16-byte key makes this aes-128. Without -nopad openssl would add a whole block of padding
  // and the results would differ.
  EXPECT_EQ(cipher, Sh("openssl enc -aes-128-ecb -nopad -K " + Hex(key) + " -in " + folder.Path("p.bin")));
  // Unaligned data fails at the final, in the first family.
  std::int32_t finalCode = 0;
  Encrypt(id, {"abc"}, &finalCode);
  EXPECT_NE(finalCode, 0);
  // Only the upper half of the code is compared, because it names the family; the cast to unsigned
  // keeps the sign bit from filling the shifted value.
  EXPECT_EQ(static_cast<std::uint32_t>(finalCode) >> 16, 0x8781u);
  EXPECT_EQ(MrvxEncryptCloseSession(id.c_str()), 0);
}

TEST(EncryptionSessions, AFailedKeyChangeKeepsTheSession) {
  const std::string id = CreateSession("AES/ECB");
  const std::string key = "0123456789ABCDEF";
  ASSERT_EQ(MrvxEncryptImportSecretKey(id.c_str(), mrvtest::ToBase64(key).c_str()), 0);
  const std::string block = "sixteen byte blk";
  // ECB uses no IV and one full block needs no padding, so the same key gives the same cipher
  // bytes each time. Comparing with this result therefore shows which key is in force.
  const std::string before = Encrypt(id, {block});
  // The asterisk is outside the Base64 alphabet. Such text has its own code, while text that
  // decodes to a wrong length, like the 10 bytes below, is a bad argument.
  EXPECT_EQ(MrvxEncryptImportSecretKey(id.c_str(), "not*base64"), kBase64Failed);
  EXPECT_EQ(MrvxEncryptGenerateSecretKey(id.c_str(), 100), kInvalidArgument);
  EXPECT_EQ(Encrypt(id, {block}), before) << "the old key still serves";
  EXPECT_EQ(MrvxEncryptImportSecretKey(id.c_str(), mrvtest::ToBase64("ten bytes!").c_str()),
            kInvalidArgument);
  EXPECT_EQ(Encrypt(id, {block}), before) << "a key of no AES length leaves the old one";
  // A new key replaces the old one (and its cipher handle).
  ASSERT_EQ(MrvxEncryptGenerateSecretKey(id.c_str(), 128), 0);
  EXPECT_NE(Encrypt(id, {block}), before);
  // Importing the first key again must bring back the first result, so nothing of the generated
  // key may remain in use.
  ASSERT_EQ(MrvxEncryptImportSecretKey(id.c_str(), mrvtest::ToBase64(key).c_str()), 0);
  EXPECT_EQ(Encrypt(id, {block}), before);
  EXPECT_EQ(MrvxEncryptCloseSession(id.c_str()), 0);
}

// Keys of no AES length are refused where they are given, in the middle of a stream too:
// the session goes on with its key, and what it makes decrypts with that key.
TEST(EncryptionSessions, KeysOfNoAesLengthAreRefusedAndTheSessionKeepsItsKey) {
  const std::string id = CreateSession("AES/CBC/PKCS5PADDING");
  const std::string key = "0123456789abcdef0123456789ABCDEF";
  const std::string iv = "fedcba9876543210";
  ASSERT_EQ(MrvxEncryptImportSecretKey(id.c_str(), mrvtest::ToBase64(key).c_str()), 0);
  ASSERT_EQ(MrvxEncryptSetIV(id.c_str(), mrvtest::ToBase64(iv).c_str()), 0);
  const std::string plain = "plain text of three pieces, refused keys between them";
  std::string cipher;
  char* out = nullptr;
  // 20 bytes are one block and 4 bytes more, so the session is carrying unfinished data while the
  // refused keys arrive. Losing it, or the chaining value, would spoil the decryption at the end.
  ASSERT_EQ(MrvxEncryptUpdate(id.c_str(), mrvtest::ToBase64(plain.substr(0, 20)).c_str(), &out), 0);
  cipher += mrvtest::FromBase64(Take(out));
  // Lengths on both sides of 16 and 32 bytes catch rounding and cutting, and 64 bytes catches a
  // key that is merely long enough.
  for (const std::string& refused :
       {std::string("k"), std::string("key"), std::string(15, 'k'), std::string(17, 'k'),
        std::string(31, 'k'), std::string(33, 'k'), std::string(64, 'k')}) {
    EXPECT_EQ(MrvxEncryptImportSecretKey(id.c_str(), mrvtest::ToBase64(refused).c_str()), kInvalidArgument)
        << refused.size() << " bytes";
  }
  // The argument is in bits: 24 would be a key length in bytes but is refused here. 127 and 129
  // would pass if the count were rounded to whole bytes, and the negative value must not be taken
  // for 128.
  for (const std::int32_t bits : {0, 1, 8, 24, 127, 129, 512, -128}) {
    EXPECT_EQ(MrvxEncryptGenerateSecretKey(id.c_str(), bits), kInvalidArgument) << bits << " bits";
  }
  ASSERT_EQ(MrvxEncryptUpdate(id.c_str(), mrvtest::ToBase64(plain.substr(20)).c_str(), &out), 0);
  cipher += mrvtest::FromBase64(Take(out));
  ASSERT_EQ(MrvxEncryptFinal(id.c_str(), &out), 0);
  cipher += mrvtest::FromBase64(Take(out));
  mrvtest::ScratchDir folder;
  EXPECT_EQ(OpensslAes256CbcDecrypt(folder, key, iv, cipher), plain);
  // Each AES length is taken.
  for (const std::size_t bytes : {16u, 24u, 32u}) {
    EXPECT_EQ(MrvxEncryptImportSecretKey(id.c_str(), mrvtest::ToBase64(std::string(bytes, 'k')).c_str()), 0)
        << bytes;
  }
  EXPECT_EQ(MrvxEncryptCloseSession(id.c_str()), 0);
}

// A session's key, from its import through the work and its export to the session's end:
// no block freed on the way holds it, as Base64 text or as bytes.
TEST(EncryptionSessions, NoFreedBlockHoldsTheKey) {
  const std::string key = "Zq#8v!Lm0@Rt$5Wx^Yk&2Pn*Hs7Bd(Gj";
  // The texts are made before the scan begins, and the calls below take them through plain
  // pointers. A temporary string with the key made by the test itself would otherwise be freed
  // during the scan and counted as a find.
  const std::string keyText = mrvtest::ToBase64(key);
  const std::string iv = mrvtest::ToBase64("IVIVIVIVIVIVIVIV");
  const std::string plain = mrvtest::ToBase64(std::string(100, 'p'));
  const std::string certificate = mrvtest::ReadText(mrvtest::FixturePath("ee-rsa.pem"));
  std::vector<mrvtest::SecretForm> forms = mrvtest::TextForms(keyText);
  forms.push_back({key, 8});
  mrvtest::FreedBlockScan scan(forms);
  char* id = nullptr;
  ASSERT_EQ(MrvxEncryptCreateSession("AES/CBC/PKCS5PADDING", &id), 0);
  ASSERT_EQ(MrvxEncryptImportSecretKey(id, keyText.c_str()), 0);
  ASSERT_EQ(MrvxEncryptSetIV(id, iv.c_str()), 0);
  char* out = nullptr;
  ASSERT_EQ(MrvxEncryptUpdate(id, plain.c_str(), &out), 0);
  MrvxFreeBuffer(out);
  ASSERT_EQ(MrvxEncryptFinal(id, &out), 0);
  MrvxFreeBuffer(out);
  ASSERT_EQ(MrvxEncryptExportSecretKey(id, certificate.c_str(), &out), 0);
  MrvxFreeBuffer(out);
  ASSERT_EQ(MrvxEncryptCloseSession(id), 0);
  // The identifier is passed to each call up to the close, so its buffer is released last.
  MrvxFreeBuffer(id);
  EXPECT_EQ(scan.Found(), 0) << "freed blocks of " << scan.FoundSizes() << " bytes held it";
  // Without freed blocks to look at, the expectation above would hold for nothing; this proves
  // that the scan saw some.
  EXPECT_GT(scan.Seen(), 0);
}

TEST(EncryptionSessions, StateAndArgumentRefusals) {
  const std::string id = CreateSession("AES/CBC/PKCS5PADDING");
  char* out = nullptr;
  // "YWJj" is valid Base64 for "abc", so the refusal comes from the state of the session and not
  // from the data.
  EXPECT_EQ(MrvxEncryptUpdate(id.c_str(), "YWJj", &out), kInvalidHandle) << "no key yet";
  ASSERT_EQ(MrvxEncryptGenerateSecretKey(id.c_str(), 128), 0);
  EXPECT_EQ(static_cast<std::uint32_t>(MrvxEncryptUpdate(id.c_str(), "YWJj", &out)) >> 16, 0x8781u)
      << "CBC without IV";
  EXPECT_EQ(out, nullptr);
  // A null IV is accepted, unlike the null arguments in the lines after it.
  EXPECT_EQ(MrvxEncryptSetIV(id.c_str(), nullptr), 0);
  EXPECT_EQ(MrvxEncryptUpdate(nullptr, "YWJj", &out), kInvalidArgument);
  EXPECT_EQ(MrvxEncryptUpdate(id.c_str(), nullptr, &out), kInvalidArgument);
  EXPECT_EQ(MrvxEncryptUpdate(id.c_str(), "YWJj", nullptr), kInvalidArgument);
  EXPECT_EQ(MrvxEncryptFinal(id.c_str(), nullptr), kInvalidArgument);
  EXPECT_EQ(MrvxEncryptImportSecretKey(id.c_str(), nullptr), kInvalidArgument);
  EXPECT_EQ(MrvxEncryptExportSecretKey(id.c_str(), nullptr, &out), kInvalidArgument);
  EXPECT_EQ(MrvxEncryptGenerateSecretKey(nullptr, 128), kInvalidArgument);
  EXPECT_EQ(MrvxEncryptCloseSession(nullptr), kInvalidArgument);
  EXPECT_EQ(MrvxDecryptSecretKey(nullptr, "x", nullptr, &out), kInvalidArgument);
  // Issued identifiers are the prefix and a number; the letter at the end makes sure that this one
  // matches none of them, however many sessions were made.
  const char* unknown = "MRVX_S4294967295x";
  EXPECT_EQ(MrvxEncryptGenerateSecretKey(unknown, 128), kUnknownSession);
  EXPECT_EQ(MrvxEncryptImportSecretKey(unknown, "YWJj"), kUnknownSession);
  EXPECT_EQ(MrvxEncryptSetIV(unknown, "YWJj"), kUnknownSession);
  EXPECT_EQ(MrvxEncryptUpdate(unknown, "YWJj", &out), kUnknownSession);
  EXPECT_EQ(MrvxEncryptFinal(unknown, &out), kUnknownSession);
  // "x" is no certificate, yet the answer is the unknown session, so the session is looked up
  // before the certificate is judged.
  EXPECT_EQ(MrvxEncryptExportSecretKey(unknown, "x", &out), kUnknownSession);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(MrvxEncryptCloseSession(id.c_str()), 0);
}

}  // namespace
