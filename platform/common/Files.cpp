/*
 * Implements bounded reads, replacement by rename, copies kept aside, lock files and private
 * folders on Linux system calls. The reading functions share one template that classifies an entry
 * before reading it, and both writers share one helper that fills and flushes a temporary file
 * next to the target. A replacement or copy therefore gets its final name only once its content is
 * complete. Write, fsync and rename of a replacement go through one process-wide table, which is
 * swapped without a lock.
 */
#include "platform/common/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace platform {
namespace {

// The type and size are checked on the open descriptor, so the entry judged is the one read even
// if the path is replaced in between. After a failure `data` may hold a partly filled buffer, so
// callers use it only with kRead.
template <typename Buffer>
ReadStatus ReadBounded(const std::filesystem::path& path, std::size_t maxSize, bool followLinks,
                       Buffer& data) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW)));
  if (fd.get() < 0) {
    const int error = errno;
    if (error == ENOENT) return ReadStatus::kMissing;
    // A link not followed, a socket.
    if ((error == ELOOP && !followLinks) || error == ENXIO) return ReadStatus::kRefused;
    // Without permission the kind of entry is still known: only a regular file counts as a
    // read that failed.
    struct stat st {};
    if ((error == EACCES || error == EPERM) &&
        (followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0 && !S_ISREG(st.st_mode)) {
      return ReadStatus::kRefused;
    }
    // The stat call above may have changed errno; this puts back the error of the open.
    errno = error;
    return ReadStatus::kFailed;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return ReadStatus::kFailed;
  if (!S_ISREG(st.st_mode) || st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > maxSize)
    return ReadStatus::kRefused;
  // Read one byte past the size seen, so a file that grew meanwhile is refused, not cut.
  data.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t total = 0;
  while (total < data.size()) {
    ssize_t n = ::read(fd.get(), data.data() + total, data.size() - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadStatus::kFailed;
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  // For a file seen as 10 bytes the buffer has 11: reading 11 means it grew, while fewer than 10
  // is accepted as a file that shrank.
  if (total > static_cast<std::size_t>(st.st_size)) return ReadStatus::kFailed;
  data.resize(total);
  return ReadStatus::kRead;
}

template <typename Buffer>
std::optional<Buffer> ReadOrNothing(const std::filesystem::path& path, std::size_t maxSize,
                                    bool followLinks) {
  Buffer data;
  if (ReadBounded(path, maxSize, followLinks, data) != ReadStatus::kRead) return std::nullopt;
  return data;
}

// A temporary file is named "<path>.tmp-" and this many random hex digits.
constexpr char kTemporaryMark[] = ".tmp-";
// Writing and cleaning up share this length and the digit set below; changing either leaves older
// temporary files unrecognised by RemoveStaleTemporaries.
constexpr std::size_t kRandomDigits = 12;
constexpr char kHexDigits[] = "0123456789abcdef";

std::string RandomSuffix() {
  std::random_device rd;
  std::uniform_int_distribution<unsigned> dist(0, 15);
  std::string s;
  for (std::size_t i = 0; i < kRandomDigits; ++i) s += kHexDigits[dist(rd)];
  return s;
}

// The exact length is part of the match: with the prefix "a.tmp-" only names of 6 + 12 = 18
// characters pass, and upper-case digits do not.
bool IsTemporaryName(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kRandomDigits || !name.starts_with(prefix)) return false;
  return name.find_first_not_of(kHexDigits, prefix.size()) == std::string_view::npos;
}

FileWriteCalls& WriteCalls() {
  static FileWriteCalls calls;
  return calls;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Writes `data` to a new file beside `path` with `mode` and flushes it to disk; returns its
// name, or nothing (and no file) on any failure.
std::optional<std::filesystem::path> WriteTemporaryBeside(const std::filesystem::path& path,
                                                          std::span<const std::uint8_t> data, mode_t mode) {
  std::filesystem::path temp = path;
  temp += kTemporaryMark + RandomSuffix();
  // O_EXCL makes a name that already exists fail the write instead of overwriting a file that
  // belongs to someone else.
  FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (fd.get() < 0) return std::nullopt;
  bool ok = ::fchmod(fd.get(), mode) == 0;  // the umask must not widen or narrow the mode
  std::size_t total = 0;
  while (ok && total < data.size()) {
    ssize_t n = WriteCalls().write(fd.get(), data.data() + total, data.size() - total);
    if (n < 0 && errno == EINTR) continue;
    // A return of zero counts as failure too, as retrying without progress could loop forever.
    if (n <= 0) {
      ok = false;
      break;
    }
    total += static_cast<std::size_t>(n);
  }
  // The flush comes before the caller's rename, so that a crash does not leave the final name on
  // content that never reached the disk.
  ok = ok && WriteCalls().fsync(fd.get()) == 0;
  // Close stands on the left so that it runs even after an earlier failure; the other way round,
  // && would skip it.
  ok = fd.Close() && ok;
  if (!ok) {
    ::unlink(temp.c_str());
    return std::nullopt;
  }
  return temp;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ReadFileBounded(const std::filesystem::path& path,
                                                         std::size_t maxSize, bool followLinks) {
  return ReadOrNothing<std::vector<std::uint8_t>>(path, maxSize, followLinks);
}

std::optional<SecretBytes> ReadSecretFileBounded(const std::filesystem::path& path, std::size_t maxSize) {
  return ReadOrNothing<SecretBytes>(path, maxSize, false);
}

FileRead ReadEntryBounded(const std::filesystem::path& path, std::size_t maxSize) {
  FileRead read;
  read.status = ReadBounded(path, maxSize, false, read.bytes);
  if (read.status != ReadStatus::kRead) read.bytes.clear();
  return read;
}

bool WriteFileAtomic(const std::filesystem::path& path, std::span<const std::uint8_t> data, mode_t mode) {
  const auto temp = WriteTemporaryBeside(path, data, mode);
  if (!temp) return false;
  // rename replaces atomically only within one file system, which is why the temporary file is
  // made in the target's own folder.
  if (WriteCalls().rename(temp->c_str(), path.c_str()) != 0) {
    ::unlink(temp->c_str());
    return false;
  }
  return true;
}

FileWriteCalls ReplaceFileWriteCallsForTests(const FileWriteCalls& calls) {
  return std::exchange(WriteCalls(), calls);
}

bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // These two errors mean that the flag or the call is unsupported. Others, EEXIST among them,
  // stay in errno, where KeepAside reads them.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag (NFS): a new hard link never replaces an entry either.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  // If the old name cannot be removed, the new link is taken back so that the entry does not end
  // up under two names. The first error is then restored over whatever that unlink set.
  if (::unlink(from.c_str()) != 0) {
    const int error = errno;
    ::unlink(to.c_str());
    errno = error;
    return false;
  }
  return true;
}

std::optional<std::filesystem::path> KeepAside(const std::filesystem::path& path,
                                               const std::filesystem::path& aside, unsigned names,
                                               std::size_t maxCopySize) {
  SecretBytes bytes;
  const ReadStatus status = ReadBounded(path, maxCopySize, false, bytes);
  if (status == ReadStatus::kMissing || status == ReadStatus::kFailed) return std::nullopt;
  std::optional<std::filesystem::path> copy;
  if (status == ReadStatus::kRead) {
    copy = WriteTemporaryBeside(aside, std::span(bytes.data(), bytes.size()), 0600);
    if (!copy) return std::nullopt;
  }
  // Here `copy` is empty only for a refused entry, so the entry itself is what gets moved.
  const std::filesystem::path& from = copy ? *copy : path;
  std::optional<std::filesystem::path> kept;
  // With `names` 3 and `aside` "k.bak" the tries are "k.bak", "k.bak.1" and "k.bak.2". Only EEXIST
  // leads to the next name; another error would not be cured by one.
  for (unsigned i = 0; i < names && !kept; ++i) {
    std::filesystem::path name = aside;
    if (i > 0) name += "." + std::to_string(i);
    if (RenameNoReplace(from, name))
      kept = name;
    else if (errno != EEXIST)
      break;
  }
  // Only the copy needs cleaning up; an entry that could not be moved still stands at `path`.
  if (copy && !kept) ::unlink(copy->c_str());
  return kept;
}

std::size_t RemoveStaleTemporaries(const std::filesystem::path& path, std::chrono::seconds age) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  const std::string prefix = path.filename().string() + kTemporaryMark;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return 0;
  const int dirFd = ::dirfd(dir.get());
  const std::int64_t now = std::time(nullptr);
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!IsTemporaryName(entry->d_name, prefix)) continue;
    struct stat st {};
    // With an age of 60, a file written 60 seconds ago stays and one of 61 goes. A modification
    // time in the future gives a negative difference, so that file stays as well.
    if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid() || now - static_cast<std::int64_t>(st.st_mtime) <= age.count()) {
      continue;
    }
    // unlinkat without AT_REMOVEDIR removes no folder and follows no link.
    if (::unlinkat(dirFd, entry->d_name, 0) == 0) ++removed;
  }
  return removed;
}

FileLock::FileLock(const std::filesystem::path& path, std::chrono::milliseconds wait)
    // O_NONBLOCK: a FIFO planted there must not hold the open; it is refused below.
    : fd_(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600)) {
  struct stat st {};
  // Each early return leaves held_ false, so the constructor reports failure only through Held().
  if (fd_.get() < 0 || ::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::chrono::milliseconds pause{1};
  for (;;) {
    // flock has no timeout, so the bounded wait is built from non-blocking tries. The first comes
    // before the deadline check, so a wait of zero still tries once.
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
      held_ = true;
      return;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    // Pauses double from 1 ms up to 50 ms and are cut to the time left: a 10 ms wait sleeps about
    // 1, 2, 4 and then 3 ms.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds{50});
  }
}

bool CreatePrivateFolders(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return true;
  // Recursion climbs to the nearest existing folder and creates the missing ones on the way back;
  // the comparison with the parent stops it at the root, which is its own parent.
  if (path.has_parent_path() && path.parent_path() != path && !CreatePrivateFolders(path.parent_path())) {
    return false;
  }
  // EEXIST is tolerated because another process may have made the folder since the first check;
  // the last check then rejects an entry that is not a folder.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return std::filesystem::is_directory(path, ec);
}

}  // namespace platform
