#pragma once

#include <cstddef>
#include <cstdint>

namespace QORPDFCoreLib {

// Decoded bytes one document may produce while it is open, over all its streams and every
// stage of their filter chains: a few hundred bytes of nested Flate data can otherwise
// cost gigabytes and minutes.
class DecodeBudget {
 public:
  static constexpr std::uint64_t kDefaultBytes = std::uint64_t{256} << 20;

  // The setting for documents opened from now on; 0 restores the default.
  static void SetDocumentDefault(std::uint64_t bytes);
  static std::uint64_t DocumentDefault();

  DecodeBudget() : DecodeBudget(DocumentDefault()) {}
  explicit DecodeBudget(std::uint64_t limit) : limit_(limit) {}

  std::uint64_t Limit() const { return limit_; }
  std::uint64_t Used() const { return used_; }
  std::uint64_t Remaining() const { return limit_ - used_; }
  // Charges the bytes when they fit; otherwise charges nothing and answers false.
  bool Take(std::uint64_t bytes);

 private:
  std::uint64_t limit_;
  std::uint64_t used_ = 0;
};

// What one stream's decoding may still produce: the stream's own cap over its whole filter
// chain, and the document's budget when the stream belongs to a document.
class DecodeAllowance {
 public:
  DecodeAllowance(std::size_t streamLimit, DecodeBudget* documentBudget)
      : streamRemaining_(streamLimit), document_(documentBudget) {}

  // The cap of a stream of rawSize encoded bytes: deflate cannot compress by much more
  // than 1032:1, so a higher ratio is a bomb; at least 1 MiB, at most kMaxStreamBytes.
  static std::size_t StreamLimit(std::size_t rawSize);
  static constexpr std::size_t kMaxStreamBytes = std::size_t{512} << 20;

  std::size_t Remaining() const;
  // Throws PDFException 34 (nothing of the stream is used) when the bytes pass either limit.
  void Charge(std::size_t bytes);

 private:
  std::size_t streamRemaining_;
  DecodeBudget* document_;
};

}  // namespace QORPDFCoreLib
