// Bounded reads that tell an entry they refuse from a read that failed, copies kept aside
// under a free name, temporary files of killed writes, and lock files: nothing is ever
// replaced or followed, and a lock excludes another owner in this process and in another one.
#include "platform/common/Files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tests/support/DescriptorsTaken.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Unprivileged.h"

namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& path) { return mrvtest::ReadText(path); }

void Write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// An entry as it can stand at the path or at one of the names aside.
enum class Kind { File, LargeFile, Link, DanglingLink, Fifo, Folder };
// The size limit handed to the functions under test. A LargeFile has 65 bytes plus its tag, so it
// is over the limit whatever the tag.
constexpr std::size_t kMaxCopy = 64;

// Makes an entry of `kind` at `path` whose content names `tag`.
void Make(Kind kind, const fs::path& path, const std::string& tag) {
  // The target stands beside its link, so a Link adds two entries to the folder and a DanglingLink
  // one. Tags must differ within a folder, or two links would share a target.
  const fs::path target = path.parent_path() / (tag + ".target");
  switch (kind) {
    case Kind::File:
      Write(path, "file " + tag);
      break;
    case Kind::LargeFile:
      Write(path, std::string(kMaxCopy + 1, 'x') + tag);
      break;
    case Kind::Link:
      Write(target, "target " + tag);
      fs::create_symlink(target, path);
      break;
    case Kind::DanglingLink:
      fs::create_symlink(target, path);
      break;
    case Kind::Fifo:
      // A failed ASSERT returns from this function only; the calling test goes on and is still
      // marked as failed.
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      break;
    case Kind::Folder:
      fs::create_directory(path);
      // The file inside lets ExpectMade tell that a folder was moved whole and not made anew.
      Write(path / "inside", "folder " + tag);
      break;
  }
}

// The entry made by Make(kind, ..., tag) stands at `path`, unchanged (a link's target too).
void ExpectMade(Kind kind, const fs::path& path, const std::string& tag) {
  SCOPED_TRACE(path.string());
  // Worked out from the folder of `path`, so an entry that was moved can be checked only while its
  // new name is in the same folder as the old one.
  const fs::path target = path.parent_path() / (tag + ".target");
  struct stat st {};
  // lstat describes the entry itself; stat would follow a link and report its target, or fail on a
  // dangling one.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  switch (kind) {
    case Kind::File:
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(Read(path), "file " + tag);
      break;
    case Kind::LargeFile:
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(Read(path), std::string(kMaxCopy + 1, 'x') + tag);
      break;
    case Kind::Link:
      ASSERT_TRUE(S_ISLNK(st.st_mode));
      EXPECT_EQ(fs::read_symlink(path), target);
      EXPECT_EQ(Read(target), "target " + tag);
      break;
    case Kind::DanglingLink:
      ASSERT_TRUE(S_ISLNK(st.st_mode));
      EXPECT_EQ(fs::read_symlink(path), target);
      // Writing through the dangling link would have created this target.
      EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
      break;
    case Kind::Fifo:
      // Only the type is checked, since opening a FIFO for reading waits until a writer comes.
      EXPECT_TRUE(S_ISFIFO(st.st_mode));
      break;
    case Kind::Folder:
      ASSERT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(Read(path / "inside"), "folder " + tag);
      EXPECT_EQ(std::distance(fs::directory_iterator(path), {}), 1);
      break;
  }
}

// Name 0 is the bare path and the later ones add their number: data.bad, data.bad.1, data.bad.2.
fs::path AsideName(const fs::path& aside, unsigned i) {
  fs::path name = aside;
  if (i > 0) name += "." + std::to_string(i);
  return name;
}

}  // namespace

