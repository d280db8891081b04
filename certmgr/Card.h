#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "certmgr/Extensions.h"
#include "certmgr/Infos.h"
#include "certmgr/PINDialogs.h"
#include "certmgr/Pkcs11.h"
#include "certmgr/Session.h"
#include "foundation/qorstd/QORArray.h"

namespace QORCertMgrc {

class MechanismParameter;
class Object;
class PrivateKey;
class Reader;

// The token in one reader: one session on it and the dialogs a login needs.
class Card : public Extensions::Factory<Card> {
 public:
  // An empty card: no reader, no session.
  Card() = default;
  // With a reader, opens the session (read-write when asked); a failing open throws.
  Card(Reader* reader, bool readWrite, PINDialog* pinDialog, PINPadDialog* pinPadDialog);
  Card(Card&& other) noexcept;
  // Takes the source by value: the former content ends in it and is destroyed with it.
  Card& operator=(Card other) noexcept;
  // Closes an open session; never throws.
  ~Card() override;

  void SetDialogs(PINDialog* pinDialog, PINPadDialog* pinPadDialog);
  TokenInfo GetTokenInfo();
  // Authenticates through the fixed reader PIN, the PIN dialog, the PIN pad or the
  // vendor middleware, as the reader and token call for.
  void Login(CK_USER_TYPE userType);
  void Logout();
  // With CKA_ALWAYS_AUTHENTICATE set on the key, a context-specific login runs
  // between the start of the operation and the operation itself.
  qorstd::QORArray<unsigned char> Sign(CK_MECHANISM_TYPE mechanism, PrivateKey* privateKey,
                                       const std::vector<unsigned char>& data, MechanismParameter* parameter);
  qorstd::QORArray<unsigned char> Decrypt(CK_MECHANISM_TYPE mechanism, PrivateKey* privateKey,
                                          const std::vector<unsigned char>& data,
                                          MechanismParameter* parameter);
  std::vector<std::unique_ptr<Object>> FindObjects(unsigned int classFlags);

  Session& GetSession() { return session_; }
  PINDialog* GetPinDialog() const { return pinDialog_; }
  PINPadDialog* GetPinPadDialog() const { return pinPadDialog_; }

  // The PIN text sent for user logins on readers whose ReaderInfo extension asks for
  // a fixed PIN. A setting, "kelt" unless changed.
  static void SetFixedReaderPin(std::wstring_view pin);
  static qorstd::WipedWideText GetFixedReaderPin();

 private:
  void Swap(Card& other) noexcept;

  Session session_;
  PINDialog* pinDialog_ = nullptr;
  PINPadDialog* pinPadDialog_ = nullptr;
};

}  // namespace QORCertMgrc
