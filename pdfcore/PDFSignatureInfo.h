#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pdfcore/PDFObj.h"

namespace QORPDFCoreLib {

class PDFCoreLogger;
class PDFDictionary;
class PDFFile;
class PDFSignatureDictionary;

// One signature of a document: the byte length of the revision it covers, its signature
// dictionary and its field (both owned by the document; the field may be unknown, null)
// and the fully qualified field name.
class PDFSignatureInfo {
 public:
  PDFSignatureInfo(std::int32_t coveredLength, PDFSignatureDictionary* dictionary,
                   const std::wstring& fieldName, PDFDictionary* field = nullptr);
  PDFSignatureInfo(const PDFSignatureInfo& other);
  PDFSignatureInfo& operator=(const PDFSignatureInfo& other);
  virtual ~PDFSignatureInfo();

  // The /ByteRange covers [0, document size), allowing one trailing line feed with flag 1.
  virtual bool CoversWholeDocument(int allowTrailingLineFeed);
  // The /ByteRange covers the whole revision ending in "%%EOF" at its end.
  virtual bool CoversWholeRevision();
  bool CheckCoverage(std::int32_t size, int allowTrailingLineFeed);

  // The covered bytes in ascending offset order.
  ByteVector GetSignedData();
  // Hands each covered range to consume, in one or more pieces, in ascending offset order,
  // after every range was checked against the document's bytes; the bytes are read where they
  // lie (the input in memory or in its file, the update in memory).
  void ForEachSignedRange(const std::function<void(const unsigned char*, std::size_t)>& consume);

  bool IsLastSignature();
  // Writes the signature, padded with zero bytes to the reservation, over the reserved
  // hexadecimal /Contents of the saved file; no other byte changes.
  void SetSignatureContents(ByteVector& signature);

  std::int32_t GetCoveredLength() const { return coveredLength_; }
  PDFSignatureDictionary* GetSignatureDictionary() const { return dictionary_; }
  const std::wstring& GetFieldName() const { return fieldName_; }
  PDFDictionary* GetField() const { return field_; }

 private:
  bool IsPendingSignature() const;
  // The consistent ranges, each inside the document's bytes; total is the sum of their lengths.
  std::vector<std::pair<std::int32_t, std::int32_t>> CheckedRanges(std::int64_t& total);
  PDFFile& File() const;
  // Whether the string at [offset, offset + size) is exactly the gap of the /ByteRange,
  // inside dataSize bytes.
  bool FillsSignedGap(std::int64_t offset, std::int64_t size, std::int64_t dataSize) const;
  void WriteContentsInPlace(ByteVector& signature, std::size_t reserved);

  std::int32_t coveredLength_;
  PDFSignatureDictionary* dictionary_;
  std::unique_ptr<PDFCoreLogger> logger_;
  std::wstring fieldName_;
  PDFDictionary* field_;
};

}  // namespace QORPDFCoreLib
