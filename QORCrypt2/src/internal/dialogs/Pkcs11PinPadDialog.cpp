/*
 * Sends the host one notice to show and one to hide, through the dialog's own callback or else the
 * process-wide one. Show records the operation and PIN kind, and Hide, which has no parameters,
 * repeats them. Without a callback both only log.
 */
#include "QORCrypt2/src/internal/dialogs/Pkcs11PinPadDialog.h"

#include <atomic>

#include "foundation/QORLog/QORLog.h"

namespace QORCrypt2Lib {

namespace {

std::atomic<PinPadNoticeCallback>& DefaultCallback() {
  static std::atomic<PinPadNoticeCallback> callback{nullptr};
  return callback;
}

constexpr std::int32_t kShowNotice = 1;
constexpr std::int32_t kHideNotice = 2;

}  // namespace

void Pkcs11PinPadDialog::SetDefaultCallback(PinPadNoticeCallback callback) {
  DefaultCallback().store(callback);
}

PinPadNoticeCallback Pkcs11PinPadDialog::GetDefaultCallback() { return DefaultCallback().load(); }

// Looked up afresh for each notice, so a callback replaced between Show and Hide receives only the
// hide.
PinPadNoticeCallback Pkcs11PinPadDialog::Callback() const {
  return callback_ != nullptr ? callback_ : GetDefaultCallback();
}

void Pkcs11PinPadDialog::Show(int operation, int pinKind) {
  auto scope = QORLog::CreateFuncScope(__FILE__, __LINE__, "QORCrypt2Lib::Pkcs11PinPadDialog::Show",
                                       QORLog::LogLevel::Debug);
  QORLog::LogDebug() << "Opening Pkcs11PinPadDialog: " << (enabled_ ? "YES" : "NO");
  if (!enabled_) return;
  // Stored before the callback runs. Show(0, 1) sends 1, 1, 1 and the Hide after it 1, 1, 2.
  operation_ = operation;
  pinKind_ = pinKind;
  if (PinPadNoticeCallback callback = Callback()) callback(operation + 1, pinKind, kShowNotice);
}

void Pkcs11PinPadDialog::Hide() {
  auto scope = QORLog::CreateFuncScope(__FILE__, __LINE__, "QORCrypt2Lib::Pkcs11PinPadDialog::Hide",
                                       QORLog::LogLevel::Debug);
  QORLog::LogDebug() << "Closing Pkcs11PinPadDialog: " << (enabled_ ? "YES" : "NO");
  if (!enabled_) return;
  if (PinPadNoticeCallback callback = Callback()) callback(operation_ + 1, pinKind_, kHideNotice);
}

}  // namespace QORCrypt2Lib
