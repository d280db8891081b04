/*
 * Checks the ASN.1 time parser, the mask parsers and the time subtraction. The first two tests use
 * GNU date as an independent reference: DateSeconds has date read a whole batch of lines, and
 * Format turns seconds into text for the round trip. The mask tests then take their expected
 * values from QOR_Time_ParseAsn1Time, so when the ASN.1 tests fail, look at those first.
 * CutilLocalTime pins the process time zone for the local-time parser and puts it back afterwards.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/cutil/qor_time.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScratchDir.h"

namespace {

// Seconds of each "YYYY-MM-DD HH:MM:SS[.fff][zone]" line as GNU date reads it in UTC.
std::vector<long long> DateSeconds(const std::vector<std::string>& lines) {
  const mrvtest::ScratchDir scratch("cutil_dates");
  const std::string path = scratch.Path("dates");
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before date opens it.
  std::ofstream(path, std::ios::binary) << all;
  int status = -1;
  std::string out = mrvtest::RunCommand("date -u -f " + path + " +%s", &status);
  EXPECT_EQ(status, 0) << out;
  std::vector<long long> seconds;
  std::istringstream in(out);
  // Extraction stops at the first word that is not a number, so an error message in the output
  // shortens the list. Results are matched by position, which is why callers compare sizes before
  // they index.
  for (long long s; in >> s;) seconds.push_back(s);
  return seconds;
}

// Uses gmtime_r, so the text is UTC whatever TZ holds. The formats used here need at most 19
// characters plus the terminator; a longer result than 64 bytes would leave the buffer contents
// unspecified.
std::string Format(const char* format, int64_t t) {
  time_t value = static_cast<time_t>(t);
  struct tm utc;
  gmtime_r(&value, &utc);
  char text[64];
  strftime(text, sizeof text, format, &utc);
  return text;
}

}  // namespace

// The number of digits picks the form: 12 digits carry a two-digit year, 14 a full one. Two-digit
// years below 50 belong to 20xx and the others to 19xx, so 49 reads as 2049 while 50 reads as 1950
// and gives -1.
TEST(CutilTime, Asn1TextsAgreeWithDate) {
  struct Case {
    const char* asn1;
    const char* date;  // nullptr: the text gives -1
  } cases[] = {
      {"700101000000Z", "1970-01-01 00:00:00"},
      {"491231235959Z", "2049-12-31 23:59:59"},
      {"990615080910Z", "1999-06-15 08:09:10"},
      {"500101000000Z", nullptr},  // 1950 lies before 1970
      {"20240229120000Z", "2024-02-29 12:00:00"},
      {"20240229120000.123Z", "2024-02-29 12:00:00.123"},
      {"20240229120000.Z", "2024-02-29 12:00:00"},
      {"240229120000.5Z", "2024-02-29 12:00:00.5"},
      {"20000229000000Z", "2000-02-29 00:00:00"},
      {"30001231235959Z", "3000-12-31 23:59:59"},
      {"19700101000000Z", "1970-01-01 00:00:00"},
      {"20230229120000Z", nullptr},
      {"21000229120000Z", nullptr},  // 2100 is no leap year
      {"20240431000000Z", nullptr},
      {"20241301000000Z", nullptr},
      {"20240101240000Z", nullptr},
      {"20240101006000Z", nullptr},
      {"20240101000060Z", nullptr},
      {"30010101000000Z", nullptr},
      {"19691231235959Z", nullptr},
      {"20240229120000+0100", nullptr},
      {"20240229120000.5+0100", nullptr},  // an offset behind a fraction is not dropped
      {"20240229120000.5", nullptr},
      {"20240229120000", nullptr},
      {"2024022912000Z", nullptr},
      {"2024022912000aZ", nullptr},
      {" 0240229120000Z", nullptr},
      {"", nullptr},
  };
  // Only the accepted cases go to date; the refused ones have no reference value.
  std::vector<std::string> lines;
  for (const auto& c : cases)
    if (c.date) lines.push_back(c.date);
  auto expected = DateSeconds(lines);
  ASSERT_EQ(expected.size(), lines.size());
  size_t next = 0;
  for (const auto& c : cases) {
    // The index moves only for cases that have a date. The fourth row has none, so the fifth row
    // reads expected[3].
    long long want = c.date ? expected[next++] : -1;
    EXPECT_EQ(QOR_Time_ParseAsn1Time(c.asn1), want) << c.asn1;
  }
  // Zero is a valid result for the epoch itself, so failure has to be -1 and callers cannot test
  // for zero.
  EXPECT_EQ(QOR_Time_ParseAsn1Time("700101000000Z"), 0);
  EXPECT_EQ(QOR_Time_ParseAsn1Time(nullptr), -1);
  std::string longText(50, '1');
  EXPECT_EQ(QOR_Time_ParseAsn1Time(longText.c_str()), -1);
}

// A large sample of seconds in range, as both forms, against date's reading.
TEST(CutilTime, RandomSecondsRoundTrip) {
  // The fixed seed repeats the same sample from run to run, so a failure can be reproduced.
  std::mt19937_64 rng(42);
  // The upper bound is 3000-12-31 23:59:59, the last second the parser accepts.
  std::uniform_int_distribution<int64_t> any(0, 32535215999LL);
  // 2147483647 and 2147483648 lie on either side of the signed 32-bit limit.
  std::vector<int64_t> values = {0, 951782400 /* 2000-02-29 */, 2147483647, 2147483648LL, 32535215999LL};
  for (int i = 0; i < 2000; ++i) values.push_back(any(rng));
  std::vector<std::string> lines;
  for (auto t : values) lines.push_back(Format("%Y-%m-%d %H:%M:%S", t));
  auto expected = DateSeconds(lines);
  ASSERT_EQ(expected.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    // Confirms that Format and date agree on the value before the parser is judged by it.
    ASSERT_EQ(expected[i], values[i]);
    std::string generalized = Format("%Y%m%d%H%M%SZ", values[i]);
    ASSERT_EQ(QOR_Time_ParseAsn1Time(generalized.c_str()), values[i]) << generalized;
    int year = std::atoi(generalized.substr(0, 4).c_str());
    // The short form can express only 1970 to 2049 within the accepted range. Dropping the century
    // turns 20240229120000Z into 240229120000Z.
    if (year >= 1970 && year < 2050) {
      ASSERT_EQ(QOR_Time_ParseAsn1Time(generalized.substr(2).c_str()), values[i]) << generalized;
    }
  }
}

