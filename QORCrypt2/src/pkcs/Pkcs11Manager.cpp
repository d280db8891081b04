/*
 * Owns the process's PKCS#11 module and selected card, and turns token objects into keys the rest
 * of the library can use. Initialize must come first; SelectCard then supplies the session that
 * every key search runs on. A search builds an attribute template, asks the session for matching
 * objects and narrows the result to the wanted class, from which a CryptKey can be made. The free
 * functions load the optional OpenSSL engine, which stands in for the PIN dialogs when an engine
 * path is given.
 */
#include "QORCrypt2/src/pkcs/Pkcs11Manager.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include "QORCrypt2/src/internal/OpenSslOwners.h"
#include "QORCrypt2/src/internal/TextConversion.h"
#include "QORCrypt2/src/internal/dialogs/Pkcs11PinDialog.h"
#include "QORCrypt2/src/internal/dialogs/Pkcs11PinPadDialog.h"
#include "QORCrypt2/src/pkcs/Pkcs11PublicKeys.h"
#include "QORCrypt2/src/x509/CryptKey.h"
#include "QORCrypt2/src/x509/X509Certificate.h"
#include "foundation/QORLog/QORLog.h"
#include "foundation/qorstd/Convert.h"

namespace QORCrypt2Lib {
namespace {

constexpr const char* kEngineId = "pkcs11";

using QORCertMgrc::Object;
using QORCertMgrc::PublicKey;

// Moves ownership only when the cast succeeds; on a mismatch or null the result is null and the
// caller's pointer still owns the object.
template <typename T>
std::unique_ptr<T> TakeAs(std::unique_ptr<Object>& object) {
  if (dynamic_cast<T*>(object.get()) == nullptr) return nullptr;
  return std::unique_ptr<T>(static_cast<T*>(object.release()));
}

// The OpenSSL public key of a token public-key object, or null for other key types.
EvpPkeyOwner PublicKeyOf(const PublicKey& object) {
  // The declared key type and the C++ class must agree: an object marked Rsa that is not an
  // RSAPublicKey gives null, not a failed conversion.
  switch (object.keyType.GetValue()) {
    case QORCertMgrc::KeyType::Rsa:
      if (const auto* rsa = dynamic_cast<const QORCertMgrc::RSAPublicKey*>(&object))
        return EvpPkeyOwner(CreateRsaPKey(rsa));
      return nullptr;
    case QORCertMgrc::KeyType::Ec:
      if (const auto* ec = dynamic_cast<const QORCertMgrc::ECPublicKey*>(&object))
        return EvpPkeyOwner(CreateEcPKey(ec));
      return nullptr;
    default:
      return nullptr;
  }
}

}  // namespace

Pkcs11Manager::Pkcs11Manager() = default;

Pkcs11Manager& Pkcs11Manager::GetInstance() {
  static Pkcs11Manager instance;
  return instance;
}

// Runs at process exit for the static instance. Finalize catches its exceptions, so none leaves
// the destructor.
Pkcs11Manager::~Pkcs11Manager() { Finalize(); }

bool Pkcs11Manager::Initialize(const wchar_t* modulePath, const wchar_t* enginePath) {
  if (modulePath == nullptr) return false;
  // The first module stays until Finalize: a second call succeeds even if it names another path.
  if (module_) return true;
  try {
    module_ = std::make_unique<QORCertMgrc::PKCS11Module>(modulePath);
    module_->Initialize();
    // Without an engine the manager creates the dialogs that SelectCard hands to the card; with an
    // engine they stay null.
    if (enginePath == nullptr) {
      pinDialog_ = std::make_unique<Pkcs11PinDialog>();
      pinPadDialog_ = std::make_unique<Pkcs11PinPadDialog>();
      return true;
    }
    if (LoadPkcs11Engine(enginePath, modulePath)) {
      engineLoaded_ = true;
      return true;
    }
    // The module was already initialised when the engine failed to load, so it is finalised before
    // being dropped and a later Initialize starts afresh.
    module_->Finalize();
    module_.reset();
    return false;
  } catch (const qorstd::QORException& exception) {
    QORLog::LogError() << "Pkcs11Manager::Initialize: " << qorstd::WideToUtf8(exception.GetDescription());
  } catch (...) {
    QORLog::LogError() << "Pkcs11Manager::Initialize: an unknown exception occurred.";
  }
  module_.reset();
  return false;
}

bool Pkcs11Manager::Finalize() {
  try {
    // The session belongs to the module and has to be closed while the module is still
    // initialised.
    if (selectedCard_.GetSession().IsOpen()) selectedCard_.GetSession().Close();
    if (module_) {
      module_->Finalize();
      module_.reset();
    }
    // OpenSSL may be cleaned up already when this runs at process exit: the engine
    // list is only touched when this manager loaded the engine.
    if (!engineLoaded_ || !HasEngine()) return true;
    engineLoaded_ = false;
    return ReleaseEngine();
  } catch (const qorstd::QORException& exception) {
    QORLog::LogError() << "Pkcs11Manager::Finalize: " << qorstd::WideToUtf8(exception.GetDescription());
  } catch (...) {
    QORLog::LogError() << "Pkcs11Manager::Finalize: an unknown exception occurred.";
  }
  return false;
}

void Pkcs11Manager::SelectCard(QORCertMgrc::Card& card) {
  std::lock_guard<std::mutex> lock(lock_);
  if (selectedCard_.GetSession().IsOpen()) selectedCard_.GetSession().Close();
  // Takes the card over from the caller, who is left with a fresh, empty Card. The dialogs are set
  // after the move so that they apply to the new card; the manager keeps ownership of them.
  selectedCard_ = std::move(card);
  card = QORCertMgrc::Card();
  selectedCard_.SetDialogs(pinDialog_.get(), pinPadDialog_.get());
}

// The lookup adds a structural reference, which the caller must give back with ENGINE_free; null
// if the engine is not found.
ENGINE* Pkcs11Manager::GetEngine() { return ENGINE_by_id(kEngineId); }

bool Pkcs11Manager::HasEngine() {
  ENGINE* engine = ENGINE_by_id(kEngineId);
  if (engine == nullptr) {
    // A failed lookup leaves an error on OpenSSL's queue, which a later caller could take for its
    // own; clearing removes any earlier entries as well.
    ERR_clear_error();
    return false;
  }
  ENGINE_free(engine);
  return true;
}

bool Pkcs11Manager::ReleaseEngine() {
  ENGINE* engine = ENGINE_by_id(kEngineId);
  if (engine == nullptr) {
    ERR_clear_error();
    return false;
  }
  // Removal takes the engine off OpenSSL's list, but the reference from ENGINE_by_id keeps the
  // pointer valid until the last call.
  ENGINE_remove(engine);
  ENGINE_finish(engine);
  ENGINE_free(engine);
  return true;
}

std::unique_ptr<PublicKey> Pkcs11Manager::FindPublicKeyForCertificate(const X509Certificate* certificate) {
  if (certificate == nullptr || certificate->GetX509() == nullptr) return nullptr;
  // Borrowed from the certificate, so it is not freed here.
  EVP_PKEY* certificateKey = X509_get0_pubkey(certificate->GetX509());
  if (certificateKey == nullptr) return nullptr;
  QORCertMgrc::EnumAttribute<QORCertMgrc::ObjectClass::Class> objectClass(CKA_CLASS);
  objectClass.SetValue(QORCertMgrc::ObjectClass::PublicKey);
  auto objects =
      selectedCard_.GetSession().FindObjects(std::vector<QORCertMgrc::AttributeBase*>{&objectClass});
  for (auto& object : objects) {
    auto* publicKey = dynamic_cast<PublicKey*>(object.get());
    if (publicKey == nullptr) continue;
    EvpPkeyOwner key = PublicKeyOf(*publicKey);
    if (!key) continue;
    // Returns 1 only for equal keys; 0 means different values and a negative result means
    // different types or an unsupported comparison. With an RSA certificate, an EC token key
    // therefore just moves the loop on, and the queue is cleared of anything the comparison left.
    const int equal = EVP_PKEY_eq(key.get(), certificateKey);
    ERR_clear_error();
    if (equal == 1) return TakeAs<PublicKey>(object);
  }
  return nullptr;
}

bool Pkcs11Manager::HasKeyForCertificate(const X509Certificate* certificate) {
  return certificate != nullptr && FindPublicKeyForCertificate(certificate) != nullptr;
}

std::unique_ptr<CryptKey> Pkcs11Manager::CreateKeyForCertificate(const X509Certificate* certificate) {
  if (certificate == nullptr) return nullptr;
  auto publicKey = FindPublicKeyForCertificate(certificate);
  return publicKey ? CreatePkcs11Key(publicKey.get()) : nullptr;
}

std::unique_ptr<Object> Pkcs11Manager::FindFirst(QORCertMgrc::ObjectClass::Class objectClass,
                                                 const QORCertMgrc::ByteArrayAttribute& id) {
  QORCertMgrc::EnumAttribute<QORCertMgrc::ObjectClass::Class> classAttribute(CKA_CLASS);
  classAttribute.SetValue(objectClass);
  QORCertMgrc::ByteArrayAttribute idAttribute(id);
  auto objects = selectedCard_.GetSession().FindObjects(
      std::vector<QORCertMgrc::AttributeBase*>{&classAttribute, &idAttribute});
  if (objects.empty()) return nullptr;
  // If several objects share the class and ID, the first one found is returned and the others are
  // destroyed with the vector.
  return std::move(objects.front());
}

std::unique_ptr<PublicKey> Pkcs11Manager::FindPublicKeyById(
    const QORCertMgrc::X509Certificate* tokenCertificate) {
  if (tokenCertificate == nullptr) return nullptr;
  auto object = FindFirst(QORCertMgrc::ObjectClass::PublicKey, tokenCertificate->id);
  return TakeAs<PublicKey>(object);
}

std::unique_ptr<QORCertMgrc::PrivateKey> Pkcs11Manager::FindPrivateKeyById(
    const QORCertMgrc::KeyObject* publicKey) {
  if (publicKey == nullptr) return nullptr;
  // A key pair is matched by its common CKA_ID, so the private key is found only if the token
  // stores both halves under the same ID.
  auto object = FindFirst(QORCertMgrc::ObjectClass::PrivateKey, publicKey->id);
  return TakeAs<QORCertMgrc::PrivateKey>(object);
}

std::unique_ptr<CryptKey> Pkcs11Manager::CreateKeyForCardCertificate(
    const QORCertMgrc::X509Certificate* tokenCertificate) {
  auto publicKey = FindPublicKeyById(tokenCertificate);
  return publicKey ? CreatePkcs11Key(publicKey.get()) : nullptr;
}

bool InitializePkcs11(const wchar_t* modulePath, const wchar_t* enginePath) {
  return Pkcs11Manager::GetInstance().Initialize(modulePath, enginePath);
}

bool FinalizePkcs11() { return Pkcs11Manager::GetInstance().Finalize(); }

bool LoadPkcs11Engine(const wchar_t* enginePath, const wchar_t* modulePath) {
  if (Pkcs11Manager::GetInstance().HasEngine()) return true;
  std::string engine;
  std::string module;
  try {
    engine = WideToNarrow(enginePath, false);
    module = WideToNarrow(modulePath, false);
  } catch (const qorstd::TextConversionError&) {
    return false;  // never the default paths in place of the ones given
  }
  // An empty path is passed as null, which LoadDynamicEngine refuses.
  return LoadDynamicEngine(kEngineId, engine.empty() ? nullptr : engine.c_str(),
                           module.empty() ? nullptr : module.c_str());
}

bool LoadDynamicEngine(const char* id, const char* soPath, const char* modulePath) {
  if (id == nullptr || soPath == nullptr || modulePath == nullptr) return false;
  if (ENGINE* existing = ENGINE_by_id(id)) {
    ENGINE_free(existing);
    return true;
  }
  ERR_clear_error();
  ENGINE* dynamic = ENGINE_by_id("dynamic");
  if (dynamic == nullptr) return false;
  // The order matters: SO_PATH, ID and LIST_ADD configure the "dynamic" engine, and LOAD then
  // turns that same object into the loaded engine. MODULE_PATH is a command of the loaded engine,
  // so it can only follow LOAD. LIST_ADD is what lets ENGINE_by_id find the engine below.
  const char* const commands[][2] = {
      {"SO_PATH", soPath}, {"ID", id}, {"LIST_ADD", "1"}, {"LOAD", nullptr}, {"MODULE_PATH", modulePath}};
  for (const auto& command : commands) {
    if (ENGINE_ctrl_cmd_string(dynamic, command[0], command[1], 0) != 1) {
      ENGINE_free(dynamic);
      return false;
    }
  }
  ENGINE_free(dynamic);
  ENGINE* engine = ENGINE_by_id(id);
  if (engine == nullptr) return false;
  // Initialising takes a functional reference of its own, so the engine stays usable after
  // ENGINE_free drops the lookup's structural one.
  const int initialised = ENGINE_init(engine);
  ENGINE_free(engine);
  return initialised == 1;
}

}  // namespace QORCrypt2Lib
