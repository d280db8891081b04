/*
 * Stores bytes with long stretches of one value reduced to run records, and reads them back as a
 * vector or through a seekable stream buffer. The builder cuts its input into 64 KiB blocks, and
 * AddBlock either copies a block to data or records it as a run. Each run knows its place in the
 * whole and in data, which lets readers convert between the two. Finish must come before reading,
 * or the tail is missing; the stream buffer reads in place, so its bytes must outlive it
 * unchanged.
 */
#include "pdfcore/CompactBytes.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>

namespace QORPDFCoreLib {

// The end of the last run plus the literals behind it. With 65536 literals, a run of 131072 and 10
// more literals, data holds 65546 bytes and the sum is 196618.
std::size_t CompactBytes::size() const {
  return runs.empty() ? data.size()
                      : data.size() + runs.back().position + runs.back().length - runs.back().literalAt;
}

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

void ReserveLarge(ByteVector& bytes, std::size_t size) {
  if (size <= bytes.capacity()) return;
  bytes.reserve(size);
  if (size < 2 * kHugePage) return;
  // Only the whole huge pages inside the room; the advice is a hint, its failure harmless.
  const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
  // Rounds the start up and the end down. A 4 MiB buffer starting 1 MiB past a boundary gets
  // advice for the single huge page from 2 to 4 MiB.
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

ByteVector CompactBytes::ToVector() const {
  ByteVector out;
  ReserveLarge(out, size());
  std::size_t literal = 0;
  // literal is the read position in data: the bytes up to the run's literalAt are copied first,
  // then the run is written out.
  for (const ByteRun& run : runs) {
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(literal),
               data.begin() + static_cast<std::ptrdiff_t>(run.literalAt));
    out.insert(out.end(), run.length, run.value);
    literal = run.literalAt;
  }
  out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(literal), data.end());
  return out;
}

// literalAt is left out, which costs only spread: equal objects still hash equally.
std::size_t CompactBytes::Hash() const {
  std::size_t hash = std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  for (const ByteRun& run : runs) hash = hash * 31 + run.position * 7 + run.length * 3 + run.value;
  return hash;
}

CompactBytesBuilder::CompactBytesBuilder(CompactBytes& out)
    : out_(out), pending_(std::make_unique_for_overwrite<unsigned char[]>(kBlock)) {}

// Pending bytes are topped up first to keep blocks aligned. With 60000 pending, appending 10000
// takes 5536 to fill the block and leaves 4464 pending.
void CompactBytesBuilder::Append(const unsigned char* bytes, std::size_t size) {
  if (pendingSize_ != 0) {
    std::size_t take = std::min(size, kBlock - pendingSize_);
    std::memcpy(pending_.get() + pendingSize_, bytes, take);
    Commit(take);
    bytes += take;
    size -= take;
  }
  for (; size >= kBlock; bytes += kBlock, size -= kBlock) AddBlock(bytes, kBlock);
  // Pending is empty here: bytes remain only if the block above was filled and stored.
  if (size != 0) {
    std::memcpy(pending_.get(), bytes, size);
    pendingSize_ = size;
  }
}

unsigned char* CompactBytesBuilder::Room(std::size_t& room) {
  // At least 1, since Commit empties a block as soon as it is full.
  room = kBlock - pendingSize_;
  return pending_.get() + pendingSize_;
}

void CompactBytesBuilder::Commit(std::size_t written) {
  pendingSize_ += written;
  if (pendingSize_ < kBlock) return;
  AddBlock(pending_.get(), kBlock);
  pendingSize_ = 0;
}

void CompactBytesBuilder::Finish() {
  // This block is shorter than kBlock, so it is stored literally even if its bytes are all equal.
  if (pendingSize_ != 0) AddBlock(pending_.get(), pendingSize_);
  pendingSize_ = 0;
}

void CompactBytesBuilder::AddBlock(const unsigned char* bytes, std::size_t size) {
  const std::size_t position = stored_;
  stored_ += size;
  // A block holds one value when each byte equals the next.
  if (size != kBlock || std::memcmp(bytes, bytes + 1, size - 1) != 0) {
    out_.data.insert(out_.data.end(), bytes, bytes + size);
    return;
  }
  std::vector<ByteRun>& runs = out_.runs;
  // A neighbouring run of the same value grows instead: three zero blocks in a row become one run
  // of 196608. Its literalAt still holds, as no literal came between.
  if (!runs.empty() && runs.back().value == bytes[0] &&
      runs.back().position + runs.back().length == position) {
    runs.back().length += size;
    return;
  }
  runs.push_back(ByteRun{position, size, out_.data.size(), bytes[0]});
}

