#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>

namespace QORPDFCoreLib {

// A seekable read-only stream buffer over a file read on demand through a few cached
// blocks, so that a large file is never held in memory whole. The size is taken once, at
// opening: a file cut shorter later reads as ending early (a parse error), never as a crash.
class FileStreamBuf : public std::streambuf {
 public:
  // Takes the open descriptor.
  FileStreamBuf(int fd, std::int64_t size);
  FileStreamBuf(const FileStreamBuf&) = delete;
  FileStreamBuf& operator=(const FileStreamBuf&) = delete;
  ~FileStreamBuf() override;

  std::int64_t GetSize() const { return size_; }
  // Reads up to count bytes at offset without moving the stream; answers the bytes read.
  std::size_t ReadAt(std::int64_t offset, char* out, std::size_t count) const;
  int GetDescriptor() const { return fd_; }

 protected:
  int_type underflow() override;
  int_type pbackfail(int_type c) override;
  std::streamsize xsgetn(char* out, std::streamsize count) override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

 private:
  static constexpr std::size_t kBlockSize = 16 * 1024;
  static constexpr std::size_t kBlocks = 8;
  struct Block {
    std::int64_t start = -1;
    std::size_t length = 0;
    std::uint64_t lastUse = 0;
    std::unique_ptr<char[]> bytes;
  };

  std::int64_t Position() const;
  // Makes the block holding offset the get area, positioned at offset; false past the end.
  bool Load(std::int64_t offset);

  int fd_;
  std::int64_t size_;
  std::array<Block, kBlocks> blocks_;
  Block* current_ = nullptr;
  // The position while no block is the get area (after a seek to an unread place).
  std::int64_t pending_ = 0;
  std::uint64_t uses_ = 0;
};

// An input stream over a file opened read-only; fails (failbit) when the file cannot be
// opened or is no regular file.
class FileInputStream : public std::istream {
 public:
  explicit FileInputStream(const std::string& path);
  FileInputStream(const FileInputStream&) = delete;
  FileInputStream& operator=(const FileInputStream&) = delete;

  // Null when the file could not be opened.
  const FileStreamBuf* GetBuffer() const { return buffer_.get(); }

 private:
  std::unique_ptr<FileStreamBuf> buffer_;
};

}  // namespace QORPDFCoreLib
