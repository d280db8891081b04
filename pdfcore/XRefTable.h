#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pdfcore/PDFObj.h"
#include "pdfcore/XRefHolderIndex.h"
#include "pdfcore/XRefRecordMap.h"

namespace QORPDFCoreLib {

class PDFDoc;

// The most indirect objects a PDF file can hold (ISO 32000-1, Annex C); bounds what
// cross-reference and object streams may make the reader allocate.
constexpr std::int64_t kMaxPdfObjects = 8388607;

// The most cross-reference sections (revisions) a file may chain. Honest files carry one per
// save or signature, a few hundred at the very most; a chain of tiny sections costs little to
// make but memory and time per section to read, so a longer one is damage, not a document.
// At this many the chain still opens in about a second and under 200 MiB.
constexpr std::int32_t kMaxRevisions = 100000;

// The trailer entries kept per revision ("Encrypt" and "ID").
using PDFTrailerContent = std::map<std::wstring, std::unique_ptr<PDFObj>>;

// The cross-reference sections of a file, one layer per revision (0 the oldest), plus the
// update revision that collects new and changed objects.
class XRefTable {
 public:
  XRefTable() = default;
  XRefTable(const XRefTable&) = delete;
  XRefTable& operator=(const XRefTable&) = delete;
  ~XRefTable();

  void SetDoc(PDFDoc* doc) { doc_ = doc; }

  std::int32_t GetAbsoluteRevNum(std::int32_t rev) const;
  std::int32_t AddRevision();
  // Adds a revision older than all others (the cross-reference chain is read newest first);
  // beyond kMaxRevisions, PDFException 2.
  void InsertOldestRevision();
  void CreateUpdateRevision();
  std::int32_t GetUpdateRevisionNum();
  bool HasUpdateRevision() const { return hasUpdateRevision_; }
  std::int32_t GetRevisionCount(bool withoutUpdate) const;

  void AddXRefData(std::int32_t objNum, XRefRecord record, std::int32_t rev);
  // As above; with replaceFree an in-use record also replaces a free one (the hidden
  // stream of a hybrid file describes the objects its classic section leaves free).
  void AddXRefData(std::int32_t objNum, XRefRecord record, std::int32_t rev, bool replaceFree);
  bool XRefRecordExists(std::int32_t objNum, std::int32_t rev) const;
  XRefRecord* GetXRefRecord(std::int32_t objNum, std::int32_t rev, bool searchOlder);
  void CopyXRefRecord(std::int32_t from, std::int32_t to, std::int32_t objNum);

  std::int32_t AddObject(std::unique_ptr<PDFObj> obj);
  std::unique_ptr<PDFObj> RemoveObject(PDFObj* obj);

  // 0 for a table without records.
  std::int32_t GetLastObjNum(std::int32_t rev) const;
  std::int32_t GetObjNumsCount(std::int32_t rev) const;
  // The distinct object numbers of layers 0..rev, ascending.
  std::vector<std::int32_t> GetObjNums(std::int32_t rev) const;
  // Records held by all layers together.
  std::size_t GetRecordCount() const { return recordCount_; }

  std::int32_t GetRootObjNum(std::int32_t rev) const;
  void SetRootObjNum(std::int32_t n, std::int32_t rev);
  std::int32_t GetInfoObjNum(std::int32_t rev) const;
  void SetInfoObjNum(std::int32_t n, std::int32_t rev);
  std::int32_t GetOffset(std::int32_t rev) const;
  void SetOffset(std::int32_t offset, std::int32_t rev);
  PDFTrailerContent& GetTrailerContent(std::int32_t rev);

  std::int32_t FindLastRootObjNum(std::int32_t rev) const;
  std::int32_t FindLastInfoObjNum(std::int32_t rev) const;
  PDFTrailerContent& FindLastTrailerContent(std::int32_t rev);
  std::int32_t FindNotBeforeRevision(std::int32_t objNum, std::int32_t rev) const;
  std::int32_t FindNotAfterRevision(std::int32_t objNum, std::int32_t rev);

  void StampRevisions();
  // With repair, numbers up to maxRepairedObjNum that no layer holds become free records.
  bool CheckObjNums(bool repair, std::int32_t maxRepairedObjNum);

  const XRefRecordMap& GetLayer(std::int32_t rev) const;
  // Grows whenever a record that held an object is replaced or removed: objects handed out
  // before may be gone.
  std::uint64_t GetReplaceCount() const { return replaceCount_; }

 private:
  struct Layer {
    XRefRecordMap records;
    std::int32_t root = 0;
    std::int32_t info = 0;
    std::int32_t offset = 0;
    PDFTrailerContent trailer;
    // root and info of the newest layer up to this one that sets them, and the highest number
    // of the layers up to this one (see lastValid_).
    mutable std::int32_t lastRoot = 0;
    mutable std::int32_t lastInfo = 0;
    mutable std::int32_t lastHighest = 0;
  };

  // GetAbsoluteRevNum, with a failure rethrown under the caller's method name.
  std::int32_t Absolute(std::int32_t rev, const char* method) const;
  std::int32_t FindLast(std::int32_t rev, std::int32_t Layer::*field, const char* method) const;
  // Fills lastRoot, lastInfo and lastHighest of every layer, once after the layers, their
  // roots or their highest numbers changed (the update revision's own records aside).
  void SettleLast() const;
  bool IsUpdateLayer(std::int32_t absolute) const {
    return hasUpdateRevision_ && absolute == updateRevision_;
  }
  // The newest layer below `below` holding the number, or -1.
  std::int32_t NewestHolderBelow(std::int32_t objNum, std::int32_t below) const;
  // Adds or replaces the number's record in the layer, keeping the record count.
  XRefRecord* Put(std::int32_t layer, std::int32_t objNum, XRefRecord record);

  // A deque: the chain is read newest first, so each older layer goes in at the front.
  std::deque<Layer> layers_;
  mutable bool lastValid_ = false;
  std::size_t recordCount_ = 0;
  // The holders of each number in the layers as loaded, for chains longer than
  // kIndexedChainLength (shorter ones are searched layer by layer).
  XRefHolderIndex holders_;
  std::int32_t updateRevision_ = -1;
  bool hasUpdateRevision_ = false;
  std::uint64_t replaceCount_ = 0;
  PDFDoc* doc_ = nullptr;
};

}  // namespace QORPDFCoreLib
