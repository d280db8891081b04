#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "QORCrypt2/src/internal/dialogs/Pkcs11PinDialog.h"
#include "QORCrypt2/src/internal/dialogs/Pkcs11PinPadDialog.h"
#include "certmgr/Exceptions.h"
#include "certmgr/Pkcs11.h"
#include "foundation/QORLog/QORLog.h"
#include "tests/support/TempFolder.h"

using QORCrypt2Lib::Pkcs11PinDialog;
using QORCrypt2Lib::Pkcs11PinPadDialog;

namespace {

std::vector<std::string>* g_records = nullptr;

class RecordingLogger : public QORLog::LoggerImpl {
 public:
  void Log(QORLog::LogLevel level, const std::string& text) override {
    if (g_records != nullptr) g_records->push_back(std::to_string(static_cast<int>(level)) + " " + text);
  }
};

struct CallbackState {
  std::vector<std::vector<long>> calls;
  std::int32_t answer = 0;
  std::string pin;
};
CallbackState g_state;

std::int32_t PinCallback(std::int32_t operation, std::int32_t pinKind, const char** text,
                         std::uint32_t* length, void* reserved1, void* reserved2) {
  g_state.calls.push_back(
      {operation, pinKind, reserved1 == nullptr ? 0L : 1L, reserved2 == nullptr ? 0L : 1L});
  *text = g_state.pin.c_str();
  *length = static_cast<std::uint32_t>(g_state.pin.size());
  return g_state.answer;
}

void NoticeCallback(std::int32_t operation, std::int32_t pinKind, std::int32_t action) {
  g_state.calls.push_back({operation, pinKind, action});
}

// Without a display no prompt is tried, so a test machine never shows a window.
class PinDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_state = CallbackState();
    records_.clear();
    g_records = &records_;
    QORLog::SetLogger(std::make_unique<RecordingLogger>().release());
    QORLog::SetLogLevel(QORLog::LogLevel::Debug);
    saveEnvironment("DISPLAY");
    saveEnvironment("WAYLAND_DISPLAY");
    saveEnvironment("PATH");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }
  void TearDown() override {
    QORLog::SetLogger(nullptr);
    QORLog::SetLogLevel(QORLog::LogLevel::None);
    g_records = nullptr;
    Pkcs11PinDialog::SetDefaultCallback(nullptr);
    Pkcs11PinPadDialog::SetDefaultCallback(nullptr);
    for (const auto& [name, value] : saved_) {
      if (value.has_value()) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

  void saveEnvironment(const char* name) {
    const char* value = getenv(name);
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }

  // A stand-in zenity on PATH that answers with `script` and a display to use it.
  void FakeZenity(const std::string& script) {
    scratch_ = mrvtest::TempFolder("mrv-zenity-");
    folder_ = scratch_.Path();
    const std::string path = folder_ + "/zenity";
    std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    setenv("PATH", (folder_ + ":" + saved_[2].second.value_or("/usr/bin:/bin")).c_str(), 1);
    setenv("DISPLAY", ":99", 1);
  }

  bool Logged(const std::string& record) const {
    for (const auto& line : records_) {
      if (line == record) return true;
    }
    return false;
  }

  std::vector<std::string> records_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  mrvtest::TempFolder scratch_;
  std::string folder_;
};

}  // namespace

TEST_F(PinDialogTest, WithoutCallbackOrDisplayTheRequestIsCancelled) {
  Pkcs11PinDialog dialog;
  EXPECT_TRUE(dialog.IsCancelled());
  EXPECT_FALSE(dialog.Show(0, 1));
  EXPECT_TRUE(dialog.IsCancelled());
  EXPECT_TRUE(dialog.GetPin().empty());
  EXPECT_TRUE(dialog.GetNewPin().empty());
  EXPECT_TRUE(Logged("5 Pkcs11PinDialog return cancel!"));
  ASSERT_FALSE(records_.empty());
  EXPECT_NE(records_.front().find("function QORCrypt2Lib::Pkcs11PinDialog::Show"), std::string::npos);
}

TEST_F(PinDialogTest, PinChangeIsRefusedWithoutAskingTheHost) {
  Pkcs11PinDialog dialog;
  dialog.SetCallback(PinCallback);
  g_state.pin = "123456";
  EXPECT_FALSE(dialog.Show(1, 1));
  EXPECT_TRUE(g_state.calls.empty());
  EXPECT_TRUE(Logged("2 Pkcs11PinDialog: This pin dialog is not ready for PIN change!"));
}

TEST_F(PinDialogTest, CallbackPinIsTakenAsUtf8) {
  Pkcs11PinDialog dialog;
  dialog.SetCallback(PinCallback);
  g_state.pin = "123456";
  EXPECT_TRUE(dialog.Show(0, 1));
  EXPECT_EQ(dialog.GetPin(), L"123456");
  EXPECT_FALSE(dialog.IsCancelled());
  ASSERT_EQ(g_state.calls.size(), 1u);
  EXPECT_EQ(g_state.calls[0], (std::vector<long>{1, 1, 0, 0}));  // operation + 1, kind, 0, 0
  EXPECT_TRUE(Logged("5 Pkcs11PinDialog return OK!"));
  for (const auto& record : records_) EXPECT_EQ(record.find("123456"), std::string::npos) << record;

  g_state.pin =
      "\xc4\x9b\xc5\xa1"
      "12";
  EXPECT_TRUE(dialog.Show(0, 2));
  EXPECT_EQ(dialog.GetPin(),
            L"\u011b\u0161"
            L"12");
  EXPECT_EQ(g_state.calls[1][1], 2);

  dialog.ClearPin();
  EXPECT_TRUE(dialog.GetPin().empty());
}

