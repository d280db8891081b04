// Cipher, hash, RSA key-transport and Base64 exports, judged by the openssl and base64
// commands.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "api/ResultBuffers.h"
#include "tests/QORCrypt2/pkcs11store_token.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/support/Fixtures.h"
#include "tests/support/RsaBlocks.h"
#include "tests/support/Tools.h"

namespace {

using namespace apitest;

// The codes are written as unsigned because they exceed INT32_MAX, then converted to the signed
// type the exports return. Tests that use these names pin the exact code and not just its family.
constexpr std::int32_t kParams = static_cast<std::int32_t>(0x87810066u);
constexpr std::int32_t kUnknownOperation = static_cast<std::int32_t>(0x87810098u);
constexpr std::int32_t kUnsupported = static_cast<std::int32_t>(0x87810071u);
constexpr std::int32_t kNotRsa = static_cast<std::int32_t>(0x8781006Bu);
constexpr std::int32_t kDecryptFailed = static_cast<std::int32_t>(0x878100BEu);
constexpr std::int32_t kBase64Undecodable = static_cast<std::int32_t>(0x8781006Fu);

// Lets a unique_ptr release cipher handles. unique_ptr does not call its deleter for a null
// pointer, so an owner around a failed creation does nothing.
struct CipherCloser {
  void operator()(MrvCipherHandle* cipher) const { MrvFreeCipher(cipher); }
};
using Cipher = std::unique_ptr<MrvCipherHandle, CipherCloser>;

// Creation must succeed for every caller, including the one that passes an odd mode; that mode is
// refused later, at Init. On failure the returned owner is empty.
Cipher MakeCipher(std::int32_t algorithm, std::int32_t mode) {
  MrvCipherHandle* cipher = nullptr;
  EXPECT_EQ(MrvCreateCipher(algorithm, mode, &cipher), MRV_OK);
  return Cipher(cipher);
}

// Keeps the low byte of each 32-bit draw. mt19937 gives the same sequence for the same seed
// everywhere, so runs repeat, but adding a draw shifts the data of everything generated after it.
std::vector<std::uint8_t> RandomBytes(std::mt19937& random, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// Runs a shell command that has to succeed and returns its output untrimmed, so callers must allow
// for a trailing line end.
std::string Sh(const std::string& command) {
  int status = -1;
  const std::string output = mrvtest::RunCommand(command, &status);
  EXPECT_EQ(status, 0) << command;
  return output;
}

// Runs the cipher's current operation over data given in random pieces (Update with the
// export the caller names, then Final); the bytes out.
std::vector<std::uint8_t> RunInPieces(MrvCipherHandle* cipher, const std::vector<std::uint8_t>& data,
                                      std::mt19937& random, bool decryptExports) {
  std::vector<std::uint8_t> result;
  // A null text means that no bytes were ready, which is normal for a short Update, and adds
  // nothing. The text is decoded before its buffer is freed.
  auto append = [&result](char* text) {
    const std::vector<std::uint8_t> bytes = text != nullptr ? FromBase64(text) : std::vector<std::uint8_t>();
    MrvFreeBuffer(text);
    result.insert(result.end(), bytes.begin(), bytes.end());
  };
  std::size_t at = 0;
  while (at < data.size()) {
    // Pieces of 1 to 40 bytes cut across blocks of 8 and 16 bytes, so Update sometimes has to hold
    // data back and sometimes hands out several blocks at once.
    const std::size_t piece = std::min<std::size_t>(data.size() - at, random() % 40 + 1);
    char* out = nullptr;
    // Each piece is encoded by itself, so one of 1 or 2 bytes ends in its own "=" signs and the
    // cipher has to decode the pieces separately.
    const std::string text = Base64Of({data.begin() + at, data.begin() + at + piece});
    // The flag chooses just the export. Whether the data is encrypted or decrypted was settled by
    // the Init call made before this helper.
    EXPECT_EQ((decryptExports ? MrvDecryptUpdate : MrvEncryptUpdate)(cipher, text.c_str(), &out), MRV_OK);
    append(out);
    at += piece;
  }
  // Final also runs for empty data, where the loop is skipped and the padding block is the whole
  // output.
  char* out = nullptr;
  EXPECT_EQ((decryptExports ? MrvDecryptFinal : MrvEncryptFinal)(cipher, &out), MRV_OK);
  append(out);
  return result;
}

// One cipher as both sides know it: the library's algorithm and mode, and the name for the openssl
// enc command. block is in bytes and is also the IV length in CBC mode.
struct CipherCase {
  std::int32_t algorithm;
  std::int32_t mode;
  const char* opensslName;
  std::size_t keyLength;
  std::size_t block;
};

// Triple DES differs from the AES rows in its block of 8 bytes, so the IV length and the rounding
// of unpadded data have to come from the table.
const CipherCase kCipherCases[] = {
    {MRV_CIPHER_TRIPLE_DES, MRV_CIPHER_MODE_ECB, "des-ede3", 24, 8},
    {MRV_CIPHER_TRIPLE_DES, MRV_CIPHER_MODE_CBC, "des-ede3-cbc", 24, 8},
    {MRV_CIPHER_AES128, MRV_CIPHER_MODE_ECB, "aes-128-ecb", 16, 16},
    {MRV_CIPHER_AES128, MRV_CIPHER_MODE_CBC, "aes-128-cbc", 16, 16},
    {MRV_CIPHER_AES192, MRV_CIPHER_MODE_ECB, "aes-192-ecb", 24, 16},
    {MRV_CIPHER_AES192, MRV_CIPHER_MODE_CBC, "aes-192-cbc", 24, 16},
    {MRV_CIPHER_AES256, MRV_CIPHER_MODE_ECB, "aes-256-ecb", 32, 16},
    {MRV_CIPHER_AES256, MRV_CIPHER_MODE_CBC, "aes-256-cbc", 32, 16},
};

TEST(CipherExports, AgreeWithOpensslEncBothWays) {
  MRV_REQUIRE_TOOL("openssl");
  std::mt19937 random(25);
  const std::string folder = ScratchFolder("cipher");
  for (const CipherCase& c : kCipherCases) {
    for (const int noPadding : {0, 1}) {
      SCOPED_TRACE(std::string(c.opensslName) + (noPadding ? " -nopad" : ""));
      // The same handle encrypts first and decrypts afterwards, so the second Init also shows that
      // a finished cipher can be started again.
      Cipher cipher = MakeCipher(c.algorithm, c.mode);
      char* key64 = nullptr;
      ASSERT_EQ(MrvGenerateSecretKey(cipher.get(), &key64), MRV_OK);
      const std::vector<std::uint8_t> key = FromBase64(TakeText(key64));
      EXPECT_EQ(key.size(), c.keyLength);
      const bool cbc = c.mode == MRV_CIPHER_MODE_CBC;
      // ECB takes no IV: the vector stays empty, and Init gets a null pointer instead of an empty
      // text.
      const std::vector<std::uint8_t> iv = RandomBytes(random, cbc ? c.block : 0);
      std::size_t length = random() % 300;
      // Without padding the length must be a whole number of blocks. A draw of 299 with 16-byte
      // blocks loses 299 % 16 = 11 and becomes 288.
      if (noPadding) length -= length % c.block;
      const std::vector<std::uint8_t> plain = RandomBytes(random, length);

      // Kept in a variable because its pointer passes through a conditional expression and is used
      // again for the decryption below.
      const std::string ivText = Base64Of(iv);
      ASSERT_EQ(
          MrvEncryptInit(cipher.get(), Base64Of(key).c_str(), cbc ? ivText.c_str() : nullptr, noPadding),
          MRV_OK);
      const std::vector<std::uint8_t> ours = RunInPieces(cipher.get(), plain, random, false);

      // The data goes through files because it is binary and may hold zero bytes or line ends.
      WriteFile(folder + "/plain", std::string(plain.begin(), plain.end()));
      const std::string enc = "openssl enc -" + std::string(c.opensslName) + " -K " + mrvtest::HexText(key) +
                              (cbc ? " -iv " + mrvtest::HexText(iv) : "") + (noPadding ? " -nopad" : "");
      Sh(enc + " -e -in " + folder + "/plain -out " + folder + "/theirs");
      const std::vector<std::uint8_t> theirs = mrvtest::ReadFile(folder + "/theirs");
      // For a fixed key and IV these modes have one possible output, padding included, so the
      // ciphertexts can be compared directly.
      EXPECT_EQ(ours, theirs);

      // The other way: openssl's ciphertext decrypted here, and ours by openssl.
      ASSERT_EQ(
          MrvDecryptInit(cipher.get(), Base64Of(key).c_str(), cbc ? ivText.c_str() : nullptr, noPadding),
          MRV_OK);
      EXPECT_EQ(RunInPieces(cipher.get(), theirs, random, true), plain);
      WriteFile(folder + "/ours", std::string(ours.begin(), ours.end()));
      Sh(enc + " -d -in " + folder + "/ours -out " + folder + "/back");
      EXPECT_EQ(mrvtest::ReadFile(folder + "/back"), plain);
    }
  }
}

TEST(CipherExports, ThreeBytesInAes128CbcComeOutAtFinal) {
  Cipher cipher = MakeCipher(MRV_CIPHER_AES128, MRV_CIPHER_MODE_CBC);
  const std::string key = Base64Of(std::vector<std::uint8_t>(16, 0x4B));
  const std::string iv = Base64Of(std::vector<std::uint8_t>(16, 0x49));
  ASSERT_EQ(MrvEncryptInit(cipher.get(), key.c_str(), iv.c_str(), 0), MRV_OK);
  // A pointer that is not null and not a buffer; the null below then proves that Update wrote its
  // result.
  char* out = reinterpret_cast<char*>(1);
  ASSERT_EQ(MrvEncryptUpdate(cipher.get(), Base64Of({0x61, 0x62, 0x63}).c_str(), &out), MRV_OK);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(MrvEncryptFinal(cipher.get(), &out), MRV_OK);
  const std::vector<std::uint8_t> block = FromBase64(TakeText(out));
  // The three bytes are filled up with 13 bytes of padding to one block of 16, which can come out
  // only once Final says that no more data follows.
  EXPECT_EQ(block.size(), 16u);

  // Decrypt exports on a cipher started for encryption encrypt: the same block again.
  ASSERT_EQ(MrvEncryptInit(cipher.get(), key.c_str(), iv.c_str(), 0), MRV_OK);
  ASSERT_EQ(MrvDecryptUpdate(cipher.get(), Base64Of({0x61, 0x62, 0x63}).c_str(), &out), MRV_OK);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(MrvDecryptFinal(cipher.get(), &out), MRV_OK);
  // Equality with the earlier block also shows that Init put back the IV and dropped what the
  // previous run had left.
  EXPECT_EQ(FromBase64(TakeText(out)), block);

  // Without padding, Final after whole blocks gives nothing.
  ASSERT_EQ(MrvEncryptInit(cipher.get(), key.c_str(), iv.c_str(), 1), MRV_OK);
  ASSERT_EQ(MrvEncryptUpdate(cipher.get(), Base64Of(std::vector<std::uint8_t>(32, 7)).c_str(), &out), MRV_OK);
  // Two whole blocks go in and come out at once, since without padding an encrypting cipher has no
  // reason to hold any back.
  EXPECT_EQ(FromBase64(TakeText(out)).size(), 32u);
  out = reinterpret_cast<char*>(1);
  ASSERT_EQ(MrvEncryptFinal(cipher.get(), &out), MRV_OK);
  EXPECT_EQ(out, nullptr);
}

// A piece that does not decode (also one that breaks after many good groups) is refused
// and leaves the stream as it was: the output equals that of the good pieces alone.
TEST(CipherExports, AnUndecodablePieceLeavesTheStreamAsItWas) {
  Cipher cipher = MakeCipher(MRV_CIPHER_AES256, MRV_CIPHER_MODE_CBC);
  const std::string key = Base64Of(std::vector<std::uint8_t>(32, 0x4B));
  const std::string iv = Base64Of(std::vector<std::uint8_t>(16, 0x49));
  std::mt19937 random(7);
  const std::vector<std::uint8_t> first = RandomBytes(random, 3000), second = RandomBytes(random, 10);
  // The 4500 bytes make 6000 good characters, followed by "*AAA", which has three alphabet
  // characters where a group needs four. The fault thus appears only after much of the piece could
  // already have been decoded.
  const std::string brokenLate = Base64Of(RandomBytes(random, 4500)) + "*AAA";
  // Runs one complete encryption on the shared handle. Init comes first in each run, so the three
  // runs start from the same state and their outputs can be compared.
  auto encrypt = [&](const std::vector<std::string>& pieces) {
    std::vector<std::uint8_t> result;
    auto append = [&result](char* text) {
      if (text == nullptr) return;
      const std::vector<std::uint8_t> bytes = FromBase64(TakeText(text));
      result.insert(result.end(), bytes.begin(), bytes.end());
    };
    EXPECT_EQ(MrvEncryptInit(cipher.get(), key.c_str(), iv.c_str(), 0), MRV_OK);
    for (const std::string& piece : pieces) {
      char* out = nullptr;
      const std::int32_t code = MrvEncryptUpdate(cipher.get(), piece.c_str(), &out);
      // The broken pieces are recognised by their text and must be refused without output; the
      // loop then carries on with the next piece on the same stream.
      if (piece == "QUJ" || piece == brokenLate) {
        EXPECT_EQ(code, kBase64Undecodable);
        EXPECT_EQ(out, nullptr);
      } else {
        EXPECT_EQ(code, MRV_OK);
        append(out);
      }
    }
    char* out = nullptr;
    EXPECT_EQ(MrvEncryptFinal(cipher.get(), &out), MRV_OK);
    append(out);
    return result;
  };
  const std::vector<std::uint8_t> good = encrypt({Base64Of(first), Base64Of(second)});
  // 3000 + 10 bytes fill 188 blocks and leave 2 bytes; 14 bytes of padding complete block 189, and
  // 189 * 16 = 3024.
  EXPECT_EQ(good.size(), 3024u);
  EXPECT_EQ(encrypt({Base64Of(first), "QUJ", Base64Of(second)}), good);
  EXPECT_EQ(encrypt({Base64Of(first), brokenLate, Base64Of(second)}), good);
}

TEST(CipherExports, Refusals) {
  const std::string key16 = Base64Of(std::vector<std::uint8_t>(16, 1));
  const std::string iv16 = Base64Of(std::vector<std::uint8_t>(16, 2));
  char* out = nullptr;

  Cipher cbc = MakeCipher(MRV_CIPHER_AES128, MRV_CIPHER_MODE_CBC);
  // Created but not yet started with Init, so there is no operation for Update or Final to
  // continue.
  EXPECT_EQ(MrvEncryptUpdate(cbc.get(), key16.c_str(), &out), kUnknownOperation);
  EXPECT_EQ(MrvDecryptFinal(cbc.get(), &out), kUnknownOperation);
  EXPECT_EQ(MrvEncryptInit(cbc.get(), key16.c_str(), nullptr, 0), kParams);  // CBC without IV
  // 24 bytes would suit AES-192, but the algorithm was fixed at creation as AES-128 and the key
  // length does not change it.
  EXPECT_EQ(MrvEncryptInit(cbc.get(), Base64Of(std::vector<std::uint8_t>(24, 1)).c_str(), iv16.c_str(), 0),
            kParams);
  // The IV has to fill a block of 16 bytes; three bytes are neither padded out nor accepted.
  EXPECT_EQ(MrvEncryptInit(cbc.get(), key16.c_str(), Base64Of({1, 2, 3}).c_str(), 0), kParams);
  EXPECT_EQ(MrvEncryptInit(cbc.get(), "", iv16.c_str(), 0), kParams);
  EXPECT_EQ(MrvEncryptInit(cbc.get(), nullptr, iv16.c_str(), 0), MRV_NTE_INVALID_PARAMETER);
  EXPECT_EQ(MrvEncryptInit(cbc.get(), "QUJ", iv16.c_str(), 0), kBase64Undecodable);
  // A refused Init leaves no operation running.
  EXPECT_EQ(MrvEncryptUpdate(cbc.get(), key16.c_str(), &out), kUnknownOperation);

  // A wrong key gives a bad padding at the end: the one decryption failure code.
  ASSERT_EQ(MrvEncryptInit(cbc.get(), key16.c_str(), iv16.c_str(), 0), MRV_OK);
  // Of the 40 bytes, 32 come out now and 8 wait for Final, which pads them to a third block, so
  // the joined ciphertext has 48 bytes.
  ASSERT_EQ(MrvEncryptUpdate(cbc.get(), Base64Of(std::vector<std::uint8_t>(40, 9)).c_str(), &out), MRV_OK);
  std::vector<std::uint8_t> cipherText = FromBase64(TakeText(out));
  ASSERT_EQ(MrvEncryptFinal(cbc.get(), &out), MRV_OK);
  const std::vector<std::uint8_t> last = FromBase64(TakeText(out));
  cipherText.insert(cipherText.end(), last.begin(), last.end());
  // A wrong key can by chance leave bytes that look like valid padding. Key, IV and data are
  // constants here, so the outcome repeats; changing one of them could meet that chance.
  ASSERT_EQ(MrvDecryptInit(cbc.get(), Base64Of(std::vector<std::uint8_t>(16, 3)).c_str(), iv16.c_str(), 0),
            MRV_OK);
  // Update succeeds with a wrong key because nothing has been checked yet; the last block is held
  // back so that Final can judge its padding.
  ASSERT_EQ(MrvDecryptUpdate(cbc.get(), Base64Of(cipherText).c_str(), &out), MRV_OK);
  // These bytes are the result of a wrong key and have no expected value, so they are dropped
  // without a look.
  MrvFreeBuffer(out);
  out = nullptr;
  EXPECT_EQ(MrvDecryptFinal(cbc.get(), &out), kDecryptFailed);
  EXPECT_EQ(out, nullptr);

  // CCM: keys are made, but the key-and-IV start is refused.
  for (const auto& [algorithm, length] :
       {std::pair{MRV_CIPHER_AES128, 16u}, {MRV_CIPHER_AES192, 24u}, {MRV_CIPHER_AES256, 32u}}) {
    Cipher ccm = MakeCipher(algorithm, MRV_CIPHER_MODE_CCM);
    char* key = nullptr;
    ASSERT_EQ(MrvGenerateSecretKey(ccm.get(), &key), MRV_OK);
    const std::string keyText = TakeText(key);
    EXPECT_EQ(FromBase64(keyText).size(), length);
    // The key has the right size for its algorithm, so it is not the key that causes the refusal.
    EXPECT_EQ(MrvEncryptInit(ccm.get(), keyText.c_str(), nullptr, 0), kParams);
  }
  Cipher desCcm = MakeCipher(MRV_CIPHER_TRIPLE_DES, MRV_CIPHER_MODE_CCM);
  char* key = nullptr;
  // Creation accepts this pair of algorithm and mode; the refusal comes when a key is asked for.
  EXPECT_EQ(MrvGenerateSecretKey(desCcm.get(), &key), kUnsupported);
  EXPECT_EQ(key, nullptr);
  // A mode outside the known ones is also taken at creation, and is reported by Init as an unknown
  // operation.
  Cipher badMode = MakeCipher(MRV_CIPHER_AES128, 9);
  EXPECT_EQ(MrvEncryptInit(badMode.get(), key16.c_str(), iv16.c_str(), 0), kUnknownOperation);

  // Handles.
  MrvCipherHandle* closed = nullptr;
  // Held as a raw pointer because the test frees it itself; an owner would free it a second time
  // on leaving the scope.
  ASSERT_EQ(MrvCreateCipher(MRV_CIPHER_AES128, MRV_CIPHER_MODE_ECB, &closed), MRV_OK);
  EXPECT_EQ(MrvFreeCipher(closed), MRV_OK);
  // Freeing twice gives an error code. The later calls expect the same, so a closed handle has to
  // be recognised before anything behind the pointer is used.
  EXPECT_EQ(MrvFreeCipher(closed), MRV_NTE_INVALID_HANDLE);
  EXPECT_EQ(MrvEncryptInit(closed, key16.c_str(), nullptr, 0), MRV_NTE_INVALID_HANDLE);
  EXPECT_EQ(MrvEncryptUpdate(closed, key16.c_str(), &out), MRV_NTE_INVALID_HANDLE);
  EXPECT_EQ(MrvGenerateSecretKey(closed, &out), MRV_NTE_INVALID_HANDLE);
  EXPECT_EQ(MrvCreateCipher(MRV_CIPHER_AES128, MRV_CIPHER_MODE_ECB, nullptr), MRV_NTE_INVALID_PARAMETER);
  // The last decryption on this cipher failed, yet the code is for the argument: a null text is
  // reported ahead of the state of the operation.
  EXPECT_EQ(MrvEncryptUpdate(cbc.get(), nullptr, &out), MRV_NTE_INVALID_PARAMETER);
  EXPECT_EQ(MrvEncryptFinal(cbc.get(), nullptr), MRV_NTE_INVALID_PARAMETER);
}

// Only the algorithms the header lists make a cipher; each of them makes a key of its size.
TEST(CipherExports, AlgorithmsTheHeaderDoesNotListAreRefused) {
  struct Case {
    std::int32_t algorithm;
    std::size_t keySize;  // 0: refused
  } cases[] = {
      {MRV_CIPHER_TRIPLE_DES, 24},
      {MRV_CIPHER_AES128, 16},
      {MRV_CIPHER_AES192, 24},
      {MRV_CIPHER_AES256, 32},
      {0, 0},
      {-1, 0},
      {5, 0},
      {6, 0},
      {0x7FFFFFFF, 0},
      {static_cast<std::int32_t>(0x80000000u), 0},
  };
  for (const Case& c : cases) {
    // Both modes are tried so that a refusal can be put down to the algorithm number alone.
    for (const std::int32_t mode : {MRV_CIPHER_MODE_ECB, MRV_CIPHER_MODE_CBC}) {
      MrvCipherHandle* cipher = nullptr;
      const std::int32_t code = MrvCreateCipher(c.algorithm, mode, &cipher);
      // Owns whatever was returned, null included, so the early continue and a failing ASSERT both
      // leave nothing open.
      Cipher owner(cipher);
      if (c.keySize == 0) {
        EXPECT_EQ(code, MRV_NTE_INVALID_PARAMETER) << c.algorithm << "/" << mode;
        EXPECT_EQ(cipher, nullptr) << c.algorithm;
        continue;
      }
      ASSERT_EQ(code, MRV_OK) << c.algorithm << "/" << mode;
      char* key = nullptr;
      ASSERT_EQ(MrvGenerateSecretKey(cipher, &key), MRV_OK) << c.algorithm;
      EXPECT_EQ(FromBase64(TakeText(key)).size(), c.keySize) << c.algorithm;
    }
  }
}

TEST(HashExport, AgreesWithOpensslDgst) {
  MRV_REQUIRE_TOOL("openssl");
  const std::string file = ScratchFolder("hash") + "/data";
  std::mt19937 random(3);
  const std::vector<std::uint8_t> data = RandomBytes(random, 1000);
  WriteFile(file, std::string(data.begin(), data.end()));
  const std::string data64 = Base64Of(data);
  // The position plus one is the library's algorithm number, so sha1 is 1 and sha512 is 5; the
  // order must not change.
  const char* names[] = {"sha1", "sha224", "sha256", "sha384", "sha512"};
  for (int algorithm = 1; algorithm <= 5; ++algorithm) {
    SCOPED_TRACE(names[algorithm - 1]);
    char* digest = nullptr;
    ASSERT_EQ(MrvComputeHash(data64.c_str(), algorithm, &digest), MRV_OK);
    // base64 -w0 prints no line end and the echo adds one, hence the "\n" appended to our digest.
    EXPECT_EQ(TakeText(digest) + "\n", Sh(std::string("openssl dgst -") + names[algorithm - 1] + " -binary " +
                                          file + " | base64 -w0; echo"));
  }
  char* digest = nullptr;
  ASSERT_EQ(MrvComputeHash(Base64Of({0x61, 0x62, 0x63}).c_str(), MRV_HASH_SHA256, &digest), MRV_OK);
  // The published SHA-256 of "abc", given as a constant so that this check does not depend on the
  // openssl command.
  EXPECT_EQ(TakeText(digest), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
  ASSERT_EQ(MrvComputeHash("", MRV_HASH_SHA1, &digest), MRV_OK);
  EXPECT_EQ(TakeText(digest), "2jmj7l5rSw0yVb/vlWAYkK/YBwk=");
  // An algorithm number outside the five above is refused by the cryptographic side, so only the
  // family is compared.
  EXPECT_EQ(MrvComputeHash("YWJj", 9, &digest) & MRV_FAMILY_MASK, MRV_FAMILY_CRYPT);
  EXPECT_EQ(digest, nullptr);
  EXPECT_EQ(MrvComputeHash("QUJ", 3, &digest), kBase64Undecodable);
  EXPECT_EQ(MrvComputeHash(nullptr, 3, &digest), MRV_NTE_INVALID_PARAMETER);
}

// Long texts are decoded a piece at a time: line breaks move the pieces' ends, "=" ends the
// data wherever it stands, and an alphabet character after it or a broken last group is
// refused however much came before.
TEST(HashExport, LongTextsAgreeWithOpensslDgst) {
  MRV_REQUIRE_TOOL("openssl");
  const std::string folder = ScratchFolder("long-hash");
  std::mt19937 random(5);
  // 200003 bytes are 66667 groups of three and 2 bytes over, so the encoded text ends in a single
  // "=". The last refused text below relies on that.
  const std::vector<std::uint8_t> data = RandomBytes(random, 200003);
  const std::vector<std::uint8_t> head(data.begin(), data.begin() + 150000);
  WriteFile(folder + "/data", std::string(data.begin(), data.end()));
  WriteFile(folder + "/head", std::string(head.begin(), head.end()));
  const std::string digestOfData = Sh("openssl dgst -sha256 -binary " + folder + "/data | base64 -w0");
  const std::string digestOfHead = Sh("openssl dgst -sha256 -binary " + folder + "/head | base64 -w0");
  // 150000 divides by three, so these 200000 characters carry no "=" and more text can be joined
  // on to continue the same data.
  const std::string headText = Base64Of(head);
  // The first three texts encode the same data and share a digest. Lines of 77 characters are not
  // a multiple of four, so their breaks fall inside groups and shift from line to line. The last
  // text stops at its first "=" and counts just the head.
  struct Case {
    const char* name;
    std::string text;
    std::string digest;
  } cases[] = {
      {"one line", Base64Of(data), digestOfData},
      {"lines of 76", Sh("base64 -w 76 " + folder + "/data"), digestOfData},
      {"lines of 77 with CRLF", Sh("base64 -w 77 " + folder + "/data | sed 's/$/\\r/'"), digestOfData},
      {"\"=\" ends the data", headText + "=\r\n!*=", digestOfHead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char* digest = nullptr;
    ASSERT_EQ(MrvComputeHash(c.text.c_str(), MRV_HASH_SHA256, &digest), MRV_OK);
    EXPECT_EQ(TakeText(digest), c.digest);
  }
  // Three ways to break a long text: a last group of three characters, letters after "=", and a
  // second run of Base64 after data that already ended in "=".
  for (const std::string& text :
       {headText + "QUJ", headText + "=!not Base64!", Base64Of(data) + "QUJD" + headText}) {
    char* digest = nullptr;
    EXPECT_EQ(MrvComputeHash(text.c_str(), MRV_HASH_SHA256, &digest), kBase64Undecodable);
    EXPECT_EQ(digest, nullptr);
  }
}

TEST(KeyTransportExports, RoundTripsWithOpensslPkeyutl) {
  MRV_REQUIRE_TOOL("openssl");
  const std::string folder = ScratchFolder("rsa");
  const std::string certificate = FixtureText("ee-rsa.pem");
  // The zero byte and 0xFF inside show that the data is treated as bytes and not as text ending at
  // the first zero.
  const std::vector<std::uint8_t> secret = {'s', 'e', 'c', 'r', 'e', 't', 0, 1, 2, 3, 0xFF};

  char* out = nullptr;
  ASSERT_EQ(MrvCertificatePublicEncrypt(certificate.c_str(), Base64Of(secret).c_str(), &out), MRV_OK);
  // PKCS #1 v1.5 encryption pads with random bytes, so the ciphertext differs from run to run and
  // can be checked only by decrypting it.
  const std::vector<std::uint8_t> ours = FromBase64(TakeText(out));
  WriteFile(folder + "/ours", std::string(ours.begin(), ours.end()));
  Sh("openssl pkeyutl -decrypt -pkeyopt rsa_padding_mode:pkcs1 -inkey " + mrvtest::FixturePath("ee-rsa.key") +
     " -in " + folder + "/ours -out " + folder + "/plain");
  EXPECT_EQ(mrvtest::ReadFile(folder + "/plain"), secret);

  WriteFile(folder + "/secret", std::string(secret.begin(), secret.end()));
  // No padding option is given because PKCS #1 v1.5 is pkeyutl's default for RSA keys.
  Sh("openssl pkeyutl -encrypt -certin -inkey " + mrvtest::FixturePath("ee-rsa.pem") + " -in " + folder +
     "/secret -out " + folder + "/theirs");
  std::vector<std::uint8_t> theirs = mrvtest::ReadFile(folder + "/theirs");
  Store store = OpenPkcs12("ee-rsa.p12");
  ASSERT_EQ(MrvCertificatePrivateDecrypt(store.get(), certificate.c_str(), Base64Of(theirs).c_str(), &out),
            MRV_OK);
  EXPECT_EQ(FromBase64(TakeText(out)), secret);

  // Every failure of the decryption gives one code: damaged, cut, empty, too long.
  const std::vector<std::uint8_t> damaged = mrvtest::DamagedPkcs1Ciphertext(theirs, "ee-rsa.key");
  // An RSA ciphertext is exactly as long as the modulus, so one byte less, and below one byte
  // more, are both invalid whatever their values.
  const std::vector<std::uint8_t> cut(theirs.begin(), theirs.end() - 1);
  std::vector<std::uint8_t> longer = theirs;
  longer.push_back(0);
  for (const auto& bad : {damaged, cut, std::vector<std::uint8_t>(), longer}) {
    // Reset in each round so that the check after the call concerns this ciphertext and not the
    // one before.
    out = nullptr;
    EXPECT_EQ(MrvCertificatePrivateDecrypt(store.get(), certificate.c_str(), Base64Of(bad).c_str(), &out),
              kDecryptFailed);
    EXPECT_EQ(out, nullptr);
  }
}

TEST(KeyTransportExports, Refusals) {
  const std::string ec = FixtureText("ee-ec.pem");
  char* out = nullptr;
  // The EC key is refused with different codes on the two sides: encryption reports a key that is
  // not RSA, decryption an unsupported operation.
  EXPECT_EQ(MrvCertificatePublicEncrypt(ec.c_str(), "YWJj", &out), kNotRsa);
  Store ecStore = OpenPkcs12("ee-ec.p12");
  EXPECT_EQ(MrvCertificatePrivateDecrypt(ecStore.get(), ec.c_str(), "YWJj", &out), kUnsupported);
  EXPECT_EQ(out, nullptr);
  // Data longer than the key can take.
  EXPECT_EQ(MrvCertificatePublicEncrypt(FixtureText("ee-rsa.pem").c_str(),
                                        Base64Of(std::vector<std::uint8_t>(1000, 1)).c_str(), &out) &
                MRV_FAMILY_MASK,
            MRV_FAMILY_CRYPT);
  // Text that is no certificate fails in parsing, before its key can be looked at, so the code is
  // again of the crypt family.
  EXPECT_EQ(MrvCertificatePublicEncrypt("not a certificate", "YWJj", &out) & MRV_FAMILY_MASK,
            MRV_FAMILY_CRYPT);
  // The certificate is the EC one, which would be refused by itself; the parameter code shows that
  // the null data is noticed first.
  EXPECT_EQ(MrvCertificatePublicEncrypt(ec.c_str(), nullptr, &out), MRV_NTE_INVALID_PARAMETER);
  EXPECT_EQ(MrvCertificatePrivateDecrypt(nullptr, ec.c_str(), "YWJj", &out), MRV_NTE_INVALID_HANDLE);
  EXPECT_EQ(MrvCertificatePrivateDecrypt(ecStore.get(), ec.c_str(), "YWJj", nullptr),
            MRV_NTE_INVALID_PARAMETER);
}

// The RSA key on a SoftHSM2 token decrypts what openssl encrypted to its certificate.
class TokenKeyTransport : public tokentest::TokenTest {};

// The store here comes from the PKCS #11 export with no file behind it, so a correct result means
// that the private key on the token did the work.
TEST_F(TokenKeyTransport, DecryptsWithTheTokenKey) {
  MRV_REQUIRE_TOOL("openssl");
  const std::string folder = ScratchFolder("token-rsa");
  const std::vector<std::uint8_t> secret(32, 0x5A);
  WriteFile(folder + "/secret", std::string(secret.begin(), secret.end()));
  Sh("openssl pkeyutl -encrypt -certin -inkey " + mrvtest::FixturePath("ee-rsa.pem") + " -in " + folder +
     "/secret -out " + folder + "/theirs");
  const std::string theirs = Base64Of(mrvtest::ReadFile(folder + "/theirs"));
  MrvStoreHandle* opened = nullptr;
  ASSERT_EQ(MrvOpenPkcs11CertStore(&opened), MRV_OK);
  // Takes ownership at once, so the store is closed even when a later ASSERT ends the test.
  Store store(opened);
  char* out = nullptr;
  ASSERT_EQ(
      MrvCertificatePrivateDecrypt(store.get(), FixtureText("ee-rsa.pem").c_str(), theirs.c_str(), &out),
      MRV_OK);
  EXPECT_EQ(FromBase64(TakeText(out)), secret);
  // The same ciphertext with the EC certificate is refused as unsupported, just as with the EC
  // store opened from a file.
  EXPECT_EQ(MrvCertificatePrivateDecrypt(store.get(), FixtureText("ee-ec.pem").c_str(), theirs.c_str(), &out),
            kUnsupported);
}

TEST(Base64Exports, AgreeWithTheBase64Command) {
  MRV_REQUIRE_TOOL("base64");
  const std::string folder = ScratchFolder("base64");
  std::mt19937 random(64);
  // The lengths cover the three possible endings of a text, with two, one and no "=". 57 bytes
  // make exactly 76 characters, the usual line length, and 58 go just past it.
  for (const std::size_t length : {1u, 2u, 3u, 4u, 57u, 58u, 1000u}) {
    SCOPED_TRACE(length);
    const std::vector<std::uint8_t> bytes = RandomBytes(random, length);
    WriteFile(folder + "/bytes", std::string(bytes.begin(), bytes.end()));
    char* text = nullptr;
    ASSERT_EQ(MrvBase64Encode(bytes.data(), static_cast<std::int32_t>(bytes.size()), &text), MRV_OK);
    const std::string ours = TakeText(text);
    EXPECT_EQ(ours, Sh("base64 -w0 " + folder + "/bytes"));
    // Decoding a text wrapped by the command (line breaks inside) gives the bytes back.
    const std::string wrapped = Sh("base64 -w 20 " + folder + "/bytes");
    // The wrapped text also ends in a line break, so decoding has to pass over white space after
    // the last group.
    char* data = nullptr;
    std::int32_t count = -1;
    ASSERT_EQ(MrvBase64Decode(wrapped.c_str(), &data, &count), MRV_OK);
    EXPECT_EQ(TakeBytes(data, count), bytes);
  }
}

TEST(Base64Exports, Refusals) {
  const unsigned char bytes[] = {1, 2, 3};
  char* text = reinterpret_cast<char*>(1);
  // A zero or negative length is refused with the crypt parameter code, whereas a null pointer
  // gives the plain argument code.
  EXPECT_EQ(MrvBase64Encode(bytes, 0, &text), kParams);
  EXPECT_EQ(MrvBase64Encode(bytes, -1, &text), kParams);
  EXPECT_EQ(MrvBase64Encode(nullptr, 3, &text), MRV_NTE_INVALID_PARAMETER);
  struct Case {
    const char* text;
    std::int32_t code;
  };
  // Three of the texts hold no complete decodable group; the last has its line break inside a
  // group and still gives "abc".
  for (const Case& c : {Case{"", kBase64Undecodable}, Case{"QUJ", kBase64Undecodable},
                        Case{"====", kBase64Undecodable}, Case{"YW\nJj", MRV_OK}}) {
    SCOPED_TRACE(c.text);
    // Both outputs start with values that no result has, so a refusal must actively clear the
    // pointer and the count.
    char* data = reinterpret_cast<char*>(1);
    std::int32_t count = -1;
    EXPECT_EQ(MrvBase64Decode(c.text, &data, &count), c.code);
    if (c.code != MRV_OK) {
      EXPECT_EQ(data, nullptr);
      EXPECT_EQ(count, 0);
    } else {
      EXPECT_EQ(TakeBytes(data, count), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
    }
  }
}

// Hostile text gives the decoding code, and no result buffer stays behind: a text of several
// decoding pieces broken in the middle, with "=" in the middle, and a length past what a
// result can count (refused before the data is read).
TEST(Base64Exports, HostileTextLeavesNothingAllocated) {
  constexpr std::int32_t kEncodeFailed = static_cast<std::int32_t>(0x8781006Eu);
  std::mt19937 random(43);
  // 3 MiB divides by three, so the text is exactly 4 MiB long and has no "=" of its own.
  const std::vector<std::uint8_t> bytes = RandomBytes(random, 3 * 1024 * 1024);
  char* whole = nullptr;
  ASSERT_EQ(MrvBase64Encode(bytes.data(), static_cast<std::int32_t>(bytes.size()), &whole), MRV_OK);
  const std::string text = TakeText(whole);
  // 2097152 is a multiple of four, so insertions land between two groups, and the text before them
  // is complete in itself.
  const std::size_t middle = text.size() / 2;
  struct Case {
    const char* name;
    std::string text;
    std::int32_t code;
    // Zero for refused texts, because the count has to be cleared along with the pointer.
    std::size_t length;
  };
  // Dropping or adding one alphabet character leaves the total off a multiple of four, which shows
  // only at the end. White space and "*" are skipped and do not change the grouping, while "="
  // ends the data with letters still to come.
  const Case cases[] = {
      {"whole", text, MRV_OK, bytes.size()},
      {"a character dropped in the middle", text.substr(0, middle) + text.substr(middle + 1),
       kBase64Undecodable, 0},
      {"a stray alphabet character in the middle", text.substr(0, middle) + "A" + text.substr(middle),
       kBase64Undecodable, 0},
      {"white space in the middle", text.substr(0, middle) + " \r\n" + text.substr(middle), MRV_OK,
       bytes.size()},
      {"a stray \"*\" in the middle", text.substr(0, middle) + "*" + text.substr(middle), MRV_OK,
       bytes.size()},
      {"\"=\" in the middle", text.substr(0, middle) + "=" + text.substr(middle), kBase64Undecodable, 0},
  };
  // Taken after TakeText, so the large text made above is not part of the baseline.
  const std::size_t live = MrvApi::LiveResultBufferCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char* data = reinterpret_cast<char*>(1);
    std::int32_t count = -1;
    EXPECT_EQ(MrvBase64Decode(c.text.c_str(), &data, &count), c.code);
    EXPECT_EQ(static_cast<std::size_t>(count), c.length);
    if (c.code == MRV_OK) {
      EXPECT_EQ(std::memcmp(data, bytes.data(), c.length), 0);
      // Freed before the count below, so accepted and refused texts must both come back to the
      // same baseline.
      MrvFreeBuffer(data);
    } else {
      EXPECT_EQ(data, nullptr);
    }
    EXPECT_EQ(MrvApi::LiveResultBufferCount(), live);
  }
  char* out = nullptr;
  // INT32_MAX / 4 * 3 + 1 is 1610612734 bytes, which encode to 2147483648 characters, one more
  // than INT32_MAX. The array holds just 3 MiB, so the refusal has to come before the data is
  // read.
  EXPECT_EQ(MrvBase64Encode(bytes.data(), INT32_MAX / 4 * 3 + 1, &out), kEncodeFailed);
  EXPECT_EQ(MrvBase64Encode(bytes.data(), INT32_MAX, &out), kEncodeFailed);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(MrvApi::LiveResultBufferCount(), live);
}

// One text of n 'A's and a NUL, made of repeated mappings of two small memory files, so a
// text longer than any result can count costs about 100 MB of memory instead of 2.7 GB.
class RepeatedText {
 public:
  // Reserves one stretch of addresses, then lays the letter file over it again and again and a
  // shorter file with the NUL at the end. Any failure leaves text_ null, which the caller must
  // check through c_str().
  explicit RepeatedText(std::size_t n) {
    const std::size_t whole = n / kChunk;
    const std::size_t tail = n % kChunk;
    // Room for the tail letters and the NUL, rounded up to whole pages. A tail of 4096 needs 4097
    // bytes and gets 8192; a tail of 0 still gets one page, which holds the NUL.
    const std::size_t tailMapped = (tail + 1 + kPage - 1) / kPage * kPage;
    size_ = whole * kChunk + tailMapped;
    // Reserving the whole range first makes the pieces contiguous, and it means that MAP_FIXED
    // below replaces pages of this reservation and not somebody else's.
    void* region = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED) return;
    base_ = static_cast<char*>(region);
    // Letters fill this file completely; a zero in it would end the text at the first chunk.
    const int chunk = FileOf(kChunk, kChunk);
    const int last = FileOf(tailMapped, tail);
    bool mapped = chunk >= 0 && last >= 0;
    // The same file is mapped from offset 0 each time, so the copies share their memory. The loop
    // stops at the first mapping that fails.
    for (std::size_t i = 0; mapped && i < whole; ++i)
      mapped = mmap(base_ + i * kChunk, kChunk, PROT_READ, MAP_SHARED | MAP_FIXED, chunk, 0) != MAP_FAILED;
    if (mapped)
      mapped =
          mmap(base_ + whole * kChunk, tailMapped, PROT_READ, MAP_SHARED | MAP_FIXED, last, 0) != MAP_FAILED;
    // A mapping keeps its file alive, so the descriptors can be closed as soon as the mapping is
    // done.
    if (chunk >= 0) close(chunk);
    if (last >= 0) close(last);
    text_ = mapped ? base_ : nullptr;
  }
  ~RepeatedText() {
    // Goes by base_ and not text_, so the reservation is also released after a partly failed
    // construction; one munmap covers all the pieces.
    if (base_ != nullptr) munmap(base_, size_);
  }
  // A copy would unmap the same range a second time, so copying is ruled out.
  RepeatedText(const RepeatedText&) = delete;
  RepeatedText& operator=(const RepeatedText&) = delete;

  const char* c_str() const { return text_; }

 private:
  // MAP_FIXED needs addresses on page boundaries; the chunk size is a multiple of this, so every
  // piece starts on one.
  static constexpr std::size_t kPage = 4096;
  static constexpr std::size_t kChunk = std::size_t{64} << 20;

  // A memory file of size bytes: letters 'A' letters long, zeros after.
  static int FileOf(std::size_t size, std::size_t letters) {
    const int fd = memfd_create("base64-text", 0);
    if (fd < 0) return -1;
    // ftruncate grows the new file with zeros, which is where the NUL after the letters comes
    // from. If it fails, the mapping is skipped and both failures take the same way out.
    void* bytes = ftruncate(fd, static_cast<off_t>(size)) == 0
                      ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                      : MAP_FAILED;
    if (bytes == MAP_FAILED) {
      close(fd);
      return -1;
    }
    std::memset(bytes, 'A', letters);
    // The letters were written through a shared mapping, so they stay in the file after this view
    // of it is gone.
    munmap(bytes, size);
    return fd;
  }

  // base_ marks that a range is reserved and size_ how much of it; text_ is set only when every
  // piece is in place.
  char* base_ = nullptr;
  char* text_ = nullptr;
  std::size_t size_ = 0;
};

// A text whose decoded bytes could not be counted by the result's int32 length is refused with
// the decoding code before anything is allocated: the first length past the limit, and one
// past INT_MAX characters.
TEST(Base64Exports, TextLongerThanAnyResultIsRefusedBeforeAllocating) {
  if (sizeof(void*) < 8) GTEST_SKIP() << "needs a 64-bit address space";
  // A text of n characters is allowed n / 4 * 3 + 3 bytes. At this length that is 2147483649,
  // above INT32_MAX; one character less gives 2147483646, which fits. The two assertions below
  // hold that boundary.
  constexpr std::size_t kFirstRefused = (std::size_t{INT32_MAX} - 3) / 3 * 4 + 4;  // 2,863,311,528
  static_assert(kFirstRefused / 4 * 3 + 3 > std::size_t{INT32_MAX});
  static_assert((kFirstRefused - 1) / 4 * 3 + 3 <= std::size_t{INT32_MAX});
  // Both lengths are multiples of four and the text is made of 'A's alone, so its length is the
  // only reason to refuse it. The second one is 3579139412 characters.
  for (const std::size_t length : {kFirstRefused, std::size_t{INT32_MAX} + 1 + kFirstRefused / 2}) {
    SCOPED_TRACE(length);
    const RepeatedText text(length);
    ASSERT_NE(text.c_str(), nullptr) << "cannot map the text";
    // Taken inside the loop, right before the call, so the comparison at the end concerns this one
    // length.
    const std::size_t live = MrvApi::LiveResultBufferCount();
    char* data = reinterpret_cast<char*>(1);
    std::int32_t count = -1;
    EXPECT_EQ(MrvBase64Decode(text.c_str(), &data, &count), kBase64Undecodable);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(MrvApi::LiveResultBufferCount(), live);
  }
}

}  // namespace
