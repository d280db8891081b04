#pragma once

#include <cstdint>

namespace QORPDFCoreLib {

class PDFObj;
class PDFSecurityHandler;

// The services of a document that the object model relies on: object lookup by number and
// revision, the revision numbering of the cross-reference table, and encryption.
// Document opening supplies the implementation.
class PDFDoc {
 public:
  virtual ~PDFDoc() = default;

  // Never null: a missing object is the document's shared PDFNull.
  virtual PDFObj* GetObject(std::int32_t objectNumber, std::int32_t revision, bool decrypt) = 0;
  virtual bool IsEncrypted() = 0;
  virtual PDFSecurityHandler* GetSecurityHandler() = 0;
  // XRefTable::GetUpdateRevisionNum: creates the update revision on first use.
  virtual std::int32_t GetUpdateRevisionNum() = 0;
  // XRefTable::GetAbsoluteRevNum: negative numbers count from the newest layer;
  // out of range throws PDFException 63 "RevisionNumber out of bounds".
  virtual std::int32_t GetAbsoluteRevNum(std::int32_t revision) = 0;
};

}  // namespace QORPDFCoreLib
