/*
 * Answers which revisions name an object number, from a table built once over all layers. Build
 * does a counting sort: it counts the holders of each number, turns the counts into start
 * positions, then fills one shared array. NewestBelow and OldestAbove search the ascending run
 * that Holders returns. The table is a snapshot, so records added to a layer later are not seen
 * until the next Build.
 */
#include "pdfcore/XRefHolderIndex.h"

#include <algorithm>

#include "pdfcore/XRefRecordMap.h"

namespace QORPDFCoreLib {

void XRefHolderIndex::Build(const std::vector<const XRefRecordMap*>& layers) {
  // others_ is appended to below, so without this a second Build would list its revisions twice.
  Clear();
  std::size_t length = 0;
  for (const XRefRecordMap* layer : layers) length = std::max(length, layer->IndexLength());
  // Counted first, then filled layer by layer, so each number's holders come out ascending.
  start_.assign(length + 1, 0);
  for (std::size_t i = 0; i < layers.size(); ++i)
    layers[i]->ForEach([&](std::int32_t number, const XRefRecord&) {
      if (number >= 0 && static_cast<std::size_t>(number) < length)
        ++start_[static_cast<std::size_t>(number) + 1];
      else
        others_[number].push_back(static_cast<std::int32_t>(i));
    });
  // Counts sit one place to the right, so summing gives start positions: 2, 0 and 1 holders make
  // 0,2,0,1 into 0,2,2,3, and number 2 owns holders_[2] alone.
  for (std::size_t n = 1; n <= length; ++n) start_[n] += start_[n - 1];
  holders_.resize(start_[length]);
  // Write positions are a copy, since start_ must keep the bounds for Holders.
  std::vector<std::uint32_t> next(start_.begin(), start_.end() - 1);
  for (std::size_t i = 0; i < layers.size(); ++i)
    layers[i]->ForEach([&](std::int32_t number, const XRefRecord&) {
      if (number >= 0 && static_cast<std::size_t>(number) < length)
        holders_[next[static_cast<std::size_t>(number)]++] = static_cast<std::int32_t>(i);
    });
  built_ = true;
}

void XRefHolderIndex::Clear() {
  start_.clear();
  holders_.clear();
  others_.clear();
  built_ = false;
}

std::pair<const std::int32_t*, const std::int32_t*> XRefHolderIndex::Holders(std::int32_t number) const {
  if (number >= 0 && static_cast<std::size_t>(number) + 1 < start_.size()) {
    const std::int32_t* base = holders_.data();
    return {base + start_[number], base + start_[static_cast<std::size_t>(number) + 1]};
  }
  auto found = others_.find(number);
  // An empty range makes both searches return its end, which they turn into -1.
  if (found == others_.end()) return {nullptr, nullptr};
  return {found->second.data(), found->second.data() + found->second.size()};
}

std::int32_t XRefHolderIndex::NewestBelow(std::int32_t number, std::int32_t below) const {
  auto [first, last] = Holders(number);
  // With holders 1, 4, 7 and below 7 this stops at 7, and the entry before it, 4, is the answer.
  const std::int32_t* at = std::lower_bound(first, last, below);
  return at == first ? -1 : *(at - 1);
}

std::int32_t XRefHolderIndex::OldestAbove(std::int32_t number, std::int32_t above) const {
  auto [first, last] = Holders(number);
  const std::int32_t* at = std::upper_bound(first, last, above);
  return at == last ? -1 : *at;
}

}  // namespace QORPDFCoreLib
