#include "QORCrypt2/src/internal/dialogs/Pkcs11PinDialog.h"

#include <atomic>

#include "QORCrypt2/src/internal/dialogs/PinPrompt.h"
#include "certmgr/SecretText.h"
#include "foundation/QORLog/QORLog.h"

namespace QORCrypt2Lib {

namespace {

std::atomic<PinEntryCallback>& DefaultCallback() {
  static std::atomic<PinEntryCallback> callback{nullptr};
  return callback;
}

}  // namespace

void Pkcs11PinDialog::SetDefaultCallback(PinEntryCallback callback) { DefaultCallback().store(callback); }

PinEntryCallback Pkcs11PinDialog::GetDefaultCallback() { return DefaultCallback().load(); }

Pkcs11PinDialog::~Pkcs11PinDialog() { ClearPin(); }

void Pkcs11PinDialog::ClearPin() {
  QORCertMgrc::WipeString(pin_);
  QORCertMgrc::WipeString(newPin_);
}

bool Pkcs11PinDialog::Show(int operation, int pinKind) {
  auto scope = QORLog::CreateFuncScope(__FILE__, __LINE__, "QORCrypt2Lib::Pkcs11PinDialog::Show",
                                       QORLog::LogLevel::Debug);
  ClearPin();
  cancelled_ = true;
  if (operation == QORCertMgrc::pinOperationChange) {
    QORLog::LogError() << "Pkcs11PinDialog: This pin dialog is not ready for PIN change!";
    return false;
  }
  PinEntryCallback callback = callback_ != nullptr ? callback_ : GetDefaultCallback();
  if (callback != nullptr) {
    const char* text = nullptr;
    std::uint32_t length = 0;
    if (callback(operation + 1, pinKind, &text, &length, nullptr, nullptr) == 0 && text != nullptr &&
        length <= kMaxPinBytes) {
      QORCertMgrc::Utf8ToWideSecret(reinterpret_cast<const unsigned char*>(text), length, pin_);
    }
  } else {
    QORCertMgrc::SecretBytes typed = AskPinWithDesktopPrompt(pinKind);
    QORCertMgrc::Utf8ToWideSecret(typed.Data(), typed.Size(), pin_);
  }
  cancelled_ = pin_.empty();
  QORLog::LogDebug() << "Pkcs11PinDialog return " << (cancelled_ ? "cancel!" : "OK!");
  return !cancelled_;
}

}  // namespace QORCrypt2Lib
