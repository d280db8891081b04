/*
 * Runs one session on a reader's token: logs in by the PIN route that fits reader and token, then
 * signs, decrypts or finds objects through the session. Login tries the fixed reader PIN first,
 * then a PIN typed in a dialog, and last the protected path, where the session gets an empty PIN.
 * Sign and Decrypt start their operation before any login the key itself demands. Moves and swaps
 * hand over session, dialogs and extensions together. The fixed PIN is one value for the whole
 * process, guarded by a mutex.
 */
#include "certmgr/Card.h"

#include <mutex>
#include <utility>

#include "certmgr/CarvelloModule.h"
#include "certmgr/Exceptions.h"
#include "certmgr/Objects.h"
#include "certmgr/Operations.h"
#include "certmgr/PKCS11Module.h"
#include "certmgr/Reader.h"

namespace QORCertMgrc {

using Exceptions::InvalidOperation;
using Extensions::Starcos::CarvelloModule;

namespace {

std::mutex& FixedPinLock() {
  static std::mutex lock;
  return lock;
}

// The reference may be used only while FixedPinLock is held; both accessors below take the lock
// first.
qorstd::WipedWideText& FixedPin() {
  static qorstd::WipedWideText pin = L"kelt";
  return pin;
}

// Wipes the dialog's PIN when the login is over, however it ends.
class PinDialogCleanup {
 public:
  // The dialog must not be null and must outlive this object; Login checks for null first.
  explicit PinDialogCleanup(PINDialog* dialog) : dialog_(dialog) {}
  ~PinDialogCleanup() {
    try {
      dialog_->ClearPin();
    } catch (...) {
      // A dialog's failure must not end the process from a destructor.
    }
  }
  PinDialogCleanup(const PinDialogCleanup&) = delete;
  PinDialogCleanup& operator=(const PinDialogCleanup&) = delete;

 private:
  PINDialog* dialog_;
};

// Hides a PIN-pad notice that was shown, however the login ends.
class NoticeGuard {
 public:
  explicit NoticeGuard(PINPadDialog* dialog) : dialog_(dialog) {}
  ~NoticeGuard() {
    if (dialog_ == nullptr) return;
    try {
      dialog_->Hide();
    } catch (...) {
      // The login's own outcome stands; a failing notice must not end the process.
    }
  }
  NoticeGuard(const NoticeGuard&) = delete;
  NoticeGuard& operator=(const NoticeGuard&) = delete;

