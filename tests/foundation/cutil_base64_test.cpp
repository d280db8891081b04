/*
 * Checks the whole-buffer Base64 encoder and decoder against fixed texts, against each other in
 * round trips and against the basenc command. Two small helpers turn the C results into
 * std::string, with "<null>" standing for a null result, so refusals can be compared like ordinary
 * values.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "foundation/cutil/qor_base64.h"
#include "tests/foundation/cutil_support.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScratchDir.h"

using cutiltest::CBytes;
using cutiltest::Take;

namespace {

std::string Encode(const std::string& data, int lineLength = 0, const char* separator = nullptr) {
  return Take(QOR_Base64_Encode(data.data(), static_cast<int>(data.size()), lineLength, separator));
}

// Keeps a refusal ("<null>") apart from a successful decoding of nothing (""). The decoder must
// also write a NUL just past the reported length, so the buffer holds length + 1 bytes.
std::string Decode(const char* text) {
  int length = -1;
  CBytes bytes(QOR_Base64_Decode(text, &length));
  if (!bytes) return "<null>";
  EXPECT_EQ(bytes.get()[length], 0) << "NUL after the data";
  return std::string(reinterpret_cast<char*>(bytes.get()), length);
}

}  // namespace

TEST(CutilBase64, EncodePadding) {
  EXPECT_EQ(Encode("abc"), "YWJj");
  EXPECT_EQ(Encode("ab"), "YWI=");
  EXPECT_EQ(Encode("a"), "YQ==");
  // FF FE 00 splits into the six-bit values 63, 63, 56 and 0, giving "//4A". The explicit size 3
  // keeps the trailing NUL in the string.
  EXPECT_EQ(Encode(std::string("\xFF\xFE\x00", 3)), "//4A");
}

TEST(CutilBase64, EncodeRefusesBadArguments) {
  EXPECT_EQ(Take(QOR_Base64_Encode(nullptr, 3, 0, nullptr)), "<null>");
  EXPECT_EQ(Take(QOR_Base64_Encode("abc", 0, 0, nullptr)), "<null>");
  EXPECT_EQ(Take(QOR_Base64_Encode("abc", -1, 0, nullptr)), "<null>");
  // A line length without a separator is refused, though a null separator is fine when the length
  // is 0.
  EXPECT_EQ(Take(QOR_Base64_Encode("abc", 3, 64, nullptr)), "<null>");
}

TEST(CutilBase64, LineBreaking) {
  std::string d54(54, 'x'), d55(55, 'x');
  // 54 bytes give exactly 72 characters, a full line with no separator after it. 55 bytes give 76,
  // so the last group moves to a second line.
  std::string one = Encode(d54, 72, "\n");
  EXPECT_EQ(one.size(), 72u);
  EXPECT_EQ(one.find('\n'), std::string::npos);
  std::string two = Encode(d55, 72, "\n");
  ASSERT_EQ(two.size(), 72u + 1 + 4);
  EXPECT_EQ(two[72], '\n');

  // A line length that is not a multiple of 4 rounds up: 70 gives lines of 72.
  std::string rounded = Encode(std::string(108, 'y'), 70, "\r\n");
  // 108 bytes give 144 characters, two lines of 72 with one two-character separator between them.
  EXPECT_EQ(rounded.find("\r\n"), 72u);
  EXPECT_EQ(rounded.size(), 144u + 2);

  // Line length 0 with a separator: after every group, never at the end.
  EXPECT_EQ(Encode("abcdefg", 0, "|"), "YWJj|ZGVm|Zw==");
}

TEST(CutilBase64, DecodeCases) {
  struct Case {
    const char* text;
    std::string expected;
  } cases[] = {
      {"YWJj", "abc"},
      {"YW\nJj", "abc"},
      {"YW Jj\r\n", "abc"},
      {"YWJ", "<null>"},
      {"YQ", "<null>"},
      {"YQ\n", "<null>"},          // ends inside a group, last byte not "="
      {"YWI=trailing", "<null>"},  // alphabet after the "="
      {"YQ=", "a"},
      {"!!!", ""},  // nothing of the alphabet: empty, not NULL
      {"", "<null>"},
      {"//4A", std::string("\xFF\xFE\x00", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.text), c.expected) << c.text;
  EXPECT_EQ(QOR_Base64_Decode(nullptr, nullptr), nullptr);
}

// Draws from the caller's generator, so a fixed seed yields the same data on each run as long as
// the calls keep their order.
std::string RandomBytes(std::mt19937& rng, int length) {
  std::string data(length, '\0');
  for (auto& ch : data) ch = static_cast<char>(rng() & 0xFF);
  return data;
}

TEST(CutilBase64, EveryLengthRoundTrips) {
  std::mt19937 rng(7);
  // Starts at 1 because the encoder refuses empty input. The wrapped forms also show that the
  // decoder skips the line breaks.
  for (int length = 1; length <= 1000; ++length) {
    std::string data = RandomBytes(rng, length);
    ASSERT_EQ(Decode(Encode(data).c_str()), data) << length;
    ASSERT_EQ(Decode(Encode(data, 76, "\r\n").c_str()), data) << length;
    ASSERT_EQ(Decode(Encode(data, 64, "\n").c_str()), data) << length;
  }
}

// The unbroken form equals the coreutils encoder's (all padding cases, short and long).
TEST(CutilBase64, MatchesBasenc) {
  std::vector<int> lengths;
  for (int length = 1; length <= 24; ++length) lengths.push_back(length);
  // 57, 58 and 59 leave remainders 0, 1 and 2 when divided by 3, so each padding form occurs.
  for (int length : {57, 58, 59, 1000, 4097}) lengths.push_back(length);
  std::mt19937 rng(20240229);
  const mrvtest::ScratchDir scratch("cutil_b64");
  const std::string& dir = scratch.Path();
  std::string expected;
  for (int length : lengths) {
    std::string data = RandomBytes(rng, length);
    // The newline matches the echo after each basenc call, whose -w0 turns line wrapping off.
    expected += Encode(data) + "\n";
    FILE* f = fopen(scratch.Path(std::to_string(length)).c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(data.data(), 1, data.size(), f);
    // Closing flushes the data, which must be on disk before the shell command reads it.
    fclose(f);
  }
  // One shell for all files: one reference line per length, in the same order.
  std::string names;
  for (int length : lengths) names += " " + std::to_string(length);
  std::string reference =
      mrvtest::RunCommand("cd " + dir + " && for i in" + names + "; do basenc --base64 -w0 $i; echo; done");
  EXPECT_EQ(reference, expected);
}
