// The properties file: reading with its limits and failures, saving (0600, atomic, the
// history bounded), the signer history moved by saves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "Mrvx.h"
#include "extapi/MrvxException.h"
#include "extapi/PropertyStore.h"
#include "extapi/TextHelpers.h"
#include "tests/extapi/ExtapiTestSupport.h"
#include "tests/support/Process.h"
#include "tests/support/Tools.h"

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

class PropertiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PropertyStore::Instance().ClearForTests();
    PropertyStore::Instance().SetCfgPath(MrvxApi::FromUtf8(world_.UserHome().c_str()));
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

TEST_F(PropertiesTest, AFileThatDidNotLoadIsKeptAside) {
  Write("<MorvaneExt><Signer><PKCS12>MIIsecret</PKCS12></Signer>");  // cut short
  EXPECT_EQ(LoadCode(), 112);
  PropertyStore::Instance().Save();
  EXPECT_EQ(ReadFile(world_.PropertiesFile() + ".bad"),
            "<MorvaneExt><Signer><PKCS12>MIIsecret</PKCS12></Signer>");
  struct stat st {};
  ASSERT_EQ(::lstat((world_.PropertiesFile() + ".bad").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(LoadCode(), 0);
}

// A save that cannot be done still fails with 106: a folder at the path that cannot be moved
// aside (".bad" is a folder too) is neither removed nor written into.
TEST_F(PropertiesTest, ASaveBlockedByAFolderFails) {
  for (const std::string& folder : {world_.PropertiesFile(), world_.PropertiesFile() + ".bad"}) {
    std::filesystem::create_directory(folder);
    WriteFile(folder + "/inside", "kept");
  }
  EXPECT_EQ(LoadCode(), 106);
  std::int32_t code = 0;
  try {
    PropertyStore::Instance().Save();
  } catch (const MrvxApi::MrvxException& e) {
    code = e.GetErrorNumber();
  }
  EXPECT_EQ(code, 106);
  for (const std::string& folder : {world_.PropertiesFile(), world_.PropertiesFile() + ".bad"}) {
    EXPECT_EQ(ReadFile(folder + "/inside"), "kept");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1) << folder;
  }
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
  Planted atPath, atBad;  // before the start
  Planted keptAsBad;      // at ".bad" after the signatures
  bool saved;
};

// Plants the case's entries, starts the library and signs with two signers; then checks
// what stands at the path and at ".bad".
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
// write the history: the entry is kept as "<file>.bad" (renamed, never followed) or, when it
// cannot be, replaced; only a folder that cannot be moved aside stops the save.
TEST(PropertiesEntryTest, SavesReplaceWhateverStoodAtThePath) {
  const EntryCase cases[] = {
      {"link", Planted::LinkToFile, Planted::Nothing, Planted::LinkToFile, true},
      {"dangling link, nothing to keep", Planted::DanglingLink, Planted::Nothing, Planted::Nothing, true},
      {"FIFO", Planted::Fifo, Planted::Nothing, Planted::Fifo, true},
      {"oversize file", Planted::OversizeFile, Planted::Nothing, Planted::OversizeFile, true},
      {"folder", Planted::Folder, Planted::Nothing, Planted::Folder, true},
      {"link over an older .bad", Planted::LinkToFile, Planted::BrokenFile, Planted::LinkToFile, true},
      {".bad link replaced, not written through", Planted::BrokenFile, Planted::LinkToFile,
       Planted::BrokenFile, true},
      {".bad folder: the FIFO is dropped", Planted::Fifo, Planted::Folder, Planted::Folder, true},
      {".bad folder: the broken file is dropped", Planted::BrokenFile, Planted::Folder, Planted::Folder,
       true},
      {"a folder that cannot move is never removed", Planted::Folder, Planted::Folder, Planted::Folder,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignTwiceOver(c);
  }
  PropertyStore::Instance().ClearForTests();
}
