/*
 * Checks the logging functions by installing a logger that stores each record in a vector the test
 * can read, then comparing that vector with the expected records. Threshold and logger are state
 * shared by all log calls, so the fixture sets both before each test and resets them afterwards.
 * The last tests need no logger: they call the formatting helpers directly, with table rows, a
 * fixed time or the current one.
 */
#include "foundation/QORLog/QORLog.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "foundation/QORLog/LogFormat.h"
#include "tests/support/StdRegex.h"

namespace {

using QORLog::LogLevel;

using Records = std::vector<std::pair<LogLevel, std::string>>;

class RecordingLogger : public QORLog::LoggerImpl {
 public:
  explicit RecordingLogger(Records* records) : records_(records) {}
  void Log(LogLevel level, const std::string& text) override { records_->emplace_back(level, text); }

 private:
  // Not owned. The vector belongs to the fixture or the test body and has to outlive the last
  // record written through this logger.
  Records* records_;
};

class QORLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QORLog::SetLogger(new RecordingLogger(&records));
    QORLog::SetLogLevel(LogLevel::All);
  }
  void TearDown() override {
    QORLog::SetLogLevel(LogLevel::None);
    // Runs before the fixture's records member is destroyed, so no logger pointing to it stays
    // installed.
    QORLog::SetLogger(nullptr);
  }
  Records records;
};

TEST_F(QORLogTest, StreamsDeliverOneRecordWhenTheyEnd) {
  // The temporary stream ends with the statement, and only then is the joined text delivered as
  // one record. The order of the manipulators counts: -5 is written in decimal before std::hex,
  // and 255 after it as ff.
  QORLog::LogError() << "Import: "
                     << "d2i_X509() failed. " << -5 << ' ' << std::hex << 255;
  // Wide text reaches the logger as UTF-8, so U+00E9 arrives as the two bytes C3 A9.
  QORLog::LogInfo() << L"wide \u00e9";
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], std::make_pair(LogLevel::Error, std::string("Import: d2i_X509() failed. -5 ff")));
  EXPECT_EQ(records[1], std::make_pair(LogLevel::Info, std::string("wide \xC3\xA9")));
}

TEST_F(QORLogTest, ThresholdAndSecret) {
  QORLog::SetLogLevel(LogLevel::Info);
  QORLog::LogDebug() << "hidden";
  QORLog::LogSecret() << "pin";
  // A scope below the threshold is not created at all, so callers must expect a null pointer.
  EXPECT_EQ(QORLog::CreateFuncScope("f.cpp", 1, "F", LogLevel::Debug), nullptr);
  QORLog::LogInfo() << "shown";
  QORLog::SetLogLevel(LogLevel::All);
  // Secret is 6 and All is 7, so a plain numeric comparison would let this through. The single
  // record expected below shows that it is dropped even here.
  QORLog::LogSecret() << "pin";
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].second, "shown");
}

TEST_F(QORLogTest, NothingWithoutLoggerOrAtThresholdNone) {
  QORLog::SetLogLevel(LogLevel::None);
  QORLog::LogFatal() << "x";
  QORLog::SetLogLevel(LogLevel::All);
  QORLog::SetLogger(nullptr);
  EXPECT_FALSE(QORLog::HasLogger());
  QORLog::LogFatal() << "y";
  EXPECT_FALSE(QORLog::LogError().IsEnabled());
  EXPECT_EQ(QORLog::CreateFuncScope("f.cpp", 1, "F", LogLevel::Debug), nullptr);
  EXPECT_TRUE(records.empty());
}

TEST_F(QORLogTest, InvalidLevels) {
  QORLog::SetLogLevel(LogLevel::Warning);
  // 8 lies just past All. The call keeps the earlier threshold and logs an error, which passes
  // because Error (2) is within Warning (3).
  QORLog::SetLogLevel(static_cast<LogLevel>(8));
  EXPECT_EQ(QORLog::GetLogLevel(), LogLevel::Warning);
  // None and All are valid as thresholds but not as the level of one record, hence
  // "blanketLevelsValid: false" in the messages for 0 and 7.
  EXPECT_EQ(QORLog::CreateFuncScope("f.cpp", 1, "F", LogLevel::None), nullptr);
  EXPECT_EQ(QORLog::CreateFuncScope("f.cpp", 1, "F", LogLevel::All), nullptr);
  QORLog::MakeLogStream(static_cast<LogLevel>(9)) << "dropped";
  Records expected = {
      {LogLevel::Error, "Invalid LogLevel specified: 8. blanketLevelsValid: true"},
      {LogLevel::Error, "Invalid LogLevel specified: 0. blanketLevelsValid: false"},
      {LogLevel::Error, "Invalid LogLevel specified: 7. blanketLevelsValid: false"},
      {LogLevel::Error, "Invalid LogLevel specified: 9. blanketLevelsValid: false"},
  };
  EXPECT_EQ(records, expected);
  QORLog::SetLogLevel(LogLevel::All);
  EXPECT_EQ(QORLog::GetLogLevel(), LogLevel::All);
}

