// The resumable Base64 decoder: the verdicts of both rules on the shared table of texts, the
// same bytes and verdict wherever a text is cut into pieces, and each piece's output kept
// within the room the header asks for (buffers of that exact size, for the sanitizer build).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/cutil/qor_base64.h"
#include "tests/foundation/cutil_support.h"
#include "tests/support/Base64Cases.h"

namespace {

using Verdict = std::optional<std::string>;

// The text decoded in the pieces that the cut positions (ascending) make.
Verdict DecodePieces(QOR_Base64_Rules rules, const std::string& text, const std::vector<std::size_t>& cuts) {
  QOR_Base64_Decoder decoder;
  QOR_Base64_DecoderStart(&decoder, rules);
  std::string bytes;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const std::size_t to = i < cuts.size() ? cuts[i] : text.size();
    const std::string piece = text.substr(from, to - from);
    std::vector<unsigned char> out(QOR_Base64_DecodedSizeBound(piece.size()));
    const long long written = QOR_Base64_DecoderUpdate(&decoder, piece.data(), piece.size(), out.data());
    if (written < 0) return std::nullopt;
    bytes.append(out.begin(), out.begin() + written);
    from = to;
  }
  if (!QOR_Base64_DecoderFinish(&decoder)) return std::nullopt;
  return bytes;
}

Verdict DecodeWhole(QOR_Base64_Rules rules, const std::string& text) { return DecodePieces(rules, text, {}); }

std::string Show(const Verdict& verdict) {
  return verdict ? std::to_string(verdict->size()) + " bytes" : std::string("refused");
}

TEST(CutilBase64Decoder, TableVerdicts) {
  for (const mrvtest::Base64Case& c : mrvtest::Base64PaddingCases()) {
    SCOPED_TRACE(c.name);
    const Verdict lenient = DecodeWhole(QOR_BASE64_LENIENT, c.text);
    EXPECT_TRUE(lenient == c.lenient) << Show(lenient);
    const Verdict strict = DecodeWhole(QOR_BASE64_STRICT, c.text);
    EXPECT_TRUE(strict == c.strict) << Show(strict);

    // The whole-text calls: the lenient rules, NULL for an empty or refused text.
    int length = -1;
    cutiltest::CBytes bytes(QOR_Base64_Decode(c.text.c_str(), &length));
    if (c.text.empty() || !c.lenient) {
      EXPECT_EQ(bytes, nullptr);
    } else {
      ASSERT_NE(bytes, nullptr);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.get()), length), *c.lenient);
    }
    std::vector<unsigned char> out(QOR_Base64_DecodedSizeBound(c.text.size()));
    const long long written = QOR_Base64_DecodeTo(c.text.data(), c.text.size(), out.data());
    EXPECT_EQ(written, c.lenient ? static_cast<long long>(c.lenient->size()) : -1);
  }
}

// Short texts of every kind the rules tell apart, and a few lines long enough for the block
// codec's vector kernels.
std::vector<std::string> SplitTexts() {
  std::vector<std::string> texts;
  for (const char* text :
       {"", "YWJj", "YWI=", "YQ==", "YW\r\nJj\n", "YQ==\r\n", "YQ=\n=", "YQ==YWJj", "YWJj=YWJj", "YW=Jj",
        "=YWJj", "YWJjYQ", "YQ===", "====", "YQ==*!", "YQ==\n-----END X-----\n", "YQ=", "Q="})
    texts.push_back(text);
  const std::string line = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2";
  texts.push_back(line + "\r\n" + line + "\nYWI=\r\n");
  texts.push_back("-----BEGIN X-----\r\n" + line + "\r\n" + line.substr(0, 20) +
                  "YQ==\r\n-----END X-----\r\n");
  texts.push_back(line + "=" + line);
  texts.push_back(line.substr(0, 37) + " \t*" + line.substr(37) + "QQ=");
  texts.push_back("YW\n-----armour inside a group\nJj");
  texts.push_back("YWJj\n----- not quite\n");
  texts.push_back("YWJj\n----");
  texts.push_back("YWJj ----- not at a line start\n");
  return texts;
}

