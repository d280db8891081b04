#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace QORPDFCoreLib {

class XRefRecordMap;

// The revisions whose cross-reference sections name each object number, as the file was
// read. A lookup of an object in a revision that does not hold it finds the newest older
// holder by a binary search here, not by asking every older revision in turn (which costs
// the revision count per lookup, and its square over a long chain).
class XRefHolderIndex {
 public:
  // layers[i] holds the records of revision i.
  void Build(const std::vector<const XRefRecordMap*>& layers);
  void Clear();
  bool Built() const { return built_; }

  // The newest revision below `below` that names the number; -1 when none does.
  std::int32_t NewestBelow(std::int32_t number, std::int32_t below) const;
  // The oldest revision above `above` that names the number; -1 when none does.
  std::int32_t OldestAbove(std::int32_t number, std::int32_t above) const;

 private:
  // The holders of number, ascending; empty when none.
  std::pair<const std::int32_t*, const std::int32_t*> Holders(std::int32_t number) const;

  // Numbers below start_.size() - 1: holders_[start_[n]] up to holders_[start_[n + 1]].
  std::vector<std::uint32_t> start_;
  std::vector<std::int32_t> holders_;
  // Numbers beyond the layers' indexes (sparse or hostile sections).
  std::map<std::int32_t, std::vector<std::int32_t>> others_;
  bool built_ = false;
};

}  // namespace QORPDFCoreLib