TEST(CutilTime, ParseMaskUtc) {
  auto march5 = QOR_Time_ParseAsn1Time("20240305000000Z");
  EXPECT_EQ(QOR_Time_ParseMask("05-Mar-2024", "DD-MMC-YYYY"), march5);
  EXPECT_EQ(QOR_Time_ParseMask("05-MAR-2024", "DD-MMC-YYYY"), march5);
  EXPECT_EQ(QOR_Time_ParseMask("2024.03.05 13:14:15", "YYYY.MM.DD HH:MI:SS"),
            QOR_Time_ParseAsn1Time("20240305131415Z"));
  EXPECT_EQ(QOR_Time_ParseMask("05/03/49", "DD/MM/YY"), QOR_Time_ParseAsn1Time("20490305000000Z"));
  // Fields the mask leaves out take their lowest value: month and day 1, time midnight.
  EXPECT_EQ(QOR_Time_ParseMask("2024", "YYYY"), QOR_Time_ParseAsn1Time("20240101000000Z"));
  EXPECT_EQ(QOR_Time_ParseMask("05-Mar-2024", "DD-MMC-YYYYY"), -1);  // lengths differ
  // The UTC parser refuses an unknown month name, whereas the local one below reads it as January.
  EXPECT_EQ(QOR_Time_ParseMask("05-Xyz-2024", "DD-MMC-YYYY"), -1);
  EXPECT_EQ(QOR_Time_ParseMask("31-02-2024", "DD-MM-YYYY"), -1);
  EXPECT_EQ(QOR_Time_ParseMask("aa-02-2024", "DD-MM-YYYY"), -1);
  EXPECT_EQ(QOR_Time_ParseMask(nullptr, "DD"), -1);
}

