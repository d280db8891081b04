#pragma once

#include <string>
#include <string_view>

namespace MrvxApi {

// Removes the files of the folder whose names begin with "preview" (failures ignored). The
// folder is the file system's bytes, as LibraryPaths holds it.
void DeletePreviewFiles(const std::string& folder);

// The file stem of a preview from a name a server or host gave: its last path component
// without the text from its last ".", with "/", "\", NUL and control characters as "_",
// at most 128 bytes of UTF-8.
std::wstring PreviewStem(const std::wstring& name);

// True for an extension of 1-16 ASCII letters or digits other than "desktop".
bool IsPreviewExtension(const std::wstring& extension);

// Writes the decoded Base64 data to folder/preview_<stem or "content">.<extension> (a new
// file, mode 0600) and opens it with the desktop's opener when there is a display and
// xdg-open. The folder must be private (IsPrivateFolder), else MrvxException 106; bad
// Base64 104; an extension that IsPreviewExtension refuses 100.
void ShowPreview(const std::string& folder, std::string_view base64, const std::wstring& extension,
                 const std::wstring& stem);

// Reaps the openers started by ShowPreview that have ended.
void ReapPreviewChildren();

}  // namespace MrvxApi
