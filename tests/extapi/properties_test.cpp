// The properties file: reading with its limits and failures, saving (0600, atomic, the
// history bounded), the signer history moved by saves, copies kept aside, reads that fail,
// what killed saves left, and processes sharing the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <set>

#include "Mrvx.h"
#include "extapi/MrvxException.h"
#include "extapi/PropertyStore.h"
#include "extapi/TextHelpers.h"
#include "platform/common/Files.h"
#include "tests/extapi/ExtapiTestSupport.h"
#include "tests/support/DescriptorsTaken.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"
#include "tests/support/Tools.h"
#include "tests/support/Unprivileged.h"

using namespace extapitest;
using MrvxApi::PropertyStore;

namespace {

std::string Entry(const std::string& pem, const std::string& date = "20260101120000Z") {
  return "<Certificate><Data>" + Base64Of(pem) + "</Data><Date>" + date + "</Date></Certificate>";
}

std::string Document(const std::string& count, const std::string& entries,
                     const std::string& pkcs12 = "P12") {
  return "<?xml version=\"1.0\"?><MorvaneExt version=\"1.0\"><Signer><PKCS12>" + pkcs12 +
         "</PKCS12></Signer><SignerCertificateHistory count=\"" + count + "\">" + entries +
         "</SignerCertificateHistory></MorvaneExt>";
}

// The internal code Load throws (0 when it does not throw; -2 for an integer code).
std::int32_t LoadCode() {
  try {
    PropertyStore::Instance().Load();
  } catch (const MrvxApi::MrvxException& e) {
    return e.GetErrorNumber();
  } catch (std::int32_t) {
    return -2;
  }
  return 0;
}

// The code Save throws (0 when it does not throw).
std::int32_t SaveCode() {
  try {
    PropertyStore::Instance().Save();
  } catch (const MrvxApi::MrvxException& e) {
    return e.GetErrorNumber();
  }
  return 0;
}

// "<file>.bad", then "<file>.bad.1", ...
std::string KeptName(const std::string& file, unsigned i) {
  return file + ".bad" + (i > 0 ? "." + std::to_string(i) : "");
}

// Sets the time an entry was last written to `seconds` ago.
void Age(const std::string& path, std::time_t seconds) {
  const timespec times[2] = {{std::time(nullptr) - seconds, 0}, {std::time(nullptr) - seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class PropertiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PropertyStore::Instance().ClearForTests();
    PropertyStore::Instance().SetCfgPath(world_.UserHome());
    world_.Initialize();
  }
  void TearDown() override { PropertyStore::Instance().ClearForTests(); }
  void Write(const std::string& text) { WriteFile(world_.PropertiesFile(), text); }

  ExtWorld world_;
};

}  // namespace

TEST_F(PropertiesTest, ReadingAndItsFailures) {
  const std::string rsa = FixtureText("ee-rsa.pem"), ec = FixtureText("ee-ec.pem");
  struct Case {
    std::string text;
    std::int32_t code;
    std::size_t entries;
  };
  std::string many;
  for (int i = 0; i < 250; ++i) many += Entry(i % 2 ? rsa : ec);
  const Case cases[] = {
      {Document("2", Entry(rsa) + Entry(ec)), 0, 2},
      {Document("3", Entry(rsa) + Entry(ec)), 109, 2},  // entries before the failure stay
      {Document("250", many), 0, 100},
      {Document("abc", Entry(rsa)), 0, 0},
      {Document("-5", Entry(rsa)), 0, 0},
      {"not xml <", 112, 0},
      {"<Other/>", 109, 0},
      {"<MorvaneExt><Signer/></MorvaneExt>", 109, 0},
      {"<MorvaneExt><Signer><PKCS12/></Signer><SignerCertificateHistory/></MorvaneExt>", 110, 0},
      {Document("1", "<Certificate><Data></Data><Date>x</Date></Certificate>"), 111, 0},
      {Document("1", "<Certificate><Data>!!</Data><Date>x</Date></Certificate>"), 104, 0},
      {Document("1", "<Certificate><Data>" + Base64Of(rsa) + "</Data></Certificate>"), 109, 0},
      {Document("1",
                "<Certificate><Data>" + Base64Of("no certificate") + "</Data><Date>x</Date></Certificate>"),
       -2, 0},
      {"<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" + Document("0", "", "&e;"), 0, 0},
  };
  for (const auto& c : cases) {
    Write(c.text);
    EXPECT_EQ(LoadCode(), c.code) << c.text.substr(0, 120);
    EXPECT_EQ(PropertyStore::Instance().History().size(), c.entries) << c.text.substr(0, 120);
  }
  // A load replaces the history instead of adding to it.
  Write(Document("2", Entry(rsa) + Entry(ec)));
  ASSERT_EQ(LoadCode(), 0);
  ASSERT_EQ(LoadCode(), 0);
  EXPECT_EQ(PropertyStore::Instance().History().size(), 2u);
  std::filesystem::remove(world_.PropertiesFile());
  EXPECT_EQ(LoadCode(), 106);
}

TEST_F(PropertiesTest, DatesAndLimits) {
  const std::string rsa = FixtureText("ee-rsa.pem");
  Write(Document("3", Entry(rsa, "991231235959Z") + Entry(rsa, "491231235959Z") + Entry(rsa, "bad")));
  ASSERT_EQ(LoadCode(), 0);
  const auto history = PropertyStore::Instance().History();
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0].time, 946684799);
  EXPECT_EQ(history[1].time, 2524607999);
  EXPECT_EQ(history[2].time, -1);

  // Over 8 MiB, or a link, is not read.
  Write(Document("0", "<!--" + std::string(8 << 20, 'x') + "-->"));
  EXPECT_EQ(LoadCode(), 106);
  const std::string target = world_.Root() + "/elsewhere.properties";
  WriteFile(target, Document("1", Entry(rsa)));
  std::filesystem::remove(world_.PropertiesFile());
  std::filesystem::create_symlink(target, world_.PropertiesFile());
  EXPECT_EQ(LoadCode(), 106);
}

