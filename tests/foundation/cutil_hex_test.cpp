#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/cutil/qor_hex.h"
#include "tests/foundation/cutil_support.h"

using cutiltest::CBytes;
using cutiltest::Take;

TEST(CutilHex, EncodeWithAndWithoutSeparator) {
  const unsigned char bytes[] = {0x0A, 0xFF, 0x00};
  EXPECT_EQ(Take(QOR_str2hex(bytes, 2, ":")), "0A:FF");
  EXPECT_EQ(Take(QOR_str2hex(bytes, 2, nullptr)), "0AFF");
  EXPECT_EQ(Take(QOR_str2hex(bytes, 3, ", ")), "0A, FF, 00");
  EXPECT_EQ(Take(QOR_str2hex(bytes, 0, ":")), "");
  EXPECT_EQ(Take(QOR_str2hex(bytes, -1, ":")), "<null>");
  EXPECT_EQ(Take(QOR_str2hex(nullptr, 2, ":")), "<null>");
}

TEST(CutilHex, DecodeCases) {
  struct Case {
    const char* text;
    std::string expected;  // "<null>" for a NULL result
  } cases[] = {
      {"0a 0B", std::string("\x0A\x0B", 2)},
      {"0A:1b", std::string("\x0A\x1B", 2)},
      {"0 a", std::string("\x0A", 1)},  // separators inside a pair are skipped
      {"FF00", std::string("\xFF\x00", 2)},
      {"abc", "<null>"},
      {"zz", "<null>"},
      {"", "<null>"},
  };
  for (const auto& c : cases) {
    int length = -1;
    CBytes out(QOR_hex2str(c.text, &length));
    std::string got = out ? std::string(reinterpret_cast<char*>(out.get()), length) : "<null>";
    EXPECT_EQ(got, c.expected) << c.text;
    if (out) {
      EXPECT_EQ(out.get()[length], 0) << "zero byte after the data";
    }
  }
  EXPECT_EQ(QOR_hex2str(nullptr, nullptr), nullptr);
}

TEST(CutilHex, RoundTripAllByteValues) {
  unsigned char all[256];
  for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
  std::string hex = Take(QOR_str2hex(all, 256, nullptr));
  ASSERT_EQ(hex.size(), 512u);
  int length = 0;
  CBytes back(QOR_hex2str(hex.c_str(), &length));
  ASSERT_TRUE(back);
  ASSERT_EQ(length, 256);
  EXPECT_EQ(0, memcmp(back.get(), all, 256));
}

TEST(CutilBcd, PackAndUnpack) {
  int length = 0;
  CBytes packed(QOR_dec2bcd("123", &length));
  ASSERT_TRUE(packed);
  ASSERT_EQ(length, 2);
  EXPECT_EQ(packed.get()[0], 0x01);
  EXPECT_EQ(packed.get()[1], 0x23);
  EXPECT_EQ(Take(QOR_bcd2dec(packed.get(), length)), "123");

  CBytes even(QOR_dec2bcd("0099", &length));
  ASSERT_TRUE(even);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(Take(QOR_bcd2dec(even.get(), length)), "099");  // only the first zero digit goes

  CBytes wrapped(QOR_dec2bcd("1:", &length));  // ':' counts as 10: 10 * 1 + 10 = 20
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped.get()[0], 0x20);
}

TEST(CutilBcd, BadInput) {
  int length = 0;
  // 'A' - '0' = 17: 10 * 17 + 0 = 170 is not a BCD pair.
  EXPECT_EQ(QOR_dec2bcd("A0", &length), nullptr);
  EXPECT_EQ(QOR_dec2bcd("9:", &length), nullptr);  // 10 * 9 + 10 = 100
  EXPECT_EQ(QOR_dec2bcd(nullptr, &length), nullptr);
  EXPECT_EQ(QOR_dec2bcd("12", nullptr), nullptr);
  const unsigned char high[] = {0xA0};
  EXPECT_EQ(QOR_bcd2dec(high, 1), nullptr);
  EXPECT_EQ(QOR_bcd2dec(high, 0), nullptr);
  EXPECT_EQ(QOR_bcd2dec(nullptr, 1), nullptr);
  EXPECT_EQ(QOR_Byte2Bcd(59), 0x59);
  EXPECT_EQ(QOR_Bcd2Byte(0x59), 59);
}

TEST(CutilUrl, Decode) {
  EXPECT_EQ(Take(QOR_Str_UrlDecode("a+b%2Fc%2fd")), "a b/c/d");
  EXPECT_EQ(Take(QOR_Str_UrlDecode("100%")), "<null>");
  EXPECT_EQ(Take(QOR_Str_UrlDecode("%4")), "<null>");
  EXPECT_EQ(Take(QOR_Str_UrlDecode("%G1")), "<null>");
  EXPECT_EQ(Take(QOR_Str_UrlDecode(nullptr)), "<null>");
}
