/*
 * Writes decoded data to a new file in a private folder and hands it to the desktop's opener
 * without waiting for it. The openers' process ids are kept in a shared list, and ended ones are
 * reaped at the next preview or on request. Files stay until DeletePreviewFiles is called, and a
 * name still in use makes ShowPreview fail.
 */
#include "extapi/Preview.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "extapi/FileHelpers.h"
#include "extapi/LibraryPaths.h"
#include "extapi/MrvxException.h"
#include "extapi/TextHelpers.h"
#include "platform/spawn/Spawn.h"

namespace MrvxApi {
namespace {

constexpr std::size_t kMaxStemBytes = 128;
constexpr std::size_t kMaxExtensionLength = 16;

struct Openers {
  std::mutex mutex;
  std::vector<pid_t> children;
};

// The list is allocated once and not freed, so it stays usable while the process shuts down.
Openers& PreviewOpeners() {
  static auto* openers = new Openers;
  return *openers;
}

bool WriteNewPrivateFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // O_EXCL makes the call fail if the name exists, so an earlier preview is not overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t total = 0;
  bool ok = true;
  while (ok && total < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + total, bytes.size() - total);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure; otherwise the loop might not end.
    ok = n > 0;
    if (ok) total += static_cast<std::size_t>(n);
  }
  // close comes first so that it also runs after a failed write, and its own error counts.
  return ::close(fd) == 0 && ok;
}

}  // namespace

void DeletePreviewFiles(const std::string& folder) {
  if (folder.empty()) return;
  for (const auto& name : ListFiles(folder))
    if (name.starts_with("preview")) ::unlink((folder + "/" + name).c_str());
}

std::wstring PreviewStem(const std::wstring& name) {
  std::wstring stem = EraseFromLast(GetFileNamePart(name), L".");
  for (auto& c : stem)
    if (c == L'/' || c == L'\\' || c < 0x20 || (c >= 0x7F && c < 0xA0)) c = L'_';
  // At most 128 bytes of UTF-8, cut between characters.
  std::size_t bytes = 0, keep = 0;
  // For characters of 3 bytes, 42 fit (126 bytes); the next would make 129 and ends the loop.
  for (; keep < stem.size(); ++keep) {
    const std::size_t size = ToUtf8(stem.substr(keep, 1)).size();
    if (size == 0 || bytes + size > kMaxStemBytes) break;
    bytes += size;
  }
  stem.resize(keep);
  return stem;
}

bool IsPreviewExtension(const std::wstring& extension) {
  if (extension.empty() || extension.size() > kMaxExtensionLength) return false;
  for (wchar_t c : extension)
    if (!((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9'))) return false;
  // Compared in upper case, so "DeskTop" is refused as well.
  return ToUpperCopyW(extension) != L"DESKTOP";
}

void ShowPreview(const std::string& folder, std::string_view base64, const std::wstring& extension,
                 const std::wstring& stem) {
  std::vector<std::uint8_t> bytes;
  DecodeBase64Text(base64, bytes);
  // Decoding and both checks come before the write, so bad input leaves no file behind.
  if (!IsPreviewExtension(extension)) ThrowMrvxException(MrvxException::kInvalidParameter, L"extension");
  if (folder.empty() || !IsPrivateFolder(folder)) ThrowMrvxException(MrvxException::kFile, L"");
  // The name is UTF-8 after the folder's bytes, whatever their encoding.
  const std::string path =
      folder + "/preview_" + (stem.empty() ? std::string("content") : ToUtf8(stem)) + "." + ToUtf8(extension);
  if (!WriteNewPrivateFile(path, bytes)) ThrowMrvxException(MrvxException::kFile, L"");
  // Must run before the mutex is taken below, as it locks the same non-recursive mutex.
  ReapPreviewChildren();
  // Without a display or opener the call still succeeds, with the file written.
  if (!platform::HasDisplay() || !platform::ProgramExists("xdg-open")) return;
  const pid_t pid = platform::SpawnProgram({"xdg-open", path});
  if (pid > 0) {
    auto& openers = PreviewOpeners();
    std::lock_guard lock(openers.mutex);
    openers.children.push_back(pid);
  }
}

void ReapPreviewChildren() {
  auto& openers = PreviewOpeners();
  std::lock_guard lock(openers.mutex);
  platform::ReapEndedChildren(openers.children);
}

}  // namespace MrvxApi
