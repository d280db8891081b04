#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/qorstd/QORArray.h"
#include "foundation/qorstd/QORVector.h"
#include "pdfcore/CompactBytes.h"
#include "pdfcore/PDFObj.h"

namespace QORPDFCoreLib {

class PDFCoreLogger;
class PDFDoc;
class PDFStreamContent;

using DSSBytes = qorstd::QORArray<unsigned char>;
using DSSBytesVector = qorstd::QORVector<DSSBytes>;

// Which items of the store a getter selects; revisions may count from the end.
struct DSSRetrievalOptions {
  bool checkValidity = false;
  std::int32_t validInRevision = -1;
  bool checkCreation = false;
  std::int32_t createdNotBeforeRevision = 0;
  std::int32_t createdNotAfterRevision = -1;
};

// One certificate, CRL or OCSP response of the store with the revisions it is present in.
class DSSData {
 public:
  DSSData(PDFStreamContent* object, PDFDoc* doc, std::int32_t notBeforeRevision,
          std::int32_t notAfterRevision);
  // With the stream's decoded data already at hand.
  DSSData(PDFStreamContent* object, PDFDoc* doc, CompactBytes data, std::int32_t notBeforeRevision,
          std::int32_t notAfterRevision);

  bool IsValid(std::int32_t revision) const;
  // Held with its long runs of one byte by length: GetBytes gives the bytes themselves.
  const CompactBytes& GetData() const { return data_; }
  DSSBytes GetBytes() const;
  PDFStreamContent* GetObject() const { return object_; }
  std::int32_t GetNotBeforeRevision() const { return notBefore_; }
  std::int32_t GetNotAfterRevision() const { return notAfter_; }

 private:
  PDFDoc* doc_;
  PDFStreamContent* object_;
  CompactBytes data_;
  std::int32_t notBefore_;
  std::int32_t notAfter_;  // -1: unchanged up to the newest revision
};

// The document security store (catalog /DSS) of every revision, read once at opening.
class DSS {
 public:
  explicit DSS(PDFDoc* doc);
  ~DSS();
  DSS(const DSS&) = delete;
  DSS& operator=(const DSS&) = delete;

  void LoadValidationData();
  bool ValidationDataExists(const ByteVector& data, std::int32_t revision,
                            const std::vector<DSSData>& items) const;

  DSSBytesVector GetCerts(std::int32_t revision) const;
  DSSBytesVector GetCRLs(std::int32_t revision) const;
  DSSBytesVector GetOCSPs(std::int32_t revision) const;
  DSSBytesVector GetCerts(const DSSRetrievalOptions& options) const;
  DSSBytesVector GetCRLs(const DSSRetrievalOptions& options) const;
  DSSBytesVector GetOCSPs(const DSSRetrievalOptions& options) const;

 private:
  DSSBytesVector GetValidationDatas(std::int32_t revision, const std::vector<DSSData>& items,
                                    const wchar_t* kind) const;
  DSSBytesVector GetValidationDatas(const DSSRetrievalOptions& options, const std::vector<DSSData>& items,
                                    const wchar_t* kind) const;
  // What loading knows of the items read so far, so that no stream is decoded twice and no
  // item is compared with more than the items of equal hash.
  struct Loading {
    // A stream as the file defines it, (object number, byte offset) -> the item that holds
    // its bytes, per kind.
    std::map<std::pair<std::int32_t, std::int32_t>, std::size_t> byDefinition[3];
    // Hash of the data -> index of the item, per kind.
    std::unordered_multimap<std::size_t, std::size_t> byHash[3];
    // Definitions whose decoding failed -> the failure's description.
    std::map<std::pair<std::int32_t, std::int32_t>, std::wstring> failed;
  };
  void LoadRevision(std::int32_t revision, Loading& loading);
  void LoadItem(PDFObj* element, std::int32_t revision, int kind, Loading& loading);
  // The index of an item valid in the revision that holds the same bytes.
  std::optional<std::size_t> SameDataValid(const CompactBytes& data, std::size_t hash, std::int32_t revision,
                                           int kind, const Loading& loading);
  void WarnSkipped(std::int32_t revision, const std::wstring& description);
  std::vector<DSSData>& Items(int kind);
  std::int32_t Absolute(std::int32_t revision, const char* sourceClass, const char* method) const;

  std::vector<DSSData> certs_;
  std::vector<DSSData> crls_;
  std::vector<DSSData> ocsps_;
  PDFDoc* doc_;
  std::unique_ptr<PDFCoreLogger> logger_;
};

}  // namespace QORPDFCoreLib
