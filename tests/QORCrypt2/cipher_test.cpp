/*
 * Checks CryptCipher against the openssl command line for ECB and CBC, and against its own round
 * trip for CCM. Inputs come from a fixed byte pattern, so each run sees the same data and a
 * failure can be repeated. The calls follow one order: Init or InitWithParameters, then updates,
 * then Final, whose output belongs after that of the updates. The remaining tests pin what happens
 * outside that order or with bad arguments, including error numbers and texts that callers may
 * rely on.
 */
#include <gtest/gtest.h>

#include "QORCrypt2/src/x509/CryptCipher.h"
#include "tests/QORCrypt2/x509cert_test_support.h"
#include "tests/support/Fixtures.h"

using QORCrypt2Lib::CCMParameters;
using QORCrypt2Lib::CryptCipher;
using QORCrypt2Lib::ParametersWithIV;
using qorstd::QORByteArray;

namespace {

constexpr int kEncrypt = CryptCipher::cptCipherEncrypt;
constexpr int kDecrypt = CryptCipher::cptCipherDecrypt;

// Joins the library's algorithm and mode to the name that openssl enc uses. The lengths are in
// bytes, and an ivLength of 0 marks a mode without an IV, which the tests turn into a null pointer
// or an omitted -iv option.
struct CipherRow {
  CryptCipher::CipherAlgorithm algorithm;
  CryptCipher::CipherMode mode;
  const char* opensslName;
  std::size_t keyLength;
  std::size_t ivLength;
};

// The name des-ede3 has no mode suffix but means ECB in openssl, so the first row is not a typing
// slip.
const CipherRow kRows[] = {
    {CryptCipher::cptCipherTripleDes, CryptCipher::cptCipherModeEcb, "des-ede3", 24, 0},
    {CryptCipher::cptCipherTripleDes, CryptCipher::cptCipherModeCbc, "des-ede3-cbc", 24, 8},
    {CryptCipher::cptCipherAes128, CryptCipher::cptCipherModeEcb, "aes-128-ecb", 16, 0},
    {CryptCipher::cptCipherAes128, CryptCipher::cptCipherModeCbc, "aes-128-cbc", 16, 16},
    {CryptCipher::cptCipherAes192, CryptCipher::cptCipherModeEcb, "aes-192-ecb", 24, 0},
    {CryptCipher::cptCipherAes192, CryptCipher::cptCipherModeCbc, "aes-192-cbc", 24, 16},
    {CryptCipher::cptCipherAes256, CryptCipher::cptCipherModeEcb, "aes-256-ecb", 32, 0},
    {CryptCipher::cptCipherAes256, CryptCipher::cptCipherModeCbc, "aes-256-cbc", 32, 16},
};

// Byte i is (13 * i + 7 * seed + 1) modulo 256: seed 2 starts 15, 28, 41. Different small seeds
// give different data, which keeps key, IV and plaintext apart within a test.
QORByteArray Bytes(std::size_t size, unsigned seed) {
  QORByteArray data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>((i * 13 + seed * 7 + 1) & 0xFF);
  return data;
}

QORByteArray Append(QORByteArray a, const QORByteArray& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Runs a whole message through the cipher in pieces of the given size.
QORByteArray RunCipher(CryptCipher& cipher, const QORByteArray& input, std::size_t piece) {
  QORByteArray result;
  QORByteArray out;
  // An empty input skips the loop, and whatever Final gives is then the whole result: one full
  // block of padding when encrypting with padding.
  for (std::size_t at = 0; at < input.size(); at += piece) {
    // The last piece is whatever remains: 15 bytes in pieces of 7 go in as 7, 7 and 1.
    const std::size_t n = std::min(piece, input.size() - at);
    cipher.UpdateData(input.data() + at, static_cast<int>(n), out);
    // Relies on UpdateData replacing the contents of out, also with nothing. Were old bytes left
    // there, a call that completes no block would add them a second time.
    result = Append(result, out);
  }
  cipher.Final(out);
  return Append(result, out);
}

// Runs `openssl enc` over every input in one shell call; gives the outputs in order.
std::vector<QORByteArray> OpensslEnc(const CipherRow& row, bool decrypt, bool noPadding,
                                     const QORByteArray& key, const QORByteArray& iv,
                                     const std::vector<QORByteArray>& inputs) {
  // The folder is tied to this scope, so the outputs are read into memory before returning.
  cvtest::TempDir dir;
  std::string script;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string in = dir.File("in" + std::to_string(i));
    cvtest::WriteFile(in, inputs[i].data(), inputs[i].size());
    // Giving -K makes openssl use the raw key, with no password derivation and no salt header, so
    // its output can be compared byte for byte.
    script += "openssl enc -" + std::string(row.opensslName) + (decrypt ? " -d" : " -e") + " -K " +
              cvtest::Hex(key) + (row.ivLength ? " -iv " + cvtest::Hex(iv) : "") +
              (noPadding ? " -nopad" : "") + " -in '" + in + "' -out '" + in + ".out' && ";
  }
  // Each command ends in &&, so the first failure stops the rest. The closing "true" completes the
  // last && and also keeps an empty list of inputs a valid command.
  cvtest::Run(script + "true");
  std::vector<QORByteArray> outputs;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    outputs.push_back(cvtest::ToBytes(mrvtest::ReadFile(dir.File("in" + std::to_string(i) + ".out"))));
  }
  return outputs;
}

}  // namespace

