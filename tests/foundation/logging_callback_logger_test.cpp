/*
 * Runs CallbackLogger against a host that records what reaches its C callbacks. The fixture puts a
 * full callback table and a root name into a LoggingState; a logger built from that state calls
 * create with its full name, and later calls go to the slot for their level. The table and root
 * name must therefore be set before the logger is constructed. The last tests cover the text made
 * from the OpenSSL error queue and check that the queue is emptied.
 */
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "foundation/logging/CallbackLogger.h"

namespace {

// A recording host: one instance per test, reached through a global because the
// callbacks are plain C functions.
struct Host {
  std::vector<std::wstring> created;
  int destroyed = 0;
  int createResult = 1;
  int enabledResult = 1;
  std::vector<std::pair<int, std::wstring>> records;  // level 1..5, text
};
// Points at the running test's recorder and is null between tests. Loggers are locals of the test
// bodies, so their destroy callback runs before TearDown clears this.
Host* host = nullptr;
// Only the address matters: it is the handle that create gives out and destroy expects back.
int handleStorage = 0;

int Create(const wchar_t* name, void** handle) {
  host->created.emplace_back(name);
  *handle = &handleStorage;
  // The handle is stored even when the result means failure, so a test can show that the result
  // alone decides whether the logger has one.
  return host->createResult;
}
void Destroy(void* handle) {
  EXPECT_EQ(handle, &handleStorage);
  ++host->destroyed;
}
int Enabled(void*) { return host->enabledResult; }
// One instance per level gives every slot its own function with the plain C signature, so a call
// through the wrong slot records the wrong level.
template <int Level>
void Write(void*, const wchar_t* text) {
  host->records.emplace_back(Level, text);
}

// Returned by value so that a test can null single slots without changing the fixture's table.
LogCallbackTable FullTable() {
  LogCallbackTable t{};
  t.create = Create;
  t.destroy = Destroy;
  t.isFatalEnabled = t.isErrorEnabled = t.isWarnEnabled = t.isInfoEnabled = t.isDebugEnabled = Enabled;
  t.writeFatal = Write<1>;
  t.writeError = Write<2>;
  t.writeWarn = Write<3>;
  t.writeInfo = Write<4>;
  t.writeDebug = Write<5>;
  return t;
}

class CallbackLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host = &recorder;
    table = FullTable();
    state.SetLoggingCallbacks(&table);
    state.SetLoggerRootName(L"QORCrypt2");
  }
  void TearDown() override { host = nullptr; }

  Host recorder;
  LogCallbackTable table{};
  LoggingState state;
};

// The full name is root, dot, name. One leading dot marks a name as complete: it is removed and
// the root is not added, so "..x" becomes ".x". If nothing is left, as with ".", create is not
// called and the logger has no handle.
TEST_F(CallbackLoggerTest, FullNames) {
  struct Case {
    const wchar_t* root;
    const wchar_t* name;
    const wchar_t* expected;  // null: no create call
  } cases[] = {
      {L"QORCrypt2", L".QORCrypt2", L"QORCrypt2"},
      {L"QORCrypt2", L"X509Chain", L"QORCrypt2.X509Chain"},
      {L"", L"X509Chain", L"X509Chain"},
      {nullptr, L"SignedCms.SignerInfo", L"SignedCms.SignerInfo"},
      {L"QORTsp2", L".", nullptr},
      {L"QORTsp2", L"", nullptr},
      {L"QORTsp2", nullptr, nullptr},
      {L"QORTsp2", L"..x", L".x"},
  };
  for (const auto& c : cases) {
    recorder.created.clear();
    state.SetLoggerRootName(c.root);
    CallbackLogger logger(state, c.name);
    if (c.expected == nullptr) {
      EXPECT_TRUE(recorder.created.empty());
      EXPECT_FALSE(logger.HasHandle());
    } else {
      ASSERT_EQ(recorder.created.size(), 1u);
      EXPECT_EQ(recorder.created[0], c.expected);
    }
  }
}

