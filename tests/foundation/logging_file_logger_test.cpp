/*
 * Tests the file logger mostly through its callback table, as a library would use it.
 * ConfigureFileLogger sets the path and level for loggers created afterwards, create returns a
 * handle, and each write that passes the level adds one line to the file. The tests read the file
 * back to check layout, level filter, file mode and whole lines under several threads. Others
 * cover bad handles and an unchanged errno, and the last one puts a CallbackLogger on top of the
 * table.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logging/CallbackLogger.h"
#include "foundation/logging/FileLogger.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/StdRegex.h"

namespace {

class FileLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = scratch.Path();
    path = dir + "/morvaneext.log";
    // Widens byte by byte, which is correct only while the scratch path is plain ASCII.
    widePath = std::wstring(path.begin(), path.end());
    GetFileLoggerCallbacks(&table);
  }
  // The configuration outlives the fixture, so it is reset here to keep the next test from
  // starting with this test's path.
  void TearDown() override { ConfigureFileLogger(nullptr, 0, nullptr); }
  // A file that does not exist gives an empty list, so an empty result means "nothing was written"
  // whether or not the file was created.
  std::vector<std::string> Lines(const std::string& file) const {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The caller owns the handle and has to pass it to table.destroy.
  void* MakeLogger(const wchar_t* name) {
    void* handle = nullptr;
    EXPECT_EQ(table.create(name, &handle), 1);
    return handle;
  }

  mrvtest::ScratchDir scratch{"mrv-filelog"};
  std::string dir, path;
  std::wstring widePath;
  LogCallbackTable table{};
};

// Level names are padded to five characters so that the logger names line up, and the milliseconds
// take three digits: 7 becomes 007. A kind without a name prints question marks.
TEST(FileLogLine, Format) {
  FileLogLineFields fields{2024, 1, 2, 3, 4, 5, 7, 1234, 5678};
  struct Case {
    int kind;
    const wchar_t* expected;
  } cases[] = {
      {1, L"2024-01-02 03:04:05,007 [1234-5678] FATAL QORCrypt2.X509Chain - text"},
      {2, L"2024-01-02 03:04:05,007 [1234-5678] ERROR QORCrypt2.X509Chain - text"},
      {3, L"2024-01-02 03:04:05,007 [1234-5678] WARN  QORCrypt2.X509Chain - text"},
      {4, L"2024-01-02 03:04:05,007 [1234-5678] INFO  QORCrypt2.X509Chain - text"},
      {5, L"2024-01-02 03:04:05,007 [1234-5678] DEBUG QORCrypt2.X509Chain - text"},
      {7, L"2024-01-02 03:04:05,007 [1234-5678] ???   QORCrypt2.X509Chain - text"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatFileLogLine(fields, c.kind, L"QORCrypt2.X509Chain", L"text"), c.expected);
}

TEST_F(FileLoggerTest, LinesOnDiskMatchTheFormat) {
  ConfigureFileLogger(widePath.c_str(), 5, "");
  void* handle = MakeLogger(L"MorvaneExt");
  // The wide text has to reach the disk as UTF-8: U+017E, for example, becomes the bytes C5 BE in
  // the pattern below.
  table.writeInfo(handle, L"MrvxCadesSign: response \u017elu\u0165ou\u010dk\u00fd");
  table.writeWarn(handle, L"second");
  table.destroy(handle);
  std::vector<std::string> lines = Lines(path);
  ASSERT_EQ(lines.size(), 2u);
  // The first number is this process's id; the second is matched only as digits, as are the date
  // and time.
  std::string expectedIds = "\\[" + std::to_string(getpid()) + "-\\d+\\] ";
  std::regex first("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} " + expectedIds +
                   "INFO  MorvaneExt - MrvxCadesSign: response \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD");
  EXPECT_TRUE(std::regex_match(lines[0], first)) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(".* WARN  MorvaneExt - second"))) << lines[1];
}

// A new log is the user's alone whatever the umask; a log that is there already keeps its
// mode (the user's choice) and is appended to.
TEST_F(FileLoggerTest, NewLogIsPrivateAndAnOldOneKeepsItsMode) {
  ConfigureFileLogger(widePath.c_str(), 5, nullptr);
  void* handle = MakeLogger(L"L");
  // With the mask cleared, 0600 can come only from the logger. Under a mask of 077 even a request
  // for 0666 would end as 0600 and prove nothing. The mask belongs to the whole process, so it is
  // put back right after the write.
  const mode_t savedMask = ::umask(0);
  table.writeInfo(handle, L"first");
  ::umask(savedMask);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // 0640 differs from the mode of a new log, so a write that set the mode again would be noticed.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  table.writeInfo(handle, L"second");
  table.destroy(handle);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Lines(path).size(), 2u);
}

// Level n lets kinds 1 to n through, so 3 admits fatal, error and warning. The write slots apply
// the level themselves; a caller need not ask the query first.
TEST_F(FileLoggerTest, LevelThreeWritesWarningAndAbove) {
  ConfigureFileLogger(widePath.c_str(), 3, nullptr);
  void* handle = MakeLogger(L"L");
  EXPECT_EQ(table.isFatalEnabled(handle), 1);
  EXPECT_EQ(table.isErrorEnabled(handle), 1);
  EXPECT_EQ(table.isWarnEnabled(handle), 1);
  EXPECT_EQ(table.isInfoEnabled(handle), 0);
  EXPECT_EQ(table.isDebugEnabled(handle), 0);
  table.writeFatal(handle, L"f");
  table.writeError(handle, L"e");
  table.writeWarn(handle, L"w");
  table.writeInfo(handle, L"i");
  table.writeDebug(handle, L"d");
  table.destroy(handle);
  std::vector<std::string> lines = Lines(path);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find(" FATAL L - f"), std::string::npos);
  EXPECT_NE(lines[1].find(" ERROR L - e"), std::string::npos);
  EXPECT_NE(lines[2].find(" WARN  L - w"), std::string::npos);
}

TEST_F(FileLoggerTest, LevelZeroWritesNothing) {
  ConfigureFileLogger(widePath.c_str(), 0, nullptr);
  void* handle = MakeLogger(L"L");
  EXPECT_EQ(table.isFatalEnabled(handle), 0);
  table.writeFatal(handle, L"f");
  // Goes past the table to pass a kind it has no slot for. A bare "kind <= level" test would
  // accept 0 at level 0, so kind zero has to be refused as well.
  static_cast<FileLogger*>(handle)->Write(0, L"kind zero");
  table.destroy(handle);
  EXPECT_TRUE(Lines(path).empty());
}

TEST_F(FileLoggerTest, EmptyNameReadsNullAndUnknownKindReadsQuestionMarks) {
  // The level is above 7 so that the unknown kind written below passes the filter.
  ConfigureFileLogger(widePath.c_str(), 9, nullptr);
  void* handle = MakeLogger(L"");
  FileLogger* logger = FileLogger::FromHandle(handle);
  ASSERT_NE(logger, nullptr);
  EXPECT_EQ(logger->GetName(), L"null");
  logger->Write(7, L"odd");
  table.destroy(handle);
  std::vector<std::string> lines = Lines(path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("] ???   null - odd"), std::string::npos) << lines[0];
}

TEST_F(FileLoggerTest, LoggerKeepsThePathItWasCreatedWith) {
  ConfigureFileLogger(widePath.c_str(), 5, nullptr);
  void* handle = MakeLogger(L"L");
  std::string other = dir + "/other.log";
  // The new configuration also lowers the level to 1, yet the debug record, kind 5, is still
  // written: a logger keeps its level as well as its path.
  ConfigureFileLogger(std::wstring(other.begin(), other.end()).c_str(), 1, nullptr);
  table.writeDebug(handle, L"still here");
  table.destroy(handle);
  EXPECT_EQ(Lines(path).size(), 1u);
  EXPECT_TRUE(Lines(other).empty());
}

// The slots receive a bare void*, so each one has to recognise a handle before using it. For a
// foreign or stale handle the query answers 0, while write and destroy do nothing.
TEST_F(FileLoggerTest, BadHandlesAreRejected) {
  ConfigureFileLogger(widePath.c_str(), 5, nullptr);
  int notALogger[8] = {60, 0x3D5ECCFD};
  EXPECT_EQ(FileLogger::FromHandle(nullptr), nullptr);
  EXPECT_EQ(FileLogger::FromHandle(notALogger), nullptr);
  EXPECT_EQ(table.isDebugEnabled(notALogger), 0);
  table.writeError(notALogger, L"x");
  table.destroy(notALogger);
  void* handle = MakeLogger(L"L");
  table.destroy(handle);
  EXPECT_EQ(FileLogger::FromHandle(handle), nullptr);  // stale
  table.writeError(handle, L"after destroy");
  // With nowhere to store the handle, create reports failure.
  EXPECT_EQ(table.create(L"x", nullptr), 0);
  EXPECT_TRUE(Lines(path).empty());
}

TEST_F(FileLoggerTest, UnwritablePathLosesTheRecordAndKeepsErrno) {
  std::string missing = dir + "/no/such/dir.log";
  ConfigureFileLogger(std::wstring(missing.begin(), missing.end()).c_str(), 5, nullptr);
  void* handle = MakeLogger(L"L");
  // An arbitrary marker. Opening a file in a missing directory sets errno, so the value survives
  // only if the logger saves and restores it.
  errno = 1234;
  table.writeError(handle, L"lost");
  EXPECT_EQ(errno, 1234);
  table.destroy(handle);
}

// The first local-time reading of a process loads the time zone and may set errno on
// the way (a missing zone file): the write must still leave errno as it found it.
TEST(FileLoggerErrno, FirstWriteOfTheProcessKeepsErrno) {
  // The threadsafe style starts the test binary again for the child, so no earlier test has read
  // the local time there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, zone not loaded yet
  // The parent sees the result only as an exit code: 0 if errno still holds the marker, 1 if not.
  // The target is /dev/null, so no failing open gets in the way of the time zone effect.
  EXPECT_EXIT(
      {
        setenv("TZ", ":/nonexistent/zone", 1);
        ConfigureFileLogger(L"/dev/null", 5, nullptr);
        LogCallbackTable table{};
        GetFileLoggerCallbacks(&table);
        void* handle = nullptr;
        table.create(L"L", &handle);
        errno = 1234;
        table.writeError(handle, L"x");
        int after = errno;
        std::_Exit(after == 1234 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Four threads each create their own logger on the same path and write 50 records, 200 lines in
// all. Whole lines must therefore hold across loggers, not just within one.
TEST_F(FileLoggerTest, ConcurrentWritersNeverInterleaveLines) {
  ConfigureFileLogger(widePath.c_str(), 5, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      void* handle = MakeLogger((L"T" + std::to_wstring(t)).c_str());
      // Each thread repeats one letter 200 times, so thread 2 writes only "c" under the name T2.
      std::wstring text(200, static_cast<wchar_t>(L'a' + t));
      for (int i = 0; i < 50; ++i) table.writeInfo(handle, text.c_str());
      table.destroy(handle);
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<std::string> lines = Lines(path);
  ASSERT_EQ(lines.size(), 200u);
  // The back-reference demands 199 more copies of the first letter, so a line with a piece of
  // another thread's text does not match.
  std::regex line(R"(.* INFO  T(\d) - ([a-d])\2{199})");
  for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, line)) << l;
}

TEST_F(FileLoggerTest, ServesCallbackLoggersOfALibrary) {
  ConfigureFileLogger(widePath.c_str(), 4, "");
  LoggingState extended(LoggingState::Options{6024, true});
  // Gives the state both the table and the root name. The leading dot in the logger's name below
  // keeps the root from being added a second time.
  InitLibraryLogging(extended, &table, L"MorvaneExt");
  {
    CallbackLogger logger(extended, L".MorvaneExt");
    EXPECT_TRUE(logger.IsInfoEnabled());
    EXPECT_FALSE(logger.IsDebugEnabled());
    logger.LogInfoF(L"%ls: err=0x%08X %ls", L"MrvxCadesSign", 0x87820011u, L"bad");
    // CallbackLogger passes this on without asking whether debug is enabled; the file logger drops
    // it, because kind 5 is above level 4.
    logger.LogDebug(L"hidden");
  }
  std::vector<std::string> lines = Lines(path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" INFO  MorvaneExt - MrvxCadesSign: err=0x87820011 bad"), std::string::npos)
      << lines[0];
}

}  // namespace
