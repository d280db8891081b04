// The internal Base64 decoders agree with decoding the whole text at once, wherever a
// stray character, white space or "=" falls against the pieces they decode at a time.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "QORCrypt2/src/internal/CryptException.h"
#include "api/Base64Data.h"
#include "api/PadesDocument.h"
#include "foundation/cutil/qor_base64.h"
#include "pdfcore/ByteInputStream.h"

// AddressSanitizer's answer whether a byte may not be read; null in a build without it.
extern "C" int __asan_address_is_poisoned(const volatile void* address) __attribute__((weak));

namespace {

// The reference: the whole text decoded in one call; code 111 when it ends inside a group.
struct Whole {
  int code = 0;
  std::vector<unsigned char> bytes;
};

Whole DecodeWhole(const std::string& text) {
  Whole whole;
  whole.bytes.resize(text.size() / 4 * 3 + 3);
  const long long n = QOR_Base64_DecodeTo(text.data(), text.size(), whole.bytes.data());
  if (n < 0) {
    whole.code = 111;
    whole.bytes.clear();
  } else {
    whole.bytes.resize(static_cast<std::size_t>(n));
  }
  return whole;
}

// The family's rules with OpenSSL doing the decoding: bytes outside the alphabet are skipped,
// "=" ends the data and only bytes outside the alphabet may follow it, a text that ends inside
// a group without one is refused with 111, and the characters of a last open group give the
// bytes they complete.
Whole DecodeByOpenSsl(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string kept;
  bool ended = false;
  bool afterEnd = false;
  for (const char c : text) {
    const bool inAlphabet = alphabet.find(c) != std::string::npos;
    if (c == '=') ended = true;
    if (inAlphabet && ended) afterEnd = true;
    if (inAlphabet && !ended) kept += c;
  }
  Whole whole;
  const std::size_t open = kept.size() % 4;
  if (afterEnd || (!ended && open != 0)) {
    whole.code = 111;
    return whole;
  }
  kept.append(open == 0 ? 0 : 4 - open, 'A');
  whole.bytes.resize(kept.size() / 4 * 3 + 1);
  EVP_DecodeBlock(whole.bytes.data(), reinterpret_cast<const unsigned char*>(kept.data()),
                  static_cast<int>(kept.size()));
  whole.bytes.resize(kept.size() / 4 * 3 - (open == 0 ? 0 : 4 - open));
  return whole;
}

enum class Way { kWhole, kInPieces, kSecret };

Whole DecodeOurs(const std::string& text, Way way) {
  Whole ours;
  try {
    if (way == Way::kSecret) {
      const platform::SecretBytes secret = MrvApi::DecodeBase64Secret(text.c_str());
      ours.bytes.assign(secret.begin(), secret.end());
    } else if (way == Way::kInPieces) {
      MrvApi::DecodeBase64InPieces(text.c_str(), [&](const unsigned char* data, std::size_t size) {
        ours.bytes.insert(ours.bytes.end(), data, data + size);
      });
    } else {
      ours.bytes = MrvApi::DecodeBase64(text.c_str());
    }
  } catch (const QORCrypt2Lib::CryptException& e) {
    ours.code = e.GetErrorNumber();
    ours.bytes.clear();
  }
  return ours;
}

// Clean text from OpenSSL's encoder with stray bytes, white space, "=" and extra alphabet
// characters put anywhere, decoded each way the family decodes, against the rules applied
// with OpenSSL's decoder.
Whole DecodeOurs(const std::string& text, bool inPieces) {
  return DecodeOurs(text, inPieces ? Way::kInPieces : Way::kWhole);
}

TEST(Base64DataTest, DecodingAgreesWithOpenSsl) {
  std::mt19937 random(44);
  const char* strays[] = {" ", "\n", "\r\n", "*", "\x80", "-", "\t", "A", "Zz", "=", "=="};
  for (int round = 0; round < 400; ++round) {
    const std::size_t size = round < 5 ? 200 * 1024 + static_cast<std::size_t>(round) : random() % 3000;
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    std::string text(4 * ((size + 2) / 3) + 1, '\0');
    text.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                                         reinterpret_cast<const unsigned char*>(bytes.data()),
                                                         static_cast<int>(size))));
    // "=" only now and then, so most texts are decoded to their end.
    for (int strayCount = static_cast<int>(random() % 5); strayCount > 0; --strayCount) {
      const char* stray = strays[random() % (random() % 8 == 0 ? 11 : 9)];
      text.insert(text.empty() ? 0 : random() % text.size(), stray);
    }
    SCOPED_TRACE(round);
    const Whole expected = DecodeByOpenSsl(text);
    for (const Way way : {Way::kWhole, Way::kInPieces, Way::kSecret}) {
      const Whole ours = DecodeOurs(text, way);
      ASSERT_EQ(ours.code, expected.code);
      ASSERT_TRUE(ours.bytes == expected.bytes);
    }
    const Whole whole = DecodeWhole(text);
    ASSERT_EQ(whole.code, expected.code);
    ASSERT_TRUE(whole.bytes == expected.bytes);
  }
}

