#pragma once

// Payloads of qualified-certificate statements (ETSI EN 319 412-5): the QC type, and
// every other statement by its identifier alone.

#include <string>

#include "opensslext/x509ext_qcstat.h"

namespace QORCrypt2Lib {

class QcStatementInfo {
 public:
  virtual ~QcStatementInfo() = default;
  // Identifier of the statement kind (dotted text).
  virtual std::string GetStatementId() const = 0;
};

class QcType : public QcStatementInfo {
 public:
  static constexpr char kStatementId[] = "0.4.0.1862.1.6";
  enum { qcTypeNone = 0, qcTypeESign = 1, qcTypeESeal = 2, qcTypeWeb = 3 };

  QcType() = default;
  explicit QcType(int type) : type_(type) {}
  // Throws CryptException 102 for NULL; an unknown or missing type gives 0.
  explicit QcType(const ESI_QC_TYPE* info);

  std::string GetStatementId() const override { return kStatementId; }
  int GetType() const { return type_; }

 private:
  int type_ = qcTypeNone;
};

class QcUnknown : public QcStatementInfo {
 public:
  explicit QcUnknown(const char* statementId) : statementId_(statementId != nullptr ? statementId : "") {}
  std::string GetStatementId() const override { return statementId_; }

 private:
  std::string statementId_;
};

// Dotted text of an object (numeric form forced); throws CryptException 109 when empty.
std::string QcObjectText(const ASN1_OBJECT* object);

}  // namespace QORCrypt2Lib
