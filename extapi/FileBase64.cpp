#include "extapi/FileBase64.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>

#include "extapi/FileHelpers.h"
#include "extapi/MrvxException.h"
#include "extapi/TextHelpers.h"
#include "platform/common/FileDescriptor.h"
#include "platform/common/HugePages.h"

namespace MrvxApi {
namespace {

static_assert(kFileBase64PieceBytes % 3 == 0);

std::size_t EncodedLength(std::size_t bytes) { return (bytes / 3 + (bytes % 3 != 0)) * 4; }

// Fills the piece unless the file ends first: the bytes read, or -1 on a read error.
long long ReadPiece(int fd, std::uint8_t* piece, std::size_t room) {
  std::size_t filled = 0;
  while (filled < room) {
    const ssize_t n = ::read(fd, piece + filled, room - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  return static_cast<long long>(filled);
}

}  // namespace

bool ReadOpenFileBase64(int fd, std::size_t size, std::string& text) {
  std::string encoded;
  // One block for the whole text (and the NUL); a large one is backed by huge pages.
  encoded.reserve(EncodedLength(size));
  platform::AdviseHugePages(encoded.data(), encoded.capacity());
  // A small file needs room for its bytes and one more only.
  const std::size_t pieceBytes = std::min(kFileBase64PieceBytes, (size / 3 + 1) * 3);
  auto piece = std::make_unique_for_overwrite<std::uint8_t[]>(pieceBytes);
  std::string pieceText;  // reused: one small block for every piece
  std::size_t total = 0;
  for (;;) {
    // One byte past the size seen is asked for, so a file that grew is refused, not cut.
    const long long read = ReadPiece(fd, piece.get(), pieceBytes);
    if (read < 0) return false;
    const auto count = static_cast<std::size_t>(read);
    total += count;
    if (total > size) return false;
    if (count == 0) break;
    pieceText.clear();
    EncodeBase64Bytes(piece.get(), count, pieceText);
    encoded += pieceText;
    if (count < pieceBytes) break;
  }
  if (total > static_cast<std::size_t>(INT_MAX) || encoded.size() > static_cast<std::size_t>(INT_MAX))
    ThrowMrvxException(MrvxException::kBase64Encode, L"");
  text = std::move(encoded);
  return true;
}

bool ReadFileBase64(const std::wstring& path, std::string& text) {
  if (path.empty()) return false;
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  const platform::FileDescriptor file(::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return false;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<std::uint64_t>(st.st_size) > MaxContentFileSize())
    return false;
  return ReadOpenFileBase64(file.get(), static_cast<std::size_t>(st.st_size), text);
}

}  // namespace MrvxApi