// By default only the low byte of the create result counts, so 0x100 reads as failure and nothing
// is written or destroyed. With the second option set, the whole int is tested and the same value
// is success.
TEST_F(CallbackLoggerTest, CreateResultLowByteOnlyUnlessWholeResult) {
  recorder.createResult = 0x100;
  {
    CallbackLogger logger(state, L"X");
    EXPECT_FALSE(logger.HasHandle());
    EXPECT_FALSE(logger.IsErrorEnabled());
    logger.LogError(L"dropped");
  }
  EXPECT_TRUE(recorder.records.empty());
  EXPECT_EQ(recorder.destroyed, 0);

  LoggingState extended(LoggingState::Options{6024, true});
  extended.SetLoggingCallbacks(&table);
  {
    CallbackLogger logger(extended, L"X");
    EXPECT_TRUE(logger.HasHandle());
  }
  EXPECT_EQ(recorder.destroyed, 1);
}

TEST_F(CallbackLoggerTest, LevelQueriesAndWritersUseTheirSlots) {
  CallbackLogger logger(state, L"X");
  EXPECT_TRUE(logger.IsFatalEnabled());
  EXPECT_TRUE(logger.IsDebugEnabled());
  // The table has no slot for secrets, so this level is never enabled and its two writers below
  // leave no record.
  EXPECT_FALSE(logger.IsSecretEnabled());
  recorder.enabledResult = 0x200;  // only the low byte counts
  EXPECT_FALSE(logger.IsInfoEnabled());

  // The writers do not ask the level query first: it answers "off" at this point, yet all five
  // records arrive. Filtering is left to the caller or the host.
  logger.LogFatal(L"f");
  logger.LogError(L"e");
  logger.LogWarn(L"w");
  logger.LogInfo(L"i");
  logger.LogDebug(L"d");
  logger.LogSecret(L"s");
  logger.LogSecretF(L"%d", 1);
  std::vector<std::pair<int, std::wstring>> expected = {
      {1, L"f"}, {2, L"e"}, {3, L"w"}, {4, L"i"}, {5, L"d"}};
  EXPECT_EQ(recorder.records, expected);
}

TEST_F(CallbackLoggerTest, MissingSlotsAreSkipped) {
  LogCallbackTable partial = FullTable();
  partial.writeError = nullptr;
  partial.isWarnEnabled = nullptr;
  partial.destroy = nullptr;
  state.SetLoggingCallbacks(&partial);
  {
    CallbackLogger logger(state, L"X");
    logger.LogError(L"e");
    logger.LogErrorF(L"%d", 5);
    EXPECT_FALSE(logger.IsWarnEnabled());
    logger.LogInfo(L"i");
  }
  // The logger did have a handle; without a destroy slot it is simply dropped.
  EXPECT_EQ(recorder.destroyed, 0);
  ASSERT_EQ(recorder.records.size(), 1u);
  EXPECT_EQ(recorder.records[0].second, L"i");
}

// Without create there is no handle, and without a handle the remaining slots go unused even
// though they are filled in.
TEST_F(CallbackLoggerTest, TableWithoutCreateMakesSilentLoggers) {
  LogCallbackTable noCreate = FullTable();
  noCreate.create = nullptr;
  state.SetLoggingCallbacks(&noCreate);
  CallbackLogger logger(state, L"X");
  logger.LogError(L"e");
  EXPECT_FALSE(logger.IsErrorEnabled());
  EXPECT_TRUE(recorder.records.empty());
}

// A logger goes on using the callbacks it was built with. Clearing the state affects only loggers
// constructed later, so "After" never reaches create.
TEST_F(CallbackLoggerTest, ClearingTheTableKeepsExistingLoggers) {
  CallbackLogger before(state, L"Before");
  state.SetLoggingCallbacks(nullptr);
  CallbackLogger after(state, L"After");
  before.LogInfo(L"still here");
  after.LogInfo(L"lost");
  ASSERT_EQ(recorder.records.size(), 1u);
  EXPECT_EQ(recorder.records[0].second, L"still here");
  EXPECT_EQ(recorder.created, std::vector<std::wstring>{L"QORCrypt2.Before"});
}