TEST(KeepAside, UsesTheFirstFreeNameAndReplacesNothing) {
  constexpr unsigned kNames = 3;
  // What already stands at the names aside, in order; the taken ones are left alone.
  const Kind takenKinds[kNames] = {Kind::File, Kind::Folder, Kind::DanglingLink};
  struct Case {
    const char* name;
    Kind atPath;
    unsigned taken;  // the first `taken` names are in use
    bool kept;       // at name `taken`
  };
  // With two names taken, data.bad and data.bad.1 are in use and the entry must end up at
  // data.bad.2. With all three taken there is no fourth try, and the entry must stay at its path.
  const Case cases[] = {
      {"a file is copied", Kind::File, 0, true},
      {"a file beside an earlier copy and a folder", Kind::File, 2, true},
      {"every name taken", Kind::File, kNames, false},
      {"a larger file is moved", Kind::LargeFile, 0, true},
      {"a link moves beside a file, unfollowed", Kind::Link, 1, true},
      {"a dangling link moves", Kind::DanglingLink, 2, true},
      {"a FIFO moves", Kind::Fifo, 1, true},
      {"a folder moves beside a file and a folder", Kind::Folder, 2, true},
      {"a folder with every name taken stays", Kind::Folder, kNames, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mrvtest::ScratchDir dir("mrv-keep");
    const fs::path path = dir.Path("data"), aside = dir.Path("data.bad");
    Make(c.atPath, path, "path");
    for (unsigned i = 0; i < c.taken; ++i)
      Make(takenKinds[i], AsideName(aside, i), "taken" + std::to_string(i));
    // Counted after the set-up, so taken names and link targets are included. From here a copy
    // must add exactly one entry, and a move or a refusal none.
    const auto before = std::distance(fs::directory_iterator(dir.Path()), {});

    const auto kept = platform::KeepAside(path, aside, kNames, kMaxCopy);

    // Checked on each row, whether something was kept or not. The dangling link is the sharp case:
    // a test for existence that follows links would take its name for a free one.
    for (unsigned i = 0; i < c.taken; ++i)
      ExpectMade(takenKinds[i], AsideName(aside, i), "taken" + std::to_string(i));
    if (!c.kept) {
      EXPECT_FALSE(kept);
      ExpectMade(c.atPath, path, "path");
      EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), {}), before) << "a copy was left behind";
      continue;
    }
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, AsideName(aside, c.taken));
    // The names after the chosen one must stay unused. symlink_status does not follow links, so
    // even a dangling link left there would be noticed.
    for (unsigned i = c.taken + 1; i < kNames; ++i)
      EXPECT_FALSE(fs::exists(fs::symlink_status(AsideName(aside, i))));
    // Only a regular file within the limit is copied. Anything else is moved, so its old path must
    // be empty afterwards.
    if (c.atPath == Kind::File) {
      // A private copy; the file itself stays.
      ExpectMade(Kind::File, path, "path");
      EXPECT_EQ(Read(*kept), "file path");
      struct stat st {};
      ASSERT_EQ(::lstat(kept->c_str(), &st), 0);
      // The original's mode comes from the umask and may let others read it; the copy must be open
      // to its owner alone, whatever the original allows.
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), {}), before + 1);
    } else {
      ExpectMade(c.atPath, *kept, "path");
      EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
      EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), {}), before);
    }
  }
}

// A read that cannot even start (no descriptor; no permission, under root as another user)
// says nothing of the file: the entry is neither copied nor moved. No permission on an entry
// that is no regular file still tells what it is, so it moves as before.
TEST(KeepAside, AnEntryItFailsToReadStaysWhereItIs) {
  struct Case {
    const char* name;
    Kind atPath;
    bool noDescriptors;  // else mode 000
    bool kept;
  };
  const Case cases[] = {
      {"a file, no descriptor", Kind::File, true, false},
      {"a larger file, no descriptor", Kind::LargeFile, true, false},
      {"a link, no descriptor", Kind::Link, true, false},
      {"a folder, no descriptor", Kind::Folder, true, false},
      {"a file, no permission", Kind::File, false, false},
      {"a larger file, no permission", Kind::LargeFile, false, false},
      {"a folder, no permission", Kind::Folder, false, true},
  };
  // GTEST_SKIP leaves the test at once, so the reason is kept until the loop is over. The rows
  // without descriptors then run in any case, and the result still shows that others did not.
  std::string skipped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mrvtest::ScratchDir dir("mrv-keep");
    const fs::path path = dir.Path("data"), aside = dir.Path("data.bad");
    Make(c.atPath, path, "path");

    std::string kept;  // the name used, or ""
    if (c.noDescriptors) {
      // The descriptors are held for this block only, because the checks after it open files and
      // folders themselves. The returned path is turned into a string before the block ends.
      const mrvtest::DescriptorsTaken taken(0);
      ASSERT_TRUE(taken.Ok());
      kept = platform::KeepAside(path, aside, 3, kMaxCopy).value_or("").string();
    } else {
      ASSERT_EQ(::chmod(path.c_str(), 0), 0);
      // The result comes back as text, with an empty string for nothing kept, which is the form
      // the rows without descriptors produce too.
      const auto run = mrvtest::RunAsUnprivilegedUser(
          dir.Path(), [&] { return platform::KeepAside(path, aside, 3, kMaxCopy).value_or("").string(); });
      ::chmod(c.kept ? aside.c_str() : path.c_str(), 0700);
      if (!run.skipReason.empty()) {
        skipped = run.skipReason;
        continue;
      }
      kept = run.result;
    }

    EXPECT_EQ(kept, c.kept ? aside.string() : "");
    ExpectMade(c.atPath, c.kept ? aside : path, "path");
    EXPECT_EQ(fs::exists(fs::symlink_status(c.kept ? path : aside)), false);
    // A link has its target beside it, which makes two entries; each other row has the entry
    // alone, at its old or its new name.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), {}), c.atPath == Kind::Link ? 2 : 1)
        << "a copy or a temporary file was left";
  }
  if (!skipped.empty()) GTEST_SKIP() << "the rows without permission did not run: " << skipped;
}