TEST(Base64DataTest, PiecesAgreeWithTheWholeText) {
  std::mt19937 random(43);
  std::string bytes(200 * 1024 + 1, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  text.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                                       static_cast<int>(bytes.size()))));
  constexpr std::size_t kPiece = 64 * 1024;  // the decoders' piece of text
  std::vector<std::string> texts = {text, text.substr(0, 4), text.substr(0, kPiece),
                                    text.substr(0, kPiece + 4)};
  for (const std::size_t at :
       {std::size_t{1}, kPiece - 1, kPiece, kPiece + 1, 2 * kPiece + 2, text.size() - 3}) {
    for (const char* insert : {"*", "\n", "\r\n ", "A", "AB", "=", "==", "-"}) {
      std::string changed = text;
      changed.insert(at, insert);
      texts.push_back(changed);
    }
    texts.push_back(text.substr(0, at) + text.substr(at + 1));
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    const Whole whole = DecodeWhole(texts[i]);
    for (const bool inPieces : {false, true}) {
      const Whole ours = DecodeOurs(texts[i], inPieces);
      EXPECT_EQ(ours.code, whole.code);
      EXPECT_TRUE(ours.bytes == whole.bytes);
    }
  }
}

// The decoder reserves room for the most bytes a text may hold, so a few spare bytes would
// stay behind a decoded document as it goes down to the PDF core, the XML and the CMS (and
// behind decoded ciphertext). Under AddressSanitizer the bytes have a block of their own
// size: a read one byte past them is reported.
TEST(Base64DataTest, AReadPastDecodedBytesIsReported) {
  if (__asan_address_is_poisoned == nullptr) GTEST_SKIP() << "only AddressSanitizer marks bytes unreadable";
  for (const std::size_t size : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 100, 30000}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7);
    std::string text(4 * ((size + 2) / 3) + 1, '\0');
    text.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                                         reinterpret_cast<const unsigned char*>(bytes.data()),
                                                         static_cast<int>(size))));
    const auto expectEndsWhereItsBytesEnd = [&](const auto& held) {
      ASSERT_EQ(held.size(), size);
      EXPECT_EQ(std::string(held.begin(), held.end()), bytes);
      EXPECT_EQ(__asan_address_is_poisoned(held.data() + size - 1), 0);
      EXPECT_EQ(__asan_address_is_poisoned(held.data() + size), 1);
    };
    // A line break (skipped) makes the room reserved one group larger.
    for (const std::string& given : {text, text + "\n"}) {
      expectEndsWhereItsBytesEnd(MrvApi::DecodeBase64(given.c_str()));
      expectEndsWhereItsBytesEnd(MrvApi::DecodeBase64Secret(given.c_str()));
      platform::SecretBytes reused(2 * size + 10, 1);
      MrvApi::DecodeBase64SecretInto(given.c_str(), reused);
      expectEndsWhereItsBytesEnd(reused);
      // The PDF core reads a document from the block the decoder made.
      const QORPDFCoreLib::ByteInputStream document(MrvApi::DecodeDocument(given.c_str()));
      expectEndsWhereItsBytesEnd(document.GetBytes());
    }
  }
  const std::vector<unsigned char> document = MrvApi::DecodeBase64("JVBERi0xLjQK");
  ASSERT_EQ(document.size(), 9u);
  EXPECT_DEATH(
      {
        volatile unsigned char past = document.data()[document.size()];
        (void)past;
      },
      "heap-buffer-overflow");
}

}  // namespace