// For each cipher, with and without padding, three things must agree: our ciphertext with
// openssl's, openssl's decryption of ours with the plaintext, and our decryption of openssl's with
// the plaintext. The messages of one setting are collected first, so openssl is started through
// the shell just twice per setting.
TEST(CryptCipher, MatchesOpensslEncBothWays) {
  for (const CipherRow& row : kRows) {
    const QORByteArray key = Bytes(row.keyLength, 1);
    const QORByteArray iv = Bytes(row.ivLength, 2);
    for (bool noPadding : {false, true}) {
      std::vector<QORByteArray> plains;
      std::vector<QORByteArray> ours;
      for (std::size_t size : {0u, 15u, 17u, 48u, 1000u}) {
        // Without padding only whole blocks can be encrypted. Testing for 16 also covers the
        // 8-byte blocks of triple DES and leaves the sizes 0 and 48; 1000 is dropped, though 8
        // divides it.
        if (noPadding && size % 16 != 0) continue;
        plains.push_back(Bytes(size, 3));
        CryptCipher encryptor(row.algorithm, row.mode);
        encryptor.Init(kEncrypt, key, iv, noPadding);
        // Seven does not divide the block size, so blocks are completed across calls: with 16-byte
        // blocks the first output can come only with the third piece, at 21 bytes.
        ours.push_back(RunCipher(encryptor, plains.back(), 7));
      }
      const std::vector<QORByteArray> theirs = OpensslEnc(row, false, noPadding, key, iv, plains);
      const std::vector<QORByteArray> decryptedByThem = OpensslEnc(row, true, noPadding, key, iv, ours);
      for (std::size_t i = 0; i < plains.size(); ++i) {
        const std::string what =
            std::string(row.opensslName) + (noPadding ? " nopad " : " ") + std::to_string(plains[i].size());
        EXPECT_EQ(ours[i], theirs[i]) << what;
        EXPECT_EQ(decryptedByThem[i], plains[i]) << what;
        CryptCipher decryptor(row.algorithm, row.mode);
        // Decryption uses the overload with an IV pointer and encryption the one with an array, so
        // both are covered. For ECB the pointer is null.
        decryptor.Init(kDecrypt, key, row.ivLength ? iv.data() : nullptr, noPadding);
        // Pieces of a whole AES block complement the uneven pieces used for encryption: each
        // boundary now coincides with a block that may have to be held back.
        EXPECT_EQ(RunCipher(decryptor, theirs[i], 16), plains[i]) << what;
      }
    }
  }
}

TEST(CryptCipher, PaddedBlockIsReleasedByFinal) {
  const QORByteArray key = Bytes(16, 4);
  const QORByteArray iv = Bytes(16, 5);
  const QORByteArray plain = Bytes(16, 6);
  CryptCipher cipher(CryptCipher::cptCipherAes128, CryptCipher::cptCipherModeCbc);
  cipher.Init(kEncrypt, key, iv.data(), false);
  QORByteArray first;
  QORByteArray last;
  cipher.Update(plain, first);
  cipher.Final(last);
  // A message of exactly one block still gets padding, which fills a second block. The first comes
  // from Update and the second from Final, so 16 bytes become 32.
  EXPECT_EQ(first.size(), 16u);
  EXPECT_EQ(last.size(), 16u);
  const QORByteArray encrypted = Append(first, last);

  cipher.Init(kDecrypt, key, iv.data(), false);
  QORByteArray held;
  cipher.Update(encrypted, held);
  EXPECT_EQ(held.size(), 16u);  // the last block is held back for the padding check
  // Filled beforehand so that the next check proves Final empties its output when nothing remains,
  // instead of leaving the three bytes.
  QORByteArray rest = Bytes(3, 9);
  cipher.Final(rest);
  EXPECT_TRUE(rest.empty());
  EXPECT_EQ(held, plain);

  // Two updates of one block each, then the final step.
  cipher.Init(kDecrypt, key, iv.data(), false);
  QORByteArray a;
  QORByteArray b;
  QORByteArray c;
  // Only the joined result is compared. Which call releases the block is left open, since the
  // first one may be held until more data arrives.
  cipher.UpdateData(encrypted.data(), 16, a);
  cipher.UpdateData(encrypted.data() + 16, 16, b);
  cipher.Final(c);
  EXPECT_EQ(Append(Append(a, b), c), plain);
}

