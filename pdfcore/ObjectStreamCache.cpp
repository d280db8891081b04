#include "pdfcore/ObjectStreamCache.h"

#include <algorithm>

#include "pdfcore/PDFException.h"

namespace QORPDFCoreLib {

std::size_t ObjectStreamIndex::HeldBytes() const {
  return sizeof(*this) + CompactBytes::HeldBytes() + offsets.capacity() * sizeof(offsets[0]);
}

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
  entries_.splice(entries_.begin(), entries_, found->second);
  return found->second->second;
}

void ObjectStreamCache::Insert(const Key& key, std::shared_ptr<const ObjectStreamIndex> index) {
  if (auto found = byKey_.find(key); found != byKey_.end()) {
    held_ -= found->second->second->HeldBytes();
    entries_.erase(found->second);
    byKey_.erase(found);
  }
  held_ += index->HeldBytes();
  entries_.emplace_front(key, std::move(index));
  byKey_[key] = entries_.begin();
  while (held_ > capacity_ && entries_.size() > 1) {
    held_ -= entries_.back().second->HeldBytes();
    byKey_.erase(entries_.back().first);
    entries_.pop_back();
  }
}

const ObjectStreamFailure* ObjectStreamCache::FindFailure(const Key& key) const {
  auto found = failures_.find(key);
  return found != failures_.end() ? &found->second : nullptr;
}

void ObjectStreamCache::RememberFailure(const Key& key, ObjectStreamFailure failure) {
  failures_[key] = std::move(failure);
}

}  // namespace QORPDFCoreLib
