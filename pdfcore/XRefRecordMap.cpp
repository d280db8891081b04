/*
 * Stores one revision's records in chunks of slots and maps object numbers to slots. A number is
 * looked up in the flat index first, then in the side table; Insert picks between the two through
 * MayIndex, and a number stays where it was put until erased. Erased slots are reused before new
 * ones are taken, so a pointer to an erased record may later show another number's record. The
 * highest number is kept up to date by Insert and Erase.
 */
#include "pdfcore/XRefRecordMap.h"

#include <algorithm>
#include <new>

#include "pdfcore/PDFObjectArena.h"

namespace QORPDFCoreLib {

// The owned object makes the record move-only, so the plain fields are copied one by one and the
// copy's object stays null.
XRefRecord XRefRecord::CopyFields() const {
  XRefRecord copy;
  copy.offset = offset;
  copy.generation = generation;
  copy.isFree = isFree;
  copy.isCompressed = isCompressed;
  copy.objStmNumber = objStmNumber;
  copy.objStmIndex = objStmIndex;
  copy.revision = revision;
  copy.repaired = repaired;
  return copy;
}

XRefRecord* XRefRecordMap::Find(std::int32_t number) {
  return const_cast<XRefRecord*>(static_cast<const XRefRecordMap*>(this)->Find(number));
}

const XRefRecord* XRefRecordMap::Find(std::int32_t number) const {
  if (number >= 0 && static_cast<std::size_t>(number) < index_.size() && index_[number] != 0)
    return &Slot(index_[number] - 1);
  // A zero index entry does not settle the matter: the number may have gone to side_ before the
  // index grew past it.
  if (side_.empty()) return nullptr;
  auto found = side_.find(number);
  return found == side_.end() ? nullptr : &Slot(found->second);
}

XRefRecordMap::Chunk XRefRecordMap::NewChunk(std::size_t slots) {
  auto* records = static_cast<XRefRecord*>(PDFObjectArena::AllocateInScope(sizeof(XRefRecord) * slots));
  for (std::size_t i = 0; i < slots; ++i) new (records + i) XRefRecord();
  return Chunk(records, ChunkRelease{slots});
}

void XRefRecordMap::ChunkRelease::operator()(XRefRecord* records) const noexcept {
  // The records were built by placement new in raw arena memory, so their destructors must be run
  // by hand before it is given back.
  for (std::size_t i = 0; i < slots; ++i) records[i].~XRefRecord();
  PDFObjectArena::Free(records);
}

std::uint32_t XRefRecordMap::NewSlot() {
  if (!freeSlots_.empty()) {
    std::uint32_t slot = freeSlots_.back();
    freeSlots_.pop_back();
    return slot;
  }
  if (slotsUsed_ == capacity_) {
    // Sizes run 8, 8, 16, 32, 64, 128, then 256 each. Slot computes positions from the same
    // series, so both must change together: slot 20 is entry 4 of chunk 2, which starts at slot
    // 16.
    const std::size_t slots = ChunkSlots(chunks_.size());
    chunks_.push_back(NewChunk(slots));
    capacity_ += slots;
  }
  return slotsUsed_++;
}

bool XRefRecordMap::MayIndex(std::int32_t number) const {
  if (number < 0) return false;
  // The index costs four bytes per number up to the highest one: it may reach as far as a
  // few times the records held, so that a lone huge number cannot make it large.
  std::size_t bound = kIndexBase + 4 * (count_ + 1) + allowance_;
  // With no records and no allowance the bound is 256 + 4 = 260, so 259 is indexed and 260 goes to
  // side_.
  return static_cast<std::size_t>(number) < bound;
}

std::pair<XRefRecord*, bool> XRefRecordMap::Insert(std::int32_t number, XRefRecord record) {
  if (XRefRecord* present = Find(number)) return {present, false};
  std::uint32_t slot = NewSlot();
  if (MayIndex(number)) {
    if (static_cast<std::size_t>(number) >= index_.size()) {
      // Grow geometrically, but never past what MayIndex allows.
      std::size_t wanted = std::max<std::size_t>(static_cast<std::size_t>(number) + 1, index_.size() * 2);
      // With one record held and 200 entries, number 200 asks for 400 by doubling but gets 256 + 4
      // * 2 = 264.
      wanted = std::min(wanted, kIndexBase + 4 * (count_ + 1) + allowance_);
      index_.resize(std::max(wanted, static_cast<std::size_t>(number) + 1), 0);
    }
    // Stored one higher than the slot, because 0 means absent.
    index_[number] = slot + 1;
  } else {
    side_.emplace(number, slot);
  }
  XRefRecord& held = Slot(slot);
  held = std::move(record);
  ++count_;
  // The first record sets the value even when its number is negative, which would not exceed the 0
  // of an empty map.
  if (count_ == 1 || number > highest_) highest_ = number;
  return {&held, true};
}

XRefRecord* XRefRecordMap::Assign(std::int32_t number, XRefRecord record) {
  // An empty record is passed so that the caller's one is still whole for the move below, whether
  // or not the number was present.
  auto [held, added] = Insert(number, XRefRecord());
  *held = std::move(record);
  return held;
}

bool XRefRecordMap::Erase(std::int32_t number) {
  std::uint32_t slot = 0;
  if (number >= 0 && static_cast<std::size_t>(number) < index_.size() && index_[number] != 0) {
    slot = index_[number] - 1;
    index_[number] = 0;
  } else {
    auto found = side_.find(number);
    if (found == side_.end()) return false;
    slot = found->second;
    side_.erase(found);
  }
  // Releases the parsed object now rather than when the slot is reused, and leaves a default
  // record for NewSlot to hand out.
  Slot(slot) = XRefRecord();
  freeSlots_.push_back(slot);
  --count_;
  if (number == highest_) RecomputeHighest();
  return true;
}

void XRefRecordMap::RecomputeHighest() {
  highest_ = 0;
  bool any = false;
  for (std::size_t n = index_.size(); n-- > 0;) {
    if (index_[n] != 0) {
      highest_ = static_cast<std::int32_t>(n);
      any = true;
      break;
    }
  }
  // Without the any test, a map holding only negative side numbers would report 0.
  if (!side_.empty() && (!any || side_.rbegin()->first > highest_)) highest_ = side_.rbegin()->first;
}

// Entries of seen are set but not cleared, so one vector can gather the numbers of several maps.
// Numbers that do not fit go to rest, where those of several maps may repeat.
void XRefRecordMap::CollectNumbers(std::vector<std::uint8_t>& seen, std::vector<std::int32_t>& rest) const {
  std::size_t indexed = std::min(seen.size(), index_.size());
  for (std::size_t n = 0; n < indexed; ++n)
    if (index_[n] != 0) seen[n] = 1;
  for (std::size_t n = indexed; n < index_.size(); ++n)
    if (index_[n] != 0) rest.push_back(static_cast<std::int32_t>(n));
  for (const auto& [number, slot] : side_) {
    if (number >= 0 && static_cast<std::size_t>(number) < seen.size())
      seen[number] = 1;
    else
      rest.push_back(number);
  }
}

}  // namespace QORPDFCoreLib
