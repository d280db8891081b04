/*
 * Works on files and paths given as wide text, which NativePath converts just before a system
 * call. Reading is bounded by a shared atomic size limit, and writing first creates missing
 * folders through GetDirectoryPart and CreateDirectoryTree. Most failures come back as false or an
 * empty result; GetFullPath throws instead. Both slash and backslash count as separators when a
 * path is taken apart, but only a slash is added when one is built.
 */
#include "extapi/FileHelpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "extapi/MrvxException.h"
#include "extapi/TextHelpers.h"
#include "platform/common/Files.h"

namespace MrvxApi {
namespace {

std::atomic<std::size_t> g_maxContentFileSize{std::size_t{256} << 20};

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

std::size_t LastSeparator(const std::wstring& path) { return path.find_last_of(L"/\\"); }

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::size_t MaxContentFileSize() { return g_maxContentFileSize.load(); }
void SetMaxContentFileSize(std::size_t bytes) { g_maxContentFileSize.store(bytes); }

std::string NativePath(const std::wstring& path) { return WideToCharset(path.c_str(), "char"); }

bool PathExists(const std::wstring& path) {
  struct stat st {};
  // stat follows symbolic links, so a link whose target is missing counts as absent.
  return !path.empty() && ::stat(NativePath(path).c_str(), &st) == 0;
}

std::wstring AppendPath(const std::wstring& base, const std::wstring& more) {
  if (base.empty()) return more;
  if (IsSeparator(base.back())) return base + more;
  return base + L"/" + more;
}

std::wstring GetFullPath(const std::wstring& path) {
  const std::string native = NativePath(path);
  if (native.empty()) ThrowMrvxException(MrvxException::kInvalidPath, L"_wfullpath() failed");
  std::error_code ec;
  // A relative path is completed from the current folder. The normalising below works on the text
  // alone: "/a/link/../b" becomes "/a/b" even if link points elsewhere.
  std::filesystem::path full = std::filesystem::absolute(native, ec);
  if (ec) ThrowMrvxException(MrvxException::kInvalidPath, L"_wfullpath() failed");
  std::wstring wide = NarrowToWide(full.lexically_normal().c_str());
  if (wide.empty()) ThrowMrvxException(MrvxException::kInvalidPath, L"_wfullpath() failed");
  return wide;
}

std::vector<std::wstring> SplitPath(const std::wstring& path) {
  std::vector<std::wstring> parts;
  // Keeps the root as a part, so that CreateDirectoryTree builds an absolute path and not one
  // under the current folder.
  if (!path.empty() && IsSeparator(path.front())) parts.emplace_back(1, path.front());
  for (auto& part : SplitW(path, L"/\\")) parts.push_back(std::move(part));
  return parts;
}

bool CreateDirectoryTree(const std::wstring& path) {
  if (path.empty()) return false;
  std::wstring partial;
  for (const auto& part : SplitPath(path)) {
    // "/a/b" is tried as "/", "/a" and "/a/b"; AppendPath adds no second separator after the root.
    partial = partial.empty() ? part : AppendPath(partial, part);
    if (PathExists(partial)) continue;
    // EEXIST is accepted because another thread or process may create the folder after the check
    // above.
    if (::mkdir(NativePath(partial).c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return true;
}

std::vector<std::string> ListFiles(const std::string& folder) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return names;
  while (dirent* entry = ::readdir(dir.get())) {
    struct stat st {};
    // Links are not followed, so a link to a directory is listed, while "." and ".." are skipped
    // as directories. An entry that vanishes before this call is skipped too.
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
      continue;
    names.emplace_back(entry->d_name);
  }
  return names;
}

bool ReadFileBytes(const std::wstring& path, std::vector<std::uint8_t>& bytes) {
  if (path.empty()) return false;
  auto data = platform::ReadFileBounded(NativePath(path), MaxContentFileSize(), true);
  if (!data) return false;
  if (bytes.empty())
    bytes = std::move(*data);  // the usual case: no second copy of the file
  else
    bytes.insert(bytes.end(), data->begin(), data->end());
  return true;
}

bool ReadFileBytesNarrow(const std::wstring& path, std::vector<std::uint8_t>& bytes) {
  // ReadFileBytes appends, so a fresh buffer is needed to replace the caller's bytes; on failure
  // they stay untouched.
  std::vector<std::uint8_t> read;
  if (!ReadFileBytes(path, read)) return false;
  bytes = std::move(read);
  return true;
}

bool WriteFileBytes(const std::wstring& path, const std::vector<std::uint8_t>& bytes) {
  if (path.empty()) return false;
  const std::wstring folder = GetDirectoryPart(path);
  // The result can be ignored: if the folder is still missing, the open below fails.
  if (!folder.empty() && !PathExists(folder)) CreateDirectoryTree(folder);
  const int fd = ::open(NativePath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  std::size_t total = 0;
  bool ok = true;
  while (ok && total < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + total, bytes.size() - total);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failure; otherwise the loop could repeat without progress.
    ok = n > 0;
    if (ok) total += static_cast<std::size_t>(n);
  }
  // close comes first in the condition so that it runs even after a failed write, and its own
  // error also makes the result false.
  return ::close(fd) == 0 && ok;
}

bool RemoveFile(const std::wstring& path) { return ::unlink(NativePath(path).c_str()) == 0; }

bool TrimFileToTail(const std::wstring& path, std::size_t maxBytes) {
  if (path.empty()) return false;
  const std::string native = NativePath(path);
  const int fd = ::open(native.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok && static_cast<std::uint64_t>(st.st_size) > maxBytes) {
    // The tail with the byte before it, which tells whether the tail starts a line.
    std::vector<char> tail(maxBytes + 1);
    // Never negative, since the size exceeds maxBytes here. For 100 bytes and a maxBytes of 10, 11
    // bytes are read from offset 89.
    const off_t from = st.st_size - static_cast<off_t>(tail.size());
    ok = ::pread(fd, tail.data(), tail.size(), from) == static_cast<ssize_t>(tail.size());
    if (ok) {
      const auto lineEnd = std::find(tail.begin(), tail.end(), '\n');
      // Keeping starts after the first newline. For "aa\nbbb\ncc\n" and a maxBytes of 7, the tail
      // begins with the newline of "aa", so both later lines stay; with 6 it begins at "bbb", and
      // only "cc\n" stays.
      const std::size_t start =
          lineEnd == tail.end() ? tail.size() : static_cast<std::size_t>(lineEnd - tail.begin()) + 1;
      const std::size_t kept = tail.size() - start;
      // The lines are moved to the front before the file is cut to their length. Without a newline
      // in the tail, kept is 0 and the file is emptied.
      ok = (kept == 0 || ::pwrite(fd, tail.data() + start, kept, 0) == static_cast<ssize_t>(kept)) &&
           ::ftruncate(fd, static_cast<off_t>(kept)) == 0;
    }
  }
  return ::close(fd) == 0 && ok;
}

std::wstring GetExtension(const std::wstring& path) {
  const std::wstring name = GetFileNamePart(path);
  const auto dot = name.find_last_of(L'.');
  // "a.tar.gz" gives ".gz", while ".profile" and "v1. old" give nothing: a space after the last
  // dot means it starts no extension.
  if (dot == std::wstring::npos || dot == 0 || name.find(L' ', dot) != std::wstring::npos) return {};
  return name.substr(dot);
}

std::wstring GetFileNamePart(const std::wstring& path) {
  const auto at = LastSeparator(path);
  return at == std::wstring::npos ? path : path.substr(at + 1);
}

std::wstring GetDirectoryPart(const std::wstring& path) {
  const auto at = LastSeparator(path);
  // "/file" gives an empty result just as "file" does, so WriteFileBytes creates no folder for
  // either.
  return at == std::wstring::npos ? std::wstring() : path.substr(0, at);
}

}  // namespace MrvxApi