TEST_F(PropertiesTest, SaveKeepsTheNewest100AndIsPrivate) {
  MRV_REQUIRE_TOOL("xmllint");
  // 100 entries of distinct PEM texts (a comment line before the same certificate).
  const std::string ec = FixtureText("ee-ec.pem");
  std::string entries;
  for (int i = 0; i < 100; ++i) entries += Entry("entry " + std::to_string(i) + "\n" + ec);
  Write(Document("100", entries, "MIIkeep"));
  ASSERT_EQ(LoadCode(), 0);
  world_.InstallInMy("ee-rsa");
  int count = 0;
  ASSERT_EQ(MrvxCertificateLoadUserKeyStore(0, &count, 0), 0);
  ASSERT_EQ(MrvxSignerSetCertificate(FixtureText("ee-rsa.pem").c_str()), 0);
  PropertyStore::Instance().Save();

  struct stat st {};
  ASSERT_EQ(::lstat(world_.PropertiesFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  int status = -1;
  const std::string lint = mrvtest::RunProgram({"xmllint", "--noout", world_.PropertiesFile()}, &status);
  EXPECT_EQ(status, 0) << lint;
  const std::string text = ReadFile(world_.PropertiesFile());
  EXPECT_EQ(
      text.rfind(
          "<?xml version=\"1.0\"?>\n<MorvaneExt version=\"1.0\">\n\t<Signer>\n\t\t<PKCS12>MIIkeep</PKCS12>",
          0),
      0u)
      << text.substr(0, 200);
  EXPECT_NE(text.find("<SignerCertificateHistory count=\"100\">"), std::string::npos);

  ASSERT_EQ(LoadCode(), 0);
  const auto history = PropertyStore::Instance().History();
  ASSERT_EQ(history.size(), 100u);
  EXPECT_EQ(history[0].certificate.PemText(), FixtureText("ee-rsa.pem"));
  EXPECT_EQ(history[1].certificate.PemText(), "entry 0\n" + ec);
  EXPECT_EQ(history[99].certificate.PemText(), "entry 98\n" + ec) << "the oldest is gone";
  EXPECT_LE(std::llabs(history[0].time - static_cast<long long>(std::time(nullptr))), 60);

  // Saving again with the same signer moves it, it does not add it twice.
  PropertyStore::Instance().Save();
  EXPECT_EQ(PropertyStore::Instance().History().size(), 100u);
}

// A file that did not load is kept under the first free name of "<file>.bad", ".bad.1", ...:
// an earlier copy is never replaced, and when no name is free the save fails and the file
// stays as it was.
TEST_F(PropertiesTest, AFileThatDidNotLoadIsKeptUnderAFreeName) {
  const std::string path = world_.PropertiesFile();
  struct Case {
    const char* name;
    unsigned taken;  // names in use before, from ".bad" on
    bool badIsFolder;
  };
  const Case cases[] = {
      {"first copy", 0, false},
      {"an earlier copy stays, the new one beside it", 1, false},
      {".bad a folder", 1, true},
      {"a gap is filled", 4, false},
      {"every name taken", MrvxApi::kKeptCopyNames, false},
      {"every name taken, .bad a folder", MrvxApi::kKeptCopyNames, true},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : std::filesystem::directory_iterator(world_.UserHome()))
      std::filesystem::remove_all(entry.path());
    for (unsigned i = 0; i < c.taken; ++i) {
      if (i == 0 && c.badIsFolder) {
        std::filesystem::create_directory(KeptName(path, 0));
        WriteFile(KeptName(path, 0) + "/inside", "kept");
      } else {
        WriteFile(KeptName(path, i), "earlier " + std::to_string(i));
      }
    }
    const std::string broken =
        "<MorvaneExt><Signer><PKCS12>MIIsecret" + std::to_string(++row) + "</PKCS12></Signer>";  // cut short
    Write(broken);
    ::chmod(path.c_str(), 0640);
    EXPECT_EQ(LoadCode(), 112);
    const std::size_t warnings = Occurrences(ReadFile(world_.LogFile()), "Save file(" + path + ") failed");

    const std::int32_t code = SaveCode();

    for (unsigned i = 0; i < c.taken; ++i) {
      if (i == 0 && c.badIsFolder)
        EXPECT_EQ(ReadFile(KeptName(path, 0) + "/inside"), "kept");
      else
        EXPECT_EQ(ReadFile(KeptName(path, i)), "earlier " + std::to_string(i)) << i;
    }
    for (const auto& entry : std::filesystem::directory_iterator(world_.UserHome()))
      EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
    struct stat st {};
    if (c.taken == MrvxApi::kKeptCopyNames) {
      EXPECT_EQ(code, 106);
      EXPECT_EQ(ReadFile(path), broken) << "the file stays as it was";
      EXPECT_EQ(::lstat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0640u);
      EXPECT_EQ(Occurrences(ReadFile(world_.LogFile()), "Save file(" + path + ") failed"), warnings + 1);
      EXPECT_FALSE(std::filesystem::exists(KeptName(path, c.taken)));
      continue;
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadFile(KeptName(path, c.taken)), broken);
    EXPECT_EQ(::lstat(KeptName(path, c.taken).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(KeptName(path, c.taken + 1)));
    EXPECT_EQ(LoadCode(), 0);
  }
}

// The file is read again at the save: one that loaded at the start and was broken since is
// kept aside too, not replaced.
TEST_F(PropertiesTest, AFileBrokenSinceTheLoadIsKeptAside) {
  Write(Document("0", "", "MIIloaded"));
  ASSERT_EQ(LoadCode(), 0);
  const std::string broken = "<MorvaneExt><Signer><PKCS12>MIIlater</PKCS12>";
  Write(broken);
  EXPECT_EQ(SaveCode(), 0);
  EXPECT_EQ(ReadFile(KeptName(world_.PropertiesFile(), 0)), broken);
  EXPECT_NE(ReadFile(world_.PropertiesFile()).find("<PKCS12>MIIloaded</PKCS12>"), std::string::npos);
  EXPECT_EQ(LoadCode(), 0);
}

// A read of the file that fails for want of a descriptor or of permission (under root, as
// another user) says nothing of the file: the save fails with 106 and the file stays where it
// is, byte for byte, with no copy. Once the read works, the next save merges the sound file and
// keeps the broken one aside.
TEST_F(PropertiesTest, AReadThatFailsLeavesTheFileAsItIs) {
  const std::string rsa = FixtureText("ee-rsa.pem"), ec = FixtureText("ee-ec.pem");
  const std::string path = world_.PropertiesFile();
  world_.InstallInMy("ee-rsa");
  int count = 0;
  ASSERT_EQ(MrvxCertificateLoadUserKeyStore(0, &count, 0), 0);
  struct Case {
    const char* name;
    bool sound;
    bool noDescriptors;  // else mode 000
  };
  const Case cases[] = {
      {"a sound file, no descriptor", true, true},
      {"a broken file, no descriptor", false, true},
      {"a sound file, no permission", true, false},
      {"a broken file, no permission", false, false},
  };
  // Under root the rows without permission save as another user, who must get through to $HOME.
  ASSERT_EQ(::chmod(world_.Root().c_str(), 0711), 0);
  std::string skipped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PropertyStore::Instance().ClearForTests();
    for (const auto& entry : std::filesystem::directory_iterator(world_.UserHome()))
      std::filesystem::remove_all(entry.path());
    const std::string text = c.sound ? Document("1", Entry(ec, "20000101000000Z"), "MIIsound")
                                     : "<MorvaneExt><Signer><PKCS12>MIIbroken</PKCS12></Signer>";
    Write(text);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(MrvxSignerSetCertificate(rsa.c_str()), 0);
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    auto names = Names(world_.UserHome());
    names.insert("morvaneext.properties.lock");

    std::string code;  // what the save threw
    if (c.noDescriptors) {
      // One descriptor left: the lock takes it and the read finds none.
      const mrvtest::DescriptorsTaken taken(1);
      ASSERT_TRUE(taken.Ok());
      code = std::to_string(SaveCode());
    } else {
      ASSERT_EQ(::chmod(path.c_str(), 0), 0);
      const auto run =
          mrvtest::RunAsUnprivilegedUser(world_.UserHome(), [] { return std::to_string(SaveCode()); });
      ::chmod(path.c_str(), 0640);
      if (!run.skipReason.empty()) {
        skipped = run.skipReason;
        continue;
      }
      code = run.result;
    }

    EXPECT_EQ(code, "106");
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0) << "nothing at the path";
    EXPECT_EQ(after.st_ino, before.st_ino) << "replaced or moved";
    EXPECT_TRUE(S_ISREG(after.st_mode));
    EXPECT_EQ(after.st_mode & 0777, 0640u);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(ReadFile(path), text);
    EXPECT_EQ(Names(world_.UserHome()), names) << "a copy or a temporary file was made";

    // The read works again: the sound file is merged, the broken one kept aside.
    ASSERT_EQ(SaveCode(), 0);
    if (c.sound) {
      EXPECT_FALSE(std::filesystem::exists(KeptName(path, 0)));
      EXPECT_NE(ReadFile(path).find("<PKCS12>MIIsound</PKCS12>"), std::string::npos);
    } else {
      EXPECT_EQ(ReadFile(KeptName(path, 0)), text);
    }
    ASSERT_EQ(LoadCode(), 0);
    const auto history = PropertyStore::Instance().History();
    ASSERT_EQ(history.size(), c.sound ? 2u : 1u);
    EXPECT_EQ(history[0].certificate.PemText(), rsa);
    if (c.sound) {
      EXPECT_EQ(history[1].certificate.PemText(), ec);
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << "the rows without permission did not run: " << skipped;
}

namespace {

// What the save's system calls meet: the call that fails and its errno. With `halfFirst` the
// first write takes half of what it is given before the failures start (a disk that fills
// mid-file).
struct WriteFault {
  enum Call { kWrite, kFsync, kRename } call;
  int error;
  bool halfFirst = false;
};
WriteFault fault{};
bool wroteHalf = false;

ssize_t FaultyWrite(int fd, const void* data, std::size_t size) {
  if (fault.call != WriteFault::kWrite) return ::write(fd, data, size);
  if (fault.halfFirst && !wroteHalf && size > 1) {
    wroteHalf = true;
    return ::write(fd, data, size / 2);
  }
  errno = fault.error;
  return -1;
}

int FaultyFsync(int fd) {
  if (fault.call != WriteFault::kFsync) return ::fsync(fd);
  errno = fault.error;
  return -1;
}

int FaultyRename(const char* from, const char* to) {
  if (fault.call != WriteFault::kRename) return ::rename(from, to);
  errno = fault.error;
  return -1;
}

// The fault in force for the owner's lifetime.
class FaultyWrites {
 public:
  explicit FaultyWrites(const WriteFault& what) {
    fault = what;
    wroteHalf = false;
    saved_ = platform::ReplaceFileWriteCallsForTests({FaultyWrite, FaultyFsync, FaultyRename});
  }
  ~FaultyWrites() { platform::ReplaceFileWriteCallsForTests(saved_); }
  FaultyWrites(const FaultyWrites&) = delete;
  FaultyWrites& operator=(const FaultyWrites&) = delete;

 private:
  platform::FileWriteCalls saved_;
};

}  // namespace

// A save whose write, flush or rename fails (a full disk, an I/O error) leaves what stood at
// the path byte for byte and no temporary file; the signature is made all the same and the
// failure logged. A broken file is kept aside first when the copy can be written. The next
// save writes the history.
TEST_F(PropertiesTest, ASaveThatCannotWriteLeavesTheFileAsItIs) {
  const std::string rsa = FixtureText("ee-rsa.pem"), ec = FixtureText("ee-ec.pem");
  const std::string path = world_.PropertiesFile();
  world_.InstallInMy("ee-rsa");
  int count = 0;
  ASSERT_EQ(MrvxCertificateLoadUserKeyStore(0, &count, 0), 0);
  const std::string content = Base64Of("content to sign");
  const std::string sound = Document("1", Entry(ec, "20000101000000Z"), "MIIsound");
  const std::string broken = "<MorvaneExt><Signer><PKCS12>MIIbroken</PKCS12></Signer>";
  struct Fault {
    const char* name;
    WriteFault fault;
  };
  const Fault faults[] = {
      {"write, disk full", {WriteFault::kWrite, ENOSPC}},
      {"write, I/O error", {WriteFault::kWrite, EIO}},
      {"write, disk full half way", {WriteFault::kWrite, ENOSPC, true}},
      {"fsync, disk full", {WriteFault::kFsync, ENOSPC}},
      {"fsync, I/O error", {WriteFault::kFsync, EIO}},
      {"rename, disk full", {WriteFault::kRename, ENOSPC}},
      {"rename, I/O error", {WriteFault::kRename, EIO}},
  };
  for (const Fault& f : faults) {
    for (const std::string* before : {static_cast<const std::string*>(nullptr), &sound, &broken}) {
      SCOPED_TRACE(std::string(f.name) + (before == nullptr  ? ", no file"
                                          : before == &sound ? ", a sound file"
                                                             : ", a broken file"));
      PropertyStore::Instance().ClearForTests();
      for (const auto& entry : std::filesystem::directory_iterator(world_.UserHome()))
        std::filesystem::remove_all(entry.path());
      struct stat was {};
      if (before != nullptr) {
        Write(*before);
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        ASSERT_EQ(::lstat(path.c_str(), &was), 0);
      }
      ASSERT_EQ(MrvxSignerSetCertificate(rsa.c_str()), 0);
      auto names = Names(world_.UserHome());
      names.insert("morvaneext.properties.lock");
      // KeepAside renames its copy without replacing, not with the call that fails.
      const bool keptAside = before == &broken && f.fault.call == WriteFault::kRename;
      if (keptAside) names.insert("morvaneext.properties.bad");
      const std::string warning = "Save file(" + path + ") failed";
      const std::size_t warnings = Occurrences(ReadFile(world_.LogFile()), warning);

      char* signature = nullptr;
      std::int32_t code = -1;
      {
        const FaultyWrites faulty(f.fault);
        code = MrvxCmsSign(content.c_str(), &signature);
      }

      EXPECT_EQ(code, 0);
      EXPECT_FALSE(Take(signature).empty());
      EXPECT_EQ(Occurrences(ReadFile(world_.LogFile()), warning), warnings + 1);
      EXPECT_EQ(Names(world_.UserHome()), names) << "a temporary file or a copy was left";
      if (before != nullptr) {
        struct stat after {};
        ASSERT_EQ(::lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, was.st_ino) << "replaced";
        EXPECT_EQ(after.st_mode & 0777, 0640u);
        EXPECT_EQ(ReadFile(path), *before);
      }
      if (keptAside) {
        EXPECT_EQ(ReadFile(path + ".bad"), broken);
      }

      // Once the calls work, the next save writes the history.
      ASSERT_EQ(SaveCode(), 0);
      ASSERT_EQ(LoadCode(), 0);
      const auto history = PropertyStore::Instance().History();
      ASSERT_FALSE(history.empty());
      EXPECT_EQ(history[0].certificate.PemText(), rsa);
    }
  }
}

// A save killed while writing leaves a temporary file with the whole file in it (0600), here
// or beside ".bad": the next save removes it once it is over a minute old. A fresh one may
// belong to a save going on now and stays.
TEST_F(PropertiesTest, ASaveRemovesWhatAKilledSaveLeft) {
  const std::string path = world_.PropertiesFile();
  struct Left {
    std::string name;
    std::time_t age;
    bool removed;
  };
  const Left left[] = {
      {path + ".tmp-0123456789ab", 3600, true},       // an hour old
      {path + ".tmp-00000000000a", 2 * 86400, true},  // two days old
      {path + ".bad.tmp-abcdef012345", 3600, true},   // a copy being kept aside
      {path + ".tmp-fedcba987654", 5, false},         // being written
      {path + ".bad.tmp-fedcba987654", 5, false},
  };
  for (const auto& l : left) {
    WriteFile(l.name, "<PKCS12>MIIleft</PKCS12>");
    ASSERT_EQ(::chmod(l.name.c_str(), 0600), 0);
    Age(l.name, l.age);
  }
  world_.InstallInMy("ee-rsa");
  int count = 0;
  ASSERT_EQ(MrvxCertificateLoadUserKeyStore(0, &count, 0), 0);
  ASSERT_EQ(MrvxSignerSetCertificate(FixtureText("ee-rsa.pem").c_str()), 0);

  EXPECT_EQ(SaveCode(), 0);

  for (const auto& l : left) {
    EXPECT_EQ(std::filesystem::exists(l.name), !l.removed) << l.name;
    if (!l.removed) {
      EXPECT_EQ(ReadFile(l.name), "<PKCS12>MIIleft</PKCS12>") << l.name;
    }
  }
  ASSERT_EQ(LoadCode(), 0);
  EXPECT_EQ(PropertyStore::Instance().History().size(), 1u);
}

// A folder at the path moves aside only to a free name: when every name is taken the save
// fails with 106 and no folder is removed or written into.
TEST_F(PropertiesTest, ASaveWithEveryNameTakenFails) {
  std::vector<std::string> folders{world_.PropertiesFile()};
  for (unsigned i = 0; i < MrvxApi::kKeptCopyNames; ++i)
    folders.push_back(KeptName(world_.PropertiesFile(), i));
  for (const std::string& folder : folders) {
    std::filesystem::create_directory(folder);
    WriteFile(folder + "/inside", "kept");
  }
  EXPECT_EQ(LoadCode(), 106);
  EXPECT_EQ(SaveCode(), 106);
  for (const std::string& folder : folders) {
    EXPECT_EQ(ReadFile(folder + "/inside"), "kept");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1) << folder;
  }
}

// Between this process's load and its save another process wrote the file: its entries stay,
// one entry per certificate with the newest date; an entry it no longer has is not brought
// back; the PKCS#12 text loaded here wins, and one is kept when none was loaded.
TEST_F(PropertiesTest, ASaveMergesWhatAnotherProcessWrote) {
  const std::string rsa = FixtureText("ee-rsa.pem"), ec = FixtureText("ee-ec.pem");
  world_.InstallInMy("ee-rsa");
  int count = 0;
  ASSERT_EQ(MrvxCertificateLoadUserKeyStore(0, &count, 0), 0);
  Write(Document("1", Entry("gone\n" + ec, "20250101000000Z"), "MIIours"));
  ASSERT_EQ(LoadCode(), 0);
  Write(Document("2", Entry(rsa, "20991231235959Z") + Entry(ec, "20000101000000Z"), "MIItheirs"));
  ASSERT_EQ(MrvxSignerSetCertificate(rsa.c_str()), 0);
  PropertyStore::Instance().Save();
  EXPECT_NE(ReadFile(world_.PropertiesFile()).find("<PKCS12>MIIours</PKCS12>"), std::string::npos);
  ASSERT_EQ(LoadCode(), 0);
  auto history = PropertyStore::Instance().History();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].certificate.PemText(), rsa);
  EXPECT_EQ(history[0].time, 4102444799) << "the newer date of the two";
  EXPECT_EQ(history[1].certificate.PemText(), ec);
  EXPECT_EQ(history[1].time, 946684800);

  // Nothing loaded here (no file at the start): the file's PKCS#12 text and entries stay.
  PropertyStore::Instance().ClearForTests();
  std::filesystem::remove(world_.PropertiesFile());
  EXPECT_EQ(LoadCode(), 106);
  Write(Document("1", Entry(ec, "20000101000000Z"), "MIItheirs"));
  ASSERT_EQ(MrvxSignerSetCertificate(rsa.c_str()), 0);
  PropertyStore::Instance().Save();
  EXPECT_NE(ReadFile(world_.PropertiesFile()).find("<PKCS12>MIItheirs</PKCS12>"), std::string::npos);
  ASSERT_EQ(LoadCode(), 0);
  history = PropertyStore::Instance().History();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].certificate.PemText(), rsa);
  EXPECT_EQ(history[1].certificate.PemText(), ec);
}

