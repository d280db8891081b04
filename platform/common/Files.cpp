#include "platform/common/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

#include "platform/common/FileDescriptor.h"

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

}  // namespace

std::optional<std::vector<std::uint8_t>> ReadFileBounded(const std::filesystem::path& path,
                                                         std::size_t maxSize, bool followLinks) {
  return ReadBounded<std::vector<std::uint8_t>>(path, maxSize, followLinks);
}

std::optional<SecretBytes> ReadSecretFileBounded(const std::filesystem::path& path, std::size_t maxSize) {
  return ReadBounded<SecretBytes>(path, maxSize, false);
}

bool WriteFileAtomic(const std::filesystem::path& path, std::span<const std::uint8_t> data, mode_t mode) {
  std::filesystem::path temp = path;
  temp += ".tmp-" + RandomSuffix();
  FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (fd.get() < 0) return false;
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
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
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
