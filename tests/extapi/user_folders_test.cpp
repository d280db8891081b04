// The folders the library takes from the environment ($HOME, $XDG_RUNTIME_DIR,
// $XDG_CACHE_HOME) are bytes of any encoding, never "" and never relative to the working
// folder. A host of both families (host/mrv_user_folders_host.c) starts, signs and finalises
// each in an environment of the test's own and an empty working folder that anyone may write:
// the working folder stays empty, the properties file lies in the profile folder or nowhere,
// the temporary folder is private and where the environment says.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Mrvx.h"
#include "platform/certstore/CertStore.h"
#include "platform/common/DataFolders.h"
#include "platform/keystorage/KeyStorageProvider.h"
#include "tests/extapi/ExtapiTestSupport.h"
#include "tests/support/Fixtures.h"
#include "tests/support/NssWrapper.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Tools.h"

using namespace extapitest;
namespace fs = std::filesystem;

extern char** environ;

namespace {

// A folder name with a Latin-1 byte (not UTF-8), a blank, brackets, '#' and '%'.
const std::string kLatin1 = "caf\xE9 [x] #1 100%";

// "{root}" stands for the scratch folder of a row.
std::string Expand(const std::string& text, const std::string& root) {
  const auto at = text.find("{root}");
  return at == std::string::npos ? text : text.substr(0, at) + root + text.substr(at + 6);
}

struct Row {
  const char* name;
  std::optional<std::string> home, runtime, cache;
  bool storeRootVariable;  // MORVANEEXT_STORE_ROOT={root}/stores; else the stores under $HOME
  bool sign;
  bool mrvFirst;
  std::string temp;     // where the temporary folder must be
  std::string profile;  // where the properties file must be after signing
};

class Scratch {
 public:
  Scratch() {
    fs::permissions(Root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(Lib());
    fs::copy_file("/usr/share/fonts/truetype/freefont/FreeSans.ttf", Lib() + "FreeSans.ttf");
    fs::copy(fs::path(mrvtest::FixturePath("root.pem")).parent_path().parent_path() / "schemas",
             Lib() + "schemas");
    fs::create_directories(Cwd());
    fs::permissions(Cwd(), fs::perms::all);
  }
  const std::string& Root() const { return dir_.Path(); }
  std::string Lib() const { return dir_.Path("lib") + "/"; }  // the host's home path
  std::string Cwd() const { return dir_.Path("cwd"); }

 private:
  mrvtest::ScratchDir dir_{"mrv-folders"};
};

// The fixture signer with its key in the personal store under `stores`.
void FillPersonalStore(const std::string& stores) {
  platform::SetStoresRoot(platform::Scope::CurrentUser, stores);
  auto store = platform::certstore::CertStore::Open("MY", {});
  ASSERT_NE(store, nullptr);
  const std::string der = ReadFile(mrvtest::FixturePath("ee-rsa.der"));
  platform::certstore::Thumbprint thumbprint{};
  ASSERT_TRUE(store->Add(std::vector<std::uint8_t>(der.begin(), der.end()), &thumbprint));
  ASSERT_TRUE(store->ImportPrivateKey(
      thumbprint, ReadFile(mrvtest::FixturePath("ee-rsa.key")),
      {"ee-rsa-key", std::string(platform::keystorage::kFileKeyStorageProviderName), 0, 2}));
  platform::SetStoresRoot(platform::Scope::CurrentUser, {});
}

// The test's environment without the variables the library reads paths from, plus `set`
// (which replaces what the test's environment has under the same names).
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& set) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (name == "HOME" || name.starts_with("XDG_") || name.starts_with("MORVANEEXT_") || name == "DISPLAY" ||
        name == "WAYLAND_DISPLAY" || set.contains(name))
      continue;
    environment.push_back(text);
  }
  for (const auto& [name, value] : set) environment.push_back(name + "=" + value);
  return environment;
}

struct HostRun {
  int status = -1;
  std::map<std::string, std::string> codes;  // step -> "0x%08X"
  std::string output;

  std::string Code(const std::string& step) const {
    const auto found = codes.find(step);
    return found == codes.end() ? "(not run)" : found->second;
  }
};

// Runs the host in `cwd` with exactly `environment`, as `uid` when one is given.
HostRun RunHost(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                const std::string& cwd, std::optional<uid_t> uid = std::nullopt) {
  std::vector<char*> argv, envp;
  std::vector<std::string> args = arguments, env = environment;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int fds[2];
  HostRun run;
  if (::pipe(fds) != 0) return run;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    if (uid && (::setgroups(0, nullptr) != 0 || ::setgid(*uid) != 0 || ::setuid(*uid) != 0)) ::_exit(125);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, std::size_t(n));
  ::close(fds[0]);
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) run.codes[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return run;
}