namespace {

// What can stand at the properties path or at its ".bad" name before the library starts.
enum class Planted { Nothing, LinkToFile, DanglingLink, Fifo, OversizeFile, BrokenFile, Folder };

const std::string kLinkedText = "<MorvaneExt>the link's target</MorvaneExt>";
const std::string kBrokenText = "<MorvaneExt><Signer><PKCS12>MIIsecret</PKCS12></Signer>";

// Each planted entry points to or holds its own things under `root`, named after `tag`.
void Plant(Planted what, const std::string& path, const std::string& root, const std::string& tag) {
  namespace fs = std::filesystem;
  switch (what) {
    case Planted::Nothing:
      break;
    case Planted::LinkToFile:
      WriteFile(root + "/" + tag + ".target", kLinkedText);
      fs::create_symlink(root + "/" + tag + ".target", path);
      break;
    case Planted::DanglingLink:
      fs::create_symlink(root + "/" + tag + ".nowhere", path);
      break;
    case Planted::Fifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      break;
    case Planted::OversizeFile:
      WriteFile(path, std::string(MrvxApi::kMaxPropertiesFileBytes + 1, 'x'));
      break;
    case Planted::BrokenFile:
      WriteFile(path, kBrokenText);
      ::chmod(path.c_str(), 0600);
      break;
    case Planted::Folder:
      fs::create_directory(path);
      WriteFile(path + "/inside", tag);
      break;
  }
}

// The entry planted with `tag` stands at `path`, unchanged (a link still names its target,
// which is unchanged too).
void ExpectPlanted(Planted what, const std::string& path, const std::string& root, const std::string& tag) {
  namespace fs = std::filesystem;
  struct stat st {};
  const bool exists = ::lstat(path.c_str(), &st) == 0;
  ASSERT_EQ(exists, what != Planted::Nothing) << path;
  switch (what) {
    case Planted::Nothing:
      break;
    case Planted::LinkToFile:
      ASSERT_TRUE(S_ISLNK(st.st_mode)) << path;
      EXPECT_EQ(fs::read_symlink(path), root + "/" + tag + ".target");
      EXPECT_EQ(ReadFile(root + "/" + tag + ".target"), kLinkedText);
      break;
    case Planted::DanglingLink:
      ASSERT_TRUE(S_ISLNK(st.st_mode)) << path;
      EXPECT_EQ(fs::read_symlink(path), root + "/" + tag + ".nowhere");
      break;
    case Planted::Fifo:
      EXPECT_TRUE(S_ISFIFO(st.st_mode)) << path;
      break;
    case Planted::OversizeFile:
      ASSERT_TRUE(S_ISREG(st.st_mode)) << path;
      EXPECT_EQ(static_cast<std::size_t>(st.st_size), MrvxApi::kMaxPropertiesFileBytes + 1);
      break;
    case Planted::BrokenFile:
      ASSERT_TRUE(S_ISREG(st.st_mode)) << path;
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_EQ(ReadFile(path), kBrokenText);
      break;
    case Planted::Folder:
      ASSERT_TRUE(S_ISDIR(st.st_mode)) << path;
      EXPECT_EQ(ReadFile(path + "/inside"), tag);
      break;
  }
}

struct EntryCase {
  const char* name;
  Planted atPath, atBad;          // before the start
  Planted keptAsBad, keptAsBad1;  // at ".bad" and ".bad.1" after the signatures
  bool saved;
};

// Plants the case's entries, starts the library and signs with two signers; then checks
// what stands at the path, at ".bad" and at ".bad.1".
void SignTwiceOver(const EntryCase& c) {
  PropertyStore::Instance().ClearForTests();
  ExtWorld world;
  const std::string path = world.PropertiesFile(), bad = path + ".bad";
  Plant(c.atPath, path, world.Root(), "path");
  Plant(c.atBad, bad, world.Root(), "bad");
  world.InstallInMy("ee-rsa");
  world.InstallInMy("ee-ec");
  world.Initialize();
  int count = 0;
  ASSERT_EQ(MrvxCertificateLoadUserKeyStore(0, &count, 0), 0);
  const std::string content = Base64Of("content to sign");
  for (const char* signer : {"ee-rsa.pem", "ee-ec.pem"}) {
    ASSERT_EQ(MrvxSignerSetCertificate(FixtureText(signer).c_str()), 0);
    char* signature = nullptr;
    EXPECT_EQ(MrvxCmsSign(content.c_str(), &signature), 0) << "a failed save does not undo a signature";
    EXPECT_FALSE(Take(signature).empty());
  }

  const bool warned = ReadFile(world.LogFile()).find("Save file(" + path + ") failed") != std::string::npos;
  EXPECT_EQ(warned, !c.saved);
  for (const char* tag : {"path", "bad"}) {
    const std::string target = world.Root() + "/" + tag + ".target";
    if (std::filesystem::exists(target)) {
      EXPECT_EQ(ReadFile(target), kLinkedText) << target;
    }
  }
  ExpectPlanted(c.keptAsBad, bad, world.Root(), c.keptAsBad == c.atBad ? "bad" : "path");
  ExpectPlanted(c.keptAsBad1, bad + ".1", world.Root(), "path");
  if (!c.saved) {
    ExpectPlanted(c.atPath, path, world.Root(), "path");
    return;
  }
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(LoadCode(), 0);
  const auto history = PropertyStore::Instance().History();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].certificate.PemText(), FixtureText("ee-ec.pem"));
  EXPECT_EQ(history[1].certificate.PemText(), FixtureText("ee-rsa.pem"));
}

}  // namespace

