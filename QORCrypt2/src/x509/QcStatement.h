#pragma once

// One statement of a certificate's qcStatements extension, identified by the dotted
// text of its identifier.

#include <memory>
#include <string>

#include "QORCrypt2/src/x509/QcStatementInfo.h"
#include "opensslext/x509ext_qcstat.h"

namespace QORCrypt2Lib {

class QcStatement {
 public:
  // A statement with the identifier and no payload (a search key).
  explicit QcStatement(const char* statementId);
  // From a statement decoded with the tolerant reading; throws CryptException 102 for
  // NULL and 109 for an identifier without text.
  explicit QcStatement(const QC_STATEMENT_BADPDS* statement);
  QcStatement(const QcStatement& other);
  QcStatement& operator=(const QcStatement& other);
  QcStatement(QcStatement&&) noexcept = default;
  QcStatement& operator=(QcStatement&&) noexcept = default;
  virtual ~QcStatement();

  const std::string& GetStatementId() const { return statementId_; }
  // The payload, or nullptr for a statement made from an identifier alone.
  const QcStatementInfo* GetInfo() const { return info_.get(); }

  // Same statement: identifier texts equal byte for byte.
  bool operator==(const QcStatement& other) const { return statementId_ == other.statementId_; }

 private:
  std::string statementId_;
  std::unique_ptr<QcStatementInfo> info_;
};

}  // namespace QORCrypt2Lib