// Every entry under the folder, as paths relative to it (a link by its own name, not followed).
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> entries;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::end(it);
       it.increment(error))
    entries.push_back(it->path().lexically_relative(folder).native());
  return entries;
}

// Every file named `name` under the folder.
std::vector<std::string> Found(const std::string& folder, const std::string& name) {
  std::vector<std::string> found;
  for (const std::string& entry : Entries(folder))
    if (fs::path(entry).filename() == name) found.push_back(folder + "/" + entry);
  return found;
}

bool IsPrivateFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0777) == 0700;
}

}  // namespace

TEST(UserFoldersTest, EveryFolderFromTheEnvironmentIsUsedAsItsBytesOrNotAtAll) {
  const std::string user = "{root}/user";
  const std::string latin1 = "{root}/" + kLatin1;
  const Row rows[] = {
      {"HOME not UTF-8", latin1, {}, {}, false, true, false, latin1 + "/.cache/morvaneext/tmp", latin1},
      {"HOME not UTF-8, first family first",
       latin1,
       {},
       {},
       false,
       true,
       true,
       latin1 + "/.cache/morvaneext/tmp",
       latin1},
      {"XDG_RUNTIME_DIR not UTF-8", user, latin1, {}, false, true, false, latin1 + "/morvaneext", user},
      {"XDG_CACHE_HOME not UTF-8", user, {}, latin1, false, true, false, latin1 + "/morvaneext/tmp", user},
      {"XDG_CACHE_HOME relative",
       user,
       {},
       "cache",
       false,
       true,
       false,
       user + "/.cache/morvaneext/tmp",
       user},
      {"XDG_RUNTIME_DIR relative",
       user,
       "run",
       {},
       false,
       true,
       false,
       user + "/.cache/morvaneext/tmp",
       user},
      // The password entry's home folder is the user's real one: these rows only start and
      // finalise, with the temporary folder and the stores elsewhere.
      {"HOME relative", "user", "{root}/run", {}, true, false, false, "{root}/run/morvaneext", ""},
      {"HOME empty", "", "{root}/run", {}, true, false, false, "{root}/run/morvaneext", ""},
      {"HOME unset", {}, "{root}/run", {}, true, false, false, "{root}/run/morvaneext", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Scratch scratch;
    const std::string& root = scratch.Root();
    std::map<std::string, std::string> variables;
    for (const auto& [name, value] :
         {std::pair{"HOME", row.home}, {"XDG_RUNTIME_DIR", row.runtime}, {"XDG_CACHE_HOME", row.cache}}) {
      if (!value) continue;
      variables[name] = Expand(*value, root);
      if (variables[name].starts_with(root)) {
        fs::create_directories(variables[name]);
        fs::permissions(variables[name], fs::perms::owner_all);
      }
    }
    std::string stores = Expand(user, root) + "/.local/share/morvaneext/stores";
    if (row.home) stores = Expand(*row.home, root) + "/.local/share/morvaneext/stores";
    if (row.storeRootVariable) {
      stores = root + "/stores";
      variables["MORVANEEXT_STORE_ROOT"] = stores;
    }
    if (row.sign) FillPersonalStore(stores);
    const std::vector<std::string> before = Entries(root);

    const HostRun run = RunHost({MRV_USER_FOLDERS_HOST, scratch.Lib(), mrvtest::FixturePath("ee-rsa.pem"),
                                 row.sign ? "sign" : "start", row.mrvFirst ? "mrv-first" : "mrvx-first"},
                                ChildEnvironment(variables), scratch.Cwd());
    ASSERT_EQ(run.status, 0) << run.output;
    std::vector<std::string> steps = {"mrvx-start", "mrvx-finalise", "mrv-start", "mrv-finalise"};
    if (row.sign)
      steps.insert(steps.end(),
                   {"mrvx-store", "mrvx-signer", "mrvx-sign", "mrvx-preview", "mrv-store", "mrv-sign"});
    for (const std::string& step : steps)
      EXPECT_EQ(run.Code(step), "0x00000000") << step << "\n" << run.output;

    EXPECT_EQ(Entries(scratch.Cwd()), std::vector<std::string>{}) << "the working folder stays empty";
    if (row.sign) {
      // The log names the profile folder whatever its bytes: what is not UTF-8 as "\xNN".
      std::string shown = Expand(row.profile, root);
      if (const auto at = shown.find('\xE9'); at != std::string::npos) shown.replace(at, 1, "\\xE9");
      EXPECT_NE(ReadFile(scratch.Lib() + "morvaneext.log").find("SetCfgPath: path=" + shown + "\n"),
                std::string::npos);
    }
    EXPECT_TRUE(IsPrivateFolder(Expand(row.temp, root))) << "the temporary folder";
    const std::vector<std::string> properties = Found(root, "morvaneext.properties");
    if (row.sign)
      EXPECT_EQ(properties, std::vector<std::string>{Expand(row.profile, root) + "/morvaneext.properties"});
    else
      EXPECT_EQ(properties, std::vector<std::string>{});
    // Beside what the test made: the log, the folders named by the row, and the stores.
    for (const std::string& entry : Entries(root)) {
      if (std::find(before.begin(), before.end(), entry) != before.end() || entry == "lib/morvaneext.log")
        continue;
      const std::string path = root + "/" + entry;
      const bool expected =
          path.starts_with(Expand(row.temp, root)) || path.starts_with(stores) ||
          (row.sign && path.starts_with(Expand(row.profile, root) + "/morvaneext.properties"));
      bool parentOfTemp = Expand(row.temp, root).starts_with(path + "/");
      EXPECT_TRUE(expected || parentOfTemp) << "made outside its folders: " << entry;
    }
  }
}

// Without an absolute HOME and without a home folder in the password database there is no
// folder to put anything in: the extended family's start fails with MRVX_E_INIT_FAILED and
// makes nothing (no temporary folder, no log), and the first family runs as it does
// anywhere. The host runs as a user without a password entry, which needs root.
TEST(UserFoldersTest, WithoutAHomeFolderTheStartMakesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the host as a user without a password entry";
  uid_t uid = 54321;
  while (::getpwuid(uid) != nullptr || ::getgrgid(uid) != nullptr) ++uid;
  Scratch scratch;
  const std::vector<std::string> before = Entries(scratch.Root());
  for (const std::optional<std::string>& home :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("user")}) {
    SCOPED_TRACE(home ? "HOME=" + *home : "HOME unset");
    std::map<std::string, std::string> variables;
    if (home) variables["HOME"] = *home;
    const HostRun run = RunHost(
        {MRV_USER_FOLDERS_HOST, scratch.Lib(), mrvtest::FixturePath("ee-rsa.pem"), "start", "mrvx-first"},
        ChildEnvironment(variables), scratch.Cwd(), uid);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.Code("mrvx-start"), "0x87820001") << run.output;
    EXPECT_EQ(run.Code("mrvx-finalise"), "0x00000000") << run.output;
    EXPECT_EQ(run.Code("mrv-start"), "0x00000000") << run.output;
    EXPECT_EQ(run.Code("mrv-finalise"), "0x00000000") << run.output;
    EXPECT_EQ(Entries(scratch.Root()), before) << "nothing made, in the working folder or anywhere";
  }
}

