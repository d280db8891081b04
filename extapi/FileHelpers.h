#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// File and path helpers of the extended family. Paths are wide text with "/" separators.
namespace MrvxApi {

// Largest file the content and hash exports read whole (a setting; 256 MiB by default).
std::size_t MaxContentFileSize();
void SetMaxContentFileSize(std::size_t bytes);

bool PathExists(const std::wstring& path);
// base + "/" + more (one separator). An empty base gives more.
std::wstring AppendPath(const std::wstring& base, const std::wstring& more);
// Absolute and lexically normal; a final "/" is kept. Failure (an empty path, no current
// folder): MrvxException 108 "_wfullpath() failed".
std::wstring GetFullPath(const std::wstring& path);
// Components between "/" (and "\"); a leading separator is its own first component.
std::vector<std::wstring> SplitPath(const std::wstring& path);
// Creates the missing folders of path (default mode); false when one cannot be made.
bool CreateDirectoryTree(const std::wstring& path);
// Names of the folder's entries that are not directories, as bytes like the folder's path
// (a name need not be UTF-8); empty when it cannot be read.
std::vector<std::string> ListFiles(const std::string& folder);
// Regular files up to MaxContentFileSize(), links followed; appends to bytes.
bool ReadFileBytes(const std::wstring& path, std::vector<std::uint8_t>& bytes);
// The same under the path converted to the narrow set; replaces bytes.
bool ReadFileBytesNarrow(const std::wstring& path, std::vector<std::uint8_t>& bytes);
// Creates the missing folders, then writes (truncating) the file.
bool WriteFileBytes(const std::wstring& path, const std::vector<std::uint8_t>& bytes);
bool RemoveFile(const std::wstring& path);
// Cuts a file longer than maxBytes to the whole lines among its last maxBytes bytes (a line
// longer than that is dropped; an unfinished last line counts as a line); true when the
// file ends up so.
bool TrimFileToTail(const std::wstring& path, std::size_t maxBytes);
// The last extension with its dot ("" without one; a leading dot of the name is none).
std::wstring GetExtension(const std::wstring& path);
// After the last "/" or "\" (the whole path without one).
std::wstring GetFileNamePart(const std::wstring& path);
// Before the last "/" or "\" ("" without one).
std::wstring GetDirectoryPart(const std::wstring& path);
// The narrow (file-system) form of a wide path.
std::string NativePath(const std::wstring& path);

}  // namespace MrvxApi
