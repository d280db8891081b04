/*
 * Exercises the call-trace library from outside: enter, leave and message calls build up records,
 * and the tests read them back through the newest-record getters or a text dump. The library keeps
 * its state between calls, so the fixture gives a test its own scratch directory and shuts the
 * library down afterwards. Tests call Init themselves, because some check behaviour before
 * initialisation or must choose the thread mode first. The death tests let a child process abort
 * and then read the trace file it left in the shared directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "foundation/bt/qor_bt.h"
#include "foundation/bt/qor_bt_internal.h"

namespace {

// Takes ownership of a malloc'd string. A null pointer becomes "", so callers can't tell "no text"
// from empty text; free(nullptr) does nothing.
std::string TakeText(char* text) {
  std::string out = text ? text : "";
  free(text);
  return out;
}

std::string Dump() { return TakeText(qor_bt_dump_to_string()); }

class BtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrently running tests out of each other's directory;
    // a leftover with the same name is deleted before use.
    dir_ = std::filesystem::temp_directory_path() /
           ("bt_test_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  // The order matters: the thread mode can't be changed while the library is initialised, so
  // finish comes before the return to single-thread mode. Without that reset, a test that chose
  // multi-thread mode would pass it on to the next one. This also runs for tests that never called
  // Init.
  void TearDown() override {
    qor_bt_finish();
    qor_bt_set_single_thread();
    std::filesystem::remove_all(dir_);
  }
  void Init(int keep_mode = 0) { qor_bt_init(dir_.c_str(), "bt", nullptr, keep_mode); }
  std::filesystem::path dir_;
};

TEST_F(BtTest, UninitialisedLibraryDoesNothing) {
  EXPECT_EQ(qor_bt_enter("f.c", 1, "f"), nullptr);
  qor_bt_leave(nullptr, 1);
  qor_bt_message("x %d", 1);
  qor_bt_error("x");
  EXPECT_EQ(qor_bt_dump_to_string(), nullptr);
  EXPECT_EQ(qor_bt_dump_to_file(nullptr), nullptr);
  // Before Init the last error is an empty string; after Init, with no error set, it is null (see
  // RetcodeAndLastError).
  EXPECT_STREQ(qor_bt_get_last_error(), "");
  EXPECT_EQ(qor_bt_get_retcode(), 0);
  EXPECT_EQ(qor_bt_is_error(), 0);
  EXPECT_EQ(qor_bt_get_last(), nullptr);
}

TEST_F(BtTest, NormalReturnsDiscardTheirRecords) {
  Init();
  qor_bt_record* a = qor_bt_enter("a.c", 10, "A");
  ASSERT_NE(a, nullptr);
  qor_bt_message("inside A");
  qor_bt_record* b = qor_bt_enter("b.c", 20, "B");
  qor_bt_message("inside B");
  qor_bt_leave(b, 1);
  EXPECT_STREQ(qor_bt_get_last_text(), "inside A") << "B's records are dropped, A's remain";
  qor_bt_leave(a, 1);
  EXPECT_EQ(qor_bt_get_last(), nullptr);
  // With no records left, the dump still has its thread header and the retcode trailer, with no
  // newline at the end.
  EXPECT_EQ(Dump(), "*** thread 0 (TID=0)\n*** retcode is 0");
}

// The leave calls here pass keep 1, as in the test above, but the recorded error makes the records
// stay. B was entered inside A, so its lines are indented by two spaces while A's closing line
// starts at column 0.
TEST_F(BtTest, FailedTraceKeepsCallPathWithErrorSeparator) {
  Init();
  qor_bt_record* a = qor_bt_enter("a.c", 10, "A");
  qor_bt_set_line(11);
  qor_bt_error("bad %s", "thing");
  qor_bt_record* b = qor_bt_enter("b.c", 20, "B");
  qor_bt_leave(b, 1);
  qor_bt_leave(a, 1);
  EXPECT_EQ(qor_bt_is_error(), 1);
  std::string dump = Dump();
  EXPECT_NE(dump.find("<A @ a.c:10 ["), std::string::npos) << dump;
  EXPECT_NE(dump.find("L:11 ========================== ERROR =========================="), std::string::npos);
  EXPECT_NE(dump.find("L:11 bad thing\n"), std::string::npos) << "the error line keeps the pending line";
  EXPECT_NE(dump.find("  <B @ b.c:20 ["), std::string::npos) << dump;
  EXPECT_NE(dump.find("  </B ["), std::string::npos);
  EXPECT_NE(dump.find("\n</A ["), std::string::npos);
  // The trailer "*** retcode is 0" is 16 characters long, so finding it at size - 16 proves that
  // it ends the dump.
  EXPECT_EQ(dump.rfind("*** retcode is 0"), dump.size() - 16);
}

TEST_F(BtTest, KeepArgumentAndKeepMode) {
  Init(1);  // keep mode 1: records stay unless keep is 1
  qor_bt_record* a = qor_bt_enter("a.c", 1, "A");
  qor_bt_leave(a, 0);
  EXPECT_EQ(qor_bt_record_kind(qor_bt_get_last()), QOR_BT_LEAVE);
  qor_bt_record* b = qor_bt_enter("b.c", 1, "B");
  qor_bt_leave(b, 1);
  EXPECT_EQ(qor_bt_record_kind(qor_bt_get_last()), QOR_BT_LEAVE) << "B dropped, A's leave is newest";
  // Back in mode 0 a normal leave would drop C's records, so their survival below comes from the
  // keep argument of -1.
  qor_bt_set_mode(0);
  qor_bt_record* c = qor_bt_enter("c.c", 1, "C");
  qor_bt_leave(c, -1);
  std::string dump = Dump();
  EXPECT_NE(dump.find("</C"), std::string::npos) << "keep -1 always keeps";
  EXPECT_EQ(dump.find("<B"), std::string::npos);
}

TEST_F(BtTest, MessageRenderingLinesAndContinuation) {
  Init();
  qor_bt_record* a = qor_bt_enter("a.c", 1, "A");
  qor_bt_set_line(7);
  qor_bt_message("first\nsecond");
  qor_bt_message("no line");
  qor_bt_message(nullptr);
  // Without the error flag, leaving A with keep 1 would discard the messages before the dump could
  // show them.
  qor_bt_set_error();
  qor_bt_leave(a, 1);
  std::string dump = Dump();
  std::istringstream lines(dump);
  std::string line;
  std::vector<std::string> all;
  while (std::getline(lines, line)) all.push_back(line);
  ASSERT_GE(all.size(), 6u);
  // "  [w/c] L:7 first" then the continuation: indent + blanks of the times' length + 1.
  const std::string& first = all[2];
  ASSERT_EQ(first.substr(0, 3), "  [");
  size_t close = first.find("] ");
  ASSERT_NE(close, std::string::npos);
  EXPECT_EQ(first.substr(close + 2), "L:7 first");
  // The continuation is padded to the column just after "] ", not after "L:7 ", so "second" starts
  // under the "L".
  EXPECT_EQ(all[3], std::string(close + 2, ' ') + "second");
  EXPECT_EQ(all[4].substr(all[4].find("] ") + 2), "no line") << "the pending line is used once";
  EXPECT_NE(dump.find("] (*NULL*)"), std::string::npos);
}

// 60 bytes encode to 60 / 3 * 4 = 80 characters: one line of 72, a newline and the remaining 8,
// which makes 81 in all.
TEST_F(BtTest, BinaryRecordIsBase64InLinesOf72) {
  Init();
  std::string data(60, 'a');
  qor_bt_binary(data.data(), static_cast<int>(data.size()));
  std::string dump = Dump();
  // 14 is the length of "(binary data)" plus its newline, so start is the first Base64 character.
  size_t start = dump.find("(binary data)\n") + 14;
  std::string b64 = dump.substr(start, dump.find("\n*** retcode") - start);
  EXPECT_EQ(b64.find('\n'), 72u);
  EXPECT_EQ(b64.size(), 80u + 1);
}

TEST_F(BtTest, RetcodeAndLastError) {
  Init();
  EXPECT_EQ(qor_bt_set_retcode(-5), -5);
  EXPECT_EQ(qor_bt_get_retcode(), -5);
  // Setting the retcode also adds a record, which is now the newest text.
  EXPECT_STREQ(qor_bt_get_last_text(), "*** retcode was set to -5");
  EXPECT_EQ(qor_bt_get_last_error(), nullptr);
  // One call does two jobs: it records the message and stores the same formatted text as the last
  // error.
  qor_bt_error_set_last("err %d", 42);
  EXPECT_STREQ(qor_bt_get_last_error(), "err 42");
  EXPECT_STREQ(qor_bt_get_last_text(), "err 42");
  qor_bt_set_last_error(nullptr);
  EXPECT_EQ(qor_bt_get_last_error(), nullptr);
  // Clearing the error flag leaves the retcode alone; the dump below still reports -5.
  qor_bt_clear_error();
  EXPECT_EQ(qor_bt_is_error(), 0);
  EXPECT_NE(Dump().find("*** retcode is -5"), std::string::npos);
}

// The record passed to truncate survives as the newest one; "two" and "three", added after it, go.
TEST_F(BtTest, TruncateDropsNewerRecords) {
  Init();
  qor_bt_message("one");
  qor_bt_record* keep = qor_bt_get_last();
  qor_bt_message("two");
  qor_bt_message("three");
  qor_bt_truncate(keep);
  EXPECT_EQ(qor_bt_get_last(), keep);
  EXPECT_STREQ(qor_bt_get_last_text(), "one");
}

char* NullText(const char*) { return nullptr; }
// Returns a heap copy, because the local string is gone once the function returns. The indent is
// quoted so that the test can see its exact width.
char* FixedText(const char* indent) {
  return strdup((std::string("ext text, indent='") + indent + "'").c_str());
}

TEST_F(BtTest, ExtensionsGiveTheirErrorText) {
  Init();
  qor_bt_message_ext(5);
  EXPECT_STREQ(qor_bt_get_last_text(), "unregistered extension");
  qor_bt_register_extension(1, "OpenSSL", FixedText, nullptr);
  qor_bt_register_extension(2, "Null", NullText, nullptr);
  // 0x101 & 0xFF is 1, which selects the extension registered as number 1.
  qor_bt_message_ext(0x101);  // matched on the low byte
  EXPECT_STREQ(qor_bt_get_last_text(), "ext text, indent='  '");
  EXPECT_EQ(qor_bt_is_error(), 0);
  // Extension 2's callback returns null, so the record gets a fallback text, while the last error
  // becomes the extension's name, "Null". Unlike the message form, the error form sets the error
  // flag.
  qor_bt_error_ext_set_last(2);
  EXPECT_STREQ(qor_bt_get_last_text(), "can't retrieve an error");
  EXPECT_STREQ(qor_bt_get_last_error(), "Null");
  EXPECT_EQ(qor_bt_is_error(), 1);
  qor_bt_message_ext_set_last(9);
  EXPECT_STREQ(qor_bt_get_last_error(), "unregistered extension");
}

// 0 means the switch was made and 1 that it was refused. After Init even a request for the mode
// already in force is refused.
TEST_F(BtTest, ThreadModeSwitchOnlyBeforeInit) {
  EXPECT_EQ(qor_bt_set_multi_thread(), 0);
  Init();
  EXPECT_EQ(qor_bt_set_single_thread(), 1);
  EXPECT_EQ(qor_bt_set_multi_thread(), 1);
}

TEST_F(BtTest, MultiThreadContextsAreSeparate) {
  ASSERT_EQ(qor_bt_set_multi_thread(), 0);
  Init();
  qor_bt_message("main");
  std::string other_dump, silent_dump;
  std::thread other([&] {
    // A second thread needs its own init, even in a process that is already initialised; the
    // silent thread below skips it and records nothing.
    qor_bt_init(nullptr, nullptr, nullptr, 0);
    qor_bt_message("other");
    other_dump = Dump();
    qor_bt_finish();  // frees only this thread's context
  });
  other.join();
  std::thread silent([&] {
    qor_bt_message("never recorded");
    silent_dump = Dump();
  });
  silent.join();
  EXPECT_NE(other_dump.find("*** thread 1 "), std::string::npos) << other_dump;
  EXPECT_NE(other_dump.find("other"), std::string::npos);
  EXPECT_EQ(other_dump.find("main"), std::string::npos);
  // The dump was null for the thread without a context, and TakeText turned that into "".
  EXPECT_EQ(silent_dump, "");
  std::string main_dump = Dump();
  EXPECT_NE(main_dump.find("*** thread 0 "), std::string::npos);
  EXPECT_NE(main_dump.find("main"), std::string::npos);
}

TEST_F(BtTest, DumpFileNamesGetSuffixes) {
  std::string stem = (dir_ / "bt_stem").string();
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    char* path = nullptr;
    // The files stay on disk after being closed, which is what pushes the next call on to a new
    // suffix.
    FILE* f = qor_bt_create_dump_file(stem.c_str(), &path);
    ASSERT_NE(f, nullptr);
    fclose(f);
    names.push_back(path);
    struct stat st;
    ASSERT_EQ(stat(path, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    free(path);
  }
  EXPECT_EQ(names[0], stem);
  EXPECT_EQ(names[1], stem + "-01");
  EXPECT_EQ(names[2], stem + "-02");
  // Three names are taken already; these 96 calls bring the total to 99, so the next one must
  // fail.
  for (int i = 3; i <= 98; ++i) {
    char* path = nullptr;
    FILE* f = qor_bt_create_dump_file(stem.c_str(), &path);
    ASSERT_NE(f, nullptr) << i;
    fclose(f);
    free(path);
  }
  // A non-null start value shows that a failed call resets the path to null instead of leaving it
  // untouched.
  char* path = reinterpret_cast<char*>(1);
  EXPECT_EQ(qor_bt_create_dump_file(stem.c_str(), &path), nullptr) << "99 names used up";
  EXPECT_EQ(path, nullptr);
}

TEST_F(BtTest, DumpToFileWritesTrace) {
  Init();
  qor_bt_error("written");
  std::string path = TakeText(qor_bt_dump_to_file(nullptr));
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.rfind(dir_.string() + "/bt_", 0), 0u) << path;
  EXPECT_EQ(path.substr(path.size() - 2), "_0");
  std::ifstream in(path);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(content.find("written"), std::string::npos);

  FILE* tmp = tmpfile();
  // Given an open stream, the dump returns a fixed marker in place of a path, and the stream is
  // still the caller's to close.
  EXPECT_EQ(TakeText(qor_bt_dump_to_file(tmp)), "*user_defined*");
  fclose(tmp);
}

// Minutes and seconds aren't zero-padded: 3605.25 s is 1 h, 0 min, 5.25 s, so "1:0:5.250".
// Microseconds are cut, not rounded; otherwise 59.999999 would show as 60.000.
TEST(BtElapsed, Formats) {
  struct Case {
    int sec, usec;
    const char* text;
  } cases[] = {{5, 0, "5.000"}, {65, 0, "1:5.000"}, {3605, 250000, "1:0:5.250"}, {59, 999999, "59.999"}};
  for (const Case& c : cases) {
    char buffer[64];
    qor_bt_format_elapsed(buffer, sizeof(buffer), qor_bt_time{c.sec, c.usec});
    EXPECT_STREQ(buffer, c.text);
  }
}

TEST(BtVersion, Check) {
  int major = -1, minor = -1;
  EXPECT_EQ(std::string(qor_bt_get_version(&major, &minor)).rfind("lib_qor_bt verze 02.00 (", 0), 0u);
  EXPECT_EQ(major, 2);
  EXPECT_EQ(minor, 0);
  EXPECT_EQ(qor_bt_check_version("2", "0", 1), 0);
  testing::internal::CaptureStderr();
  // With a last argument of 0 a mismatch is reported on stderr and returned as 1; with 1, as in
  // the death check below, it ends the process.
  EXPECT_EQ(qor_bt_check_version("2", "1", 0), 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(": neshoda verze knihovny s hlavickovymi soubory knihovny (2.1).\n"), std::string::npos);
  EXPECT_DEATH(qor_bt_check_version("3", "0", 1), "neshoda verze");
}

using BtDeathTest = BtTest;

TEST_F(BtDeathTest, UnbalancedLeaveDumpsAndAborts) {
  Init();
  qor_bt_record* a = qor_bt_enter("a.c", 1, "A");
  qor_bt_enter("b.c", 2, "B");
  // B is still open when A is left, hence "1 more enter()". The abort happens in a child process,
  // so this process carries on and can read the file.
  EXPECT_DEATH(qor_bt_leave(a, 1), "");
  bool found = false;
  for (auto& entry : std::filesystem::directory_iterator(dir_)) {
    std::ifstream in(entry.path());
    std::string content((std::istreambuf_iterator<char>(in)), {});
    found = content.find("qor_bt_check_parity(): enter/leave mismatch (1 more enter())") != std::string::npos;
  }
  EXPECT_TRUE(found) << "the child wrote the trace before aborting";
}

TEST_F(BtDeathTest, ForeignRecordAborts) {
  Init();
  qor_bt_record* a = qor_bt_enter("a.c", 1, "A");
  qor_bt_leave(a, 1);  // freed
  qor_bt_record* b = qor_bt_enter("b.c", 1, "B");
  (void)b;
  // A zeroed buffer with a record's size and alignment: readable memory at an address that the
  // trace never handed out.
  alignas(qor_bt_record) char fake[sizeof(qor_bt_record)] = {};
  EXPECT_DEATH(qor_bt_leave(reinterpret_cast<qor_bt_record*>(fake), 1), "");
  bool found = false;
  for (auto& entry : std::filesystem::directory_iterator(dir_)) {
    std::ifstream in(entry.path());
    std::string content((std::istreambuf_iterator<char>(in)), {});
    found = content.find("qor_bt_check_pointer(): unknown pointer") != std::string::npos;
  }
  EXPECT_TRUE(found);
}

}  // namespace
