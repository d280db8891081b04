// The crypto core's version text and time formatter.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "QORCrypt2/src/internal/CryptStartup.h"
#include "foundation/qorstd/Convert.h"
#include "tests/support/Fixtures.h"

using QORCrypt2Lib::FormatTime;

TEST(CryptVersion, IsTheEightPiecesJoined) {
  // Non-empty at the start, to show that GetVersionInfo replaces the text and does not append to
  // it.
  std::wstring text = L"previous content";
  ASSERT_TRUE(QORCrypt2Lib::GetVersionInfo(text));
  // The two spaces in "Jun  8" belong to the text: a one-digit day is padded to two places.
  EXPECT_EQ(text,
            L"Version:v3.13.0.0+,Revision:4b036c6af683+ 2022-06-07T14:00:03+02:00 (win32/vs2015;manual),"
            L"Build date:Jun  8 2022,Build time:14:02:57");
}

TEST(CryptFormatTime, FormatsInUtc) {
  struct Case {
    const char* pattern;
    std::int64_t time;
    const wchar_t* expected;
  };
  // The times cover the epoch itself, one day before it (-86400 gives 1969-12-31), the last second
  // of the year 9999, and noon (43200 = 12 * 3600) for the PM mark.
  const Case cases[] = {
      {"%Y%m%d%H%M%SZ", 0, L"19700101000000Z"},
      {"%d.%m.%Y %H:%M:%S", 1700000000, L"14.11.2023 22:13:20"},
      {"%Y-%m-%d", -86400, L"1969-12-31"},
      {"%Y", 253402300799, L"9999"},
      {"", 0, L""},
      {"%p", 43200, L"PM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(FormatTime(c.pattern, &c.time, false), c.expected);
  }
}

TEST(CryptFormatTime, LocalTimeAgreesWithDate) {
  const std::int64_t time = 1700000000;
  int status = -1;
  // The system's own date command supplies the expected text, so the test holds in whatever time
  // zone it runs; %z compares the offset too.
  std::string expected = mrvtest::RunCommand("date -d @1700000000 '+%Y-%m-%d %H:%M:%S %z'", &status);
  ASSERT_EQ(status, 0);
  while (!expected.empty() && expected.back() == '\n') expected.pop_back();
  EXPECT_EQ(FormatTime("%Y-%m-%d %H:%M:%S %z", &time, true), qorstd::ConvertStringToWide(expected, "UTF-8"));
}

TEST(CryptFormatTime, UnusableInputGivesEmptyText) {
  const std::int64_t zero = 0;
  // About 292 billion years in seconds, while an int year ends near 2.1 billion.
  const std::int64_t huge = INT64_MAX;  // beyond what a broken-down year can hold
  EXPECT_EQ(FormatTime(nullptr, &zero, false), L"");
  EXPECT_EQ(FormatTime("%Y", nullptr, false), L"");
  EXPECT_EQ(FormatTime("%Y", &huge, false), L"");
  // 999 characters fit, 1000 do not.
  EXPECT_EQ(FormatTime(std::string(999, 'x').c_str(), &zero, false), std::wstring(999, L'x'));
  EXPECT_EQ(FormatTime(std::string(1000, 'x').c_str(), &zero, false), L"");
}
