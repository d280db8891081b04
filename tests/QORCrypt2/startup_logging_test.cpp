// The crypto core's logging set-up: root names, the main logger and its version line,
// the QORLog threshold taken once, the components' tables and the clean-up.

#include <mutex>
#include <string>
#include <vector>

#include "QORCrypt2/src/internal/CryptLogging.h"
#include "QORCrypt2/src/internal/CryptStartup.h"
#include "QOROcsp2/src/OcspLogging.h"
#include "QORTsp2/src/TspLogging.h"
#include "foundation/QORLog/QORLog.h"
#include "tests/QORCrypt2/startup_child.h"

namespace {

// A host that records what the library does with its callbacks. Handles are 1 + the
// index of the logger's name.
struct Host {
  // Names are appended and not erased on destruction, so a handle can still be turned into a name
  // after its logger is gone.
  std::vector<std::wstring> created;
  std::vector<std::wstring> destroyed;
  std::vector<std::pair<std::wstring, std::wstring>> records;  // level + logger, text
  // Read again at each DebugEnabled call, so a test can flip it between two set-ups that use the
  // same table.
  bool debugEnabled = true;
};
Host g_host;

// Reverses the numbering done in Create: handle 3 reads created[2]. A null handle wraps round to
// the largest index, so at() throws for it just as for a number beyond the list.
std::wstring NameOf(void* handle) { return g_host.created.at(reinterpret_cast<std::uintptr_t>(handle) - 1); }

int Create(const wchar_t* name, void** handle) {
  // The name goes in before the size is read, so the first handle is 1 and no logger gets a null
  // handle.
  g_host.created.emplace_back(name);
  *handle = reinterpret_cast<void*>(static_cast<std::uintptr_t>(g_host.created.size()));
  return 1;
}
void Destroy(void* handle) { g_host.destroyed.push_back(NameOf(handle)); }
int Yes(void*) { return 1; }
int DebugEnabled(void*) { return g_host.debugEnabled ? 1 : 0; }
// The write callback receives no level, so the level is built into the function as a template
// argument; each instantiation is a plain function whose address fits the table.
template <const wchar_t* Level>
void Write(void* handle, const wchar_t* text) {
  g_host.records.emplace_back(std::wstring(Level) + L" " + NameOf(handle), text);
}
// These are named arrays because a string literal cannot be a template argument.
constexpr wchar_t kDebug[] = L"DEBUG";
constexpr wchar_t kInfo[] = L"INFO";

LogCallbackTable HostTable() {
  LogCallbackTable table{};
  table.create = Create;
  table.destroy = Destroy;
  table.isFatalEnabled = Yes;
  table.isErrorEnabled = Yes;
  table.isWarnEnabled = Yes;
  table.isInfoEnabled = Yes;
  table.isDebugEnabled = DebugEnabled;
  table.writeInfo = Write<kInfo>;
  table.writeDebug = Write<kDebug>;
  return table;
}

// Snapshot fills the table and the root name in one call; the table is passed on only when the
// caller asks for it.
std::wstring RootOf(const LoggingState& state, LogCallbackTable* table = nullptr) {
  LogCallbackTable copy{};
  std::wstring root;
  state.Snapshot(copy, root);
  if (table != nullptr) *table = copy;
  return root;
}

std::wstring Version() {
  std::wstring version;
  QORCrypt2Lib::GetVersionInfo(version);
  return version;
}

}  // namespace

TEST(CryptLoggingChild, WithoutComponents) {
  MRV_STARTUP_CHILD_ONLY();
  const LogCallbackTable table = HostTable();
  // The HasLogger check further down proves something only if no logger was there before the
  // set-up.
  ASSERT_FALSE(QORLog::HasLogger());
  // With false the CRL, OCSP and TSP facades are left as they were: empty root, null callbacks.
  ASSERT_TRUE(QORCrypt2Lib::StartupLogging(&table, false));
  EXPECT_EQ(RootOf(QORCrypt2Lib::CryptLogging()), L"QORCrypt2");
  for (const LoggingState* state :
       {&QORCrypt2Lib::CrlLogging(), &QOROcsp2Lib::OcspLogging(), &QORTsp2Lib::TspLogging()}) {
    LogCallbackTable copy{};
    EXPECT_EQ(RootOf(*state, &copy), L"");
    EXPECT_EQ(copy.create, nullptr);
  }
  // The main logger is "QORCrypt2" and writes the version line at debug level.
  ASSERT_FALSE(g_host.created.empty());
  // Index 0 also fixes the order: the main logger is the first one the host is asked for, and its
  // version line is the first record.
  EXPECT_EQ(g_host.created[0], L"QORCrypt2");
  ASSERT_FALSE(g_host.records.empty());
  EXPECT_EQ(g_host.records[0].first, L"DEBUG QORCrypt2");
  EXPECT_EQ(g_host.records[0].second, Version());
  // QORLog records reach the host through "QORCrypt2QORLog".
  ASSERT_TRUE(QORLog::HasLogger());
  // The host answers yes for debug here; the next test answers no and gets Info.
  EXPECT_EQ(QORLog::GetLogLevel(), QORLog::LogLevel::Debug);
  QORLog::LogInfo() << "through QORLog";
  ASSERT_FALSE(g_host.records.empty());
  // The logger name is the root, a dot and the name of the QORLog channel.
  EXPECT_EQ(g_host.records.back().first, L"INFO QORCrypt2.QORCrypt2QORLog");
  EXPECT_EQ(g_host.records.back().second, L"through QORLog");
}

