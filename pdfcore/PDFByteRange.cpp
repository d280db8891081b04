/*
 * Reads an array of offset and length pairs, checks them against each other and computes the
 * stretches they leave uncovered. Invert calls CheckConsistency itself, because it needs the pairs
 * sorted, free of overlap and within 32 bits.
 */
#include "pdfcore/PDFByteRange.h"

#include <algorithm>
#include <limits>
#include <typeinfo>

#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFResolve.h"

namespace QORPDFCoreLib {
namespace {

std::int32_t IntegerElement(PDFObj* element, PDFDoc* doc) {
  PDFInteger* value = ResolvePDFObj<PDFInteger>(element, doc);
  // The null object is an element of the wrong class too.
  if (value == nullptr)
    ThrowPDFException(3, L"obj has bad data type", PDFTypeName<PDFInteger>(), "ResolvePDFObj");
  return value->GetValue();
}

}  // namespace

// The exact class is required, so a subclass of PDFArray is refused. Null is tested first, since
// typeid of a dereferenced null pointer throws. An empty array gives no pairs.
PDFByteRange::PDFByteRange(PDFObj* obj, PDFDoc* doc) {
  if (obj == nullptr || typeid(*obj) != typeid(PDFArray))
    ThrowPDFException(42, L"Byte range format violation, byte range object is not array");
  PDFArray* array = ResolvePDFObj<PDFArray>(obj, doc);
  if (array == nullptr) ThrowPDFException(42, L"Byte range format violation, byte range object is not array");
  const std::uint32_t count = array->GetSize();
  if (count % 2 != 0) ThrowPDFException(43, L"Byte range format violation, size not divisible 2");
  for (std::uint32_t i = 0; i + 1 < count; i += 2)
    pairs_.emplace_back(IntegerElement(array->GetEntry(i), doc), IntegerElement(array->GetEntry(i + 1), doc));
}

// Sorts the pairs in place and returns the end of the last. Ranges may touch: (0,100) (100,50)
// gives 150, while (0,100) (90,20) throws.
std::int32_t PDFByteRange::CheckConsistency() {
  if (pairs_.empty()) return 0;
  std::stable_sort(pairs_.begin(), pairs_.end(),
                   [](const Pair& a, const Pair& b) { return a.first < b.first; });
  // 64 bits, so that offset plus length cannot overflow before the limit test.
  std::int64_t end = 0;
  for (const auto& [offset, length] : pairs_) {
    if (offset < 0 || length < 0 || offset < end) ThrowPDFException(41, L"ByteRange inconsistent");
    end = static_cast<std::int64_t>(offset) + length;
    if (end > std::numeric_limits<std::int32_t>::max()) ThrowPDFException(41, L"ByteRange inconsistent");
  }
  end_ = static_cast<std::int32_t>(end);
  return end_;
}

PDFByteRange PDFByteRange::Invert(std::int32_t fileSize) {
  if (fileSize < 0) ThrowPDFException(39, L"Filesize given for byterange inversion is negative");
  if (fileSize < CheckConsistency()) ThrowPDFException(40, L"ByteRange is out of filesize's scope");
  PDFByteRange gaps;
  std::int32_t position = 0;
  if (!pairs_.empty() && pairs_.front().first != 0) {
    gaps.AddPair(0, pairs_.front().first);
    position = pairs_.front().first;
  }
  // Size 1000 with (0,400) (600,300) gives the gap (400,200) here and (900,100) after the loop.
  for (const auto& [offset, length] : pairs_) {
    if (position != offset) gaps.AddPair(position, offset - position);
    position = offset + length;
  }
  if (position < fileSize) gaps.AddPair(position, fileSize - position);
  return gaps;
}

}  // namespace QORPDFCoreLib
