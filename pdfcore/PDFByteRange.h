#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace QORPDFCoreLib {

class PDFDoc;
class PDFObj;

// The (offset, length) pairs of a /ByteRange array. Sums are taken in 64 bits: a negative
// offset or length, an overlap or an end past 2^31 - 1 is inconsistent (PDFException 41).
class PDFByteRange {
 public:
  using Pair = std::pair<std::int32_t, std::int32_t>;

  PDFByteRange() = default;
  // PDFException 42 when obj is not exactly an array, 43 for an odd count; an element that
  // is no integer gives the resolver's wrong-class error.
  PDFByteRange(PDFObj* obj, PDFDoc* doc);

  // Sorts the pairs by offset, checks them and answers (and keeps) the end offset.
  std::int32_t CheckConsistency();
  // The gaps between the ranges within [0, fileSize).
  PDFByteRange Invert(std::int32_t fileSize);

  std::int32_t GetEnd() const { return end_; }
  const std::vector<Pair>& GetPairs() const { return pairs_; }
  void AddPair(std::int32_t offset, std::int32_t length) { pairs_.emplace_back(offset, length); }

 private:
  std::int32_t end_ = 0;
  std::vector<Pair> pairs_;
};

}  // namespace QORPDFCoreLib