// A caller that passes the same output again gets its storage back: no fresh buffer per call.
TEST(CryptCipher, UpdateReusesTheCallersOutput) {
  // The size is a multiple of 16, so each round consumes whole blocks and none is left pending.
  const QORByteArray key = Bytes(32, 4);
  const QORByteArray iv = Bytes(16, 5);
  const QORByteArray plain = Bytes(64 * 1024, 6);
  for (int operation : {kEncrypt, kDecrypt}) {
    SCOPED_TRACE(operation);
    CryptCipher cipher(CryptCipher::cptCipherAes256, CryptCipher::cptCipherModeCbc);
    // Padding is off, so the same bytes can be fed to decryption although they are no real
    // ciphertext. Final is not called, and the decrypted content does not matter here.
    cipher.Init(operation, key, iv.data(), true);
    QORByteArray out;
    // One block more than the input is reserved, because an update may need room beyond the
    // input's length. With less, a reallocation would move the storage and fail the comparison of
    // addresses.
    out.reserve(plain.size() + 16);
    const unsigned char* storage = out.data();
    for (int round = 0; round < 3; ++round) {
      cipher.UpdateData(plain.data(), static_cast<int>(plain.size()), out);
      EXPECT_EQ(out.data(), storage);
      // An update may hold one block back, so an output 16 bytes short is still accepted.
      EXPECT_GE(out.size(), plain.size() - 16);
    }
  }
}

TEST(CryptCipher, UpdateMayWriteOverItsInput) {
  const QORByteArray key = Bytes(16, 4);
  const QORByteArray iv = Bytes(16, 5);
  const QORByteArray plain = Bytes(100, 6);
  for (int operation : {kEncrypt, kDecrypt}) {
    // Made for both directions: it is the expected output when encrypting and the input when
    // decrypting.
    CryptCipher reference(CryptCipher::cptCipherAes128, CryptCipher::cptCipherModeCbc);
    reference.Init(kEncrypt, key, iv.data(), false);
    const QORByteArray encrypted = RunCipher(reference, plain, plain.size());
    const QORByteArray& input = operation == kEncrypt ? plain : encrypted;

    CryptCipher cipher(CryptCipher::cptCipherAes128, CryptCipher::cptCipherModeCbc);
    cipher.Init(operation, key, iv.data(), false);
    QORByteArray buffer = input;
    // The same array is input and output, so the cipher must not resize or overwrite it before the
    // input has been read. The 100 bytes give 96 here and 16 from Final when encrypting; the 112
    // bytes of ciphertext give 96 here and 4 from Final.
    cipher.Update(buffer, buffer);
    QORByteArray last;
    cipher.Final(last);
    EXPECT_EQ(Append(buffer, last), operation == kEncrypt ? encrypted : plain) << operation;
  }
}

// Fifteen bytes don't fill an AES block, so Update accepts them and returns nothing. The error can
// appear only at Final, where the missing padding leaves them incomplete.
TEST(CryptCipher, UnpaddedPartialBlockFailsAtFinal) {
  CryptCipher cipher(CryptCipher::cptCipherAes128, CryptCipher::cptCipherModeCbc);
  cipher.Init(kEncrypt, Bytes(16, 1), Bytes(16, 2).data(), true);
  QORByteArray out;
  cipher.Update(Bytes(15, 3), out);
  EXPECT_TRUE(out.empty());
  EXPECT_CRYPT_ERROR(cipher.Final(out), 189, L"CryptCipher - error during encrypt finalization");
}

