// The Base64 block codec, each kernel the CPU has, against OpenSSL's EVP_EncodeBlock and
// EVP_DecodeBlock: every short length and the lengths around the vector block widths, every
// byte value at every place of a block, every byte outside the alphabet at every place of a
// group, padding, and random inputs. Inputs and outputs live in buffers of their exact size,
// so a sanitizer build catches a read or write past either end.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/cutil/qor_base64.h"
#include "foundation/cutil/qor_base64_kernels.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::vector<QOR_Base64_Kernel> Kernels() {
  std::vector<QOR_Base64_Kernel> kernels;
  for (const QOR_Base64_Kernel kernel : {QOR_BASE64_SCALAR, QOR_BASE64_SSSE3, QOR_BASE64_AVX2})
    if (kernel <= QOR_Base64_BestKernel()) kernels.push_back(kernel);
  return kernels;
}

bool InAlphabet(char c) { return c != '\0' && std::strchr(kAlphabet, c) != nullptr; }

std::string EvpEncode(const std::vector<unsigned char>& data) {
  std::string text(4 * ((data.size() + 2) / 3) + 1, '\0');
  text.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                                       data.data(), static_cast<int>(data.size()))));
  return text;
}

std::vector<unsigned char> EvpDecode(const std::string& text) {
  std::vector<unsigned char> bytes(text.size() / 4 * 3 + 1);
  const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  EXPECT_EQ(n, static_cast<int>(text.size() / 4 * 3)) << text;
  bytes.resize(text.size() / 4 * 3);
  return bytes;
}

std::string Encode(QOR_Base64_Kernel kernel, const std::vector<unsigned char>& data) {
  std::vector<char> out((data.size() + 2) / 3 * 4);
  const std::vector<unsigned char> in(data);  // a copy of exactly the input's size
  const std::size_t written = QOR_Base64_EncodeBlockWith(kernel, out.data(), in.data(), in.size());
  EXPECT_EQ(written, out.size());
  return std::string(out.begin(), out.end());
}

// Compares one text's decoding with OpenSSL's over the clean whole groups at its start,
// which are found here character by character.
void ExpectDecodes(QOR_Base64_Kernel kernel, const std::string& text) {
  std::size_t clean = 0;
  while (clean + 4 <= text.size() && InAlphabet(text[clean]) && InAlphabet(text[clean + 1]) &&
         InAlphabet(text[clean + 2]) && InAlphabet(text[clean + 3]))
    clean += 4;
  const std::vector<char> in(text.begin(), text.end());
  std::vector<unsigned char> out(text.size() / 4 * 3);
  const std::size_t taken = QOR_Base64_DecodeGroupsWith(kernel, out.data(), in.data(), in.size());
  ASSERT_EQ(taken, clean) << "kernel " << kernel << ", text " << text.size() << " characters";
  out.resize(taken / 4 * 3);
  ASSERT_TRUE(out == EvpDecode(text.substr(0, taken))) << "kernel " << kernel;
}

std::vector<unsigned char> RandomBytes(std::mt19937& random, std::size_t size) {
  std::vector<unsigned char> bytes(size);
  for (auto& b : bytes) b = static_cast<unsigned char>(random());
  return bytes;
}

std::string RandomClean(std::mt19937& random, std::size_t size) {
  std::string text(size, 'A');
  for (auto& c : text) c = kAlphabet[random() % 64];
  return text;
}

// Every length up to 64 and those around the blocks of 12, 24 and 48 bytes (16, 32 and 64
// characters), plus a few long ones.
std::vector<std::size_t> Lengths() {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 64; ++n) lengths.push_back(n);
  for (std::size_t block : {96, 128, 192, 256, 384, 1024, 4096})
    for (std::size_t n = block - 5; n <= block + 5; ++n) lengths.push_back(n);
  for (std::size_t n : {65536, 100003}) lengths.push_back(n);
  return lengths;
}

TEST(Base64BlockTest, EncodeAgreesWithOpenSsl) {
  std::mt19937 random(1);
  for (const std::size_t length : Lengths()) {
    const std::vector<unsigned char> data = RandomBytes(random, length);
    const std::string expected = EvpEncode(data);
    for (const QOR_Base64_Kernel kernel : Kernels()) ASSERT_EQ(Encode(kernel, data), expected) << length;
    std::string plain(expected.size(), '\0');
    ASSERT_EQ(QOR_Base64_EncodeBlock(plain.data(), data.data(), data.size()), expected.size());
    ASSERT_EQ(plain, expected);
  }
}

// Each byte value at each place of the widest block and its halves.
TEST(Base64BlockTest, EncodeTakesEveryByteValueEverywhere) {
  for (std::size_t shift = 0; shift < 48; ++shift) {
    std::vector<unsigned char> data(256 + 48);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i + shift);
    const std::string expected = EvpEncode(data);
    for (const QOR_Base64_Kernel kernel : Kernels()) ASSERT_EQ(Encode(kernel, data), expected) << shift;
  }
}