// Whatever stands at the properties path when the library starts, the signatures that follow
// write the history: the entry is kept under the first free name of ".bad", ".bad.1", ...
// (renamed, never followed), and what stood at those names stays.
TEST(PropertiesEntryTest, SavesReplaceWhateverStoodAtThePath) {
  using P = Planted;
  const EntryCase cases[] = {
      {"link", P::LinkToFile, P::Nothing, P::LinkToFile, P::Nothing, true},
      {"dangling link, nothing to keep", P::DanglingLink, P::Nothing, P::Nothing, P::Nothing, true},
      {"FIFO", P::Fifo, P::Nothing, P::Fifo, P::Nothing, true},
      {"oversize file", P::OversizeFile, P::Nothing, P::OversizeFile, P::Nothing, true},
      {"folder", P::Folder, P::Nothing, P::Folder, P::Nothing, true},
      {"link beside an older .bad", P::LinkToFile, P::BrokenFile, P::BrokenFile, P::LinkToFile, true},
      {"broken file beside a .bad link, not written through", P::BrokenFile, P::LinkToFile, P::LinkToFile,
       P::BrokenFile, true},
      {"FIFO beside a .bad folder", P::Fifo, P::Folder, P::Folder, P::Fifo, true},
      {"broken file beside a .bad folder", P::BrokenFile, P::Folder, P::Folder, P::BrokenFile, true},
      {"folder beside a .bad folder", P::Folder, P::Folder, P::Folder, P::Folder, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignTwiceOver(c);
  }
  PropertyStore::Instance().ClearForTests();
}

namespace {

// A process that holds the lock on `path` until it is killed.
pid_t HoldLock(const std::string& path) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t holder = ::fork();
  if (holder == 0) {
    // Only async-signal-safe calls in the child of a threaded process.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(ready[1], "x", 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  const bool locked = holder > 0 && ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  if (holder > 0 && !locked) {
    ::kill(holder, SIGKILL);
    mrvtest::WaitForExit(holder);
    return -1;
  }
  return holder;
}

}  // namespace

