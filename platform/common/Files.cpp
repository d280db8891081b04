#include "platform/common/Files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>
#include <thread>

namespace platform {
namespace {

template <typename Buffer>
std::optional<Buffer> ReadBounded(const std::filesystem::path& path, std::size_t maxSize, bool followLinks) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW)));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<std::uint64_t>(st.st_size) > maxSize) {
    return std::nullopt;
  }
  // Read one byte past the size seen, so a file that grew meanwhile is refused, not cut.
  Buffer data(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t total = 0;
  while (total < data.size()) {
    ssize_t n = ::read(fd.get(), data.data() + total, data.size() - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  if (total > static_cast<std::size_t>(st.st_size)) return std::nullopt;
  data.resize(total);
  return data;
}

std::string RandomSuffix() {
  std::random_device rd;
  std::uniform_int_distribution<unsigned> dist(0, 15);
  std::string s;
  for (int i = 0; i < 12; ++i) s += "0123456789abcdef"[dist(rd)];
  return s;
}

// Writes `data` to a new file beside `path` with `mode` and flushes it to disk; returns its
// name, or nothing (and no file) on any failure.
std::optional<std::filesystem::path> WriteTemporaryBeside(const std::filesystem::path& path,
                                                          std::span<const std::uint8_t> data, mode_t mode) {
  std::filesystem::path temp = path;
  temp += ".tmp-" + RandomSuffix();
  FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (fd.get() < 0) return std::nullopt;
  bool ok = ::fchmod(fd.get(), mode) == 0;  // the umask must not widen or narrow the mode
  std::size_t total = 0;
  while (ok && total < data.size()) {
    ssize_t n = ::write(fd.get(), data.data() + total, data.size() - total);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    total += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd.get()) == 0;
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
  return ReadBounded<std::vector<std::uint8_t>>(path, maxSize, followLinks);
}

std::optional<SecretBytes> ReadSecretFileBounded(const std::filesystem::path& path, std::size_t maxSize) {
  return ReadBounded<SecretBytes>(path, maxSize, false);
}

bool WriteFileAtomic(const std::filesystem::path& path, std::span<const std::uint8_t> data, mode_t mode) {
  const auto temp = WriteTemporaryBeside(path, data, mode);
  if (!temp) return false;
  if (::rename(temp->c_str(), path.c_str()) != 0) {
    ::unlink(temp->c_str());
    return false;
  }
  return true;
}

bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag (NFS): a new hard link never replaces an entry either.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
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
  std::optional<std::filesystem::path> copy;
  if (const auto bytes = ReadSecretFileBounded(path, maxCopySize)) {
    copy = WriteTemporaryBeside(aside, std::span(bytes->data(), bytes->size()), 0600);
    if (!copy) return std::nullopt;
  }
  const std::filesystem::path& from = copy ? *copy : path;
  std::optional<std::filesystem::path> kept;
  for (unsigned i = 0; i < names && !kept; ++i) {
    std::filesystem::path name = aside;
    if (i > 0) name += "." + std::to_string(i);
    if (RenameNoReplace(from, name))
      kept = name;
    else if (errno != EEXIST)
      break;
  }
  if (copy && !kept) ::unlink(copy->c_str());
  return kept;
}

FileLock::FileLock(const std::filesystem::path& path, std::chrono::milliseconds wait)
    // O_NONBLOCK: a FIFO planted there must not hold the open; it is refused below.
    : fd_(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600)) {
  struct stat st {};
  if (fd_.get() < 0 || ::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::chrono::milliseconds pause{1};
  for (;;) {
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
      held_ = true;
      return;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds{50});
  }
}

bool CreatePrivateFolders(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return true;
  if (path.has_parent_path() && path.parent_path() != path && !CreatePrivateFolders(path.parent_path())) {
    return false;
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return std::filesystem::is_directory(path, ec);
}

}  // namespace platform