TEST(Base64BlockTest, DecodeAgreesWithOpenSslOnCleanText) {
  std::mt19937 random(2);
  for (const std::size_t length : Lengths()) {
    const std::string text = RandomClean(random, length);
    for (const QOR_Base64_Kernel kernel : Kernels()) ExpectDecodes(kernel, text);
  }
}

// Each character of the alphabet at each place of two 32-character blocks and a half.
TEST(Base64BlockTest, DecodeTakesEveryCharacterEverywhere) {
  std::mt19937 random(3);
  const std::string base = RandomClean(random, 80);
  for (std::size_t at = 0; at < base.size(); ++at) {
    for (const char c : std::string(kAlphabet)) {
      std::string text = base;
      text[at] = c;
      for (const QOR_Base64_Kernel kernel : Kernels()) ExpectDecodes(kernel, text);
    }
  }
}

// Every byte outside the alphabet ("=", white space, NUL, bytes above 127, ...) at every
// place stops the decoding before its group.
TEST(Base64BlockTest, DecodeStopsBeforeEveryOtherByteEverywhere) {
  std::mt19937 random(4);
  const std::string base = RandomClean(random, 80);
  for (int byte = 0; byte < 256; ++byte) {
    if (InAlphabet(static_cast<char>(byte))) continue;
    for (std::size_t at = 0; at < base.size(); ++at) {
      std::string text = base;
      text[at] = static_cast<char>(byte);
      for (const QOR_Base64_Kernel kernel : Kernels()) ExpectDecodes(kernel, text);
    }
  }
}

TEST(Base64BlockTest, DecodeLeavesPaddingAndCutGroups) {
  struct Case {
    const char* text;
    std::size_t taken;
  } cases[] = {
      {"YWJj", 4},     {"YWI=", 0},     {"YQ==", 0},         {"YWJjYWI=", 4}, {"YWJjYQ==", 4},
      {"YWJj====", 4}, {"=YWJ", 0},     {"YWJ", 0},          {"YWJjY", 4},    {"YWJjYW", 4},
      {"YWJjYWJ", 4},  {"", 0},         {"YWJj\nYWJj", 4},   {"YW=j", 0},     {"YWJjYWJjYWJjYWJj=", 16},
      {"Y===", 0},     {"YWJjYW==", 4}, {"YWJj YWJjYWJj", 4}};
  for (const Case& c : cases) {
    const std::string text(c.text);
    for (const QOR_Base64_Kernel kernel : Kernels()) {
      std::vector<unsigned char> out(text.size() / 4 * 3);
      EXPECT_EQ(QOR_Base64_DecodeGroupsWith(kernel, out.data(), text.data(), text.size()), c.taken) << c.text;
      ExpectDecodes(kernel, text);
    }
  }
  // A long clean run ended by padding, the padding at each place of a block.
  std::mt19937 random(5);
  for (std::size_t length = 60; length <= 136; length += 4) {
    for (const char* padding : {"=", "==", "A=", "AA==", "AAA="}) {
      const std::string text = RandomClean(random, length) + padding;
      for (const QOR_Base64_Kernel kernel : Kernels()) ExpectDecodes(kernel, text);
    }
  }
}

// Found by fuzzing: with nothing to encode or decode, the buffers may be null (an empty
// vector's data()).
TEST(Base64BlockTest, NothingToCodeTakesNullBuffers) {
  for (const QOR_Base64_Kernel kernel : Kernels()) {
    EXPECT_EQ(QOR_Base64_EncodeBlockWith(kernel, nullptr, nullptr, 0), 0u) << kernel;
    EXPECT_EQ(QOR_Base64_DecodeGroupsWith(kernel, nullptr, nullptr, 0), 0u) << kernel;
  }
  EXPECT_EQ(QOR_Base64_EncodeBlock(nullptr, nullptr, 0), 0u);
  EXPECT_EQ(QOR_Base64_DecodeGroups(nullptr, nullptr, 0), 0u);
}

// Random data of many sizes round trips through each kernel; the texts with a stray byte
// somewhere stop where OpenSSL's groups say.
TEST(Base64BlockTest, RandomInputsAgreeWithOpenSsl) {
  std::mt19937 random(6);
  for (int round = 0; round < 300; ++round) {
    const std::size_t size = random() % (std::size_t{1} << (random() % 17));
    const std::vector<unsigned char> data = RandomBytes(random, size);
    const std::string text = EvpEncode(data);
    for (const QOR_Base64_Kernel kernel : Kernels()) {
      ASSERT_EQ(Encode(kernel, data), text);
      const std::string whole = text.substr(0, size / 3 * 4);  // without the padded group
      ExpectDecodes(kernel, whole);
      if (!whole.empty()) {
        std::string broken = whole;
        broken[random() % broken.size()] = "=\n -*\x80"[random() % 6];
        ExpectDecodes(kernel, broken);
      }
    }
  }
}

}  // namespace