TEST(KeepAside, NothingAtThePathKeepsNothing) {
  mrvtest::ScratchDir dir("mrv-keep");
  EXPECT_FALSE(platform::KeepAside(dir.Path("missing"), dir.Path("missing.bad"), 3, kMaxCopy));
  // A missing path must not leave an empty copy or a temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), {}), 0);
}

TEST(ReadEntryBounded, TellsWhatStandsThereFromAReadThatFailed) {
  using platform::ReadStatus;
  struct Case {
    const char* name;
    std::optional<Kind> atPath;  // nothing when missing
    // Without a descriptor even the missing file gives kFailed: a read that could not look must
    // not claim that nothing is there, or a caller could treat existing data as absent.
    ReadStatus status, withoutDescriptors;
  };
  const Case cases[] = {
      {"a file", Kind::File, ReadStatus::kRead, ReadStatus::kFailed},
      {"nothing", std::nullopt, ReadStatus::kMissing, ReadStatus::kFailed},
      {"a larger file", Kind::LargeFile, ReadStatus::kRefused, ReadStatus::kFailed},
      {"a link", Kind::Link, ReadStatus::kRefused, ReadStatus::kFailed},
      {"a dangling link", Kind::DanglingLink, ReadStatus::kRefused, ReadStatus::kFailed},
      {"a FIFO", Kind::Fifo, ReadStatus::kRefused, ReadStatus::kFailed},
      {"a folder", Kind::Folder, ReadStatus::kRefused, ReadStatus::kFailed},
  };
  std::string skipped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mrvtest::ScratchDir dir("mrv-read");
    const fs::path path = dir.Path("data");
    if (c.atPath) Make(*c.atPath, path, "path");

    const platform::FileRead read = platform::ReadEntryBounded(path, kMaxCopy);
    EXPECT_EQ(read.status, c.status);
    // Bytes come only with kRead. A refused larger file must not hand over its first 64 bytes,
    // which a caller could take for the whole content.
    EXPECT_EQ(std::string(read.bytes.begin(), read.bytes.end()),
              c.status == ReadStatus::kRead ? "file path" : "");
    {
      const mrvtest::DescriptorsTaken taken(0);
      ASSERT_TRUE(taken.Ok());
      EXPECT_EQ(platform::ReadEntryBounded(path, kMaxCopy).status, c.withoutDescriptors);
    }
    // chmod follows links, so it would change the target's mode, or fail where the target is
    // missing. With nothing at the path there is no mode to take away.
    if (!c.atPath || *c.atPath == Kind::Link || *c.atPath == Kind::DanglingLink) continue;
    // No permission: a regular file could not be read, whatever its size; anything else is
    // still what it is.
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    // The status travels as the text of its number, since the helper hands back a string; the
    // expected value is turned into text the same way.
    const auto run = mrvtest::RunAsUnprivilegedUser(dir.Path(), [&] {
      return std::to_string(static_cast<int>(platform::ReadEntryBounded(path, kMaxCopy).status));
    });
    ::chmod(path.c_str(), 0700);
    if (!run.skipReason.empty()) {
      skipped = run.skipReason;
      continue;
    }
    const ReadStatus expected =
        *c.atPath == Kind::File || *c.atPath == Kind::LargeFile ? ReadStatus::kFailed : c.status;
    EXPECT_EQ(run.result, std::to_string(static_cast<int>(expected)));
  }
  if (!skipped.empty()) GTEST_SKIP() << "the rows without permission did not run: " << skipped;
}

