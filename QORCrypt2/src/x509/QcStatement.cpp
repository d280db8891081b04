/*
 * Turns one decoded qualified-certificate statement into an object that no longer depends on the
 * OpenSSL structure. The identifier is rendered as dotted text first, because that text decides
 * which payload is built: a QcType for the QC type statement, a QcUnknown holding just the
 * identifier for others. Copies repeat that choice from the stored text. Failures are logged and
 * thrown as CryptException.
 */
#include "QORCrypt2/src/x509/QcStatement.h"

#include <openssl/objects.h>

#include <cstring>
#include <vector>

#include "QORCrypt2/src/internal/CryptException.h"
#include "foundation/QORLog/QORLog.h"

namespace QORCrypt2Lib {
namespace {

[[noreturn]] void Fail(const char* where, int code, const wchar_t* detail) {
  QORLog::LogError() << where;
  ThrowCryptException(code, detail);
}

void FreeQcType(ESI_QC_TYPE* type) { ESI_QC_TYPE_free(type); }

// The QC type payload of a decoded statement. Without the registered ETSI objects the
// reading keeps the information as ANY; it is decoded here then.
std::unique_ptr<QcStatementInfo> QcTypeOf(const QC_STATEMENT_BADPDS* statement) {
  const QC_STATEMENT_INFO& info = statement->statementInfo;
  if (QOR_QcStatement_InfoKind(statement->statementId, 1) == QOR_QCS_INFO_QCTYPE || info.other == nullptr)
    return std::make_unique<QcType>(info.qcType);
  std::unique_ptr<ESI_QC_TYPE, decltype(&FreeQcType)> decoded(nullptr, FreeQcType);
  // Information that is not a SEQUENCE, or that fails to unpack, leaves decoded null, and the
  // QcType constructor then throws 102.
  if (info.other->type == V_ASN1_SEQUENCE)
    decoded.reset(
        static_cast<ESI_QC_TYPE*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(ESI_QC_TYPE), info.other)));
  // QcType keeps just the type number, so decoded may be freed on return.
  return std::make_unique<QcType>(decoded.get());
}

}  // namespace

std::string QcObjectText(const ASN1_OBJECT* object) {
  int length = object != nullptr ? OBJ_obj2txt(nullptr, 0, object, 1) : 0;
  if (length <= 0) Fail("QcStatement: OBJ_obj2txt() failed.", 109, L"");
  // The first call returned the length without the terminating zero, hence the extra byte:
  // "0.4.0.1862.1.6" has 14 characters and needs 15.
  std::vector<char> text(static_cast<size_t>(length) + 1);
  OBJ_obj2txt(text.data(), static_cast<int>(text.size()), object, 1);
  return std::string(text.data());
}

QcType::QcType(const ESI_QC_TYPE* info) {
  if (info == nullptr) Fail("QcType: pQcType is NULL.", 102, L"pQcType=NULL");
  if (info->qcType == nullptr) return;
  const std::string text = QcObjectText(info->qcType);
  if (text == "0.4.0.1862.1.6.1") {
    type_ = qcTypeESign;
  } else if (text == "0.4.0.1862.1.6.2") {
    type_ = qcTypeESeal;
  } else if (text == "0.4.0.1862.1.6.3") {
    type_ = qcTypeWeb;
  }
}

QcStatement::QcStatement(const char* statementId) : statementId_(statementId != nullptr ? statementId : "") {}

QcStatement::QcStatement(const QC_STATEMENT_BADPDS* statement) {
  QORLog::LogDebug() << "QcStatement";
  if (statement == nullptr) Fail("QcStatement: pQcStatement is NULL.", 102, L"pQcStatement=NULL");
  statementId_ = QcObjectText(statement->statementId);
  if (statementId_ == QcType::kStatementId) {
    info_ = QcTypeOf(statement);
  } else {
    info_ = std::make_unique<QcUnknown>(statementId_.c_str());
  }
}

QcStatement::QcStatement(const QcStatement& other) : statementId_(other.statementId_) {
  if (other.info_ == nullptr) return;
  if (statementId_ == QcType::kStatementId) {
    // The payload is held through its base class, so it is rebuilt from its type number rather
    // than cloned.
    const auto* type = dynamic_cast<const QcType*>(other.info_.get());
    info_ = std::make_unique<QcType>(type != nullptr ? type->GetType() : QcType::qcTypeNone);
  } else {
    info_ = std::make_unique<QcUnknown>(statementId_.c_str());
  }
}

QcStatement& QcStatement::operator=(const QcStatement& other) {
  if (this != &other) {
    // Copying may throw; done before the move, it leaves *this unchanged if it does.
    QcStatement copy(other);
    *this = std::move(copy);
  }
  return *this;
}

QcStatement::~QcStatement() = default;

}  // namespace QORCrypt2Lib
