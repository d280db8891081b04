/*
 * Pins down the Base64 helpers, the scope guard and the clock function. Encoding and decoding both
 * append to the caller's buffer and return the number of elements added, so the tests start from
 * buffers that already hold something. Failures are compared by error number and message through
 * one shared helper.
 */
#include <gtest/gtest.h>

#include <string>

#include "QORCrypt2/src/internal/Base64.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/ScopeGuard.h"
#include "QORCrypt2/src/internal/TimeNow.h"

namespace {

using QORCrypt2Lib::CryptException;

// Only a CryptException is caught here, so one of another type leaves the helper and fails the
// test. A call that returns normally is recorded as a failure too.
void ExpectCryptError(int code, const wchar_t* message, const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "no exception, expected " << code;
  } catch (const CryptException& e) {
    EXPECT_EQ(e.GetErrorNumber(), code);
    EXPECT_EQ(e.GetMessage(), message);
  }
}

TEST(CryptBase64, DecodeAppends) {
  qorstd::QORArray<unsigned char> out{0xFF};
  EXPECT_EQ(QORCrypt2Lib::Base64Decode("", out), 0);
  EXPECT_EQ(out.size(), 1u);
  // The line break is skipped, and the result counts the four new bytes, not the five now in the
  // array.
  EXPECT_EQ(QORCrypt2Lib::Base64Decode("YWJj\r\nZA==", out), 4);
  EXPECT_EQ(out, (qorstd::QORArray<unsigned char>{0xFF, 'a', 'b', 'c', 'd'}));
}

TEST(CryptBase64, DecodeFailures) {
  qorstd::QORArray<unsigned char> out;
  ExpectCryptError(102, L"in = NULL", [&] { QORCrypt2Lib::Base64Decode(nullptr, out); });
  // Five characters are not a whole number of groups of four. The first group would decode to
  // "abc", yet nothing of it may reach the output.
  ExpectCryptError(111, L"", [&] { QORCrypt2Lib::Base64Decode("YWJjZ", out); });
  EXPECT_TRUE(out.empty());
}

TEST(CryptBase64, EncodeLineModes) {
  // 57 bytes are 19 groups of three and fill one line of 19 * 4 = 76 characters. One byte more
  // starts a second line of four characters.
  std::string bytes57(57, 'x');
  std::string bytes58(58, 'x');
  auto encode = [](const std::string& data, unsigned mode) {
    std::string out = "prefix:";
    int n = QORCrypt2Lib::Base64Encode(reinterpret_cast<const unsigned char*>(data.data()),
                                       static_cast<int>(data.size()), out, mode);
    // The 7 is the length of "prefix:", which must survive and must not be counted.
    EXPECT_EQ(static_cast<std::size_t>(n), out.size() - 7);
    return out.substr(7);
  };
  std::string line57 = encode(bytes57, 1);
  // A line that is exactly full gets no break after it, so breaks only separate lines.
  EXPECT_EQ(line57.size(), 76u);
  EXPECT_EQ(line57.find('\r'), std::string::npos);

  std::string crlf = encode(bytes58, 1);
  ASSERT_EQ(crlf.size(), 76u + 2 + 4);
  EXPECT_EQ(crlf.substr(76, 2), "\r\n");
  std::string lf = encode(bytes58, 2);
  ASSERT_EQ(lf.size(), 76u + 1 + 4);
  EXPECT_EQ(lf[76], '\n');
  // Mode 0 writes no breaks: 58 bytes need 20 groups, which is 80 characters.
  EXPECT_EQ(encode(bytes58, 0).size(), 80u);
  EXPECT_EQ(encode("abcd", 0), "YWJjZA==");
}

TEST(CryptBase64, EncodeFailures) {
  std::string out;
  const unsigned char byte = 1;
  ExpectCryptError(102, L"in = NULL", [&] { QORCrypt2Lib::Base64Encode(nullptr, 3, out, 0); });
  ExpectCryptError(102, L"len = 0", [&] { QORCrypt2Lib::Base64Encode(&byte, 0, out, 0); });
  // A negative length has its own error number, unlike a length of zero.
  ExpectCryptError(110, L"", [&] { QORCrypt2Lib::Base64Encode(&byte, -1, out, 0); });
  qorstd::QORArray<unsigned char> empty;
  // An empty array is reported as missing input, not as a length of zero.
  ExpectCryptError(102, L"in = NULL", [&] { QORCrypt2Lib::Base64EncodeBytes(empty, out, 0); });
  EXPECT_TRUE(out.empty());
}

TEST(CryptUtilities, ScopeGuardRunsUnlessDismissed) {
  int calls = 0;
  {
    QORCrypt2Lib::ScopeGuard guard([&] { ++calls; });
  }
  {
    QORCrypt2Lib::ScopeGuard guard([&] { ++calls; });
    guard.Dismiss();
  }
  EXPECT_EQ(calls, 1);
}

TEST(CryptUtilities, TimeNowIsUnixSeconds) {
  std::int64_t now = QORCrypt2Lib::GetTimeNow();
  EXPECT_GT(now, 1700000000);
  // The clock is read a second time after now was taken, so now cannot be the later one.
  EXPECT_LE(now, static_cast<std::int64_t>(std::time(nullptr)));
}

}  // namespace