TEST_F(QORLogTest, DefaultScopeLogsEntryAndExit) {
  {
    // Creating the scope logs the entry and destroying it logs the exit, so the inner block must
    // close before the records are compared.
    auto scope = QORLog::CreateFuncScope("QORCrypt2/src/x509/X509Certificate", 42,
                                         "QORCrypt2Lib::X509Certificate::Import", LogLevel::Debug);
    ASSERT_NE(scope, nullptr);
  }
  Records expected = {
      {LogLevel::Debug,
       "Entering function QORCrypt2Lib::X509Certificate::Import at QORCrypt2/src/x509/X509Certificate:42"},
      {LogLevel::Debug,
       "Exiting function QORCrypt2Lib::X509Certificate::Import at QORCrypt2/src/x509/X509Certificate:42"},
  };
  EXPECT_EQ(records, expected);
}

TEST_F(QORLogTest, ReplacedLoggerLivesWhileAStreamHoldsIt) {
  Records second;
  {
    QORLog::LogStream open = QORLog::LogWarning();
    open << "first";
    // The open stream keeps the logger it started with: its whole text, including the part added
    // after this call, goes to the first vector as one record.
    QORLog::SetLogger(new RecordingLogger(&second));
    open << " still";
  }
  QORLog::LogWarning() << "second";
  EXPECT_EQ(records, (Records{{LogLevel::Warning, "first still"}}));
  EXPECT_EQ(second, (Records{{LogLevel::Warning, "second"}}));
}

TEST(QORLogFormat, LevelNames) {
  struct Case {
    int level;
    const char* name;
  } cases[] = {{0, "None"},  {1, "Fatal"},  {2, "Error"}, {3, "Warning"},     {4, "Info"},
               {5, "Debug"}, {6, "Secret"}, {7, "All"},   {9, "Unknown (9)"}, {255, "Unknown (255)"}};
  for (const auto& c : cases) {
    std::ostringstream out;
    QORLog::WriteLevelName(out, static_cast<LogLevel>(c.level));
    EXPECT_EQ(out.str(), c.name);
  }
}

TEST(QORLogFormat, EscapeJson) {
  struct Case {
    std::string in;
    std::string out;
    // Characters that escaping adds, which is the output length minus the input length. In the
    // second row the quote and the backslash add 1 each and the control byte, one character turned
    // into six, adds 5, making 7.
    std::size_t added;
  } cases[] = {
      {"plain \x7f\xc3\xa9", "plain \x7f\xc3\xa9", 0},
      {"a\"b\\c\x01", "a\\\"b\\\\c\\u0001", 7},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r", 5},
      {std::string("\0\x1f", 2), "\\u0000\\u001f", 10},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QORLog::EscapeJson(c.in), c.out);
    EXPECT_EQ(QORLog::CountJsonEscapes(c.in), c.added);
  }
}

TEST(QORLogFormat, Prefixes) {
  QORLog::TimeNow t{};
  // struct tm counts years from 1900 and months from 0, so 124 and 0 mean January 2024.
  t.time.tm_year = 124;
  t.time.tm_mon = 0;
  t.time.tm_mday = 2;
  t.time.tm_hour = 3;
  t.time.tm_min = 4;
  t.time.tm_sec = 5;
  t.fraction = 7;
  EXPECT_EQ(QORLog::FormatPrefixTime(t), "2024-01-02 03:04:05,007 ");
  EXPECT_EQ(QORLog::FormatPrefixIds(12, 345), "[12-345] ");
  // The formatter decides the unit of the fraction: the prefix above pads 7 to three digits, while
  // the UTC timestamp pads 123 to nine.
  t.fraction = 123;
  EXPECT_EQ(QORLog::FormatUtcTimestamp(t), "2024-01-02T03:04:05.000000123Z");
  EXPECT_EQ(QORLog::FormatPrefix(LogLevel::Warning, false, false, true), "Warning: ");
  // Clock and ids differ from run to run, so only the shape is checked. regex_match must cover the
  // whole string, trailing space included.
  EXPECT_TRUE(std::regex_match(QORLog::FormatPrefix(LogLevel::Info, true, true, true),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[\d+-\d+\] Info: )")));
  EXPECT_TRUE(std::regex_match(QORLog::FormatUtcTimestamp(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}Z)")));
}

}  // namespace