 private:
  PINPadDialog* dialog_;
};

}  // namespace

void Card::SetFixedReaderPin(std::wstring_view pin) {
  std::lock_guard<std::mutex> guard(FixedPinLock());
  FixedPin() = pin;
}

// The copy is made before the guard unlocks, so a concurrent SetFixedReaderPin cannot change the
// text a login is using.
qorstd::WipedWideText Card::GetFixedReaderPin() {
  std::lock_guard<std::mutex> guard(FixedPinLock());
  return FixedPin();
}

Card::Card(Reader* reader, bool readWrite, PINDialog* pinDialog, PINPadDialog* pinPadDialog)
    : pinDialog_(pinDialog), pinPadDialog_(pinPadDialog) {
  if (reader != nullptr) session_.Open(reader, readWrite);
}

Card::Card(Card&& other) noexcept
    : Factory<Card>(std::move(other)),
      session_(std::move(other.session_)),
      pinDialog_(std::exchange(other.pinDialog_, nullptr)),
      pinPadDialog_(std::exchange(other.pinPadDialog_, nullptr)) {
  // Moved extensions still point at the source card, so those that keep a target are pointed here.
  RetargetExtensions(this);
}

Card& Card::operator=(Card other) noexcept {
  Swap(other);
  return *this;
}

void Card::Swap(Card& other) noexcept {
  SwapExtensions(other);
  std::swap(session_, other.session_);
  std::swap(pinDialog_, other.pinDialog_);
  std::swap(pinPadDialog_, other.pinPadDialog_);
  // Each card now holds the other's extensions, so both sets need their target corrected.
  RetargetExtensions(this);
  other.RetargetExtensions(&other);
}

// The session member closes itself afterwards (quietly, whatever the token answers).
Card::~Card() { DestroyExtensions(); }

// The pointers are only stored, so the dialogs must stay alive while a login can use them. Null is
// accepted, but a login that needs the missing dialog throws InvalidOperation.
void Card::SetDialogs(PINDialog* pinDialog, PINPadDialog* pinPadDialog) {
  pinDialog_ = pinDialog;
  pinPadDialog_ = pinPadDialog;
}

TokenInfo Card::GetTokenInfo() {
  if (!session_.IsOpen()) throw InvalidOperation(L"Session is not open");
  return session_.GetReader()->GetTokenInfo();
}

void Card::Login(CK_USER_TYPE userType) {
  // Reading the token first also rejects a closed session before the reader is used.
  TokenInfo token = GetTokenInfo();
  Reader* reader = session_.GetReader();

  auto* readerInfo = reader->GetExtension<Extensions::ReaderInfo>();
  // Only CKU_USER takes this route; security-officer and context-specific logins go on to the
  // dialogs even on such a reader.
  if (readerInfo != nullptr && readerInfo->UsesFixedPin() && userType == CKU_USER) {
    session_.Login(CKU_USER, GetFixedReaderPin());
    return;
  }

  // A context-specific login counts as a user PIN here, since only CKU_SO selects the other kind.
  const int pinKind = userType == CKU_SO ? pinKindSecurityOfficer : pinKindUser;
  if ((token.flags & CKF_PROTECTED_AUTHENTICATION_PATH) == 0) {
    if (pinDialog_ == nullptr) throw InvalidOperation(L"PinDialog not set");
    // Built before Show, so the PIN is wiped after a cancel or a refused login too.
    PinDialogCleanup cleanup(pinDialog_);
    if (!pinDialog_->Show(pinOperationLogin, pinKind)) throw Exceptions::UserCancelled();
    session_.Login(userType, pinDialog_->GetPin());
    return;
  }

  // Stays null when the middleware prompts, and NoticeGuard then has nothing to hide.
  PINPadDialog* notice = nullptr;
  PKCS11Module* module = reader->GetModule();
  if (module->IsCarvelloModule()) {
    // The middleware shows its own prompt.
    CarvelloModule* carvello = module->GetExtension<CarvelloModule>();
    if (carvello == nullptr || !carvello->IsAvailable()) {
      throw InvalidOperation(L"PinPadDialog not set (set for Starcos Quarrin)");
    }
  } else {
    if (pinPadDialog_ == nullptr) throw InvalidOperation(L"PinPadDialog not set");
    pinPadDialog_->Show(pinOperationLogin, pinKind);
    notice = pinPadDialog_;
  }
  // Must exist before the login, which can throw while the notice is still on screen.
  NoticeGuard hide(notice);
  session_.Login(userType, std::wstring());
}

void Card::Logout() { session_.Logout(); }

qorstd::QORArray<unsigned char> Card::Sign(CK_MECHANISM_TYPE mechanism, PrivateKey* privateKey,
                                           const std::vector<unsigned char>& data,
                                           MechanismParameter* parameter) {
  SignOperation operation = session_.BeginSign(mechanism, privateKey, parameter);
  // Cryptoki accepts a context-specific login only for an operation already started, so this
  // cannot move above BeginSign. If the login throws, no data is signed.
  if (privateKey->alwaysAuthenticate.GetValue()) Login(CKU_CONTEXT_SPECIFIC);
  return operation.Sign(data);
}

qorstd::QORArray<unsigned char> Card::Decrypt(CK_MECHANISM_TYPE mechanism, PrivateKey* privateKey,
                                              const std::vector<unsigned char>& data,
                                              MechanismParameter* parameter) {
  DecryptOperation operation = session_.BeginDecrypt(mechanism, privateKey, parameter);
  // The same order as in Sign: start, authenticate, then process the data.
  if (privateKey->alwaysAuthenticate.GetValue()) Login(CKU_CONTEXT_SPECIFIC);
  return operation.Decrypt(data);
}

std::vector<std::unique_ptr<Object>> Card::FindObjects(unsigned int classFlags) {
  return session_.FindObjects(classFlags);
}

}  // namespace QORCertMgrc