// Without a year the parser picks the latest matching moment that is not after now. Seen from 15
// June 2024, 1 March falls in 2024 but 1 December in 2023.
TEST(CutilTime, ParseMaskWithoutYearTakesLastOccurrence) {
  int64_t now = QOR_Time_ParseAsn1Time("20240615120000Z");
  EXPECT_EQ(QOR_Time_ParseMaskAt("01-Mar", "DD-MMC", now), QOR_Time_ParseAsn1Time("20240301000000Z"));
  EXPECT_EQ(QOR_Time_ParseMaskAt("01-Dec", "DD-MMC", now), QOR_Time_ParseAsn1Time("20231201000000Z"));
  // A moment equal to now still counts as past, so the year stays 2024.
  EXPECT_EQ(QOR_Time_ParseMaskAt("15-06 12:00", "DD-MM HH:MI", now), now);
}

class CutilLocalTime : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied into a string because the pointer from getenv may not survive the setenv below.
    // hadTz_ keeps an unset TZ apart from an empty one.
    saved_ = tz ? tz : "";
    hadTz_ = tz != nullptr;
    // Central European rules written out, so no zone database is needed.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  void TearDown() override {
    if (hadTz_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::string saved_;
  bool hadTz_ = false;
};

TEST_F(CutilLocalTime, ParseMaskLocal) {
  EXPECT_EQ(QOR_Time_ParseMaskLocal("2024-07-01 12:00", "YYYY-MM-DD HH:MI"),
            QOR_Time_ParseAsn1Time("20240701100000Z"));  // summer time, UTC+2
  // Winter time is UTC+1, so local midnight is 23:00 UTC on the day before.
  EXPECT_EQ(QOR_Time_ParseMaskLocal("01-Jan-24", "DD-MMC-YY"), QOR_Time_ParseAsn1Time("20231231230000Z"));
  // Here 69 means 2069, unlike in the ASN.1 form, where it would mean 1969.
  EXPECT_EQ(QOR_Time_ParseMaskLocal("01-Jan-69", "DD-MMC-YY"), QOR_Time_ParseAsn1Time("20681231230000Z"));
  // An unknown month name means January; out-of-range fields are normalised.
  EXPECT_EQ(QOR_Time_ParseMaskLocal("05-Xyz-2024", "DD-MMC-YYYY"), QOR_Time_ParseAsn1Time("20240104230000Z"));
  // Day 32 of January rolls over to 1 February local time.
  EXPECT_EQ(QOR_Time_ParseMaskLocal("32-01-2024", "DD-MM-YYYY"), QOR_Time_ParseAsn1Time("20240131230000Z"));
  int64_t now = QOR_Time_ParseAsn1Time("20240615120000Z");
  EXPECT_EQ(QOR_Time_ParseMaskLocalAt("01-12", "DD-MM", now), QOR_Time_ParseAsn1Time("20231130230000Z"));
  EXPECT_EQ(QOR_Time_ParseMaskLocal("1", "DD-"), -1);
}

// The return value is 1 when x is earlier than y. Microseconds are brought below one million: in
// the first row 100 - 900000 borrows a second and gives 1 s and 100100 us, and in the third
// 2500000 us carries 2 s into the seconds.
TEST(CutilTime, Subtract) {
  struct Case {
    QOR_TIMEVAL x, y, expected;
    int earlier;
  } cases[] = {
      {{10, 100}, {8, 900000}, {1, 100100}, 0},
      {{8, 0}, {10, 0}, {-2, 0}, 1},
      {{5, 2500000}, {1, 0}, {6, 500000}, 0},
      {{5, 0}, {5, 0}, {0, 0}, 0},
      {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}, {0, 0}, 1},  // must not trap
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const auto& c = cases[i];
    QOR_TIMEVAL result{-7, -7};
    EXPECT_EQ(QOR_Time_Subtract(&result, &c.x, &c.y), c.earlier) << i;
    // The last row checks only the return value, since its difference does not fit in 32 bits.
    if (i < 4) {
      EXPECT_EQ(result.tv_sec, c.expected.tv_sec) << i;
      EXPECT_EQ(result.tv_usec, c.expected.tv_usec) << i;
    }
  }
  QOR_TIMEVAL a{1, 0}, b{2, 0};
  EXPECT_EQ(QOR_Time_Subtract(nullptr, &a, &b), 1);
}
