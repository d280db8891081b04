/*
 * Checks the containers and their iterator, then text conversion and comparison. The two groups
 * report failure differently: a bad index or a step past the end throws one and the same
 * exception, which ExpectOutOfBounds verifies, while a failed conversion to wide text returns an
 * empty string that looks just like the result for empty input.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "foundation/qorstd/Convert.h"
#include "foundation/qorstd/QORArray.h"
#include "foundation/qorstd/QORIterator.h"
#include "foundation/qorstd/QORString.h"
#include "foundation/qorstd/QORVector.h"
#include "foundation/qorstd/StringCompare.h"

namespace {

using qorstd::StdLibException;

// Passes only if the call throws StdLibException with number 100, an empty message and the
// matching description. Other exception types are not caught here and end the calling test.
void ExpectOutOfBounds(const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "no exception";
  } catch (const StdLibException& e) {
    EXPECT_EQ(e.GetErrorNumber(), 100);
    EXPECT_EQ(e.GetMessage(), L"");
    EXPECT_EQ(e.GetDescription(), L"Out of bounds.");
  }
}

TEST(QORVector, CheckedAccessAndRemoval) {
  qorstd::QORVector<qorstd::QORWString> v{L"a", L"b", L"c"};
  EXPECT_EQ(v.At(2), L"c");
  v.At(0) = L"z";
  EXPECT_EQ(v.AtCopy(0), L"z");
  ExpectOutOfBounds([&] { v.At(3); });
  ExpectOutOfBounds([&] { v.RemoveAt(3); });
  v.RemoveAt(1);
  EXPECT_EQ(v, (qorstd::QORVector<qorstd::QORWString>{L"z", L"c"}));
  // The largest 32-bit index: a check that added 1 to it in 32 bits would wrap to 0 and accept it.
  ExpectOutOfBounds([&] { v.At(0xFFFFFFFFu); });
}

TEST(QORArray, DataPointersAreNullWhenEmpty) {
  qorstd::QORArray<unsigned char> bytes;
  // Both pointers are null for an empty array, so begin and end still form a valid empty range.
  EXPECT_EQ(bytes.GetData(), nullptr);
  EXPECT_EQ(bytes.GetEnd(), nullptr);
  bytes = {1, 2, 3};
  EXPECT_EQ(bytes.GetEnd() - bytes.GetData(), 3);
  EXPECT_EQ(bytes.At(1), 2);
  ExpectOutOfBounds([&] { bytes.At(3); });
}

TEST(QORVectorIterator, WalksAndFailsPastTheEnd) {
  qorstd::QORVector<std::uint64_t> v{10, 20};
  std::unique_ptr<qorstd::QORIterator<std::uint64_t>> it(new qorstd::QORVectorIterator<std::uint64_t>(v));
  ASSERT_TRUE(it->HasNext());
  EXPECT_EQ(it->Next(), 10u);
  EXPECT_EQ(it->Next(), 20u);
  EXPECT_FALSE(it->HasNext());
  ExpectOutOfBounds([&] { it->Next(); });
  v.push_back(30);  // the position moved on past the failed call
  // The failed call moved the position from 2 to 3, so the new element at index 2 is not reached
  // until Reset.
  EXPECT_FALSE(it->HasNext());
  it->Reset();
  EXPECT_EQ(it->Next(), 10u);

  qorstd::QORVector<std::uint64_t> empty;
  qorstd::QORVectorIterator<std::uint64_t> none(empty);
  ExpectOutOfBounds([&] { none.Next(); });
  none.Reset();
  EXPECT_FALSE(none.HasNext());
}

TEST(ConvertToWide, Cases) {
  EXPECT_EQ(qorstd::ConvertToWide(nullptr, "UTF-8"), L"");
  EXPECT_EQ(qorstd::ConvertToWide("", "UTF-8"), L"");
  // Length 0 does not mean empty here: the text is read up to its terminator.
  EXPECT_EQ(qorstd::ConvertToWide("abc", 0, "char"), L"abc");
  EXPECT_EQ(qorstd::ConvertToWide("abcdef", 3, "UTF-8"), L"abc");
  EXPECT_EQ(qorstd::ConvertToWide("\xC5\xA1koda", "utf-8"), L"\u0161koda");
  // C3 opens a two-byte sequence that the bracket cannot continue. One bad sequence discards the
  // whole result, the valid text before it included.
  EXPECT_EQ(qorstd::ConvertToWide("bad \xC3( utf8", "UTF-8"), L"");
  EXPECT_EQ(qorstd::ConvertToWide("cut \xC5", "UTF-8"), L"");
  EXPECT_EQ(qorstd::ConvertToWide("\x9A", "CP1250"), L"\u0161");
  EXPECT_EQ(qorstd::ConvertToWide("abc", "no-such-charset"), L"");
  EXPECT_EQ(qorstd::ConvertToWide("abc", nullptr), L"");
  const char embedded[] = {'a', 'b', '\0', 'c', 'd'};
  // An explicit length is only an upper limit: conversion still stops at the first null character,
  // giving two of the five.
  EXPECT_EQ(qorstd::ConvertToWide(embedded, sizeof(embedded), "UTF-8"), L"ab");
  EXPECT_EQ(qorstd::ConvertStringToWide(std::string(), "char"), L"");
  EXPECT_EQ(qorstd::ConvertStringToWide(std::string("x\0y", 3), "char"), L"x");
}

TEST(WideToUtf8, EncodesAndReplacesInvalidCodePoints) {
  EXPECT_EQ(qorstd::WideToUtf8(L"a\u00e9\u20ac\U0001F600"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  // A lone surrogate and the first value past the last code point, 10FFFF. Each becomes U+FFFD,
  // the bytes EF BF BD, and the valid character before them is kept.
  std::wstring invalid = {L'x', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000)};
  EXPECT_EQ(qorstd::WideToUtf8(invalid), "x\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(StringCompare, Cases) {
  struct Case {
    std::string string;
    const char* text;
    // A differing character gives the difference of the codes, as 97 - 66 = 31 for "a" and "B". A
    // mere prefix gives -1 or 1 whatever the missing length. A null text compares equal to an
    // empty string, and a null character inside the string ends it.
    int expected;  // sign only, unless exact
    bool exact;
  } cases[] = {
      {"1.2.3", "1.2.3", 0, true}, {"1.2", "1.2.3", -1, true},
      {"1.2.3", "1.2", 1, true},   {"a", "B", 31, true},
      {"\xC3", "a", -1, false},    {"", "", 0, true},
      {"", nullptr, 0, true},      {std::string("ab\0z", 4), "ab", 0, true},
  };
  for (const auto& c : cases) {
    int result = qorstd::StringCompare(c.string, c.text);
    if (c.exact) {
      EXPECT_EQ(result, c.expected) << c.string;
    } else {
      EXPECT_LT(result, 0) << c.string;
    }
  }
  std::map<std::string, int, qorstd::StringLess> byOid{{"2.5.4.3", 1}, {"1.2.840", 2}};
  // "1.2.840" sorts first although it was inserted second.
  EXPECT_EQ(byOid.begin()->second, 2);
}

}  // namespace
