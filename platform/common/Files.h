#pragma once

// File helpers of the platform layers: bounded reads, atomic replacement, copies kept aside,
// lock files, private folders.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "platform/common/FileDescriptor.h"
#include "platform/common/SecretBytes.h"

namespace platform {

// Reads a whole regular file of at most maxSize bytes. Symbolic links are not followed
// unless asked for; anything but a regular file (a FIFO, a device) is refused unread.
std::optional<std::vector<std::uint8_t>> ReadFileBounded(const std::filesystem::path& path,
                                                         std::size_t maxSize, bool followLinks = false);
std::optional<SecretBytes> ReadSecretFileBounded(const std::filesystem::path& path, std::size_t maxSize);

// Writes a temporary file beside `path` with `mode`, flushes it to disk and renames it over
// `path`, so readers see either the old or the new content. Returns false on any failure and
// leaves no temporary file behind.
bool WriteFileAtomic(const std::filesystem::path& path, std::span<const std::uint8_t> data, mode_t mode);

// Renames `from` (whatever it is; a link is moved, not followed) to `to` unless an entry
// stands at `to`; then errno is EEXIST.
bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Keeps the entry at `path` under the first free name of `aside`, "<aside>.1", ...,
// "<aside>.<names - 1>", never replacing an entry there. A regular file of at most maxCopySize
// bytes is copied (mode 0600) and stays at `path`; anything else (a link, a FIFO, a folder, a
// larger or unreadable file) is renamed, never followed. Returns the name used; nothing when
// every name is taken or the entry could not be kept (then `path` is as it was).
std::optional<std::filesystem::path> KeepAside(const std::filesystem::path& path,
                                               const std::filesystem::path& aside, unsigned names,
                                               std::size_t maxCopySize);

// An exclusive advisory lock on the file `path` (created 0600 when missing, never through a
// link), waited for at most `wait`. flock(2) locks belong to the open file, so two owners
// exclude each other in one process as between processes. Released with the owner.
class FileLock {
 public:
  FileLock(const std::filesystem::path& path, std::chrono::milliseconds wait);
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool Held() const { return held_; }

 private:
  FileDescriptor fd_;
  bool held_ = false;
};

// Creates `path` and its missing parents with mode 0700.
bool CreatePrivateFolders(const std::filesystem::path& path);

}  // namespace platform
