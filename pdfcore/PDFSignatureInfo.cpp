/*
 * Works out which bytes of a document a signature covers, hands those bytes out for hashing, and
 * writes the finished signature into the space reserved for it. The ranges come from the
 * dictionary's /ByteRange on each call and are checked before any byte is read. Signing needs a
 * fixed order: the update with its placeholder must be in the output, then the signed ranges are
 * read, then SetSignatureContents fills the gap between them. As only the gap is overwritten, the
 * bytes already hashed stay the same.
 */
#include "pdfcore/PDFSignatureInfo.h"

#include <cstring>
#include <exception>
#include <typeinfo>
#include <vector>

#include "pdfcore/PDFByteRange.h"
#include "pdfcore/PDFCoreLogger.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFFile.h"
#include "pdfcore/PDFFileStructure.h"
#include "pdfcore/PDFObjectParser.h"
#include "pdfcore/PDFSignatureDictionary.h"
#include "pdfcore/PDFString.h"

namespace QORPDFCoreLib {
namespace {

constexpr const wchar_t* kChannel = L"QORPDFCore.PDFSignatureInfo";

[[noreturn]] void OutOfBounds() {
  qorstd::ThrowStdLibException(qorstd::StdLibException::kOutOfBounds, nullptr);
}

}  // namespace

PDFSignatureInfo::PDFSignatureInfo(std::int32_t coveredLength, PDFSignatureDictionary* dictionary,
                                   const std::wstring& fieldName, PDFDictionary* field)
    : coveredLength_(coveredLength),
      dictionary_(dictionary),
      logger_(std::make_unique<PDFCoreLogger>(kChannel)),
      fieldName_(fieldName),
      field_(field) {}

// The logger cannot be shared through its unique_ptr, so the copy gets a new one on the same
// channel. The dictionary and field pointers are copied as they are; the document owns both
// objects.
PDFSignatureInfo::PDFSignatureInfo(const PDFSignatureInfo& other)
    : coveredLength_(other.coveredLength_),
      dictionary_(other.dictionary_),
      logger_(std::make_unique<PDFCoreLogger>(kChannel)),
      fieldName_(other.fieldName_),
      field_(other.field_) {}

// The logger is left alone, since every instance logs to the same channel.
PDFSignatureInfo& PDFSignatureInfo::operator=(const PDFSignatureInfo& other) {
  coveredLength_ = other.coveredLength_;
  dictionary_ = other.dictionary_;
  fieldName_ = other.fieldName_;
  field_ = other.field_;
  return *this;
}

// Defined here because deleting the logger needs the complete PDFCoreLogger type, which the header
// only declares.
PDFSignatureInfo::~PDFSignatureInfo() = default;

// A signature is pending when its object number is higher than the last one of the preceding
// revision: with 40 as the last stored number, object 41 is pending. The comparison is unsigned,
// so a last number of -1 becomes the largest value and nothing counts as pending.
bool PDFSignatureInfo::IsPendingSignature() const {
  PDFDoc* doc = dictionary_->GetDoc();
  if (doc == nullptr) return false;
  const std::int32_t lastStored = doc->GetXRefTable()->GetLastObjNum(doc->GetUpdateRevisionNum() - 1);
  return static_cast<std::uint32_t>(dictionary_->GetObjectNumber()) > static_cast<std::uint32_t>(lastStored);
}

// A pending signature passes without a look at its ranges. Otherwise the ranges must end at size
// and leave out exactly one gap, as long as the encoded /Contents.
bool PDFSignatureInfo::CheckCoverage(std::int32_t size, int allowTrailingLineFeed) {
  if (IsPendingSignature()) return true;
  PDFByteRange ranges = dictionary_->GetByteRangeValue();
  std::int32_t end = 0;
  try {
    end = ranges.CheckConsistency();
  } catch (const PDFException& e) {
    // Error 41 is treated as "not covered"; other errors go on to the caller.
    if (e.GetErrorNumber() != 41) throw;
    return false;
  }
  const bool exact = size == end;
  // The last byte is read only when size is exactly one more than end. The sum uses 64 bits so
  // that it cannot overflow.
  const bool withLineFeed = allowTrailingLineFeed == 1 &&
                            static_cast<std::int64_t>(size) == end + std::int64_t{1} &&
                            dictionary_->GetDoc()->SetOffsetAndGetChar(size - 1) == '\n';
  if (!exact && !withLineFeed) return false;
  PDFByteRange gaps = ranges.Invert(end);
  gaps.CheckConsistency();
  if (gaps.GetPairs().size() != 1) return false;
  const std::int64_t contentsSize = static_cast<std::int64_t>(dictionary_->GetContentsValue().size());
  // Two hex digits per byte plus the angle brackets. For /ByteRange [0 1000 17386 500] the gap is
  // 16386 bytes long, which fits a reservation of 8192 bytes.
  return gaps.GetPairs().front().second == 2 * contentsSize + 2;
}

bool PDFSignatureInfo::CoversWholeDocument(int allowTrailingLineFeed) {
  return CheckCoverage(dictionary_->GetDoc()->GetFileSize(), allowTrailingLineFeed);
}

// Looks for the end-of-file marker just before the end of the ranges, then lets CheckCoverage test
// the gap. The size passed there is the end itself, so later revisions do not matter.
bool PDFSignatureInfo::CoversWholeRevision() {
  if (IsPendingSignature()) return true;
  PDFDoc* doc = dictionary_->GetDoc();
  std::int32_t end = 0;
  try {
    end = dictionary_->GetByteRangeValue().CheckConsistency();
  } catch (const PDFException& e) {
    if (e.GetErrorNumber() != 41) throw;
    return false;
  }
  if (end < 5) return false;
  std::int32_t at = end;
  // Steps back over line ends but never below 5, so at - 5 cannot become negative. With "%%EOF"
  // and CR LF ending at 1007, at stops at 1005 and parsing starts at 1000.
  while (at > 5) {
    const char c = doc->SetOffsetAndGetChar(at - 1);
    if (c != '\n' && c != '\r') break;
    --at;
  }
  std::unique_ptr<PDFObj> footer;
  try {
    PDFObjectParser parser(doc->GetFile()->GetInputStream(), doc);
    footer = parser.ParseObjectAt(at - 5, true);
  } catch (const PDFCoreException&) {
    return false;
  }
  if (footer == nullptr || dynamic_cast<PDFEOFFooter*>(footer.get()) == nullptr) return false;
  return CheckCoverage(end, 0);
}

PDFFile& PDFSignatureInfo::File() const {
  PDFDoc* doc = dictionary_->GetDoc();
  PDFFile* file = doc != nullptr ? doc->GetFile() : nullptr;
  if (file == nullptr) ThrowPDFCoreError(logger_.get(), 6, L"The signature's document has no file");
  return *file;
}

std::vector<std::pair<std::int32_t, std::int32_t>> PDFSignatureInfo::CheckedRanges(std::int64_t& total) {
  PDFByteRange ranges = dictionary_->GetByteRangeValue();
  ranges.CheckConsistency();
  // The sum must be complete before the next loop, which compares against it. For [0 100 200 0]
  // total is 100, already reached after the first range, so the empty second one is refused.
  total = 0;
  for (const auto& pair : ranges.GetPairs()) total += pair.second;
  const std::int64_t size = File().GetOutputSize();
  // Every range is checked before any byte is read; a range must start inside the file and
  // inside the signed data (so an empty last range is refused too).
  std::int64_t written = 0;
  for (const auto& [offset, length] : ranges.GetPairs()) {
    if (offset >= size || offset + std::int64_t{length} > size || written >= total) OutOfBounds();
    written += length;
  }
  return ranges.GetPairs();
}

// Errors reach the caller unchanged, unlike in GetSignedData, and the signed bytes are not
// gathered in one buffer here.
void PDFSignatureInfo::ForEachSignedRange(
    const std::function<void(const unsigned char*, std::size_t)>& consume) {
  std::int64_t total = 0;
  const auto ranges = CheckedRanges(total);
  PDFFile& file = File();
  for (const auto& [offset, length] : ranges) file.ReadOutput(offset, length, consume);
}

ByteVector PDFSignatureInfo::GetSignedData() {
  ByteVector data;
  try {
    std::int64_t total = 0;
    const auto ranges = CheckedRanges(total);
    PDFFile& file = File();
    data.reserve(static_cast<std::size_t>(total));
    for (const auto& [offset, length] : ranges)
      file.ReadOutput(offset, length, [&](const unsigned char* bytes, std::size_t size) {
        data.insert(data.end(), bytes, bytes + size);
      });
  } catch (const qorstd::QORException&) {
    // Library exceptions keep their type and number; only other standard exceptions, such as a
    // failed allocation, become error 6.
    throw;
  } catch (const std::exception& e) {
    logger_->LogFormatA(PDFCoreLogger::kError, "Exception occured. Exception type=%s, exception text=%s",
                        qorstd::ReadableClassName(typeid(e).name()).c_str(), e.what());
    throw PDFCoreException(6, L"PDFCore error");
  }
  return data;
}

// Compares field names and not addresses, so a copy of the last entry is recognised too.
bool PDFSignatureInfo::IsLastSignature() {
  std::vector<PDFSignatureInfo>& infos = dictionary_->GetDoc()->GetSignatureInfos();
  return !infos.empty() && infos.back().fieldName_ == fieldName_;
}

// Only the last signature may be filled, because a later one normally signs the bytes of the
// earlier /Contents. On success the caller's vector has grown to the full reservation, and the
// file is marked as saved only then.
void PDFSignatureInfo::SetSignatureContents(ByteVector& signature) {
  logger_->Debug(L"Entering <SetSignatureContents>");
  if (!IsLastSignature())
    ThrowPDFCoreError(logger_.get(), 9, L"Only the last signature in the document can be modified");
  const std::int64_t reserved = static_cast<std::int64_t>(dictionary_->GetContentsValue().size());
  const std::int64_t given = static_cast<std::int64_t>(signature.size());
  // One reserved byte is always kept free: a reservation of 8192 accepts at most 8191 bytes.
  if (given > reserved - 1)
    ThrowPDFCoreError(logger_.get(), 11,
                      L"Given: " + std::to_wstring(given) + L", Allocated: " + std::to_wstring(reserved - 1));
  try {
    WriteContentsInPlace(signature, static_cast<std::size_t>(reserved));
    logger_->LogFormatA(PDFCoreLogger::kInfo, "Data inserted: size%lld B of maximum %lld B",
                        static_cast<long long>(given), static_cast<long long>(reserved - 1));
  } catch (...) {
    RethrowAsPDFCoreError(logger_.get(), 6, L"SetSignatureContents: Unknown exception occurred");
  }
  dictionary_->GetDoc()->GetFile()->SetSaved(true);
}

bool PDFSignatureInfo::FillsSignedGap(std::int64_t offset, std::int64_t size, std::int64_t dataSize) const {
  // The value written must be what the signed ranges leave out: the gap between the first
  // two ranges, each range inside the data and none reaching into the gap. A later update
  // that repeats the dictionary puts its /Contents elsewhere, outside the signed gap.
  std::vector<PDFByteRange::Pair> pairs;
  try {
    pairs = dictionary_->GetByteRangeValue().GetPairs();
  } catch (const PDFException&) {
    return false;
  }
  if (pairs.size() < 2) return false;
  const std::int64_t gapStart = offset;
  const std::int64_t gapEnd = offset + size;
  // The first two pairs are used in their stored order. A string at 1000 with size 16386 needs a
  // first range ending at 1000 and a second starting at 17386.
  if (std::int64_t{pairs[0].first} + pairs[0].second != gapStart || pairs[1].first != gapEnd) return false;
  for (const auto& [first, length] : pairs) {
    const std::int64_t end = std::int64_t{first} + length;
    if (first < 0 || length < 0 || end > dataSize) return false;
    if (end > gapStart && first < gapEnd) return false;
  }
  return true;
}

void PDFSignatureInfo::WriteContentsInPlace(ByteVector& signature, std::size_t reserved) {
  // Only the hex string the writer placed (or the parser found) directly in the file is
  // overwritten: an indirect /Contents, one inside an object stream, or a string whose
  // recorded bytes are not exactly "<" 2 x reserved hex digits ">" has no safe place.
  auto* contents = dynamic_cast<PDFHexString*>(dictionary_->GetDictEntry(L"Contents"));
  // The entry was fetched with GetDictEntry and not GetContents, so a reference is not followed to
  // a string stored elsewhere.
  PDFFile& file = File();
  const std::int64_t offset = contents != nullptr ? contents->GetByteOffset() : -1;
  const std::int64_t size = contents != nullptr ? contents->GetByteSize() : 0;
  auto byteAt = [&](std::int64_t at) {
    unsigned char byte = 0;
    file.ReadOutput(at, 1, [&](const unsigned char* data, std::size_t) { byte = *data; });
    return byte;
  };
  // The order of the tests matters: the null check guards the calls on contents, and byteAt runs
  // only after the string is known to lie inside the output.
  const bool placed = contents != nullptr && contents->IsDirect() && !contents->IsInObjectStream() &&
                      !dictionary_->IsInObjectStream() && offset >= 0 &&
                      size == 2 * static_cast<std::int64_t>(reserved) + 2 &&
                      offset + size <= file.GetOutputSize() && byteAt(offset) == '<' &&
                      byteAt(offset + size - 1) == '>';
  if (!placed)
    ThrowPDFCoreError(logger_.get(), 6, L"SetSignatureContents: /Contents is not where it was written");
  if (!FillsSignedGap(offset, size, file.GetOutputSize()))
    ThrowPDFCoreError(logger_.get(), 6, L"SetSignatureContents: /Contents is not the gap of the /ByteRange");
  // Fills up with zero bytes so that the hex string keeps its length: a signature of 3000 bytes in
  // a reservation of 8192 gets 5192 of them.
  signature.resize(reserved, 0x00);
  contents->SetByteString(signature);
  ByteVector encoded;
  std::int32_t running = static_cast<std::int32_t>(offset);
  contents->Encode(encoded, running, false);
  // Checked before the write, since a longer string would run into signed bytes and a shorter one
  // would leave old digits behind.
  if (static_cast<std::int64_t>(encoded.size()) != size)
    ThrowPDFCoreError(logger_.get(), 6, L"SetSignatureContents: encoded /Contents changed its size");
  file.OverwriteOutput(offset, encoded.data(), encoded.size());
}

}  // namespace QORPDFCoreLib
