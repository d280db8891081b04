#pragma once

#include <openssl/evp.h>

#include <functional>
#include <vector>

#include "QORCrypt2/src/pkcs/X509Store.h"
#include "certmgr/Card.h"

namespace QORCrypt2Lib {

// The certificates of every token reachable through the PKCS#11 manager's module; the
// private keys are token keys. Nothing is cached: every listing reads the tokens.
class X509Pkcs11Store : public X509Store {
 public:
  X509Pkcs11Store();
  ~X509Pkcs11Store() override;

  bool FindPrivateKey(X509Certificate& certificate, bool attach) override;
  qorstd::QORVector<X509Certificate> GetCertificates() override;

  // Deselects the manager's card and refreshes the slot list; false without a module,
  // CryptException 126 without any slot.
  virtual bool Open();
  // Destroys the held cards (sessions closed, no logout).
  virtual void Close();

  // Attaches the token key whose public key equals the certificate's: 152 without a
  // module, 107 when no token holds such a key.
  void AttachPrivateKey(X509Certificate& certificate);
  bool HasPrivateKey(const X509Certificate& certificate);
  void LogoutCards();
  bool LoadEngineKey(const char* keyId, EVP_PKEY*& key);

  std::size_t HeldCardCount() const { return heldCards_.size(); }

 private:
  // Calls visit with a card on each reader holding a token (session open, read-only)
  // until it answers false.
  void ForEachCard(const std::function<bool(QORCertMgrc::Card&)>& visit);

  std::vector<QORCertMgrc::Card> heldCards_;
};

}  // namespace QORCrypt2Lib