CompactBytes MakeCompact(const unsigned char* bytes, std::size_t size) {
  CompactBytes out;
  CompactBytesBuilder builder(out);
  builder.Append(bytes, size);
  builder.Finish();
  return out;
}

CompactBytesStreamBuf::CompactBytesStreamBuf(const CompactBytes& bytes)
    : bytes_(&bytes), size_(bytes.size()) {
  PlaceAt(0);
}

void CompactBytesStreamBuf::Reset(const CompactBytes& bytes) {
  bytes_ = &bytes;
  size_ = bytes.size();
  // Needs the new size_, which limits the position. The fill block may stay, as it depends only on
  // its byte value.
  PlaceAt(0);
}

// The get area becomes either a piece of fill_ or a stretch of data itself, so literals are read
// without copying.
void CompactBytesStreamBuf::PlaceAt(std::size_t position) {
  position = std::min(position, size_);
  areaStart_ = position;
  const std::vector<ByteRun>& runs = bytes_->runs;
  // The last run that starts at or before the position.
  auto after = std::upper_bound(runs.begin(), runs.end(), position,
                                [](std::size_t p, const ByteRun& run) { return p < run.position; });
  std::size_t literal = position;
  if (after != runs.begin()) {
    const ByteRun& run = *(after - 1);
    if (position < run.position + run.length) {
      // Refilled only for a different value; the initial -1 matches no byte.
      if (fillValue_ != run.value) {
        std::memset(fill_, run.value, kFillBytes);
        fillValue_ = run.value;
      }
      // A longer run is served in pieces of up to 4096 bytes, with underflow asking for the next.
      std::size_t length = std::min(kFillBytes, run.position + run.length - position);
      setg(fill_, fill_, fill_ + length);
      return;
    }
    // For a run at 65536 of length 131072 with literalAt 65536, position 196610 maps to data index
    // 65538.
    literal = run.literalAt + (position - run.position - run.length);
  }
  // Literals stop where the next run sits. At the very end the area is empty, which underflow
  // reports as eof.
  std::size_t literalEnd = after != runs.end() ? after->literalAt : bytes_->data.size();
  // std::streambuf reads through char pointers; the bytes are never written.
  char* base = const_cast<char*>(reinterpret_cast<const char*>(bytes_->data.data()));
  setg(base + literal, base + literal, base + literalEnd);
}

CompactBytesStreamBuf::int_type CompactBytesStreamBuf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  // At the end of an area, Position is the first byte after it, so this moves on to the next
  // stretch.
  PlaceAt(Position());
  if (gptr() == egptr()) return traits_type::eof();
  return traits_type::to_int_type(*gptr());
}

CompactBytesStreamBuf::int_type CompactBytesStreamBuf::pbackfail(int_type c) {
  const std::size_t position = Position();
  if (position == 0) return traits_type::eof();
  // Stepping back may cross into the previous area. If the byte there is not the one put back, the
  // old position is restored and the call fails, since the bytes are read-only.
  PlaceAt(position - 1);
  if (!traits_type::eq_int_type(c, traits_type::eof()) &&
      !traits_type::eq_int_type(c, traits_type::to_int_type(*gptr()))) {
    PlaceAt(position);
    return traits_type::eof();
  }
  return traits_type::to_int_type(*gptr());
}

CompactBytesStreamBuf::pos_type CompactBytesStreamBuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                                               std::ios_base::openmode which) {
  if ((which & std::ios_base::in) == 0) return pos_type(off_type(-1));
  off_type base = 0;
  if (dir == std::ios_base::cur)
    base = static_cast<off_type>(Position());
  else if (dir == std::ios_base::end)
    base = static_cast<off_type>(size_);
  off_type target = base + off;
  if (target < 0 || target > static_cast<off_type>(size_)) return pos_type(off_type(-1));
  // A plain tellg keeps the current get area.
  if (dir != std::ios_base::cur || off != 0) PlaceAt(static_cast<std::size_t>(target));
  return pos_type(target);
}

CompactBytesStreamBuf::pos_type CompactBytesStreamBuf::seekpos(pos_type pos, std::ios_base::openmode which) {
  return seekoff(off_type(pos), std::ios_base::beg, which);
}

}  // namespace QORPDFCoreLib
