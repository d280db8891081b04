// The content store exports with fake dialog and opener programs on PATH and outside
// checkers (gzip, sha256sum, sha1sum).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "Mrvx.h"
#include "extapi/ContentStore.h"
#include "tests/extapi/ExtapiTestSupport.h"
#include "tests/support/Process.h"
#include "tests/support/TextCases.h"
#include "tests/support/Tools.h"

using namespace extapitest;
namespace fs = std::filesystem;

namespace {

// Fixture for the content tests. A test sets up its fake programs with FakeProgram, calls an
// export, then reads through Args what the program was given. Args builds its path from bin_,
// which FakeProgram fills, so FakeProgram has to come first.
class ContentTest : public ::testing::Test {
 protected:
  void SetUp() override { world_.Initialize(); }

  // A fake program that adds its arguments (one per line) to <name>.args and prints
  // `answer`. The file is replaced by a rename, so a reader never sees it half written
  // (the opener runs in the background).
  void FakeProgram(const std::string& name, const std::string& answer = "", int status = 0) {
    // The folder is asked for once and then shared, so several fake programs can stand side by
    // side.
    if (bin_.empty()) bin_ = world_.FakeProgramFolder();
    const std::string script = bin_ + "/" + name;
    // The script copies the earlier record and its own arguments into a file named after its
    // process number ($$), so two runs at once do not write into the same temporary file. The
    // answer stands between single quotes and must not contain one. printf '%s' adds no line end,
    // so callers put "\n" into the answer themselves.
    WriteFile(script,
              "#!/bin/sh\nf='" + bin_ + "/" + name +
                  ".args'\n{ cat \"$f\" 2>/dev/null; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } "
                  ">\"$f.$$\" && mv \"$f.$$\" \"$f\"\nprintf '%s' '" +
                  answer + "'\nexit " + std::to_string(status) + "\n");
    // Without the execute permission the script could not be started as a program.
    fs::permissions(script, fs::perms::owner_all);
    // Dropping the old record makes Args report just the runs since this call, which is why tests
    // install the same program again between steps.
    fs::remove(bin_ + "/" + name + ".args");
  }
  // Returns the recorded arguments, or an empty text if the program has not run. Set `wait` for a
  // program that may still be running when the export returns. The wait ends after 400 rounds of
  // 50 ms, about 20 seconds, and then also gives the empty text.
  std::string Args(const std::string& name, bool wait = false) {
    const std::string path = bin_ + "/" + name + ".args";
    for (int i = 0; wait && i < 400 && !fs::exists(path); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return fs::exists(path) ? ReadFile(path) : "";
  }

  // Loads the bytes through a file and returns the identifier of the new entry. The same input.bin
  // is overwritten on each call, so an entry has to hold the bytes as they were when it was
  // loaded.
  std::string Store(const std::string& bytes) {
    const std::string file = world_.Root() + "/input.bin";
    WriteFile(file, bytes);
    char* id = nullptr;
    // EXPECT and not ASSERT: the fatal form returns without a value, which a method returning a
    // string cannot do.
    EXPECT_EQ(MrvxContentLoadFile(file.c_str(), &id), 0);
    return Take(id);
  }

  ExtWorld world_;
  std::string bin_;
};

}  // namespace

TEST_F(ContentTest, LoadFileAndGetContent) {
  const std::string first = Store("abc");
  const std::string second = Store("abcd");
  // Fatal, because the next line cuts off these five characters and reads the rest as a number.
  ASSERT_EQ(first.rfind("MRVX_", 0), 0u);
  // Identifiers count up by one from one load to the next.
  EXPECT_EQ(std::stoul(second.substr(5)), std::stoul(first.substr(5)) + 1);
  char* content = nullptr;
  ASSERT_EQ(MrvxGetContent(first.c_str(), &content), 0);
  // The content comes back as Base64: "abc" gives "YWJj". By now input.bin holds "abcd", so this
  // also shows that the entry does not read the file again.
  EXPECT_EQ(Take(content), "YWJj");
  EXPECT_EQ(MrvxApi::ContentStore::Instance().Find(first)->fileName, L"input.bin");
  EXPECT_EQ(MrvxGetContent("YWJj", &content), MRVX_E_CONTENT_NOT_FOUND) << "Base64 is no identifier";
  EXPECT_EQ(MrvxGetContent(nullptr, &content), MRVX_E_INVALID_ARGUMENT);

  // A marker address that is not dereferenced. If it is unchanged after the failing calls, they
  // wrote no result.
  char* id = reinterpret_cast<char*>(1);
  WriteFile(world_.Root() + "/empty", "");
  EXPECT_EQ(MrvxContentLoadFile((world_.Root() + "/empty").c_str(), &id), MRVX_E_CONTENT_NOT_FOUND);
  EXPECT_EQ(MrvxContentLoadFile((world_.Root() + "/missing").c_str(), &id), MRVX_E_FILE_LOAD);
  // Opening a FIFO for reading normally blocks until a writer comes, so an export that simply
  // opened it would hang the test.
  ASSERT_EQ(::mkfifo((world_.Root() + "/fifo").c_str(), 0600), 0);
  EXPECT_EQ(MrvxContentLoadFile((world_.Root() + "/fifo").c_str(), &id), MRVX_E_FILE_LOAD)
      << "refused, not waited on";
  // This device has no end, so reading it to the end would not finish.
  EXPECT_EQ(MrvxContentLoadFile("/dev/zero", &id), MRVX_E_FILE_LOAD);
  EXPECT_EQ(id, reinterpret_cast<char*>(1));
}

TEST_F(ContentTest, GzipIsReadByGzip) {
  MRV_REQUIRE_TOOL("gzip");
  std::string bytes;
  // The pattern runs through the values 0 to 250 and repeats after 251 bytes, so the input holds
  // zero bytes and bytes above 127, and it compresses well.
  for (int i = 0; i < 100000; ++i) bytes += static_cast<char>(i * 7 % 251);
  // The second round packs an empty input, which must still give a valid gzip file.
  for (const std::string& input : {bytes, std::string()}) {
    char* id = nullptr;
    ASSERT_EQ(MrvxContentGzip(Base64Of(input).c_str(), &id), 0);
    char* content = nullptr;
    ASSERT_EQ(MrvxGetContent(Take(id).c_str(), &content), 0);
    const std::string gz = world_.Root() + "/out.gz";
    std::string compressed = Take(content);
    std::vector<std::uint8_t> raw;
    WriteFile(world_.Root() + "/out.b64", compressed);
    int status = -1;
    // The Base64 text is decoded by the outside tool, so an error in the library's own decoder
    // cannot hide one in its encoder. The shell is needed for the redirection.
    mrvtest::RunProgram({"sh", "-c", "base64 -d '" + world_.Root() + "/out.b64' > '" + gz + "'"}, &status);
    ASSERT_EQ(status, 0);
    // gzip checks the stored checksum and length while unpacking, so status 0 says more than that
    // the bytes could be read.
    const std::string out = mrvtest::RunProgram({"gzip", "-dc", gz}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, input);
  }
  char* id = nullptr;
  // One Base64 character carries 6 bits, too few for a byte.
  EXPECT_EQ(MrvxContentGzip("Q", &id), MRVX_E_BASE64);
  EXPECT_EQ(MrvxContentGzip(nullptr, &id), MRVX_E_INVALID_ARGUMENT);
}

TEST_F(ContentTest, PreviewOpensOnePathInThePrivateFolder) {
  FakeProgram("xdg-open");
  MrvxApi::ContentEntry entry;
  entry.id = MrvxApi::ContentStore::Instance().NewId();
  entry.data = Base64Of("%PDF-1.7");
  // The name tries to leave the folder and to break the line. The folder parts are dropped, the
  // line break becomes "_", and ".pdf" is not added a second time: the result is
  // preview_evil_name.final.pdf.
  entry.name = L"../../evil\nname.final.pdf";
  MrvxApi::ContentStore::Instance().Add(entry);
  // Stands for an earlier preview, which the next preview has to clear away.
  WriteFile(world_.TempFolder() + "/preview_old.txt", "x");

  ASSERT_EQ(MrvxContentPreview(entry.id.c_str(), "pdf"), 0);
  EXPECT_FALSE(fs::exists(world_.TempFolder() + "/preview_old.txt"));
  const std::string expected = world_.TempFolder() + "/preview_evil_name.final.pdf";
  // The opener runs in the background, hence the wait. A single recorded line shows that the path
  // arrived as one argument, with no line break left in it.
  EXPECT_EQ(Args("xdg-open", true), expected + "\n");
  EXPECT_EQ(ReadFile(expected), "%PDF-1.7");
  struct stat st {};
  // lstat does not follow a symbolic link, so the mode checked below belongs to the entry at this
  // very path.
  ASSERT_EQ(::lstat(expected.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Base64 text is named preview_content.
  FakeProgram("xdg-open");
  ASSERT_EQ(MrvxContentPreview(Base64Of("text").c_str(), "txt"), 0);
  EXPECT_EQ(Args("xdg-open", true), world_.TempFolder() + "/preview_content.txt\n");

  // Refused here are "desktop" in either letter case, a slash, a dot, a text of 17 letters and a
  // trailing blank.
  for (const char* bad : {"desktop", "DeskTop", "", "pd/f", "p.df", "abcdefghijklmnopq", "sh "})
    EXPECT_EQ(MrvxContentPreview(Base64Of("x").c_str(), bad), MRVX_E_INVALID_ARGUMENT) << bad;
  // A text with the identifier prefix is looked up and not tried as Base64, so the code differs
  // from that of the next line.
  EXPECT_EQ(MrvxContentPreview("MRVX_999999999", "pdf"), MRVX_E_CONTENT_NOT_FOUND);
  EXPECT_EQ(MrvxContentPreview("Q", "pdf"), MRVX_E_BASE64);
  EXPECT_EQ(MrvxContentPreview(nullptr, "pdf"), MRVX_E_INVALID_ARGUMENT);

  // A folder others can enter is not used.
  ::chmod(world_.TempFolder().c_str(), 0755);
  // Mode 0755 lets other users enter. The preview fails and does not tighten the mode itself; the
  // line after this one puts 0700 back.
  EXPECT_EQ(MrvxContentPreview(Base64Of("x").c_str(), "txt"), MRVX_E_FILE);
  ::chmod(world_.TempFolder().c_str(), 0700);
}

TEST_F(ContentTest, PreviewWithoutDisplayIsWrittenOnly) {
  // No opener was installed with FakeProgram in this test, yet the call succeeds once the file is
  // written.
  ASSERT_EQ(MrvxContentPreview(Base64Of("x").c_str(), "txt"), 0);
  EXPECT_EQ(ReadFile(world_.TempFolder() + "/preview_content.txt"), "x");
}

TEST_F(ContentTest, SaveToDisk) {
  const std::string target = world_.Root() + "/saved/report.pdf";
  // The answer ends in a line end, as zenity prints it. The export has to strip it, or the file
  // would not be found under `target` below.
  FakeProgram("zenity", target + "\n");
  EXPECT_EQ(MrvxSaveToDisk("!!!", "report.pdf", "Save"), MRVX_E_BASE64);
  EXPECT_EQ(Args("zenity"), "") << "no dialog for bad content";
  EXPECT_EQ(MrvxSaveToDisk(nullptr, "report.pdf", "Save"), MRVX_E_INVALID_ARGUMENT);

  const std::string id = Store("%PDF");
  ASSERT_EQ(MrvxSaveToDisk(id.c_str(), "report.pdf", "Save"), 0);
  EXPECT_EQ(ReadFile(target), "%PDF");
  const std::string args = Args("zenity");
  // The extension of the offered name makes the first filter. Each letter is matched in both
  // cases, so "REPORT.PDF" is listed too.
  EXPECT_NE(args.find("--file-filter=PDF Files (*.pdf) | *.[pP][dD][fF]\n"), std::string::npos) << args;
  EXPECT_NE(args.find("--file-filter=All Files (*.*) | *\n"), std::string::npos) << args;
  // The name is offered without its extension: "report.pdf" becomes "report".
  EXPECT_NE(args.find("--filename=report\n"), std::string::npos) << args;

  // Exit status 1 is how zenity reports a cancelled dialog.
  FakeProgram("zenity", "", 1);
  EXPECT_EQ(MrvxSaveToDisk(id.c_str(), "report.pdf", "Save"), MRVX_E_CANCELLED);
}

// The caller texts of tests/support/TextCases.h as file names, titles, start folders and
// extensions: one that is no UTF-8 text is refused before anything happens (no dialog is
// started, no file written or read, no entry added, an earlier preview kept); any other is
// handed to the dialog as it stands.
TEST_F(ContentTest, TextsThatAreNoTextAreRefusedBeforeAnyDialog) {
  const std::string target = world_.Root() + "/saved.bin";
  FakeProgram("zenity", target + "\n");
  const std::string id = Store("%PDF");
  ::mkdir(world_.TempFolder().c_str(), 0700);
  const std::string earlierPreview = world_.TempFolder() + "/preview_content.txt";
  const std::string names = world_.Root() + "/names";
  fs::create_directories(names);
  for (const mrvtest::TextCase& c : mrvtest::TextCases()) {
    // Cases without a UTF-8 form cannot be passed to these char* exports.
    if (!c.utf8) continue;
    const std::string& text = *c.utf8;
    const bool refused = c.verdict == mrvtest::TextVerdict::kNotUnicode;
    // Installing the program again clears its record, and the next two lines reset the files, so
    // nothing left by the previous case can satisfy a check.
    FakeProgram("zenity", target + "\n");
    fs::remove(target);
    WriteFile(earlierPreview, "earlier");
    // A file whose name holds the text's very bytes.
    const std::string named = names + "/" + text;
    // Linux file names may hold any bytes but "/" and zero, so texts that are not valid UTF-8 can
    // name a real file. A refusal is therefore not caused by a missing file.
    WriteFile(named, "named");

    char* out = reinterpret_cast<char*>(1);
    const std::int32_t loaded = MrvxContentLoadFile(named.c_str(), &out);
    // The saves come before the hash calls because the fake dialog answers with `target` each
    // time: for accepted texts the saves create the file that is then hashed.
    const std::int32_t saved = MrvxSaveToDisk(id.c_str(), text.c_str(), "Save");
    const std::int32_t savedTitle = MrvxSaveToDisk(id.c_str(), "report.pdf", text.c_str());
    char* hashes = reinterpret_cast<char*>(1);
    const std::int32_t hashedPath = MrvxGetFileHash("SHA-256", (names + "/" + text).c_str(), "Hash", &hashes);
    const std::int32_t hashedTitle = MrvxGetFileHash("SHA-256", nullptr, text.c_str(), &hashes);
    const std::int32_t hashedNames = MrvxGetFileHash(text.c_str(), nullptr, "Hash", &hashes);
    char* values = reinterpret_cast<char*>(1);
    // The codes of the two time stamp calls and of the preview are compared for refused texts
    // only.
    const std::int32_t stampsPath = MrvxTimeStampGetValuesFromSignedFile(1, named.c_str(), "Stamps", &values);
    const std::int32_t stampsTitle = MrvxTimeStampGetValuesFromSignedFile(1, nullptr, text.c_str(), &values);
    const std::int32_t preview = MrvxContentPreview(Base64Of("x").c_str(), text.c_str());
    // Read once after all the calls, so an empty record clears every one of them of starting the
    // dialog.
    const std::string args = Args("zenity");
    if (refused) {
      for (std::int32_t code : {loaded, saved, savedTitle, hashedPath, hashedTitle, hashedNames, stampsPath,
                                stampsTitle, preview})
        EXPECT_EQ(code, MRVX_E_INVALID_ARGUMENT) << c.name;
      EXPECT_EQ(out, reinterpret_cast<char*>(1)) << c.name << ": no entry added";
      EXPECT_EQ(hashes, reinterpret_cast<char*>(1)) << c.name;
      EXPECT_EQ(values, reinterpret_cast<char*>(1)) << c.name;
      EXPECT_EQ(args, "") << c.name << ": no dialog started";
      EXPECT_FALSE(fs::exists(target)) << c.name << ": nothing written";
      // The refusal has to come before old previews are cleared away.
      EXPECT_EQ(ReadFile(earlierPreview), "earlier") << c.name;
      continue;
    }
    ASSERT_EQ(loaded, 0) << c.name;
    EXPECT_EQ(Take(out).rfind("MRVX_", 0), 0u) << c.name;
    EXPECT_EQ(saved, 0) << c.name;
    EXPECT_EQ(savedTitle, 0) << c.name;
    EXPECT_EQ(ReadFile(target), "%PDF") << c.name;
    EXPECT_EQ(hashedPath, 0) << c.name;
    EXPECT_EQ(hashedTitle, 0) << c.name;
    // An accepted text passes the text check and then fails as a hash name, so the two refusals
    // can be told apart by their codes.
    EXPECT_EQ(hashedNames, MRVX_E_UNKNOWN_HASH) << c.name;
    // The offered name loses its extension; texts reach zenity as they stand.
    const std::string stem = text.substr(0, text.rfind(".txt"));
    EXPECT_NE(args.find("--filename=" + stem + "\n"), std::string::npos) << c.name << ": " << args;
    EXPECT_NE(args.find("--title=" + text + "\n"), std::string::npos) << c.name << ": " << args;
    // A start path keeps its extension, unlike the name offered for saving.
    EXPECT_NE(args.find("--filename=" + names + "/" + text + "\n"), std::string::npos)
        << c.name << ": " << args;
  }
}

// Every hash name is looked up before the user is asked for a file: a list with an unknown
// name starts no dialog.
TEST_F(ContentTest, UnknownHashNamesAreRefusedBeforeTheDialog) {
  const std::string file = world_.Root() + "/hashed.bin";
  WriteFile(file, "hashed");
  // Names are compared with their letter case, and an empty name between two semicolons counts as
  // unknown.
  for (const char* names : {"SHA-999", "SHA-1;SHA-999", "SHA-999;SHA-1", "SHA-1;;SHA-256", ";", "sha-256"}) {
    FakeProgram("zenity", file + "\n");
    char* values = reinterpret_cast<char*>(1);
    EXPECT_EQ(MrvxGetFileHash(names, "", "Hash", &values), MRVX_E_UNKNOWN_HASH) << names;
    EXPECT_EQ(values, reinterpret_cast<char*>(1)) << names;
    EXPECT_EQ(Args("zenity"), "") << names << ": no dialog started";
  }
  FakeProgram("zenity", file + "\n");
  char* values = nullptr;
  // One semicolon after the last name is allowed and adds no further value.
  ASSERT_EQ(MrvxGetFileHash("SHA-256;", "", "Hash", &values), 0);
  // SHA-256 gives 32 bytes, written as 64 hexadecimal digits.
  EXPECT_EQ(Take(values).size(), 64u);
  EXPECT_NE(Args("zenity"), "") << "a known list asks for the file";
}

TEST_F(ContentTest, FileHashEqualsShaSums) {
  MRV_REQUIRE_TOOL("sha256sum");
  MRV_REQUIRE_TOOL("sha1sum");
  const std::string file = world_.Root() + "/hashed.bin";
  // 70003 bytes, more than 64 KiB and no multiple of the 64-byte block of either hash.
  WriteFile(file, std::string(70000, 'q') + "end");
  FakeProgram("zenity", file + "\n");
  // The tools print the hash in small letters, then blanks and the file name. The helper keeps the
  // part before the first blank and raises it to capitals, the form the export returns.
  auto sum = [&](const char* tool) {
    std::string out = mrvtest::RunProgram({tool, file});
    std::string hex = out.substr(0, out.find(' '));
    for (auto& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return hex;
  };
  char* values = nullptr;
  ASSERT_EQ(MrvxGetFileHash("SHA-1;SHA-256", nullptr, "Choose", &values), 0);
  // The values follow the order of the names asked for and are joined by a semicolon.
  EXPECT_EQ(Take(values), sum("sha1sum") + ";" + sum("sha256sum"));
  ASSERT_EQ(MrvxGetFileHash("SHA-1;", "", nullptr, &values), 0);
  EXPECT_EQ(Take(values), sum("sha1sum"));
  ASSERT_EQ(MrvxGetFileHash("", "", nullptr, &values), 0);
  EXPECT_EQ(Take(values), "");
  values = reinterpret_cast<char*>(1);
  for (const char* bad : {"SHA-1;sha-256", "SHA-1;;SHA-256", "MD5", ";"})
    EXPECT_EQ(MrvxGetFileHash(bad, "", nullptr, &values), MRVX_E_UNKNOWN_HASH) << bad;
  EXPECT_EQ(values, reinterpret_cast<char*>(1));
  EXPECT_EQ(MrvxGetFileHash(nullptr, "", nullptr, &values), MRVX_E_INVALID_ARGUMENT);
  FakeProgram("zenity", "", 1);
  EXPECT_EQ(MrvxGetFileHash("SHA-1", "", nullptr, &values), MRVX_E_CANCELLED);
  WriteFile(world_.Root() + "/empty", "");
  FakeProgram("zenity", world_.Root() + "/empty\n");
  // An empty file is refused with the same code as in MrvxContentLoadFile.
  EXPECT_EQ(MrvxGetFileHash("SHA-1", "", nullptr, &values), MRVX_E_CONTENT_NOT_FOUND);
}
