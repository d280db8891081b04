#pragma once

// File helpers of the platform layers: bounded reads, atomic replacement, copies kept aside,
// lock files, private folders.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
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

// What a bounded read found at a path.
enum class ReadStatus {
  kRead,     // the bytes of a regular file
  kMissing,  // nothing at the path
  kRefused,  // not read for what stands there: a link, a FIFO, a folder, a device, a larger file
  kFailed,   // the read itself failed (no descriptor, no permission, an I/O error, the file
             // grew while read): it says nothing of the file, which may be sound
};

struct FileRead {
  ReadStatus status = ReadStatus::kFailed;
  std::vector<std::uint8_t> bytes;  // with kRead
};

// ReadFileBounded without following links, telling an entry it refuses from a read that
// failed. Throws std::bad_alloc when the bytes do not fit in memory.
FileRead ReadEntryBounded(const std::filesystem::path& path, std::size_t maxSize);

// Writes a temporary file beside `path` with `mode`, flushes it to disk and renames it over
// `path`, so readers see either the old or the new content. Returns false on any failure and
// leaves no temporary file behind.
bool WriteFileAtomic(const std::filesystem::path& path, std::span<const std::uint8_t> data, mode_t mode);

// The system calls that WriteFileAtomic and KeepAside's copy write, flush and rename with.
struct FileWriteCalls {
  ssize_t (*write)(int, const void*, std::size_t) = ::write;
  int (*fsync)(int) = ::fsync;
  int (*rename)(const char*, const char*) = ::rename;
};
// For tests that make one of them fail: the calls in force until the next replacement; returns
// those it replaced. Not while another thread writes a file.
FileWriteCalls ReplaceFileWriteCallsForTests(const FileWriteCalls& calls);

// Renames `from` (whatever it is; a link is moved, not followed) to `to` unless an entry
// stands at `to`; then errno is EEXIST.
bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Keeps the entry at `path` under the first free name of `aside`, "<aside>.1", ...,
// "<aside>.<names - 1>", never replacing an entry there. A regular file of at most maxCopySize
// bytes is copied (mode 0600) and stays at `path`; anything ReadEntryBounded refuses (a link,
// a FIFO, a folder, a larger file) is renamed, never followed. A file whose read fails is
// neither copied nor moved. Returns the name used; nothing when every name is taken or the
// entry could not be kept (then `path` is as it was). Throws std::bad_alloc like the read.
std::optional<std::filesystem::path> KeepAside(const std::filesystem::path& path,
                                               const std::filesystem::path& aside, unsigned names,
                                               std::size_t maxCopySize);

// Removes what an interrupted WriteFileAtomic (or KeepAside for the name `path`) left beside
// `path`: regular files of this user named "<path>.tmp-" and the random part it gives, last
// written longer than `age` ago. A file still being written changes all along and stays;
// links, folders and other names are never touched. Returns how many were removed.
std::size_t RemoveStaleTemporaries(const std::filesystem::path& path, std::chrono::seconds age);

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