TEST(CryptLoggingChild, ThresholdIsTakenFromTheFirstTableOnly) {
  MRV_STARTUP_CHILD_ONLY();
  // Has to be set before the first StartupLogging, because that call takes the threshold.
  g_host.debugEnabled = false;
  const LogCallbackTable table = HostTable();
  ASSERT_TRUE(QORCrypt2Lib::StartupLogging(&table, true));
  EXPECT_EQ(QORLog::GetLogLevel(), QORLog::LogLevel::Info);
  g_host.debugEnabled = true;
  ASSERT_TRUE(QORCrypt2Lib::StartupLogging(&table, true));
  // A threshold taken anew would be Debug by now, since the host has just switched debug on.
  EXPECT_EQ(QORLog::GetLogLevel(), QORLog::LogLevel::Info);
  // The second set-up replaced the main logger: the first one is gone.
  EXPECT_EQ(g_host.destroyed, std::vector<std::wstring>{L"QORCrypt2"});
}

TEST(CryptLoggingChild, WithComponentsAndCleanup) {
  MRV_STARTUP_CHILD_ONLY();
  const LogCallbackTable table = HostTable();
  ASSERT_TRUE(QORCrypt2Lib::StartupLogging(&table, true));
  struct Expected {
    const LoggingState* state;
    const wchar_t* root;
  };
  for (const Expected& e : {Expected{&QORCrypt2Lib::CrlLogging(), L"CrlLogger"},
                            Expected{&QOROcsp2Lib::OcspLogging(), L"QOROcsp2"},
                            Expected{&QORTsp2Lib::TspLogging(), L"QORTsp2"}}) {
    LogCallbackTable copy{};
    EXPECT_EQ(RootOf(*e.state, &copy), e.root);
    // Each component has a root of its own but shares the host's callbacks; two entries are
    // compared as a sample.
    EXPECT_EQ(copy.create, table.create);
    EXPECT_EQ(copy.writeDebug, table.writeDebug);
  }

  // Clean-up deletes the main logger only; the tables stay.
  EXPECT_TRUE(QORCrypt2Lib::CleanupLogging());
  EXPECT_EQ(g_host.destroyed, std::vector<std::wstring>{L"QORCrypt2"});
  EXPECT_TRUE(QORCrypt2Lib::CleanupLogging());
  // A second clean-up reports success too but finds no logger to delete, so the count stays at 1.
  EXPECT_EQ(g_host.destroyed.size(), 1u);
  EXPECT_EQ(RootOf(QORCrypt2Lib::CryptLogging()), L"QORCrypt2");

  // A null table clears every facade; the main logger it makes is silent.
  const std::size_t created = g_host.created.size();
  ASSERT_TRUE(QORCrypt2Lib::StartupLogging(nullptr, true));
  // An unchanged count shows that the silent logger was made without calling the host's Create.
  EXPECT_EQ(g_host.created.size(), created);
  for (const LoggingState* state : {&QORCrypt2Lib::CryptLogging(), &QORCrypt2Lib::CrlLogging(),
                                    &QOROcsp2Lib::OcspLogging(), &QORTsp2Lib::TspLogging()}) {
    LogCallbackTable copy{};
    RootOf(*state, &copy);
    EXPECT_EQ(copy.create, nullptr);
  }
}

// The parameter is the name of a CryptLoggingChild test.
class CryptLoggingSetup : public ::testing::TestWithParam<const char*> {};

TEST_P(CryptLoggingSetup, RunsInItsOwnProcess) {
  // Starts at a failing value, so a run that does not set it cannot pass for success.
  int status = -1;
  const std::string out = startuptest::RunChild(std::string("CryptLoggingChild.") + GetParam(), &status);
  EXPECT_EQ(status, 0) << out;
  // Exit status 0 is not enough: a filter that matches no test, or a skipped test, also ends with
  // 0. The summary line proves that one test ran and passed.
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

// These strings must equal the child tests' names; after a rename the filter would match nothing
// and the summary check would fail.
INSTANTIATE_TEST_SUITE_P(Cases, CryptLoggingSetup,
                         ::testing::Values("WithoutComponents", "ThresholdIsTakenFromTheFirstTableOnly",
                                           "WithComponentsAndCleanup"));
