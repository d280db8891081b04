#pragma once

#include <openssl/engine.h>

#include <memory>
#include <mutex>

#include "certmgr/Card.h"
#include "certmgr/Objects.h"
#include "certmgr/PKCS11Module.h"

namespace QORCrypt2Lib {

class CryptKey;
class Pkcs11PinDialog;
class Pkcs11PinPadDialog;
class X509Certificate;

// The process-wide owner of everything PKCS#11: the loaded module, the selected card
// on which token keys sign and decrypt, the PIN dialogs handed to that card, and the
// optional OpenSSL "pkcs11" engine.
class Pkcs11Manager {
 public:
  static Pkcs11Manager& GetInstance();
  virtual ~Pkcs11Manager();
  Pkcs11Manager(const Pkcs11Manager&) = delete;
  Pkcs11Manager& operator=(const Pkcs11Manager&) = delete;

  // Loads and initialises the module; never throws. A module already loaded stays.
  bool Initialize(const wchar_t* modulePath, const wchar_t* enginePath);
  // Closes the selected card's session, finalises and unloads the module, releases
  // the engine; never throws.
  bool Finalize();
  // Moves card into the manager (card ends empty); an empty card deselects.
  void SelectCard(QORCertMgrc::Card& card);

  ENGINE* GetEngine();
  bool HasEngine();
  bool ReleaseEngine();

  // The public-key object on the selected card whose key equals the certificate's.
  std::unique_ptr<QORCertMgrc::PublicKey> FindPublicKeyForCertificate(const X509Certificate* certificate);
  bool HasKeyForCertificate(const X509Certificate* certificate);
  std::unique_ptr<CryptKey> CreateKeyForCertificate(const X509Certificate* certificate);
  // The first public or private key object with the argument's CKA_ID.
  std::unique_ptr<QORCertMgrc::PublicKey> FindPublicKeyById(
      const QORCertMgrc::X509Certificate* tokenCertificate);
  std::unique_ptr<QORCertMgrc::PrivateKey> FindPrivateKeyById(const QORCertMgrc::KeyObject* publicKey);
  std::unique_ptr<CryptKey> CreateKeyForCardCertificate(const QORCertMgrc::X509Certificate* tokenCertificate);

  // Null while no module is loaded.
  QORCertMgrc::PKCS11Module* GetModule() const { return module_.get(); }
  QORCertMgrc::Card& GetSelectedCard() { return selectedCard_; }
  Pkcs11PinDialog* GetPinDialog() const { return pinDialog_.get(); }
  Pkcs11PinPadDialog* GetPinPadDialog() const { return pinPadDialog_.get(); }

 private:
  Pkcs11Manager();
  std::unique_ptr<QORCertMgrc::Object> FindFirst(QORCertMgrc::ObjectClass::Class objectClass,
                                                 const QORCertMgrc::ByteArrayAttribute& id);

  std::unique_ptr<QORCertMgrc::PKCS11Module> module_;
  QORCertMgrc::Card selectedCard_;
  std::unique_ptr<Pkcs11PinDialog> pinDialog_;
  std::unique_ptr<Pkcs11PinPadDialog> pinPadDialog_;
  std::mutex lock_;
  bool engineLoaded_ = false;
};

// The crypto core's PKCS#11 entries.
bool InitializePkcs11(const wchar_t* modulePath, const wchar_t* enginePath);
bool FinalizePkcs11();

// Loads OpenSSL's "pkcs11" engine through the "dynamic" engine unless it is there.
bool LoadPkcs11Engine(const wchar_t* enginePath, const wchar_t* modulePath);
bool LoadDynamicEngine(const char* id, const char* soPath, const char* modulePath);

}  // namespace QORCrypt2Lib
