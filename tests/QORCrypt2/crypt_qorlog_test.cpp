/*
 * Follows log records from the QORLog front end through QORLoggerImplCrypt to the callbacks that a
 * host program supplies. The fixture installs a callback table whose functions write into a
 * recorder, and each test compares the recorded levels and texts. The callbacks reach the recorder
 * through a global pointer, which must be set for as long as a logger exists. Besides plain
 * records, the tests cover function scopes, which log on entry and on exit and must not throw from
 * their end.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "QORCrypt2/src/internal/CryptLogging.h"
#include "QORCrypt2/src/internal/QORLoggerImplCrypt.h"
#include "foundation/QORLog/QORLog.h"

namespace {

struct Host {
  std::vector<std::wstring> created;
  std::vector<std::pair<int, std::wstring>> records;
  int destroyed = 0;
  bool failExitRecords = false;  // the exit record's delivery fails (as on exhausted memory)
};
// The callbacks are plain functions and cannot capture the fixture, so they find the recorder
// here.
Host* host = nullptr;

int Create(const wchar_t* name, void** handle) {
  host->created.emplace_back(name);
  *handle = host;
  return 1;
}
void Destroy(void*) { ++host->destroyed; }
// One function per table slot: the level is a template argument, so a record shows which writer it
// came through.
template <int Level>
void Write(void*, const wchar_t* text) {
  // rfind with position 0 matches only at the start of the text. The throw comes before the record
  // is stored, so a failed record leaves no trace.
  if (host->failExitRecords && std::wstring(text).rfind(L"Exit", 0) == 0) throw std::bad_alloc();
  host->records.emplace_back(Level, text);
}

class CryptQORLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host = &recorder;
    // The braces set to null every callback that is not assigned below.
    LogCallbackTable table{};
    table.create = Create;
    table.destroy = Destroy;
    table.writeFatal = Write<1>;
    table.writeError = Write<2>;
    table.writeWarn = Write<3>;
    table.writeInfo = Write<4>;
    table.writeDebug = Write<5>;
    // The table goes in before the logger is created, so that the create callback is there when
    // the logger asks for it.
    InitCrypt2Logging(&table);
    QORLog::SetLogger(new QORCrypt2Lib::QORLoggerImplCrypt(L"QORCrypt2QORLog"));
    QORLog::SetLogLevel(QORLog::LogLevel::All);
  }
  void TearDown() override {
    QORLog::SetLogLevel(QORLog::LogLevel::None);
    // Removing the logger calls Destroy, which uses host, so the pointer is cleared only after
    // this.
    QORLog::SetLogger(nullptr);
    InitCrypt2Logging(nullptr);
    host = nullptr;
  }
  Host recorder;
};

void ThrowsThroughScope() {
  // The scope is still open at the throw and is closed by stack unwinding, which gives the "via
  // exception" suffix.
  auto scope = QORLog::CreateFuncScope("QORCrypt2/src/x509/X509Certificate", 7,
                                       "QORCrypt2Lib::X509Certificate::Export", QORLog::LogLevel::Debug);
  throw std::runtime_error("x");
}

TEST_F(CryptQORLogTest, RecordsReachTheHostWriters) {
  // The host sees the logger's name with "QORCrypt2." in front.
  EXPECT_EQ(recorder.created, std::vector<std::wstring>{L"QORCrypt2.QORCrypt2QORLog"});
  QORLog::LogFatal() << "f";
  QORLog::LogError() << "Import: d2i_X509() failed.";
  QORLog::LogWarning() << "w";
  // These two bytes are the UTF-8 form of U+0161, which the host receives as one wide character.
  QORLog::LogInfo() << "\xC5\xA1";
  QORLog::LogDebug() << "d";
  // Secret records do not reach the host: seven are logged here and six are expected.
  QORLog::LogSecret() << "pin";
  // A lone \xC3 is an incomplete UTF-8 sequence. The whole text is replaced, but the record keeps
  // its error level.
  QORLog::LogError() << "bad \xC3";
  std::vector<std::pair<int, std::wstring>> expected = {{1, L"f"}, {2, L"Import: d2i_X509() failed."},
                                                        {3, L"w"}, {4, L"\u0161"},
                                                        {5, L"d"}, {2, L"<conversion error>"}};
  EXPECT_EQ(recorder.records, expected);
  QORLog::SetLogger(nullptr);
  EXPECT_EQ(recorder.destroyed, 1);
}

TEST_F(CryptQORLogTest, ScopesNameTheWayOut) {
  {
    auto scope = QORLog::CreateFuncScope("QORCrypt2/src/x509/X509Certificate", 3,
                                         "QORCrypt2Lib::X509Certificate::Import", QORLog::LogLevel::Debug);
  }
  EXPECT_THROW(ThrowsThroughScope(), std::runtime_error);
  try {
    throw std::logic_error("being handled");
  } catch (...) {
    // Left normally while an earlier exception is still being handled: no suffix.
    auto scope = QORLog::CreateFuncScope("a", 1, "F", QORLog::LogLevel::Info);
  }
  std::vector<std::pair<int, std::wstring>> expected = {
      {5, L"Enter function QORCrypt2Lib::X509Certificate::Import at QORCrypt2/src/x509/X509Certificate:3"},
      {5,
       L"Exit function QORCrypt2Lib::X509Certificate::Import, entered at "
       L"QORCrypt2/src/x509/X509Certificate:3"},
      {5, L"Enter function QORCrypt2Lib::X509Certificate::Export at QORCrypt2/src/x509/X509Certificate:7"},
      {5,
       L"Exit function QORCrypt2Lib::X509Certificate::Export, entered at "
       L"QORCrypt2/src/x509/X509Certificate:7, "
       L"via exception"},
      {4, L"Enter function F at a:1"},
      {4, L"Exit function F, entered at a:1"},
  };
  EXPECT_EQ(recorder.records, expected);
}

TEST_F(CryptQORLogTest, ScopeEndNeverThrowsWhenItsRecordFails) {
  // The exit record is written from a destructor. Destructors are noexcept by default, so an
  // exception escaping from there would end the process instead of failing the test.
  recorder.failExitRecords = true;
  EXPECT_NO_THROW({
    auto scope = QORLog::CreateFuncScope("a", 1, "F", QORLog::LogLevel::Debug);
    EXPECT_NE(scope, nullptr);
  });
  std::vector<std::pair<int, std::wstring>> expected = {{5, L"Enter function F at a:1"}};
  EXPECT_EQ(recorder.records, expected);
}

}  // namespace
