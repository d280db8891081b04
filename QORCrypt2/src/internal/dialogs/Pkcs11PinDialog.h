#pragma once

#include <cstdint>

#include "certmgr/PINDialogs.h"

namespace QORCrypt2Lib {

// The host's PIN entry: (operation + 1, PIN kind, PIN text out as UTF-8, its length out,
// 0, 0) -> 0 on success. The bytes stay the host's; the dialog copies them at once.
using PinEntryCallback = std::int32_t (*)(std::int32_t operation, std::int32_t pinKind, const char** pinText,
                                          std::uint32_t* pinLength, void* reserved1, void* reserved2);

// The card manager's PIN dialog: asks the host callback for the PIN; without one, and
// with a display and zenity, a password prompt; otherwise the request is cancelled.
class Pkcs11PinDialog : public QORCertMgrc::PINDialog {
 public:
  Pkcs11PinDialog() = default;
  Pkcs11PinDialog(const Pkcs11PinDialog&) = delete;
  Pkcs11PinDialog& operator=(const Pkcs11PinDialog&) = delete;
  // Wipes both PINs.
  ~Pkcs11PinDialog() override;

  // True when a PIN is available through GetPin; a PIN change (operation 1) is refused.
  // A PIN that is not UTF-8 text is no cancel: it throws
  // QORCertMgrc::Exceptions::InvalidArgument with CKR_PIN_INVALID.
  bool Show(int operation, int pinKind) override;
  const qorstd::WipedWideText& GetPin() override { return pin_; }
  const qorstd::WipedWideText& GetNewPin() override { return newPin_; }
  void ClearPin() override;

  bool IsCancelled() const { return cancelled_; }
  // This dialog's callback; without one the process-wide callback is asked.
  void SetCallback(PinEntryCallback callback) { callback_ = callback; }
  // The callback every PIN dialog uses when it has none of its own (null: none).
  static void SetDefaultCallback(PinEntryCallback callback);
  static PinEntryCallback GetDefaultCallback();

 private:
  bool cancelled_ = true;
  qorstd::WipedWideText pin_;
  qorstd::WipedWideText newPin_;
  PinEntryCallback callback_ = nullptr;
};

}  // namespace QORCrypt2Lib