TEST(CryptCipher, WrongKeyOrPaddingFailsDecryptFinal) {
  const QORByteArray iv = Bytes(16, 2);
  CryptCipher cipher(CryptCipher::cptCipherAes256, CryptCipher::cptCipherModeCbc);
  cipher.Init(kEncrypt, Bytes(32, 1), iv.data(), false);
  const QORByteArray encrypted = RunCipher(cipher, Bytes(40, 3), 40);
  // The same object switches from encryption to decryption by another Init. A wrong key is not
  // noticed here or by Update; it shows only as broken padding at the end.
  cipher.Init(kDecrypt, Bytes(32, 7), iv.data(), false);
  QORByteArray out;
  cipher.Update(encrypted, out);
  // A random last block can carry valid padding by chance, roughly once in 256. With these fixed
  // keys and data the outcome is the same on each run. Padding is thus no proof of integrity,
  // which is what the CCM tag is for.
  EXPECT_CRYPT_ERROR(cipher.Final(out), 190, L"CryptCipher - error during decrypt finalization");
}

// Pins the number and text for each refused argument: 113 for an algorithm or mode combination
// that isn't supported, 102 for a missing or unsuitable argument, 152 for an unknown operation or
// mode.
TEST(CryptCipher, ArgumentsAndStates) {
  const QORByteArray key16 = Bytes(16, 1);
  const QORByteArray iv16 = Bytes(16, 2);
  QORByteArray out;

  CryptCipher des3Ccm(CryptCipher::cptCipherTripleDes, CryptCipher::cptCipherModeCcm);
  // Only the first byte is 1 and the rest are zero, which is enough, as no data is processed with
  // it.
  const unsigned char nonce[12] = {1};
  const CCMParameters ccm(nonce, 12, nullptr, 16, 10);
  EXPECT_CRYPT_ERROR(des3Ccm.InitWithParameters(kEncrypt, Bytes(24, 1).data(), &ccm, false), 113,
                     L"CryptCipher - unsupported algorithm or mode");
  // The constructor takes an unknown algorithm without complaint; the error comes from Init, and
  // equally from GenerateKey.
  CryptCipher algorithm5(static_cast<CryptCipher::CipherAlgorithm>(5), CryptCipher::cptCipherModeEcb);
  EXPECT_CRYPT_ERROR(algorithm5.Init(kEncrypt, key16, nullptr, false), 113,
                     L"CryptCipher - unsupported algorithm or mode");
  EXPECT_CRYPT_ERROR(algorithm5.GenerateKey(), 113, L"CryptCipher - unsupported algorithm or mode");

  CryptCipher cbc(CryptCipher::cptCipherAes128, CryptCipher::cptCipherModeCbc);
  EXPECT_CRYPT_ERROR(cbc.Init(kEncrypt, key16, nullptr, false), 102,
                     L"CryptCipher - cannot initialise CBC mode without IV");
  EXPECT_CRYPT_ERROR(cbc.Init(kEncrypt, QORByteArray(), iv16.data(), false), 102,
                     L"CryptCipher - cannot initialise cipher without key");
  // CBC takes its IV through Init, so both null parameters and well-formed CCM parameters are
  // refused on this path.
  EXPECT_CRYPT_ERROR(cbc.InitWithParameters(kEncrypt, key16.data(), nullptr, false), 102,
                     L"CryptCipher - params argument is inappropriate");
  EXPECT_CRYPT_ERROR(cbc.InitWithParameters(kEncrypt, key16.data(), &ccm, false), 102,
                     L"CryptCipher - params argument is inappropriate");
  EXPECT_CRYPT_ERROR(cbc.Init(3, key16, iv16.data(), false), 152, L"CryptCipher - unknown cipher operation");

  CryptCipher ecb(CryptCipher::cptCipherAes128, CryptCipher::cptCipherModeEcb);
  ecb.Init(kEncrypt, key16, nullptr, false);
  ecb.Update(Bytes(16, 3), out);
  EXPECT_EQ(out.size(), 16u);

  CryptCipher none(CryptCipher::cptCipherAes128, CryptCipher::cptCipherModeEcb);
  // Init accepts the "none" operation, so the refusal moves to the first Update or Final.
  none.Init(CryptCipher::cptCipherNone, key16, nullptr, false);
  EXPECT_CRYPT_ERROR(none.Update(Bytes(16, 3), out), 152, L"CryptCipher - unknown cipher operation");
  EXPECT_CRYPT_ERROR(none.Final(out), 152, L"CryptCipher - unknown cipher operation");

  // The reverse of the CBC case: CCM needs a nonce, tag length and message length, which Init has
  // no arguments for.
  CryptCipher ccmThroughInit(CryptCipher::cptCipherAes128, CryptCipher::cptCipherModeCcm);
  EXPECT_CRYPT_ERROR(ccmThroughInit.Init(kEncrypt, key16, iv16.data(), false), 102,
                     L"CryptCipher - params argument is inappropriate");
  // An unknown mode is reported with 152, where an unknown algorithm gives 113.
  CryptCipher mode7(CryptCipher::cptCipherAes128, static_cast<CryptCipher::CipherMode>(7));
  EXPECT_CRYPT_ERROR(mode7.Init(kEncrypt, key16, iv16.data(), false), 152,
                     L"CryptCipher - unknown cipher mode");
}

