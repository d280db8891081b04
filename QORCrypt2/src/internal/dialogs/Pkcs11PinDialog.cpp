/*
 * Gets a PIN from the dialog's own callback, else the process-wide one, else the desktop prompt,
 * and keeps it as wide text in pin_. Show must succeed before GetPin has something to give, and
 * the next Show or ClearPin wipes it again. Both sources deliver UTF-8 bytes that pass through the
 * same conversion, so malformed text is handled in one place.
 */
#include "QORCrypt2/src/internal/dialogs/Pkcs11PinDialog.h"

#include <atomic>

#include "QORCrypt2/src/internal/dialogs/PinPrompt.h"
#include "certmgr/Exceptions.h"
#include "certmgr/Pkcs11.h"
#include "certmgr/SecretText.h"
#include "foundation/QORLog/QORLog.h"
#include "foundation/qorstd/Convert.h"

namespace QORCrypt2Lib {

namespace {

// Atomic, so one thread may set the callback while another shows a dialog; being a local static,
// it is ready even for calls made during static initialisation.
std::atomic<PinEntryCallback>& DefaultCallback() {
  static std::atomic<PinEntryCallback> callback{nullptr};
  return callback;
}

}  // namespace

void Pkcs11PinDialog::SetDefaultCallback(PinEntryCallback callback) { DefaultCallback().store(callback); }

PinEntryCallback Pkcs11PinDialog::GetDefaultCallback() { return DefaultCallback().load(); }

Pkcs11PinDialog::~Pkcs11PinDialog() { ClearPin(); }

void Pkcs11PinDialog::ClearPin() {
  pin_.clear();
  newPin_.clear();
}

bool Pkcs11PinDialog::Show(int operation, int pinKind) {
  auto scope = QORLog::CreateFuncScope(__FILE__, __LINE__, "QORCrypt2Lib::Pkcs11PinDialog::Show",
                                       QORLog::LogLevel::Debug);
  ClearPin();
  // Set before anything can fail, so a refused change or an exception leaves the dialog cancelled
  // and without an old PIN.
  cancelled_ = true;
  if (operation == QORCertMgrc::pinOperationChange) {
    QORLog::LogError() << "Pkcs11PinDialog: This pin dialog is not ready for PIN change!";
    return false;
  }
  PinEntryCallback callback = callback_ != nullptr ? callback_ : GetDefaultCallback();
  try {
    if (callback != nullptr) {
      const char* text = nullptr;
      std::uint32_t length = 0;
      // Operation 0 reaches the host as 1. A non-zero answer, null text or more than 1024 bytes
      // leaves pin_ empty, which counts as a cancel below.
      if (callback(operation + 1, pinKind, &text, &length, nullptr, nullptr) == 0 && text != nullptr &&
          length <= kMaxPinBytes) {
        QORCertMgrc::Utf8ToWideSecret(reinterpret_cast<const unsigned char*>(text), length, pin_);
      }
    } else {
      const qorstd::WipedText typed = AskPinWithDesktopPrompt(pinKind);
      QORCertMgrc::Utf8ToWideSecret(reinterpret_cast<const unsigned char*>(typed.data()), typed.size(), pin_);
    }
  } catch (const qorstd::TextConversionError& e) {
    // Only malformed text becomes an invalid PIN; other conversion faults travel on unchanged.
    if (e.Fault() != qorstd::TextFault::kNotUnicode) throw;
    // A PIN was given, so this is no cancel; the token never sees it and the login fails
    // as the token fails a PIN it cannot take.
    QORLog::LogError() << "Pkcs11PinDialog: the PIN given is not UTF-8 text";
    throw QORCertMgrc::Exceptions::InvalidArgument(CKR_PIN_INVALID, nullptr, L"PIN");
  }
  // An empty PIN cannot be told from a cancel.
  cancelled_ = pin_.empty();
  QORLog::LogDebug() << "Pkcs11PinDialog return " << (cancelled_ ? "cancel!" : "OK!");
  return !cancelled_;
}

}  // namespace QORCrypt2Lib