// Two hosts with one $HOME sign at the same time, each with its own signer: the history
// holds both afterwards.
TEST(PropertiesProcessesTest, TwoProcessesSigningAtOnceKeepBothSigners) {
  PropertyStore::Instance().ClearForTests();
  ExtWorld world;
  world.InstallInMy("ee-rsa");
  world.InstallInMy("ee-ec");
  EnvVar stores("MORVANEEXT_STORE_ROOT", world.Root() + "/stores");
  // Each host has its own library folder (and log); they share $HOME.
  const std::string otherHome = world.Root() + "/home-other/";
  std::filesystem::create_directories(otherHome);
  std::filesystem::copy_file(world.HomeFolder() + "FreeSans.ttf", otherHome + "FreeSans.ttf");

  constexpr int kSignatures = 20;
  std::vector<mrvtest::PipedProgram> children;
  for (const auto& [home, signer] : {std::pair{world.HomeFolder(), "ee-rsa.pem"}, {otherHome, "ee-ec.pem"}}) {
    children.push_back(mrvtest::StartPiped(
        {MRVX_HISTORY_SIGNER, home, mrvtest::FixturePath(signer), std::to_string(kSignatures)}));
    ASSERT_GT(children.back().pid, 0);
  }
  // Both started before either signs.
  for (const auto& child : children) EXPECT_EQ(mrvtest::ReadLine(child.output), "ready");
  for (const auto& child : children) {
    EXPECT_EQ(mrvtest::WriteInput(child, "go\n"), "");
    ::close(child.input);
  }
  for (const auto& child : children) {
    EXPECT_EQ(mrvtest::WaitForExit(child.pid), 0) << "every signature returned 0";
    ::close(child.output);
  }

  for (const std::string& log : {world.LogFile(), otherHome + "morvaneext.log"}) {
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("initialized successfully"), std::string::npos) << log;
    EXPECT_EQ(text.find(") not taken"), std::string::npos) << log << " waited out the lock";
    EXPECT_EQ(text.find("Save file("), std::string::npos) << log;
  }

  world.Initialize();
  const auto history = PropertyStore::Instance().History();
  ASSERT_EQ(history.size(), 2u) << ReadFile(world.PropertiesFile());
  std::set<std::string> signers{history[0].certificate.PemText(), history[1].certificate.PemText()};
  EXPECT_EQ(signers, (std::set<std::string>{FixtureText("ee-rsa.pem"), FixtureText("ee-ec.pem")}));
  struct stat st {};
  ASSERT_EQ(::lstat(world.PropertiesFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::lstat((world.PropertiesFile() + ".lock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0077, 0u);
  EXPECT_FALSE(std::filesystem::exists(world.PropertiesFile() + ".bad"));
  PropertyStore::Instance().ClearForTests();
}

// A process that holds the lock and never lets go delays a save only to the bound: the
// signature and the save go on, with a warning, and leave what a killed save left, which only
// the lock's holder removes. Once the holder is gone, saves lock again.
TEST(PropertiesProcessesTest, AStuckLockHolderDelaysASaveOnlyToTheBound) {
  PropertyStore::Instance().ClearForTests();
  ExtWorld world;
  world.InstallInMy("ee-rsa");
  world.Initialize();
  int count = 0;
  ASSERT_EQ(MrvxCertificateLoadUserKeyStore(0, &count, 0), 0);
  ASSERT_EQ(MrvxSignerSetCertificate(FixtureText("ee-rsa.pem").c_str()), 0);
  const std::string lock = world.PropertiesFile() + ".lock";
  const std::string warning = "Lock file(" + lock + ") not taken";
  const std::string content = Base64Of("content to sign");
  // Old enough to be removed, but only by a save that holds the lock.
  const std::string left = world.PropertiesFile() + ".tmp-0123456789ab";
  WriteFile(left, "left");
  Age(left, 3600);

  const pid_t holder = HoldLock(lock);
  ASSERT_GT(holder, 0);
  const auto start = std::chrono::steady_clock::now();
  char* signature = nullptr;
  EXPECT_EQ(MrvxCmsSign(content.c_str(), &signature), 0);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(Take(signature).empty());
  ::kill(holder, SIGKILL);
  mrvtest::WaitForExit(holder);

  EXPECT_GE(waited, MrvxApi::kPropertiesLockWait);
  // The signature and the save take well under a second here, under the sanitizers too: 4 s
  // over the bound leaves a slow machine room and still fails a save that waits twice as long.
  EXPECT_LT(waited, MrvxApi::kPropertiesLockWait + std::chrono::seconds{4});
  EXPECT_EQ(Occurrences(ReadFile(world.LogFile()), warning), 1u);
  EXPECT_TRUE(std::filesystem::exists(left)) << "removed without the lock";
  ASSERT_EQ(LoadCode(), 0);
  ASSERT_EQ(PropertyStore::Instance().History().size(), 1u);
  EXPECT_EQ(PropertyStore::Instance().History()[0].certificate.PemText(), FixtureText("ee-rsa.pem"));

  EXPECT_EQ(MrvxCmsSign(content.c_str(), &signature), 0);
  Take(signature);
  EXPECT_EQ(Occurrences(ReadFile(world.LogFile()), warning), 1u);
  EXPECT_FALSE(std::filesystem::exists(left));
  PropertyStore::Instance().ClearForTests();
}
