#pragma once

#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "pdfcore/PDFObj.h"

namespace QORPDFCoreLib {

// One object number's entry in one revision of the cross-reference table.
struct XRefRecord {
  std::uint32_t offset = 0;  // header offset; for a free entry the next free number
  std::uint32_t generation = 0;
  bool isFree = false;
  bool isCompressed = false;
  bool repaired = false;  // written again by the next incremental update
  std::uint32_t objStmNumber = 0;
  std::uint32_t objStmIndex = 0;
  std::int32_t revision = -1;
  std::unique_ptr<PDFObj> object;  // parsed on first access

  // Every field but the object.
  XRefRecord CopyFields() const;
};

// The records of one revision by object number. Records live in fixed chunks, so a pointer
// to one stays valid while others are added; the first chunks are small and grow, since most
// revisions of a long chain hold a handful of records. Numbers are found through a flat
// index whose length is bounded by the records held (plus an allowance): numbers far beyond
// it, which only sparse or hostile sections name, go to a small ordered side table.
class XRefRecordMap {
 public:
  XRefRecordMap() = default;
  XRefRecordMap(XRefRecordMap&&) noexcept = default;
  XRefRecordMap& operator=(XRefRecordMap&&) noexcept = default;

  XRefRecord* Find(std::int32_t number);
  const XRefRecord* Find(std::int32_t number) const;
  bool Contains(std::int32_t number) const { return Find(number) != nullptr; }
  // Adds the record unless the number is present; answers the record held for the number
  // and whether it was added.
  std::pair<XRefRecord*, bool> Insert(std::int32_t number, XRefRecord record);
  // Adds the record or replaces the one held for the number.
  XRefRecord* Assign(std::int32_t number, XRefRecord record);
  // Drops the number's record (and its object); false when the number is not present.
  bool Erase(std::int32_t number);

  std::size_t Size() const { return count_; }
  bool Empty() const { return count_ == 0; }
  // 0 when empty (like a table without records).
  std::int32_t Highest() const { return highest_; }
  // Numbers below this bound may be indexed directly, beyond what the records alone allow;
  // the update revision gets the older revisions' record count.
  void SetIndexAllowance(std::size_t allowance) { allowance_ = allowance; }

  // Calls visit(number, record) in ascending order of number.
  template <typename Visit>
  void ForEach(Visit&& visit);
  template <typename Visit>
  void ForEach(Visit&& visit) const;

  // Sets seen[n] for every non-negative number held below seen.size(); appends the other
  // numbers to rest.
  void CollectNumbers(std::vector<std::uint8_t>& seen, std::vector<std::int32_t>& rest) const;
  // The index length a caller of CollectNumbers needs to see every indexed number.
  std::size_t IndexLength() const { return index_.size(); }

 private:
  // Chunk 0 holds kFirstChunkSize slots, each next one as many as all before it, up to
  // kChunkSize slots per chunk from slot kChunkSize on.
  static constexpr std::size_t kFirstChunkBits = 3;
  static constexpr std::size_t kFirstChunkSize = std::size_t{1} << kFirstChunkBits;
  static constexpr std::size_t kChunkBits = 8;
  static constexpr std::size_t kChunkSize = std::size_t{1} << kChunkBits;
  static constexpr std::size_t kGrowingChunks = kChunkBits - kFirstChunkBits + 1;
  // Index entries any revision may use before it holds records.
  static constexpr std::size_t kIndexBase = 256;

  XRefRecord& Slot(std::uint32_t slot) const {
    if (slot >= kChunkSize)
      return chunks_[(slot >> kChunkBits) + kGrowingChunks - 1][slot & (kChunkSize - 1)];
    if (slot < kFirstChunkSize) return chunks_[0][slot];
    const int width = std::bit_width(slot);
    return chunks_[width - kFirstChunkBits][slot - (std::uint32_t{1} << (width - 1))];
  }
  // The slots chunk number chunk holds.
  static std::size_t ChunkSlots(std::size_t chunk) {
    if (chunk == 0) return kFirstChunkSize;
    return chunk < kGrowingChunks ? kFirstChunkSize << (chunk - 1) : kChunkSize;
  }
  std::uint32_t NewSlot();
  bool MayIndex(std::int32_t number) const;
  void RecomputeHighest();

  // index_[n] is 1 + the slot of number n, or 0.
  std::vector<std::uint32_t> index_;
  std::map<std::int32_t, std::uint32_t> side_;
  // Chunks lie in the arena of the document being opened, if any.
  struct ChunkRelease {
    std::size_t slots = 0;
    void operator()(XRefRecord* records) const noexcept;
  };
  using Chunk = std::unique_ptr<XRefRecord[], ChunkRelease>;
  static Chunk NewChunk(std::size_t slots);
  std::vector<Chunk> chunks_;
  std::size_t capacity_ = 0;  // slots in chunks_
  std::vector<std::uint32_t> freeSlots_;
  std::uint32_t slotsUsed_ = 0;
  std::size_t count_ = 0;
  std::size_t allowance_ = 0;
  std::int32_t highest_ = 0;
};

template <typename Visit>
void XRefRecordMap::ForEach(Visit&& visit) {
  // Side numbers may lie below the index's end (added before the index reached them):
  // merge the two ascending runs.
  auto side = side_.begin();
  for (std::size_t n = 0; n < index_.size(); ++n) {
    for (; side != side_.end() && side->first < static_cast<std::int32_t>(n); ++side)
      visit(side->first, Slot(side->second));
    if (index_[n] != 0) visit(static_cast<std::int32_t>(n), Slot(index_[n] - 1));
  }
  for (; side != side_.end(); ++side) visit(side->first, Slot(side->second));
}

template <typename Visit>
void XRefRecordMap::ForEach(Visit&& visit) const {
  const_cast<XRefRecordMap*>(this)->ForEach([&](std::int32_t number, XRefRecord& record) {
    visit(number, static_cast<const XRefRecord&>(record));
  });
}

}  // namespace QORPDFCoreLib