TEST(CutilBase64Decoder, EveryCutGivesTheWholeTextsVerdict) {
  for (const QOR_Base64_Rules rules : {QOR_BASE64_LENIENT, QOR_BASE64_STRICT}) {
    for (const std::string& text : SplitTexts()) {
      SCOPED_TRACE(std::string(rules == QOR_BASE64_STRICT ? "strict: " : "lenient: ") + text);
      const Verdict whole = DecodeWhole(rules, text);
      std::vector<std::size_t> everyByte;
      for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        ASSERT_TRUE(DecodePieces(rules, text, {cut}) == whole) << "cut at " << cut;
        everyByte.push_back(cut);
      }
      ASSERT_TRUE(DecodePieces(rules, text, everyByte) == whole) << "a byte at a time";
      // Two cuts: a short piece in the middle of the text, wherever it lies.
      for (std::size_t first = 0; first < text.size(); ++first)
        for (std::size_t second = first; second <= text.size() && second <= first + 6; ++second)
          ASSERT_TRUE(DecodePieces(rules, text, {first, second}) == whole) << first << ", " << second;
    }
  }
}

TEST(CutilBase64Decoder, DecodedSizeBoundAtTheEdges) {
  constexpr std::size_t kMax = SIZE_MAX;
  const struct {
    std::size_t length;
    std::size_t bound;
  } cases[] = {
      {0, 3}, {1, 3}, {3, 3}, {4, 6}, {5, 6}, {8, 9}, {kMax - 3, kMax / 4 * 3 + 3}, {kMax, kMax / 4 * 3 + 3},
  };
  for (const auto& c : cases) EXPECT_EQ(QOR_Base64_DecodedSizeBound(c.length), c.bound) << c.length;
  // No wrap at the top: still more than half of SIZE_MAX.
  EXPECT_GT(QOR_Base64_DecodedSizeBound(kMax), kMax / 2);
}

// A piece stays within the bound of its own length whatever an earlier piece left open
// (buffers of the exact bound, for the sanitizer build).
TEST(CutilBase64Decoder, APieceStaysWithinItsBound) {
  const std::string text = "QUJDREVGR0hJSktM";
  for (const QOR_Base64_Rules rules : {QOR_BASE64_LENIENT, QOR_BASE64_STRICT}) {
    for (std::size_t open = 0; open < 4; ++open) {
      for (std::size_t length = 0; open + length <= text.size(); ++length) {
        QOR_Base64_Decoder decoder;
        QOR_Base64_DecoderStart(&decoder, rules);
        std::vector<unsigned char> first(QOR_Base64_DecodedSizeBound(open));
        ASSERT_GE(QOR_Base64_DecoderUpdate(&decoder, text.data(), open, first.data()), 0);
        std::vector<unsigned char> out(QOR_Base64_DecodedSizeBound(length));
        const long long written = QOR_Base64_DecoderUpdate(&decoder, text.data() + open, length, out.data());
        ASSERT_GE(written, 0);
        EXPECT_LE(static_cast<std::size_t>(written), out.size()) << open << " open, " << length;
      }
    }
  }
}

TEST(CutilBase64Decoder, RefusalHolds) {
  for (const QOR_Base64_Rules rules : {QOR_BASE64_LENIENT, QOR_BASE64_STRICT}) {
    QOR_Base64_Decoder decoder;
    QOR_Base64_DecoderStart(&decoder, rules);
    unsigned char out[16];
    EXPECT_EQ(QOR_Base64_DecoderUpdate(&decoder, "YQ==", 4, out), 1);
    EXPECT_EQ(QOR_Base64_DecoderUpdate(&decoder, "\r\nY", 3, out), -1);
    // Text after a refusal decodes nothing and the verdict stays.
    EXPECT_EQ(QOR_Base64_DecoderUpdate(&decoder, "\n", 1, out), -1);
    EXPECT_EQ(QOR_Base64_DecoderFinish(&decoder), 0);
  }
}

// An empty piece may come with null pointers (an empty vector's data()), refused or not.
TEST(CutilBase64Decoder, EmptyPieceTakesNullPointers) {
  QOR_Base64_Decoder decoder;
  QOR_Base64_DecoderStart(&decoder, QOR_BASE64_STRICT);
  EXPECT_EQ(QOR_Base64_DecoderUpdate(&decoder, nullptr, 0, nullptr), 0);
  EXPECT_EQ(QOR_Base64_DecoderFinish(&decoder), 1);
  EXPECT_EQ(QOR_Base64_DecodeTo(nullptr, 0, nullptr), 0);
  unsigned char out[8];
  EXPECT_EQ(QOR_Base64_DecoderUpdate(&decoder, "*", 1, out), -1);
  EXPECT_EQ(QOR_Base64_DecoderUpdate(&decoder, nullptr, 0, nullptr), -1);
}

}  // namespace