// The capacity of 1024 includes the terminator, so 1023 characters fit. A longer text is not cut
// but replaced as a whole by the fixed message, while an empty one is still recorded.
TEST_F(CallbackLoggerTest, FormattedTextLimit) {
  CallbackLogger logger(state, L"X");
  std::wstring fits(1023, L'a');
  std::wstring tooLong(1024, L'b');
  logger.LogInfoF(L"%ls", fits.c_str());
  logger.LogInfoF(L"%ls", tooLong.c_str());
  logger.LogDebugF(L"%ls", L"");
  // In a wide format string %ls takes wide text and %s takes narrow text.
  logger.LogErrorF(L"%ls: %d %s", L"Import", -7, "narrow");
  ASSERT_EQ(recorder.records.size(), 4u);
  EXPECT_EQ(recorder.records[0].second, fits);
  EXPECT_EQ(recorder.records[1].second, L"Message too long.");
  EXPECT_EQ(recorder.records[2].second, L"");
  EXPECT_EQ(recorder.records[3], std::make_pair(2, std::wstring(L"Import: -7 narrow")));
}

TEST_F(CallbackLoggerTest, ExtendedCapacity) {
  LoggingState extended(LoggingState::Options{6024, true});
  extended.SetLoggingCallbacks(&table);
  CallbackLogger logger(extended, L"X");
  std::wstring fits(6023, L'a');
  logger.LogWarnF(L"%ls", fits.c_str());
  // The extra letter in the format makes 6024 characters, one more than the configured capacity
  // leaves room for.
  logger.LogWarnF(L"%lsb", fits.c_str());
  ASSERT_EQ(recorder.records.size(), 2u);
  EXPECT_EQ(recorder.records[0].second, fits);
  EXPECT_EQ(recorder.records[1].second, L"Message too long.");
}

TEST_F(CallbackLoggerTest, OpenSslErrors) {
  CallbackLogger logger(state, L"X");
  // The OpenSSL error queue belongs to the thread, so entries left by earlier work would show up
  // in these records.
  ERR_clear_error();
  logger.LogOpenSslErrors("");  // nothing queued, no text: no record
  EXPECT_TRUE(recorder.records.empty());

  // With a text given, a record is written even when the queue is empty; it then ends after the
  // heading.
  logger.LogOpenSslErrors("Import: d2i_X509() failed.");
  ASSERT_EQ(recorder.records.size(), 1u);
  EXPECT_EQ(recorder.records[0],
            std::make_pair(2, std::wstring(L"Import: d2i_X509() failed. openssl errors:\n")));

  recorder.records.clear();
  EXPECT_EQ(EVP_get_digestbyname("no-such-digest"), nullptr);
  // Raised explicitly so that the queue holds a known entry whatever the failed lookup leaves
  // behind.
  ERR_raise(ERR_LIB_EVP, EVP_R_UNSUPPORTED_ALGORITHM);
  logger.LogOpenSslErrors(std::string());
  ASSERT_EQ(recorder.records.size(), 1u);
  const std::wstring& text = recorder.records[0].second;
  // rfind with position 0 is a prefix test. The caller's text is empty, so the record starts with
  // the space before the heading.
  EXPECT_EQ(text.rfind(L" openssl errors:\n", 0), 0u);
  EXPECT_NE(text.find(L"unsupported algorithm"), std::wstring::npos) << std::string(text.begin(), text.end());
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(OpenSslErrorsText, ClearsTheQueueOnEveryPath) {
  ERR_raise(ERR_LIB_EVP, EVP_R_UNSUPPORTED_ALGORITHM);
  std::string text = GetOpenSslErrorsText("Sign");
  EXPECT_EQ(text.rfind("Sign openssl errors:\n", 0), 0u);
  // Asks only that something follows the heading, so the test does not depend on OpenSSL's exact
  // wording.
  EXPECT_GT(text.size(), std::string("Sign openssl errors:\n").size());
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(GetOpenSslErrorsText(""), "");
}

}  // namespace
