// The dialogs run a fake zenity placed first on PATH, which records its arguments
// and answers as the test tells it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "Vintral.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TextCases.h"

namespace fs = std::filesystem;

namespace {

// Holds an environment variable at a test value for as long as the object lives, then puts the
// earlier state back. The name is kept as a pointer, so it must outlive the object; string
// literals do.
class EnvVar {
 public:
  EnvVar(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv, because the pointer from getenv may not survive a
    // change to the same variable.
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvVar() {
    // A variable that was unset becomes unset again rather than empty, since programs can tell the
    // two apart.
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Each test gets its own folder, and the files in it are the channel to the fake zenity: answer,
// status, qstatus and hostfd go in, args, qargs and fds come out.
class VintralTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process number and test name keep tests that run at the same time in different folders.
    dir_ = fs::temp_directory_path() / ("vintral-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    // Each argument on its own line; stdout and exit status come from files.
    std::ofstream script(dir_ / "zenity");
    // A question is handled first and exits early, so it never overwrites args, which keeps the
    // arguments of the file dialog. This branch needs a qstatus file; without one a question is
    // treated like any other call. A missing status file counts as exit status 0.
    script << "#!/bin/sh\n"
           // The replace question of the save dialog answers from its own file.
           << "if [ \"$1\" = --question ] && [ -f '" << (dir_ / "qstatus").string() << "' ]; then\n"
           << "  for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (dir_ / "qargs").string() << "'\n"
           << "  exit $(cat '" << (dir_ / "qstatus").string() << "')\n"
           << "fi\n"
           // Whether the host descriptor named in hostfd is open here (builtins only: a
           // pipe or a redirection would open descriptors of the shell's own meanwhile).
           << "if [ -f '" << (dir_ / "hostfd").string() << "' ]; then read n < '"
           << (dir_ / "hostfd").string()
           << "'; if [ -e /proc/$$/fd/$n ]; then echo open; else echo closed; fi > '"
           << (dir_ / "fds").string() << "'; fi\n"
           << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (dir_ / "args").string() << "'\n"
           << "[ -f '" << (dir_ / "answer").string() << "' ] && cat '" << (dir_ / "answer").string() << "'\n"
           << "exit $(cat '" << (dir_ / "status").string() << "' 2>/dev/null || echo 0)\n";
    // Closing flushes the script, so it is whole before a dialog can start it.
    script.close();
    fs::permissions(dir_ / "zenity", fs::perms::owner_all);
    // The old PATH stays behind the folder because the script itself calls cat.
    path_ = std::make_unique<EnvVar>("PATH", dir_.string() + ":" + std::getenv("PATH"));
    // Without a display the dialogs answer as cancelled, as VintralHeadless shows. Nothing
    // connects to :99, since the helper is only a shell script.
    display_ = std::make_unique<EnvVar>("DISPLAY", ":99");
  }
  void TearDown() override {
    // The variables go back first, so PATH no longer names the folder when it is deleted.
    display_.reset();
    path_.reset();
    fs::remove_all(dir_);
  }
  // Sets what zenity prints and its exit status. Both files are replaced here and stay in force
  // for every later dialog until the next call.
  void Answer(const std::string& out, int status) {
    std::ofstream(dir_ / "answer") << out;
    std::ofstream(dir_ / "status") << status;
  }
  // The arguments of the latest run, one to a line; each run overwrites them. Searching with the
  // closing newline makes sure an argument ends where expected.
  std::string Args() { return mrvtest::ReadText((dir_ / "args").string()); }

  fs::path dir_;
  std::unique_ptr<EnvVar> path_, display_;
};

TEST_F(VintralTest, OpenDialogReturnsChosenPath) {
  // The bytes C5 BE and C3 BD are the UTF-8 forms of U+017E and U+00FD, so this checks the
  // decoding as well as the removal of the final newline.
  Answer("/home/user/dokument \xc5\xbelut\xc3\xbd.pdf\n", 0);
  wchar_t out[260];
  EXPECT_EQ(VTL_FileOpenDialog(L"Vyberte", L"/tmp/a.pdf", out, 260, nullptr), 0);
  EXPECT_STREQ(out, L"/home/user/dokument \u017elut\u00fd.pdf");
  std::string args = Args();
  EXPECT_NE(args.find("--file-selection\n"), std::string::npos);
  EXPECT_NE(args.find("--title=Vyberte\n"), std::string::npos);
  // No filter was passed, so this is the default one.
  EXPECT_NE(args.find("--file-filter=All Files (*.*) | *\n"), std::string::npos);
  EXPECT_NE(args.find("--filename=/tmp/a.pdf\n"), std::string::npos);
}

// The wide texts of tests/support/TextCases.h in every text of the four exports: one that is
// not Unicode text is refused (2 for the dialogs, 3 for the boxes) before zenity starts,
// with the caller's buffer as it was; any other reaches zenity as its UTF-8 form.
TEST_F(VintralTest, TextsThatAreNoTextAreRefusedBeforeZenityStarts) {
  for (const mrvtest::TextCase& c : mrvtest::TextCases()) {
    if (!c.wide) continue;
    const wchar_t* text = c.wide->c_str();
    // Filters as description\0pattern\0 pairs (the string's own NUL ends the list).
    const std::wstring nul(1, L'\0');
    // The case text sits in the second pair, so the check has to go past a first pair that is
    // fine. patternFilter puts it in the pattern instead of the description.
    const std::wstring filterText = L"Any" + nul + L"*.*" + nul + *c.wide + nul + L"*.pdf" + nul;
    const std::wstring patternFilter = L"PDF" + nul + *c.wide + nul;
    if (c.verdict != mrvtest::TextVerdict::kNotUnicode) {
      Answer("/chosen.pdf\n", 0);
      wchar_t out[64];
      ASSERT_EQ(VTL_FileOpenDialog(text, nullptr, out, 64, nullptr), 0) << c.name;
      EXPECT_NE(Args().find("--title=" + *c.utf8 + "\n"), std::string::npos) << c.name;
      EXPECT_EQ(VTL_FileSaveDialog(nullptr, text, out, 64, filterText.c_str()), 0) << c.name;
      EXPECT_NE(Args().find("--file-filter=" + *c.utf8 + " | *.[pP][dD][fF]\n"), std::string::npos) << c.name;
      EXPECT_EQ(VTL_MessageBox(text, text, 0), 1) << c.name;
      EXPECT_NE(Args().find("--text=" + *c.utf8 + "\n"), std::string::npos) << c.name;
      continue;
    }
    Answer("/chosen.pdf\n", 0);
    // An earlier round may have left this file; with it gone, its absence at the end proves that
    // no call started zenity.
    fs::remove(dir_ / "args");
    wchar_t out[64] = L"kept";
    EXPECT_EQ(VTL_FileOpenDialog(text, nullptr, out, 64, nullptr), 2) << c.name;
    EXPECT_EQ(VTL_FileOpenDialog(nullptr, text, out, 64, nullptr), 2) << c.name;
    EXPECT_EQ(VTL_FileOpenDialog(nullptr, nullptr, out, 64, filterText.c_str()), 2) << c.name;
    EXPECT_EQ(VTL_FileOpenDialog(nullptr, nullptr, out, 64, patternFilter.c_str()), 2) << c.name;
    EXPECT_EQ(VTL_FileSaveDialog(text, L"a.pdf", out, 64, nullptr), 2) << c.name;
    EXPECT_EQ(VTL_FileSaveDialog(nullptr, text, out, 64, nullptr), 2) << c.name;
    EXPECT_EQ(VTL_FileSaveDialog(nullptr, L"a.pdf", out, 64, patternFilter.c_str()), 2) << c.name;
    EXPECT_STREQ(out, L"kept") << c.name;
    EXPECT_EQ(VTL_MessageBox(text, L"Text", 0), 3) << c.name;
    EXPECT_EQ(VTL_MessageBox(L"Caption", text, 1), 3) << c.name;
    // Starts as 1 so that the 0 below shows that a refused question also clears the answer.
    unsigned char yes = 1;
    EXPECT_EQ(VTL_YesNoDialog(text, L"Text", 0, &yes), 3) << c.name;
    EXPECT_EQ(yes, 0) << c.name;
    EXPECT_EQ(VTL_YesNoDialog(L"Caption", text, 0, &yes), 3) << c.name;
    EXPECT_FALSE(fs::exists(dir_ / "args")) << c.name << ": zenity was started";
  }
}

TEST_F(VintralTest, OpenDialogCancelledOrTooSmallBuffer) {
  // Room for seven characters and the terminator, while the path answered below has 21.
  wchar_t out[8];
  Answer("", 1);
  EXPECT_EQ(VTL_FileOpenDialog(nullptr, nullptr, out, 8, nullptr), 2);
  Answer("/a/very/long/path.pdf\n", 0);
  // A path that does not fit gives the same code as a cancelled dialog, and the buffer ends up
  // empty rather than holding a cut path.
  EXPECT_EQ(VTL_FileOpenDialog(nullptr, nullptr, out, 8, nullptr), 2);
  EXPECT_STREQ(out, L"");
  EXPECT_EQ(VTL_FileOpenDialog(nullptr, L"/much/too/long/initial", out, 8, nullptr), 2);
}

TEST_F(VintralTest, OpenDialogFilterPairs) {
  Answer("/x.xml\n", 0);
  wchar_t out[64];
  // The literal's own NUL follows the last written one, and that empty entry ends the list.
  const wchar_t filter[] = L"XML (*.xml)\0*.xml;*.xsd\0PDF\0*.pdf\0";
  ASSERT_EQ(VTL_FileOpenDialog(nullptr, nullptr, out, 64, filter), 0);
  std::string args = Args();
  // Patterns split at the semicolon are joined by a space, and each letter becomes a pair, so x
  // turns into [xX] and the match ignores case.
  EXPECT_NE(args.find("--file-filter=XML (*.xml) | *.[xX][mM][lL] *.[xX][sS][dD]\n"), std::string::npos);
  EXPECT_NE(args.find("--file-filter=PDF | *.[pP][dD][fF]\n"), std::string::npos);
}

TEST_F(VintralTest, HelperGetsNoHostDescriptors) {
  // A descriptor of the host without close-on-exec must not reach the helper.
  int fd = ::dup(1);
  // dup gives a descriptor without close-on-exec. It has to lie above 0 to 2, which the helper has
  // open as its own standard streams.
  ASSERT_GE(fd, 3);
  std::ofstream(dir_ / "hostfd") << fd << "\n";
  Answer("/x\n", 0);
  wchar_t out[64];
  // The dialog must run while the descriptor is still open here, or "closed" would prove nothing.
  ASSERT_EQ(VTL_FileOpenDialog(nullptr, nullptr, out, 64, nullptr), 0);
  ::close(fd);
  EXPECT_EQ(mrvtest::ReadText((dir_ / "fds").string()), "closed\n");
}

TEST_F(VintralTest, SaveDialogConfirmsAnExistingNameWithTheDefaultExtension) {
  std::ofstream(dir_ / "taken.pdf") << "x";
  // The chosen name has no extension and does not exist itself; only with the default .pdf added
  // does it meet the existing file, so the question must be about the completed name.
  const std::string chosen = (dir_ / "taken").string() + "\n";
  wchar_t out[512];
  // These are exit statuses of the question: 1 is No, 0 is Yes.
  for (int answer : {1, 0}) {
    std::ofstream(dir_ / "qstatus") << answer;
    Answer(chosen, 0);
    const int rc = VTL_FileSaveDialog(L"Save", L"report.pdf", out, 512, nullptr);
    EXPECT_NE(mrvtest::ReadText((dir_ / "qargs").string()).find("taken.pdf already exists"),
              std::string::npos);
    if (answer == 1) {
      EXPECT_EQ(rc, 2) << "No keeps the file";
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(std::wstring(out), (dir_ / "taken.pdf").wstring());
    }
  }
  // A new name needs no question.
  fs::remove(dir_ / "qargs");
  // qstatus still exists from the loop, so a question asked now would write qargs again.
  Answer((dir_ / "fresh").string() + "\n", 0);
  EXPECT_EQ(VTL_FileSaveDialog(L"Save", L"report.pdf", out, 512, nullptr), 0);
  EXPECT_FALSE(fs::exists(dir_ / "qargs"));
}

TEST_F(VintralTest, SaveDialogOffersNameAndAppendsDefaultExtension) {
  // Only the last extension is taken off the offered name: report.final.pdf is offered as
  // report.final, and /tmp/out comes back as /tmp/out.pdf. An answer with its own extension keeps
  // it, and an initial name without one adds nothing.
  struct Case {
    const wchar_t* initial;
    const char* offeredArg;
    const char* answer;
    const wchar_t* expected;
  } cases[] = {
      {L"report.final.pdf", "--filename=report.final\n", "/tmp/out\n", L"/tmp/out.pdf"},
      {L"report.final.pdf", "--filename=report.final\n", "/tmp/out.txt\n", L"/tmp/out.txt"},
      {L"README", "--filename=README\n", "/tmp/README\n", L"/tmp/README"},
      {nullptr, nullptr, "/tmp/x\n", L"/tmp/x"},
  };
  for (const auto& c : cases) {
    Answer(c.answer, 0);
    wchar_t out[260];
    ASSERT_EQ(VTL_FileSaveDialog(L"Save", c.initial, out, 260, nullptr), 0);
    EXPECT_STREQ(out, c.expected);
    std::string args = Args();
    EXPECT_NE(args.find("--save\n"), std::string::npos);
    if (c.offeredArg)
      EXPECT_NE(args.find(c.offeredArg), std::string::npos) << args;
    else
      EXPECT_EQ(args.find("--filename="), std::string::npos);
  }
}

TEST_F(VintralTest, MessageBoxIconByKind) {
  struct Case {
    int kind;
    const char* icon;
  } cases[] = {{1, "--warning"}, {2, "--error"}, {7, "--info"}, {0, "--info"}};
  for (const auto& c : cases) {
    Answer("", 0);
    EXPECT_EQ(VTL_MessageBox(L"Caption", L"<b>text</b>", c.kind), 1);
    std::string args = Args();
    // Searching backwards from position 0 can match only at the start, so the icon must be the
    // first argument.
    EXPECT_EQ(args.rfind(std::string(c.icon) + "\n", 0), 0u) << args;
    EXPECT_NE(args.find("--no-markup\n"), std::string::npos);
    EXPECT_NE(args.find("--text=<b>text</b>\n"), std::string::npos);
  }
}

TEST_F(VintralTest, YesNoAnswers) {
  // 7 is neither answer, so a call that left the variable alone would show.
  unsigned char yes = 7;
  Answer("", 0);
  EXPECT_EQ(VTL_YesNoDialog(L"c", L"t", 0, &yes), 0);
  EXPECT_EQ(yes, 1);
  Answer("", 1);
  EXPECT_EQ(VTL_YesNoDialog(L"c", L"t", 0, &yes), 0);
  EXPECT_EQ(yes, 0);
  yes = 7;
  // An exit status that is neither Yes nor No is a failure, reported as 3 with the answer cleared
  // to 0.
  Answer("", 5);
  EXPECT_EQ(VTL_YesNoDialog(L"c", L"t", 0, &yes), 3);
  EXPECT_EQ(yes, 0);
}

TEST(VintralHeadless, EverythingAnswersCancelled) {
  // Empty values must count as no display, just as unset ones would.
  EnvVar noX("DISPLAY", ""), noWayland("WAYLAND_DISPLAY", "");
  wchar_t out[16];
  EXPECT_EQ(VTL_FileOpenDialog(nullptr, L"start", out, 16, nullptr), 2);
  // The initial name is already in the buffer when the dialog gives up, and it stays there.
  EXPECT_STREQ(out, L"start");
  EXPECT_EQ(VTL_FileSaveDialog(nullptr, L"a.pdf", out, 16, nullptr), 2);
  EXPECT_EQ(VTL_MessageBox(L"c", L"t", 1), 3);
  unsigned char yes = 1;
  EXPECT_EQ(VTL_YesNoDialog(L"c", L"t", 0, &yes), 3);
  EXPECT_EQ(yes, 0);
  EXPECT_EQ(VTL_FileOpenDialog(nullptr, nullptr, nullptr, 16, nullptr), 2);
  EXPECT_EQ(VTL_FileOpenDialog(nullptr, nullptr, out, 0, nullptr), 2);
}

}  // namespace
