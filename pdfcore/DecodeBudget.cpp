/*
 * Limits how much data decoding may produce, per stream and per document. A DecodeAllowance is
 * charged for each piece of output, passes the charge on to the shared DecodeBudget if it has one,
 * and throws when either runs out.
 */
#include "pdfcore/DecodeBudget.h"

#include <algorithm>
#include <atomic>

#include "pdfcore/PDFCoreLogger.h"
#include "pdfcore/PDFException.h"

namespace QORPDFCoreLib {
namespace {

constexpr std::size_t kMaxRatio = 1100;
constexpr std::size_t kMinStreamBytes = std::size_t{1} << 20;

std::atomic<std::uint64_t> documentDefault{DecodeBudget::kDefaultBytes};

[[noreturn]] void LimitReached(const char* which) {
  PDFCoreLogger logger(L"QORPDFCore.FlateDecodeFilter");
  logger.LogFormatA(PDFCoreLogger::kError, "FlateDecodeFilter: decoded size exceeds %s", which);
  ThrowPDFException(34, L"FlateDecodeFilter: inflate failed.");
}

}  // namespace

void DecodeBudget::SetDocumentDefault(std::uint64_t bytes) {
  documentDefault = bytes == 0 ? kDefaultBytes : bytes;
}

std::uint64_t DecodeBudget::DocumentDefault() { return documentDefault; }

bool DecodeBudget::Take(std::uint64_t bytes) {
  // Comparing with the remainder cannot overflow, as a sum could, and keeps used_ from passing
  // limit_.
  if (bytes > Remaining()) return false;
  used_ += bytes;
  return true;
}

std::size_t DecodeAllowance::StreamLimit(std::size_t rawSize) {
  // Dividing first keeps the product below from overflowing. From 488065 raw bytes on the maximum
  // applies; up to 953 the minimum does.
  if (rawSize > kMaxStreamBytes / kMaxRatio) return kMaxStreamBytes;
  return std::max(kMinStreamBytes, rawSize * kMaxRatio);
}

std::size_t DecodeAllowance::Remaining() const {
  if (document_ == nullptr) return streamRemaining_;
  return static_cast<std::size_t>(std::min<std::uint64_t>(streamRemaining_, document_->Remaining()));
}

void DecodeAllowance::Charge(std::size_t bytes) {
  // The stream's limit comes first, so a refused piece takes nothing from the document.
  if (bytes > streamRemaining_) LimitReached("the limit of one stream");
  if (document_ != nullptr && !document_->Take(bytes)) LimitReached("the document's decoding budget");
  streamRemaining_ -= bytes;
}

}  // namespace QORPDFCoreLib
