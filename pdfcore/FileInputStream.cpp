/*
 * Provides a seekable input stream over a regular file, with a small cache of aligned blocks. The
 * get area is either one cached block or empty; when it is empty, pending_ holds the position.
 * Load is the step that switches blocks, and underflow, pbackfail and xsgetn go through it, while
 * a seek out of the block only notes the target until the next read.
 */
#include "pdfcore/FileInputStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace QORPDFCoreLib {

FileStreamBuf::FileStreamBuf(int fd, std::int64_t size) : fd_(fd), size_(size) {}

FileStreamBuf::~FileStreamBuf() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t FileStreamBuf::ReadAt(std::int64_t offset, char* out, std::size_t count) const {
  std::size_t done = 0;
  while (done < count) {
    // pread leaves the descriptor's own offset alone. Short reads are continued and interrupted
    // ones repeated, so a result below count means end of file or an error.
    ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::int64_t FileStreamBuf::Position() const {
  return current_ != nullptr ? current_->start + (gptr() - eback()) : pending_;
}

bool FileStreamBuf::Load(std::int64_t offset) {
  // Emptied and noted first, so that when loading fails Position still answers the requested
  // offset.
  current_ = nullptr;
  setg(nullptr, nullptr, nullptr);
  pending_ = offset;
  if (offset < 0 || offset >= size_) return false;
  // Rounds down to a block boundary: offset kBlockSize + 5 lies in the block that starts at
  // kBlockSize.
  const std::int64_t start = offset - offset % static_cast<std::int64_t>(kBlockSize);
  Block* block = nullptr;
  for (Block& candidate : blocks_)
    if (candidate.start == start) block = &candidate;
  if (block == nullptr) {
    // No cached block matches, so the least recently used one is replaced and its memory reused.
    block = &*std::min_element(blocks_.begin(), blocks_.end(),
                               [](const Block& a, const Block& b) { return a.lastUse < b.lastUse; });
    if (block->bytes == nullptr) block->bytes = std::make_unique<char[]>(kBlockSize);
    block->start = -1;
    auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(kBlockSize, size_ - start));
    block->length = ReadAt(start, block->bytes.get(), wanted);
    block->start = start;
  }
  block->lastUse = ++uses_;
  // The file may have yielded fewer bytes than its recorded size promised.
  if (offset - start >= static_cast<std::int64_t>(block->length)) return false;
  current_ = block;
  char* bytes = block->bytes.get();
  // The get area covers the whole block, not just the part from offset on, so stepping back within
  // it needs no reload.
  setg(bytes, bytes + (offset - start), bytes + block->length);
  return true;
}

FileStreamBuf::int_type FileStreamBuf::underflow() {
  if (gptr() != nullptr && gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (!Load(Position())) return traits_type::eof();
  return traits_type::to_int_type(*gptr());
}

// Reached when the get area cannot step back by itself, as at the start of a block. If the
// expected character differs from the one in the file, the old position is restored and the call
// fails, since the file's bytes are not changed.
FileStreamBuf::int_type FileStreamBuf::pbackfail(int_type c) {
  const std::int64_t position = Position();
  if (position <= 0 || !Load(position - 1)) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof()) &&
      !traits_type::eq_int_type(c, traits_type::to_int_type(*gptr()))) {
    Load(position);
    return traits_type::eof();
  }
  return traits_type::to_int_type(*gptr());
}

std::streamsize FileStreamBuf::xsgetn(char* out, std::streamsize count) {
  std::streamsize done = 0;
  while (done < count) {
    std::streamsize available = egptr() - gptr();
    if (available > 0) {
      std::streamsize piece = std::min(available, count - done);
      std::memcpy(out + done, gptr(), static_cast<std::size_t>(piece));
      gbump(static_cast<int>(piece));
      done += piece;
      continue;
    }
    const std::int64_t position = Position();
    if (count - done >= static_cast<std::streamsize>(kBlockSize)) {
      // Large reads go straight to the caller, past the cache.
      std::size_t read = ReadAt(position, out + done, static_cast<std::size_t>(count - done));
      done += static_cast<std::streamsize>(read);
      // The result can be ignored: even at the end of the file Load records the new position.
      Load(position + static_cast<std::int64_t>(read));
      break;
    }
    if (!Load(position)) break;
  }
  return done;
}

FileStreamBuf::pos_type FileStreamBuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                               std::ios_base::openmode which) {
  if ((which & std::ios_base::in) == 0) return pos_type(off_type(-1));
  std::int64_t base = dir == std::ios_base::cur ? Position() : dir == std::ios_base::end ? size_ : 0;
  std::int64_t target = base + off;
  if (target < 0 || target > size_) return pos_type(off_type(-1));
  // The end of the block counts as inside; the next read then finds the area used up and loads the
  // following block.
  if (current_ != nullptr && target >= current_->start &&
      target <= current_->start + static_cast<std::int64_t>(current_->length)) {
    setg(eback(), eback() + (target - current_->start), egptr());
  } else {
    current_ = nullptr;
    setg(nullptr, nullptr, nullptr);
    pending_ = target;
  }
  return pos_type(target);
}

FileStreamBuf::pos_type FileStreamBuf::seekpos(pos_type pos, std::ios_base::openmode which) {
  return seekoff(off_type(pos), std::ios_base::beg, which);
}

FileInputStream::FileInputStream(const std::string& path) : std::istream(nullptr) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  // Directories, pipes and devices are refused, since the buffer relies on a fixed size and reads
  // by offset.
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (fd >= 0) ::close(fd);
    setstate(std::ios::failbit);
    return;
  }
  buffer_ = std::make_unique<FileStreamBuf>(fd, static_cast<std::int64_t>(info.st_size));
  // From here the buffer owns the descriptor and closes it. Setting it also clears the error state
  // left by constructing the stream with a null buffer.
  rdbuf(buffer_.get());
}

}  // namespace QORPDFCoreLib
