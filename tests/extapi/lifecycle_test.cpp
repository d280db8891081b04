// Start-up and shutdown of the extended family against the real first family: paths,
// the file log, the thread records.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "MorvaneExt.h"
#include "Mrvx.h"
#include "QORCryptXML/src/xml/XmlLibrary.h"
#include "tests/extapi/ExtapiTestSupport.h"
#include "tests/support/StdRegex.h"
#include "tests/support/TextCases.h"

using namespace extapitest;
namespace fs = std::filesystem;

TEST(LifecycleTest, StartLogAndRepeatedStart) {
  ExtWorld world;
  // An old log is cut to the whole lines among its last 2048 bytes; it keeps its mode.
  std::string old;
  for (int i = 0; old.size() < 5000; ++i)
    old += "old record " + std::to_string(i) + std::string(30, '.') + "\n";
  ASSERT_NE(old[old.size() - 2048 - 1], '\n') << "the cut falls inside a line";
  const std::string tail = old.substr(old.find('\n', old.size() - 2048) + 1);
  WriteFile(world.LogFile(), old);
  ASSERT_EQ(::chmod(world.LogFile().c_str(), 0640), 0);
  world.Initialize();
  const std::string log = ReadFile(world.LogFile());
  ASSERT_EQ(log.rfind(tail, 0), 0u) << "the kept tail comes first";
  const std::string lines = log.substr(tail.size());
  // "YYYY-MM-DD hh:mm:ss,mmm [pid-tid] LEVEL name - text"
  const std::regex line(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[\d+-\d+\] (FATAL|ERROR|WARN |INFO |DEBUG) \S+ - .*)");
  std::istringstream stream(lines);
  int count = 0;
  for (std::string l; std::getline(stream, l); ++count) EXPECT_TRUE(std::regex_match(l, line)) << l;
  EXPECT_GT(count, 2);
  EXPECT_NE(lines.find("DEBUG MorvaneExt - MrvxInitializeLibrary"), std::string::npos) << lines;
  EXPECT_NE(lines.find("initializing... (homePath=" + world.HomeFolder() + ")"), std::string::npos);
  EXPECT_NE(lines.find("INFO  MorvaneExt - initialized successfully"), std::string::npos);

  // Again on this thread: 0 at once, nothing logged.
  const auto size = fs::file_size(world.LogFile());
  EXPECT_EQ(MrvxInitializeLibrary(world.HomeFolder().c_str(), nullptr), 0);
  EXPECT_EQ(fs::file_size(world.LogFile()), size);

  struct stat st {};
  ASSERT_EQ(::stat(world.LogFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // The private temporary folder.
  ASSERT_EQ(::lstat(world.TempFolder().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  char* content = nullptr;
  ASSERT_EQ(MrvxLogGetContent(&content), 0);
  EXPECT_EQ(Take(content).substr(0, 40), tail.substr(0, 40));
  EXPECT_EQ(MrvxLogGetContent(nullptr), MRVX_E_INVALID_ARGUMENT);
  EXPECT_EQ(MrvxLogClear(), 0);
  content = reinterpret_cast<char*>(1);
  EXPECT_EQ(MrvxLogGetContent(&content), 0);
  EXPECT_EQ(content, reinterpret_cast<char*>(1)) << "no log, no buffer";
}

TEST(LifecycleTest, PathsAndRefusals) {
  ExtWorld world;
  EXPECT_EQ(MrvxInitializeLibrary(nullptr, nullptr), MRVX_E_INVALID_ARGUMENT);
  // The log goes into the folder of the log path.
  fs::create_directories(world.Root() + "/logs");
  ASSERT_EQ(MrvxInitializeLibrary(world.HomeFolder().c_str(), (world.Root() + "/logs/x.log").c_str()), 0);
  EXPECT_TRUE(fs::exists(world.Root() + "/logs/morvaneext.log"));
  EXPECT_EQ(fs::status(world.Root() + "/logs/morvaneext.log").permissions(),
            fs::perms::owner_read | fs::perms::owner_write)
      << "a new log is the user's alone";
  EXPECT_FALSE(fs::exists(world.LogFile()));
  EXPECT_EQ(MrvxFinalizeLibrary(), 0);
  // A runtime folder of another user or a relative one is not used.
  {
    EnvVar runtime("XDG_RUNTIME_DIR", std::string("relative/run"));
    EnvVar cache("XDG_CACHE_HOME", world.Root() + "/cache");
    ASSERT_EQ(MrvxInitializeLibrary(world.HomeFolder().c_str(), nullptr), 0);
    EXPECT_TRUE(fs::is_directory(world.Root() + "/cache/morvaneext/tmp"));
    EXPECT_EQ(MrvxFinalizeLibrary(), 0);
  }
}

// The caller texts of tests/support/TextCases.h in the home and log paths: one that is no
// UTF-8 text is refused before anything starts (no log anywhere, nothing left to finalise,
// the next start as if none had been tried); the log goes into any other folder.
TEST(LifecycleTest, PathTextsThatAreNoTextAreRefused) {
  ExtWorld world;
  for (const mrvtest::TextCase& c : mrvtest::TextCases()) {
    if (!c.utf8) continue;
    const std::string folder = world.Root() + "/" + *c.utf8;
    fs::create_directories(folder);
    const std::string logPath = folder + "/x.log";
    if (c.verdict == mrvtest::TextVerdict::kNotUnicode) {
      EXPECT_EQ(MrvxInitializeLibrary(world.HomeFolder().c_str(), logPath.c_str()), MRVX_E_INVALID_ARGUMENT)
          << c.name;
      EXPECT_EQ(MrvxInitializeLibrary((folder + "/").c_str(), nullptr), MRVX_E_INVALID_ARGUMENT) << c.name;
      EXPECT_FALSE(fs::exists(folder + "/morvaneext.log")) << c.name;
      EXPECT_FALSE(fs::exists(world.LogFile())) << c.name << ": no log in the home folder either";
      EXPECT_EQ(MrvxFinalizeLibrary(), 0) << c.name;
      continue;
    }
    ASSERT_EQ(MrvxInitializeLibrary(world.HomeFolder().c_str(), logPath.c_str()), 0) << c.name;
    EXPECT_TRUE(fs::exists(folder + "/morvaneext.log")) << c.name;
    EXPECT_EQ(MrvxFinalizeLibrary(), 0) << c.name;
  }
  EXPECT_FALSE(fs::exists(world.LogFile()));
}

TEST(LifecycleTest, TheFontIsJoinedToTheHomePathAsItStands) {
  ExtWorld world;
  // "…/home" without a final "/" names "…/homeFreeSans.ttf", which does not exist; the log
  // then lies in the folder above.
  std::string home = world.HomeFolder();
  home.pop_back();
  EXPECT_EQ(MrvxInitializeLibrary(home.c_str(), nullptr), static_cast<std::int32_t>(0x80090027u));
  EXPECT_TRUE(fs::exists(world.Root() + "/morvaneext.log"));
  // Nothing was recorded: the next call starts again.
  fs::remove(world.HomeFolder() + "FreeSans.ttf");
  EXPECT_EQ(MrvxInitializeLibrary(world.HomeFolder().c_str(), nullptr),
            static_cast<std::int32_t>(0x80090027u));
  fs::copy_file("/usr/share/fonts/truetype/freefont/FreeSans.ttf", world.HomeFolder() + "FreeSans.ttf");
  EXPECT_EQ(MrvxInitializeLibrary(world.HomeFolder().c_str(), nullptr), 0);
}

// The XAdES exports need the first family's XML signature engine: without a start, and
// after a start that failed once the first family had started (the font is missing), the
// engine is stopped and they answer MRVX_E_INIT_FAILED at once. The failed start leaves
// nothing to finalise, and the next start that can succeed does.
TEST(LifecycleTest, AFailedStartLeavesTheXadesExportsWithoutTheEngine) {
  ExtWorld world;
  ASSERT_EQ(MrvxFinalizeLibrary(), 0);
  ASSERT_FALSE(QORCryptXmlLib::IsEngineStarted());
  const std::string document = Base64Of("<r/>");
  auto expectNotStarted = [&] {
    char* out = reinterpret_cast<char*>(1);
    EXPECT_EQ(MrvxXadesSignDetached("QUJD", "document.txt", 1, &out), MRVX_E_INIT_FAILED);
    EXPECT_EQ(out, reinterpret_cast<char*>(1));
    EXPECT_EQ(MrvxXadesSignDetached(nullptr, nullptr, 1, nullptr), MRVX_E_INIT_FAILED);
    EXPECT_EQ(MrvxXadesVerifyHashDetached("QUJD", document.c_str()), MRVX_E_INIT_FAILED);
  };
  {
    SCOPED_TRACE("never started");
    expectNotStarted();
  }
  fs::remove(world.HomeFolder() + "FreeSans.ttf");
  EXPECT_EQ(MrvxInitializeLibrary(world.HomeFolder().c_str(), nullptr),
            static_cast<std::int32_t>(0x80090027u));
  EXPECT_FALSE(QORCryptXmlLib::IsEngineStarted());
  {
    SCOPED_TRACE("after a failed start");
    expectNotStarted();
  }
  EXPECT_NE(ReadFile(world.LogFile()).find("MrvxXadesSignDetached: err=0x87820001"), std::string::npos);
  EXPECT_EQ(MrvxFinalizeLibrary(), 0);

  fs::copy_file("/usr/share/fonts/truetype/freefont/FreeSans.ttf", world.HomeFolder() + "FreeSans.ttf");
  world.Initialize();
  EXPECT_TRUE(QORCryptXmlLib::IsEngineStarted());
  // A document without signatures: nothing to compare.
  EXPECT_EQ(MrvxXadesVerifyHashDetached("QUJD", document.c_str()), MRVX_E_INVALID_STATE);
  EXPECT_EQ(MrvxFinalizeLibrary(), 0);
  EXPECT_FALSE(QORCryptXmlLib::IsEngineStarted());
  {
    SCOPED_TRACE("after the finalisation");
    expectNotStarted();
  }
  // A start refused before it reaches the first family stops nothing: a first family the
  // host started itself keeps running.
  const std::string narrowHome = world.HomeFolder();
  const std::wstring home(narrowHome.begin(), narrowHome.end());
  ASSERT_EQ(MrvInitializeLibrary(home.c_str()), 0);
  EXPECT_EQ(MrvxInitializeLibrary(nullptr, nullptr), MRVX_E_INVALID_ARGUMENT);
  EXPECT_TRUE(QORCryptXmlLib::IsEngineStarted());
  EXPECT_EQ(MrvFinalizeLibrary(), 0);
}

TEST(LifecycleTest, PreviewFilesGoAtStartAndFinalisation) {
  ExtWorld world;
  fs::create_directories(world.TempFolder());
  ::chmod(world.TempFolder().c_str(), 0700);
  WriteFile(world.TempFolder() + "/preview_x.txt", "x");
  WriteFile(world.TempFolder() + "/keep.txt", "x");
  world.Initialize();
  EXPECT_FALSE(fs::exists(world.TempFolder() + "/preview_x.txt"));
  EXPECT_TRUE(fs::exists(world.TempFolder() + "/keep.txt"));
  WriteFile(world.TempFolder() + "/previewed", "x");
  EXPECT_EQ(MrvxFinalizeLibrary(), 0);
  EXPECT_FALSE(fs::exists(world.TempFolder() + "/previewed"));
}

TEST(LifecycleTest, FinalisationForgetsEveryThread) {
  ExtWorld world;
  world.Initialize();
  // A start-up that runs whole logs "initialized successfully" (the log is cut at each
  // start, so each step clears it first).
  auto startsWhole = [&](bool otherThread) {
    MrvxLogClear();
    std::int32_t rc = -1;
    if (otherThread)
      std::thread([&] { rc = MrvxInitializeLibrary(world.HomeFolder().c_str(), nullptr); }).join();
    else
      rc = MrvxInitializeLibrary(world.HomeFolder().c_str(), nullptr);
    EXPECT_EQ(rc, 0);
    return ReadFile(world.LogFile()).find("initialized successfully") != std::string::npos;
  };
  EXPECT_TRUE(startsWhole(true));
  EXPECT_FALSE(startsWhole(false));
  EXPECT_EQ(MrvxFinalizeLibrary(), 0);
  // The first family is down for all: every thread starts whole again.
  EXPECT_TRUE(startsWhole(false));
  EXPECT_TRUE(startsWhole(true));
}