namespace {

// Sets the time an entry (not a link's target) was last written to `seconds` ago.
void Age(const fs::path& path, std::time_t seconds) {
  // The first element is the access time, the second the time of the last write.
  const timespec times[2] = {{std::time(nullptr) - seconds, 0}, {std::time(nullptr) - seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A set, because directory_iterator gives entries in no fixed order and the comparison must not
// depend on it.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

}  // namespace

// Only regular files named as a killed write of this name leaves them and older than the
// age go; a write in progress (fresh), links, folders and other names stay.
TEST(RemoveStaleTemporaries, RemovesOnlyOldFilesOfAKilledWrite) {
  struct Case {
    const char* name;
    std::string entry;
    Kind kind;
    std::time_t age;  // seconds since last written
    bool removed;
  };
  // A name fits with `data.tmp-` and exactly twelve lowercase hexadecimal digits; eleven,
  // thirteen, capitals or other letters do not. Ages 62 and 50 lie on either side of the 60
  // seconds used below. Time passing during the test only makes entries older, so the row under
  // the limit has ten seconds to spare.
  const Case cases[] = {
      {"an old one", "data.tmp-0123456789ab", Kind::File, 3600, true},
      {"just over the age", "data.tmp-00000000000a", Kind::File, 62, true},
      {"a fresh one, still being written", "data.tmp-fedcba987654", Kind::File, 0, false},
      {"just under the age", "data.tmp-00000000000b", Kind::File, 50, false},
      {"an old folder", "data.tmp-00000000000c", Kind::Folder, 3600, false},
      {"an old link to an old file", "data.tmp-00000000000d", Kind::Link, 3600, false},
      {"an old dangling link", "data.tmp-00000000000e", Kind::DanglingLink, 3600, false},
      {"an old FIFO", "data.tmp-00000000000f", Kind::Fifo, 3600, false},
      {"another name's", "other.tmp-0123456789ab", Kind::File, 3600, false},
      {"a longer name's", "data.bad.tmp-0123456789ab", Kind::File, 3600, false},
      {"not our random part", "data.tmp-notours12345", Kind::File, 3600, false},
      {"capital digits", "data.tmp-0123456789AB", Kind::File, 3600, false},
      {"one digit short", "data.tmp-0123456789a", Kind::File, 3600, false},
      {"one digit more", "data.tmp-0123456789abc", Kind::File, 3600, false},
  };
  // All rows share this folder, so a single call has to tell them apart.
  mrvtest::ScratchDir dir("mrv-stale");
  const fs::path path = dir.Path("data");
  Make(Kind::File, path, "path");
  std::size_t removed = 0;
  for (const auto& c : cases) {
    // The entry's name is also its tag, so a link's target is called like the link plus `.target`.
    // That is an old regular file whose name does not fit, and it has to stay as well.
    Make(c.kind, dir.Path(c.entry), c.entry);
    // With a fresh target, the link might stay just because its target looks new; ageing both
    // rules that out.
    if (c.kind == Kind::Link) Age(dir.Path(c.entry + ".target"), c.age);
    Age(dir.Path(c.entry), c.age);
    // A bool adds 0 or 1, so this ends as the number of rows to be removed, here two.
    removed += c.removed;
  }
  // A file of another user, for root, who can make one.
  const std::string foreign = "data.tmp-aaaaaaaaaaaa";
  // This name fits and the file is old, so its owner is the only reason left for it to stay.
  if (::geteuid() == 0) {
    Make(Kind::File, dir.Path(foreign), foreign);
    ASSERT_EQ(::chown(dir.Path(foreign).c_str(), 65534, 65534), 0);
    Age(dir.Path(foreign), 3600);
  }
  // Taken from the folder and not from the rows, so it also holds the link targets and the other
  // user's file. Only the names of removed rows are struck from it below, so any other loss or
  // leftover shows.
  const auto before = Names(dir.Path());

  EXPECT_EQ(platform::RemoveStaleTemporaries(path, std::chrono::seconds{60}), removed);

  auto expected = before;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.removed) {
      expected.erase(c.entry);
      continue;
    }
    ExpectMade(c.kind, dir.Path(c.entry), c.entry);
  }
  ExpectMade(Kind::File, path, "path");
  EXPECT_EQ(Names(dir.Path()), expected);
  if (::geteuid() == 0) {
    EXPECT_EQ(Read(dir.Path(foreign)), "file " + foreign);
  }
  // Nothing left to remove; a name without a folder part looks in the working folder.
  EXPECT_EQ(platform::RemoveStaleTemporaries(path, std::chrono::seconds{60}), 0u);
  EXPECT_EQ(platform::RemoveStaleTemporaries("no-such-name-here", std::chrono::seconds{60}), 0u);
}

TEST(FileLock, ExcludesAnotherOwnerInThisProcess) {
  mrvtest::ScratchDir dir("mrv-lock");
  const fs::path path = dir.Path("data.lock");
  {
    // A wait of zero must still take a lock that is free.
    const platform::FileLock first(path, std::chrono::milliseconds{0});
    ASSERT_TRUE(first.Held());
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // 0077 covers the bits of the group and of others, so no other user may have access to the
    // lock file.
    EXPECT_EQ(st.st_mode & 0077, 0u);
    // Locks that belong to a process, such as fcntl's record locks, would let this second one in.
    // The lock has to belong to the FileLock object.
    const platform::FileLock second(path, std::chrono::milliseconds{100});
    EXPECT_FALSE(second.Held());
  }
  // Also shows that the failed second attempt left nothing locked.
  const platform::FileLock again(path, std::chrono::milliseconds{0});
  EXPECT_TRUE(again.Held()) << "released with its owner";
}

TEST(FileLock, ExcludesAnotherProcessUntilItEnds) {
  mrvtest::ScratchDir dir("mrv-lock");
  const fs::path path = dir.Path("data.lock");
  // Carries one byte from the child once it holds the lock. Without it the parent could try first,
  // find the file free and fail for the wrong reason.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // Only async-signal-safe calls in the child of a threaded process.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT, 0600);
    // The child locks with plain flock and not with FileLock, so the test passes only if FileLock
    // respects a flock lock on the same file.
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    if (::write(ready[1], "x", 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  // If the child ends before it writes, this returns 0 and the check fails. That works because the
  // parent has closed its own writing end; with it open, the read would wait forever.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  {
    const platform::FileLock blocked(path, std::chrono::milliseconds{200});
    EXPECT_FALSE(blocked.Held());
  }
  ::kill(holder, SIGKILL);
  // The kernel drops a flock lock when the last descriptor of that open file is closed, which the
  // child's death brings about. Waiting for the child makes sure it has ended before the next
  // attempt, and leaves no zombie.
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  const platform::FileLock free(path, std::chrono::milliseconds{2000});
  EXPECT_TRUE(free.Held());
}

TEST(FileLock, NeverFollowsOrUsesAnotherKindOfEntry) {
  mrvtest::ScratchDir dir("mrv-lock");
  for (const Kind kind : {Kind::Link, Kind::DanglingLink, Kind::Fifo, Kind::Folder}) {
    // The kind's number gives each entry a path of its own: Link is 2, so it stands at lock2 with
    // lock2.target beside it.
    const fs::path path = dir.Path("lock" + std::to_string(static_cast<int>(kind)));
    Make(kind, path, path.filename().string());
    // Opening the dangling link with O_CREAT would create its target, and a plain read-only open
    // of the FIFO would wait for a writer. The lock must be refused without either.
    const platform::FileLock lock(path, std::chrono::milliseconds{0});
    EXPECT_FALSE(lock.Held()) << path;
    ExpectMade(kind, path, path.filename().string());
  }
}
