// The internal Base64 decoders agree with decoding the whole text at once, wherever a
// stray character, white space or "=" falls against the pieces they decode at a time.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "QORCrypt2/src/internal/CryptException.h"
#include "api/Base64Data.h"
#include "foundation/cutil/qor_base64.h"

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

Whole DecodeOurs(const std::string& text, bool inPieces) {
  Whole ours;
  try {
    if (inPieces) {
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

}  // namespace
