/*
 * Keeps a recency list, a map from key to place in that list and a running byte total in step, so
 * every entry leaves through Erase. A stream enters through Insert, moves to the front in Find,
 * and goes either when room is short or when NoteObjectRead has seen all its objects. Failures
 * live in a separate map that counts toward no capacity and is not evicted.
 */
#include "pdfcore/ObjectStreamCache.h"

#include <algorithm>

#include "pdfcore/PDFException.h"

namespace QORPDFCoreLib {

std::size_t ObjectStreamIndex::HeldBytes() const {
  return sizeof(*this) + CompactBytes::HeldBytes() + offsets.capacity() * sizeof(offsets[0]);
}

// Equal numbers must stay in reading order, hence the stable sort: (7,0) (3,40) (7,90) becomes
// (3,40) (7,0). FindOffset and NoteObjectRead use binary search, so this must run before either.
void ObjectStreamIndex::SortOffsets() {
  auto byNumber = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::stable_sort(offsets.begin(), offsets.end(), byNumber);
  auto sameNumber = [](const auto& a, const auto& b) { return a.first == b.first; };
  offsets.erase(std::unique(offsets.begin(), offsets.end(), sameNumber), offsets.end());
  offsets.shrink_to_fit();
}

const std::int32_t* ObjectStreamIndex::FindOffset(std::int32_t objectNumber) const {
  auto found = std::lower_bound(offsets.begin(), offsets.end(), objectNumber,
                                [](const auto& pair, std::int32_t number) { return pair.first < number; });
  return found != offsets.end() && found->first == objectNumber ? &found->second : nullptr;
}

std::shared_ptr<const ObjectStreamIndex> ObjectStreamCache::Find(const Key& key) {
  auto found = byKey_.find(key);
  if (found == byKey_.end()) return nullptr;
  // Splicing moves the node without invalidating iterators, so byKey_ stays right.
  entries_.splice(entries_.begin(), entries_, found->second);
  return found->second->index;
}

void ObjectStreamCache::Erase(std::list<Entry>::iterator entry) {
  // The size is asked for again here, so an index must not change while cached, or held_ drifts.
  held_ -= entry->index->HeldBytes();
  byKey_.erase(entry->key);
  entries_.erase(entry);
}

void ObjectStreamCache::Insert(const Key& key, std::shared_ptr<const ObjectStreamIndex> index) {
  if (auto found = byKey_.find(key); found != byKey_.end()) Erase(found->second);
  held_ += index->HeldBytes();
  Entry& entry = entries_.emplace_front();
  entry.key = key;
  entry.read.assign(index->offsets.size(), false);
  entry.keep = dropped_.count(key) != 0;
  entry.index = std::move(index);
  byKey_[key] = entries_.begin();
  while (held_ > capacity_ && entries_.size() > 1) Erase(std::prev(entries_.end()));
}

void ObjectStreamCache::NoteObjectRead(const Key& key, const ObjectStreamIndex& index,
                                       std::int32_t objectNumber) {
  auto found = byKey_.find(key);
  if (found == byKey_.end() || found->second->index.get() != &index || found->second->keep) return;
  Entry& entry = *found->second;
  auto place = std::lower_bound(index.offsets.begin(), index.offsets.end(), objectNumber,
                                [](const auto& pair, std::int32_t number) { return pair.first < number; });
  if (place == index.offsets.end() || place->first != objectNumber) return;
  const auto at = static_cast<std::size_t>(place - index.offsets.begin());
  if (entry.read[at]) return;
  entry.read[at] = true;
  // With three objects, the third distinct read brings readCount to 3 and the stream goes;
  // repeated reads have returned above.
  if (++entry.readCount < entry.read.size()) return;
  dropped_.insert(key);
  Erase(found->second);
}

const ObjectStreamFailure* ObjectStreamCache::FindFailure(const Key& key) const {
  auto found = failures_.find(key);
  return found != failures_.end() ? &found->second : nullptr;
}

void ObjectStreamCache::RememberFailure(const Key& key, ObjectStreamFailure failure) {
  failures_[key] = std::move(failure);
}

}  // namespace QORPDFCoreLib
