#pragma once

// File helpers of the platform layers: bounded reads, atomic replacement, private folders.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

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

// Creates `path` and its missing parents with mode 0700.
bool CreatePrivateFolders(const std::filesystem::path& path);

}  // namespace platform
