#pragma once

#include <cstdint>

#include "certmgr/PINDialogs.h"

namespace QORCrypt2Lib {

// The host's PIN-pad notice: (operation + 1, PIN kind, action: 1 show, 2 hide).
using PinPadNoticeCallback = void (*)(std::int32_t operation, std::int32_t pinKind, std::int32_t action);

// Tells the host to show or hide its notice while the reader's keypad collects the PIN.
class Pkcs11PinPadDialog : public QORCertMgrc::PINPadDialog {
 public:
  Pkcs11PinPadDialog() = default;
  ~Pkcs11PinPadDialog() override = default;

  void Show(int operation, int pinKind) override;
  void Hide() override;

  bool IsEnabled() const { return enabled_; }
  void SetCallback(PinPadNoticeCallback callback) { callback_ = callback; }
  static void SetDefaultCallback(PinPadNoticeCallback callback);
  static PinPadNoticeCallback GetDefaultCallback();

 private:
  PinPadNoticeCallback Callback() const;

  int operation_ = 0;
  int pinKind_ = 0;
  bool enabled_ = true;
  PinPadNoticeCallback callback_ = nullptr;
};

}  // namespace QORCrypt2Lib