// A home folder that stands and is no folder the user may enter would make every save of the
// properties file fail: the extended family's start fails with MRVX_E_INIT_FAILED and makes
// nothing, in the working folder, the XDG folders, the host's folder or anywhere, and the first
// family runs as it does anywhere. These rows have XDG_RUNTIME_DIR and XDG_CACHE_HOME name
// folders of their own, which stay empty. A home folder that is missing is made, one that a link
// names is used, and one from a password entry over 16 KiB is found: those rows start, without
// XDG folders, so the temporary folder lies beneath the home folder.
TEST(UserFoldersTest, AHomeThatIsNoFolderFailsTheStartAndMakesNothing) {
  struct HomeRow {
    const char* name;
    // Makes what stands at the home folder under the row's scratch folder; returns its path.
    std::function<std::string(const std::string& root)> make;
    bool fromPasswordEntry;  // HOME unset: the path is the home of a password entry (nss_wrapper)
    bool otherUser;          // run as a user without a password entry, whom file modes bind
    const char* code;        // of "mrvx-start"
  };
  const auto file = [](const std::string& path) {
    std::ofstream(path) << "not a folder";
    return path;
  };
  const auto link = [](const std::string& target, const std::string& path) {
    fs::create_symlink(target, path);
    return path;
  };
  const char* const kFailed = "0x87820001";
  const char* const kStarted = "0x00000000";
  const HomeRow rows[] = {
      {"HOME a regular file", [&](const std::string& root) { return file(root + "/home"); }, false, false,
       kFailed},
      {"HOME a link to a regular file",
       [&](const std::string& root) { return link(file(root + "/target"), root + "/home"); }, false, false,
       kFailed},
      {"HOME a FIFO",
       [](const std::string& root) {
         const std::string path = root + "/home";
         EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
         return path;
       },
       false, false, kFailed},
      {"HOME a dangling link",
       [&](const std::string& root) { return link(root + "/nowhere", root + "/home"); }, false, false,
       kFailed},
      {"HOME a loop of links", [&](const std::string& root) { return link(root + "/home", root + "/home"); },
       false, false, kFailed},
      {"HOME beneath a regular file", [&](const std::string& root) { return file(root + "/file") + "/home"; },
       false, false, kFailed},
      {"HOME a device", [](const std::string&) { return std::string("/dev/null"); }, false, false, kFailed},
      {"HOME not UTF-8, a regular file", [&](const std::string& root) { return file(root + "/" + kLatin1); },
       false, false, kFailed},
      {"the password entry's home a regular file",
       [&](const std::string& root) { return file(root + "/home"); }, true, false, kFailed},
      {"HOME a folder the user may not enter",
       [](const std::string& root) {
         const std::string path = root + "/home";
         fs::create_directory(path);
         fs::permissions(path, fs::perms::owner_all);
         return path;
       },
       false, true, kFailed},
      {"HOME missing", [](const std::string& root) { return root + "/new/home"; }, false, false, kStarted},
      {"HOME a link to a folder",
       [&](const std::string& root) {
         fs::create_directory(root + "/target");
         return link(root + "/target", root + "/home");
       },
       false, false, kStarted},
      {"the password entry's home over 16 KiB of entry",
       [](const std::string& root) {
         fs::create_directory(root + "/home");
         return root + "/home";
       },
       true, false, kStarted},
  };
  const std::string missingNssWrapper = mrvtest::MissingNssWrapper();
  std::string notRun;
  for (const HomeRow& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.otherUser && ::geteuid() != 0) {
      notRun += std::string("\n") + row.name + ": needs root to run the host as a user whom file modes bind";
      continue;
    }
    if (row.fromPasswordEntry && !missingNssWrapper.empty()) {
      if (mrvtest::OnCi()) ADD_FAILURE() << missingNssWrapper << " (CI=true: scripts/setup.sh installs it)";
      notRun += std::string("\n") + row.name + ": " + missingNssWrapper;
      continue;
    }
    Scratch scratch;
    const std::string& root = scratch.Root();
    const std::string home = row.make(root);
    const bool started = std::string(row.code) == kStarted;
    std::map<std::string, std::string> variables;
    if (row.fromPasswordEntry) {
      fs::create_directory(root + "/passwd");
      variables = mrvtest::PasswordEntryEnvironment(root + "/passwd", std::string(20000, 'g'), home);
    } else {
      variables["HOME"] = home;
    }
    if (!started) {
      for (const char* folder : {"run", "cache"}) {
        fs::create_directory(root + "/" + folder);
        fs::permissions(root + "/" + folder, fs::perms::owner_all);
      }
      variables["XDG_RUNTIME_DIR"] = root + "/run";
      variables["XDG_CACHE_HOME"] = root + "/cache";
    }
    std::optional<uid_t> uid;
    if (row.otherUser) {
      uid = 54321;
      while (::getpwuid(*uid) != nullptr || ::getgrgid(*uid) != nullptr) ++*uid;
    }
    const std::vector<std::string> before = Entries(root);

    const HostRun run = RunHost(
        {MRV_USER_FOLDERS_HOST, scratch.Lib(), mrvtest::FixturePath("ee-rsa.pem"), "start", "mrvx-first"},
        ChildEnvironment(variables), scratch.Cwd(), uid);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.Code("mrvx-start"), row.code) << run.output;
    for (const char* step : {"mrvx-finalise", "mrv-start", "mrv-finalise"})
      EXPECT_EQ(run.Code(step), kStarted) << step << "\n" << run.output;
    EXPECT_EQ(Entries(scratch.Cwd()), std::vector<std::string>{}) << "the working folder stays empty";
    if (!started) {
      EXPECT_EQ(Entries(root), before) << "nothing made, in the XDG folders or anywhere";
      continue;
    }
    // The home folder is a folder now, the private temporary folder beneath it.
    EXPECT_TRUE(fs::is_directory(home));
    EXPECT_TRUE(IsPrivateFolder(home + "/.cache/morvaneext/tmp"));
    EXPECT_TRUE(fs::exists(scratch.Lib() + "morvaneext.log"));
  }
  if (!notRun.empty()) GTEST_SKIP() << "rows not run:" << notRun;
}