TEST_F(PinDialogTest, RefusedOrEmptyPinsCountAsCancelled) {
  const struct {
    std::int32_t answer;
    std::string pin;
  } cases[] = {{0, ""}, {1, "123456"}, {-5, "123456"}, {1, "\xc3\x28"}, {0, std::string(1025, '7')}};
  for (const auto& c : cases) {
    Pkcs11PinDialog dialog;
    dialog.SetCallback(PinCallback);
    g_state.answer = c.answer;
    g_state.pin = c.pin;
    EXPECT_FALSE(dialog.Show(0, 1)) << c.answer << " " << c.pin.size();
    EXPECT_TRUE(dialog.GetPin().empty());
    EXPECT_TRUE(dialog.IsCancelled());
  }
}

// A PIN that is not UTF-8 text was given, so it is no cancel: the dialog refuses it as a
// token refuses a PIN it cannot take, holding no PIN. The PIN ends at its first NUL, so
// only the bytes before it count.
TEST_F(PinDialogTest, PinsThatAreNoTextAreRefusedNotCancelled) {
  const struct {
    const char* name;
    std::string pin;
    const wchar_t* taken;  // null: refused
  } cases[] = {
      {"broken sequence", "12\xc3\x28", nullptr},
      {"Latin-1", "caf\xe9", nullptr},
      {"surrogate", "\xed\xa0\x80", nullptr},
      {"overlong", "\xc0\xb1", nullptr},
      {"cut at the end", "1234\xe2\x82", nullptr},
      {"bad bytes after the NUL", std::string("1234\0\xff", 6), L"1234"},
      {"UTF-8",
       "\xc4\x9b"
       "12",
       L"\u011b12"},
  };
  for (const auto& c : cases) {
    Pkcs11PinDialog dialog;
    dialog.SetCallback(PinCallback);
    g_state.pin = "9999";
    ASSERT_TRUE(dialog.Show(0, 1));
    g_state.pin = c.pin;
    if (c.taken != nullptr) {
      EXPECT_TRUE(dialog.Show(0, 1)) << c.name;
      EXPECT_EQ(dialog.GetPin(), c.taken) << c.name;
      continue;
    }
    try {
      dialog.Show(0, 1);
      ADD_FAILURE() << c.name << ": taken";
    } catch (const QORCertMgrc::Exceptions::InvalidArgument& e) {
      EXPECT_EQ(e.GetCryptokiCode(), CKR_PIN_INVALID) << c.name;
    }
    EXPECT_TRUE(dialog.GetPin().empty()) << c.name << ": the earlier PIN is gone";
    EXPECT_TRUE(dialog.IsCancelled()) << c.name;
    for (const auto& record : records_) EXPECT_EQ(record.find("9999"), std::string::npos) << record;
  }
  // The desktop prompt's answer is refused the same way.
  FakeZenity("printf 'caf\\351\\n'");
  Pkcs11PinDialog dialog;
  EXPECT_THROW(dialog.Show(0, 1), QORCertMgrc::Exceptions::InvalidArgument);
  EXPECT_TRUE(dialog.GetPin().empty());
}

TEST_F(PinDialogTest, ProcessWideCallbackServesEveryDialog) {
  Pkcs11PinDialog dialog;
  Pkcs11PinDialog::SetDefaultCallback(PinCallback);
  g_state.pin = "9999";
  EXPECT_TRUE(dialog.Show(0, 1));
  EXPECT_EQ(dialog.GetPin(), L"9999");
  // A new Show forgets the previous PIN first.
  g_state.answer = 1;
  EXPECT_FALSE(dialog.Show(0, 1));
  EXPECT_TRUE(dialog.GetPin().empty());
}

TEST_F(PinDialogTest, DesktopPromptAnswersThroughZenity) {
  FakeZenity("printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"; echo 4321");
  Pkcs11PinDialog dialog;
  EXPECT_TRUE(dialog.Show(0, 2));
  EXPECT_EQ(dialog.GetPin(), L"4321");
  std::ifstream args(folder_ + "/args");
  std::string all((std::istreambuf_iterator<char>(args)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "--password\n--title=Security officer PIN of the card\n");
}

TEST_F(PinDialogTest, DesktopPromptCancelledOrMissing) {
  FakeZenity("exit 1");
  Pkcs11PinDialog dialog;
  EXPECT_FALSE(dialog.Show(0, 1));
  std::filesystem::remove(folder_ + "/zenity");
  setenv("PATH", folder_.c_str(), 1);  // no zenity anywhere
  EXPECT_FALSE(dialog.Show(0, 1));
}

TEST_F(PinDialogTest, PinPadNoticeShowsAndHidesThroughTheHost) {
  Pkcs11PinPadDialog dialog;
  EXPECT_TRUE(dialog.IsEnabled());
  dialog.Show(0, 2);
  dialog.Hide();
  EXPECT_TRUE(g_state.calls.empty());  // no callback: only logged
  EXPECT_TRUE(Logged("5 Opening Pkcs11PinPadDialog: YES"));
  EXPECT_TRUE(Logged("5 Closing Pkcs11PinPadDialog: YES"));

  dialog.SetCallback(NoticeCallback);
  dialog.Show(0, 2);
  dialog.Hide();
  EXPECT_EQ(g_state.calls, (std::vector<std::vector<long>>{{1, 2, 1}, {1, 2, 2}}));

  Pkcs11PinPadDialog other;
  Pkcs11PinPadDialog::SetDefaultCallback(NoticeCallback);
  other.Show(3, 4);
  other.Hide();
  EXPECT_EQ(g_state.calls.back(), (std::vector<long>{4, 4, 2}));
}
