#pragma once

#include <cstddef>
#include <memory>
#include <streambuf>
#include <vector>

#include "pdfcore/PDFObj.h"

namespace QORPDFCoreLib {

// A stretch of one repeated byte, held by its length alone.
struct ByteRun {
  std::size_t position;  // where the run starts in the whole
  std::size_t length;
  std::size_t literalAt;  // where it sits between the literal bytes
  unsigned char value;
  bool operator==(const ByteRun&) const = default;
};

// Decoded bytes whose long runs of one repeated byte (padding, a decompression bomb's
// zeros) take no memory. Built through CompactBytesBuilder, which finds the runs in aligned
// blocks, so equal contents always have equal forms.
struct CompactBytes {
  ByteVector data;            // every byte outside the runs, in order
  std::vector<ByteRun> runs;  // in order of position

  std::size_t size() const;
  std::size_t HeldBytes() const { return data.capacity() + runs.capacity() * sizeof(ByteRun); }
  ByteVector ToVector() const;
  std::size_t Hash() const;
  bool operator==(const CompactBytes&) const = default;
};

class CompactBytesBuilder {
 public:
  // Blocks of this size (at multiples of it) holding one byte value become runs.
  static constexpr std::size_t kBlock = std::size_t{64} << 10;

  explicit CompactBytesBuilder(CompactBytes& out);
  void Append(const unsigned char* bytes, std::size_t size);
  // Where a producer may write up to room bytes, then Commit what it wrote.
  unsigned char* Room(std::size_t& room);
  void Commit(std::size_t written);
  // Stores what is still pending; call once at the end.
  void Finish();
  std::size_t Size() const { return stored_ + pendingSize_; }

 private:
  void AddBlock(const unsigned char* bytes, std::size_t size);

  CompactBytes& out_;
  std::unique_ptr<unsigned char[]> pending_;
  std::size_t pendingSize_ = 0;
  std::size_t stored_ = 0;
};

CompactBytes MakeCompact(const unsigned char* bytes, std::size_t size);
// Reserves room for size bytes; a large room is backed by huge pages where the system offers
// them (far fewer first-touch faults). Throws as reserve does.
void ReserveLarge(ByteVector& bytes, std::size_t size);
inline CompactBytes MakeCompact(const ByteVector& bytes) { return MakeCompact(bytes.data(), bytes.size()); }

// A seekable read-only stream buffer over compact bytes it does not own.
class CompactBytesStreamBuf : public std::streambuf {
 public:
  explicit CompactBytesStreamBuf(const CompactBytes& bytes);
  // Reads other bytes, from their start.
  void Reset(const CompactBytes& bytes);

 protected:
  int_type underflow() override;
  int_type pbackfail(int_type c) override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

 private:
  static constexpr std::size_t kFillBytes = 4096;
  std::size_t Position() const { return areaStart_ + static_cast<std::size_t>(gptr() - eback()); }
  // Makes the get area start at position (at most the end).
  void PlaceAt(std::size_t position);

  const CompactBytes* bytes_;
  std::size_t size_;
  std::size_t areaStart_ = 0;
  int fillValue_ = -1;
  char fill_[kFillBytes];
};

}  // namespace QORPDFCoreLib
