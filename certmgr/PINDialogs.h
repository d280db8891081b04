#pragma once

#include "foundation/qorstd/Wiped.h"

namespace QORCertMgrc {

// Operation codes: 0 PIN entry for a login, 1 PIN change, 2 and 3 requested only by
// the vendor middleware. PIN kinds: 1 user, 2 security officer, 4 the middleware's third PIN.
enum PinOperation : int { pinOperationLogin = 0, pinOperationChange = 1 };
enum PinKind : int { pinKindUser = 1, pinKindSecurityOfficer = 2, pinKindThird = 4 };

// Asks the user for a typed PIN.
class PINDialog {
 public:
  virtual ~PINDialog() = default;
  // True when a PIN was entered, false when the user cancelled.
  virtual bool Show(int operation, int pinKind) = 0;
  // The PIN entered by the last Show.
  virtual const qorstd::WipedWideText& GetPin() = 0;
  virtual const qorstd::WipedWideText& GetNewPin() = 0;
  // Wipes the PINs held since the last Show; the card calls it once the login is done.
  virtual void ClearPin() {}
};

// A notice shown while the PIN is typed on the reader's keypad.
class PINPadDialog {
 public:
  virtual ~PINPadDialog() = default;
  virtual void Show(int operation, int pinKind) = 0;
  virtual void Hide() = 0;
};

}  // namespace QORCertMgrc