TEST(CryptCipher, KeyAndIvLengthsAreChecked) {
  QORByteArray out;
  // Lengths are tested on both sides: a key that suits AES-128 but not AES-256, then one that is a
  // single byte too long. An empty IV array counts as missing and not as a wrong length, so it
  // gets the same text as a null pointer.
  CryptCipher cbc(CryptCipher::cptCipherAes256, CryptCipher::cptCipherModeCbc);
  EXPECT_CRYPT_ERROR(cbc.Init(kEncrypt, Bytes(16, 1), Bytes(16, 2).data(), false), 102,
                     L"CryptCipher - key length does not match the cipher");
  EXPECT_CRYPT_ERROR(cbc.Init(kEncrypt, Bytes(33, 1), Bytes(16, 2), false), 102,
                     L"CryptCipher - key length does not match the cipher");
  EXPECT_CRYPT_ERROR(cbc.Init(kEncrypt, Bytes(32, 1), Bytes(8, 2), false), 102,
                     L"CryptCipher - IV length does not match the cipher");
  EXPECT_CRYPT_ERROR(cbc.Init(kEncrypt, Bytes(32, 1), QORByteArray(), false), 102,
                     L"CryptCipher - cannot initialise CBC mode without IV");
  // A refused start leaves no running operation, not the previous key.
  cbc.Init(kEncrypt, Bytes(32, 1), Bytes(16, 2), false);
  // One byte short, after a successful start with a good key. If the old operation survived this,
  // the next Update would silently encrypt under the previous key.
  EXPECT_THROW(cbc.Init(kEncrypt, Bytes(31, 1), Bytes(16, 2), false), QORCrypt2Lib::CryptException);
  EXPECT_EQ(cbc.GetOperation(), CryptCipher::cptCipherNone);
  EXPECT_CRYPT_ERROR(cbc.Update(Bytes(16, 3), out), 152, L"CryptCipher - unknown cipher operation");

  CryptCipher ecb(CryptCipher::cptCipherTripleDes, CryptCipher::cptCipherModeEcb);
  ecb.Init(kEncrypt, Bytes(24, 1), Bytes(3, 2), false);  // ECB ignores any IV
  EXPECT_CRYPT_ERROR(ecb.Init(kEncrypt, Bytes(16, 1), nullptr, false), 102,
                     L"CryptCipher - key length does not match the cipher");
  // The refused Init above ended the operation, and that is checked before the input: the null
  // pointer gives 152 here, but 102 after the valid Init below.
  EXPECT_CRYPT_ERROR(ecb.UpdateData(nullptr, 5, out), 152, L"CryptCipher - unknown cipher operation");
  ecb.Init(kEncrypt, Bytes(24, 1), nullptr, false);
  EXPECT_CRYPT_ERROR(ecb.UpdateData(nullptr, 5, out), 102, L"CryptCipher - invalid input data");
  // The length is a signed int, so a negative one has to be refused before it could turn into a
  // huge size.
  EXPECT_CRYPT_ERROR(ecb.UpdateData(Bytes(4, 1).data(), -1, out), 102, L"CryptCipher - invalid input data");
}

