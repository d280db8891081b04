/*
 * Reads the certificates on PKCS#11 tokens and links them to their private keys. The work runs
 * through two nested walks, one over the cards with an open session and one over the X.509 objects
 * of a card; in both, a visitor returning false ends the walk. Module, selected card and OpenSSL
 * engine belong to the Pkcs11Manager singleton, so a selection made here holds for the whole
 * process. FindPrivateKey also holds the card of an engine key in heldCards_ until LogoutCards,
 * Close or destruction.
 */
#include "QORCrypt2/src/pkcs/X509Pkcs11Store.h"

#include <openssl/engine.h>
#include <openssl/err.h>

#include <climits>
#include <cstdio>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/pkcs/Pkcs11Manager.h"
#include "QORCrypt2/src/x509/CryptKey.h"
#include "QORTsp2/src/TspUtils.h"
#include "certmgr/Exceptions.h"
#include "certmgr/Reader.h"
#include "foundation/QORLog/QORLog.h"

namespace QORCrypt2Lib {
namespace {

[[noreturn]] void Fail(const char* record, int code, const wchar_t* detail) {
  QORLog::LogError() << record;
  ThrowCryptException(code, detail);
}

[[noreturn]] void ThrowUnset() {
  throw QORCertMgrc::Exceptions::InvalidOperation(L"Attempted to get value of unset attribute");
}

// The X.509 certificate objects of a token, in the token's order.
template <typename Visit>
void ForEachCertificateObject(QORCertMgrc::Card& card, Visit visit) {
  auto objects = card.FindObjects(QORCertMgrc::findCertificates);
  for (auto& object : objects) {
    if (object->objectClass.GetValue() != QORCertMgrc::ObjectClass::Certificate) continue;
    auto* certificate = dynamic_cast<QORCertMgrc::Certificate*>(object.get());
    // The attribute says certificate but the object is of another class; this is reported like an
    // unset attribute.
    if (certificate == nullptr) ThrowUnset();
    if (certificate->certificateType.GetValue() != QORCertMgrc::CertificateType::X509) continue;
    auto* x509 = dynamic_cast<QORCertMgrc::X509Certificate*>(certificate);
    if (x509 == nullptr) ThrowUnset();
    if (!visit(*x509)) return;
  }
}

X509Certificate ImportValue(const QORCertMgrc::X509Certificate& object) {
  const auto& value = object.value.GetValue();
  // Import takes an int length, so a longer value is refused with 109 instead of being cut by the
  // cast.
  if (value.size() > static_cast<std::size_t>(INT_MAX)) ThrowCryptException(109, L"");
  X509Certificate certificate;
  certificate.Import(value.data(), static_cast<int>(value.size()));
  return certificate;
}

// Some tests compare the whole value, others its low 12 bits. 0x800050A4 has the low bits 0x0A4
// and gives 129; 0x25066067 has 0x067 and is caught only by its whole value, giving 130. A value
// that fits no test, such as 0, gives 107.
int MapEngineError(unsigned long error) {
  const unsigned long low = error & 0xFFF;
  if (error == 0x80005050 || error == 0x80005006) return 128;
  if (error == 0x800050A0 || error == 0x25066067 || low == 0xA0) return 130;
  if (error == 0x800050A4 || low == 0xA4) return 129;
  if (error == 0x26096080) return 128;
  if (low == 0xE0) return 127;
  return 107;
}

}  // namespace

X509Pkcs11Store::X509Pkcs11Store() = default;

// The held cards are dropped here without the Logout that LogoutCards performs.
X509Pkcs11Store::~X509Pkcs11Store() {
  X509Store::Release();
  heldCards_.clear();
}

void X509Pkcs11Store::ForEachCard(const std::function<bool(QORCertMgrc::Card&)>& visit) {
  QORCertMgrc::PKCS11Module* module = Pkcs11Manager::GetInstance().GetModule();
  if (module == nullptr) return;
  for (auto& reader : module->GetSlotList(false, false)) {
    if (!reader->GetSlotInfo().IsTokenPresent()) continue;
    // The card lives for one visit. A visitor that needs it longer moves it out, through
    // SelectCard or into heldCards_.
    QORCertMgrc::Card card;
    try {
      card = reader->CreateCard(false);
    } catch (const qorstd::QORException&) {
      continue;  // the session did not open
    }
    if (!card.GetSession().IsOpen()) continue;
    if (!visit(card)) return;
  }
}

bool X509Pkcs11Store::Open() {
  auto scope = QORLog::CreateFuncScope("QORCrypt2/src/pkcs/X509Pkcs11Store", __LINE__,
                                       "QORCrypt2Lib::X509Pkcs11Store::Open", QORLog::LogLevel::Debug);
  Pkcs11Manager& manager = Pkcs11Manager::GetInstance();
  QORCertMgrc::PKCS11Module* module = manager.GetModule();
  if (module == nullptr) return false;
  // The held cards and the selection go before the slot check, so they are gone even when that
  // check throws. A missing module only returns false; a missing slot throws 126.
  Close();
  QORCertMgrc::Card empty;
  manager.SelectCard(empty);
  if (module->GetSlotList(true, true).empty()) Fail("Open: no slot found.", 126, L"");
  return true;
}

void X509Pkcs11Store::Close() { heldCards_.clear(); }

qorstd::QORVector<X509Certificate> X509Pkcs11Store::GetCertificates() {
  qorstd::QORVector<X509Certificate> certificates;
  ForEachCard([&](QORCertMgrc::Card& card) {
    ForEachCertificateObject(card, [&](const QORCertMgrc::X509Certificate& object) {
      certificates.push_back(ImportValue(object));
      return true;
    });
    return true;
  });
  return certificates;
}

bool X509Pkcs11Store::FindPrivateKey(X509Certificate& certificate, bool attach) {
  Pkcs11Manager& manager = Pkcs11Manager::GetInstance();
  if (manager.GetModule() == nullptr) return false;
  // Tells that an equal certificate is on a token, not that a key was attached: it becomes true
  // also when attach is false or no key could be made. The given certificate is then replaced by
  // the token's one without a key.
  bool found = false;
  ForEachCard([&](QORCertMgrc::Card& card) {
    ForEachCertificateObject(card, [&](const QORCertMgrc::X509Certificate& object) {
      X509Certificate candidate = ImportValue(object);
      if (!(candidate == certificate)) return true;
      found = true;
      std::unique_ptr<CryptKey> key;
      if (attach && !manager.HasEngine()) {
        ERR_clear_error();
        // Moves the card into the manager and leaves card empty, so the key is asked from the
        // manager and the walk over this card's objects must stop afterwards.
        manager.SelectCard(card);
        key = manager.CreateKeyForCardCertificate(&object);
      } else if (attach) {
        char slot[32];
        std::snprintf(slot, sizeof(slot), "%lx", card.GetSession().GetSessionInfo().slotId);
        const auto& id = object.id.GetValue();
        const std::string keyId =
            std::string("slot_") + slot + "-id_" + QORTsp2Lib::BytesToHex(id.data(), id.size(), 0, nullptr);
        EVP_PKEY* engineKey = nullptr;
        LoadEngineKey(keyId.c_str(), engineKey);
        key = CryptKey::CreateFromPKey(engineKey);
        EVP_PKEY_free(engineKey);
        // Comes last because the slot number above is read from the card's session. Holding the
        // card keeps it from being destroyed after the visit.
        heldCards_.push_back(std::move(card));
      }
      candidate.SetPrivateKey(key.get());
      certificate = candidate;
      return false;  // the token's remaining objects are not examined
    });
    return true;  // a later token with an equal certificate replaces the outcome
  });
  return found;
}

void X509Pkcs11Store::AttachPrivateKey(X509Certificate& certificate) {
  auto scope =
      QORLog::CreateFuncScope("QORCrypt2/src/pkcs/X509Pkcs11Store", __LINE__,
                              "QORCrypt2Lib::X509Pkcs11Store::AttachPrivateKey", QORLog::LogLevel::Debug);
  Pkcs11Manager& manager = Pkcs11Manager::GetInstance();
  if (manager.GetModule() == nullptr) Fail("AttachPrivateKey: no PKCS#11 module loaded.", 152, L"");
  bool attached = false;
  ForEachCard([&](QORCertMgrc::Card& card) {
    ERR_clear_error();
    manager.SelectCard(card);
    // The search runs on the card just selected. On a match it stays selected for the key;
    // otherwise the next card replaces it, and with no match at all the last one tried remains.
    std::unique_ptr<CryptKey> key = manager.CreateKeyForCertificate(&certificate);
    if (!key) return true;
    certificate.SetPrivateKey(key.get());
    attached = true;
    return false;
  });
  // A key the certificate carried before does not count: it may not be the token's.
  if (!attached) Fail("AttachPrivateKey: no token key for the certificate.", 107, L"");
}

bool X509Pkcs11Store::HasPrivateKey(const X509Certificate& certificate) {
  Pkcs11Manager& manager = Pkcs11Manager::GetInstance();
  if (manager.GetModule() == nullptr) Fail("HasPrivateKey: no PKCS#11 module loaded.", 152, L"");
  bool has = false;
  ForEachCard([&](QORCertMgrc::Card& card) {
    ERR_clear_error();
    // This query changes the selected card too: it ends at the first card with the key or, without
    // one, at the last tried.
    manager.SelectCard(card);
    has = manager.HasKeyForCertificate(&certificate);
    return !has;
  });
  return has;
}

// Covers only the cards held for engine keys; a card selected in the manager is not logged out
// here.
void X509Pkcs11Store::LogoutCards() {
  for (auto& card : heldCards_) card.Logout();
  heldCards_.clear();
}

bool X509Pkcs11Store::LoadEngineKey(const char* keyId, EVP_PKEY*& key) {
  ENGINE* engine = Pkcs11Manager::GetInstance().GetEngine();
  if (engine == nullptr) Fail("LoadEngineKey: Cannot get engine.", 101, L"Cannot get engine.");
  ERR_clear_error();
  EVP_PKEY* loaded = ENGINE_load_private_key(engine, keyId, nullptr, nullptr);
  if (loaded != nullptr) {
    ENGINE_free(engine);
    key = loaded;
    return true;
  }
  // Takes the oldest entry, the first error raised since the queue was cleared above, and must
  // read it before the next clearing. The caller's key stays untouched on this path.
  const unsigned long error = ERR_peek_error();
  ERR_clear_error();
  ENGINE_free(engine);
  Fail("LoadEngineKey: ENGINE_load_private_key() failed.", MapEngineError(error), L"");
}

}  // namespace QORCrypt2Lib