TEST(CryptCipher, GeneratedKeys) {
  CryptCipher aes(CryptCipher::cptCipherAes256, CryptCipher::cptCipherModeCbc);
  const QORByteArray a = aes.GenerateKey();
  const QORByteArray b = aes.GenerateKey();
  EXPECT_EQ(a.size(), 32u);
  // Two random 256-bit keys coincide with negligible probability, so equality would mean a
  // generator that repeats itself.
  EXPECT_NE(a, b);
  // Generating a key does not start an operation; the caller still has to pass the key to Init.
  EXPECT_EQ(aes.GetOperation(), CryptCipher::cptCipherNone);

  CryptCipher des(CryptCipher::cptCipherTripleDes, CryptCipher::cptCipherModeEcb);
  const QORByteArray key = des.GenerateKey();
  ASSERT_EQ(key.size(), 24u);
  // DES keys carry odd parity: each byte must have an odd number of one bits, so 0x01 would pass
  // and 0x03 would not.
  for (unsigned char byte : key) EXPECT_EQ(__builtin_popcount(byte) % 2, 1) << int(byte);
  // The key length follows the algorithm alone, so CCM mode needs no parameters for this.
  EXPECT_EQ(CryptCipher(CryptCipher::cptCipherAes128, CryptCipher::cptCipherModeCcm).GenerateKey().size(),
            16u);
}

TEST(CryptCipher, CcmEncryptsAndChecksTheTag) {
  const QORByteArray key = Bytes(16, 1);
  const QORByteArray nonce = Bytes(12, 2);
  const QORByteArray plain = Bytes(37, 3);

  CryptCipher encryptor(CryptCipher::cptCipherAes128, CryptCipher::cptCipherModeCcm);
  // CCM has to know the message length before the first byte, so it goes into the parameters. The
  // tag pointer is null when encrypting, because the tag is the result.
  const CCMParameters forEncryption(nonce.data(), 12, nullptr, 16, static_cast<int>(plain.size()));
  encryptor.InitWithParameters(kEncrypt, key.data(), &forEncryption, false);
  QORByteArray encrypted;
  QORByteArray tag;
  encryptor.Update(plain, encrypted);
  encryptor.Final(tag);
  // CCM works like a stream and adds no padding: 37 bytes stay 37. The 16-byte tag comes
  // separately from Final and has to be kept for decryption.
  EXPECT_EQ(encrypted.size(), plain.size());
  EXPECT_EQ(tag.size(), 16u);

  CryptCipher decryptor(CryptCipher::cptCipherAes128, CryptCipher::cptCipherModeCcm);
  const CCMParameters forDecryption(nonce.data(), 12, tag.data(), 16, static_cast<int>(plain.size()));
  // This overload also takes the key's length; the encryption above passed only the pointer.
  decryptor.InitWithParameters(kDecrypt, key.data(), key.size(), &forDecryption, false);
  QORByteArray decrypted;
  decryptor.Update(encrypted, decrypted);
  EXPECT_EQ(decrypted, plain);
  QORByteArray rest = Bytes(2, 1);
  // The tag was already checked in Update, so Final has nothing to add and must clear the two
  // bytes placed in rest.
  decryptor.Final(rest);
  EXPECT_TRUE(rest.empty());

  QORByteArray badTag = tag;
  // A single flipped bit is enough to make the tag wrong.
  badTag[0] ^= 1;
  const CCMParameters wrong(nonce.data(), 12, badTag.data(), 16, static_cast<int>(plain.size()));
  decryptor.InitWithParameters(kDecrypt, key.data(), &wrong, false);
  // The failure comes from Update and not from Final as with CBC, so callers have to handle errors
  // there before using the output.
  EXPECT_CRYPT_ERROR(decryptor.Update(encrypted, decrypted), 190,
                     L"CryptCipher - cannot update decrypted block");

  const CCMParameters noNonce(nullptr, 12, nullptr, 16, 5);
  // The object is reused after a failed decryption: a new start is judged by its own parameters.
  EXPECT_CRYPT_ERROR(decryptor.InitWithParameters(kEncrypt, key.data(), &noNonce, false), 102,
                     L"CryptCipher - cannot initialise CCM mode without nonce");
  // CCM tags have an even length from 4 to 16 bytes, so 5 is refused.
  const CCMParameters oddTag(nonce.data(), 12, nullptr, 5, 5);
  EXPECT_CRYPT_ERROR(decryptor.InitWithParameters(kEncrypt, key.data(), &oddTag, false), 152,
                     L"CryptCipher - CCM mode: error setting tag length");
  const QORByteArray nonce20 = Bytes(20, 1);
  // CCM nonces are 7 to 13 bytes long. The array really holds 20 bytes, so the stated length
  // matches the memory behind it and only the range is at fault.
  const CCMParameters badNonce(nonce20.data(), 20, nullptr, 16, 5);
  EXPECT_CRYPT_ERROR(decryptor.InitWithParameters(kEncrypt, key.data(), &badNonce, false), 152,
                     L"CryptCipher - CCM mode: error setting nonce length");
}
