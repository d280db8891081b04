/*
 * Chooses a smart card among the PC/SC readers and reads its certificates and keys through a
 * PKCS#11 module. Open picks a card with a known provider and hands its provider and reader to
 * OpenProvider, which loads the module into the shared Pkcs11Manager and remembers a slot id.
 * Later calls open a card on that slot through OpenCard; before a provider is opened they find
 * nothing. Key operations first select their card in the manager, because it looks for keys there.
 */
#include "QORCrypt2/src/pkcs/X509WinCardStore.h"

#include <openssl/err.h>

#include <algorithm>
#include <climits>
#include <map>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/FileExists.h"
#include "QORCrypt2/src/internal/TextConversion.h"
#include "QORCrypt2/src/pkcs/Pkcs11Manager.h"
#include "QORCrypt2/src/pkcs/WinCard.h"
#include "QORCrypt2/src/x509/CryptKey.h"
#include "certmgr/Reader.h"
#include "foundation/QORLog/QORLog.h"
#include "foundation/qorstd/Convert.h"
#include "platform/cardregistry/CardRegistry.h"

namespace QORCrypt2Lib {
namespace {

// Names are compared whole and case-sensitively. Open ignores a card when neither of its two
// provider names is listed here.
const wchar_t* const kKnownProviders[] = {L"CarvelloCSP", L"Tervalis CSP", L"Q.OR Lumetra CSP v1.0",
                                          L"Microsoft Base Smart Card Crypto Provider",
                                          L"Microsoft Smart Card Key Storage Provider"};
// The order here carries no rank, since Open only tests whether a card name is listed and walks
// its candidates in card name order.
const wchar_t* const kPreferredCards[] = {L"QOR Starcos 3.7 eSign", L"QOR Starcos 3 eSign", L"QOR Starcos 3",
                                          L"G&D Starcos 3.0"};

// Here type 0 stands for the card's key storage provider; any other value is the type under which
// its cryptographic provider was found installed.
struct Candidate {
  WinCardParam card;
  unsigned long type = 0;
  std::wstring readerName;
};

[[noreturn]] void Fail(const char* record, int code) {
  QORLog::LogError() << record;
  ThrowCryptException(code, L"");
}

std::wstring Wide(const std::string& text) { return qorstd::ConvertStringToWide(text, "UTF-8"); }

// The registry's module for a provider of the given type (0: key storage provider).
std::string ModuleFor(const std::wstring& provider, unsigned long type) {
  const platform::CardRegistry registry = platform::CardRegistry::Load();
  for (const auto& entry : registry.Entries()) {
    const std::string& name = type == 0 ? entry.keyStorageProvider : entry.cryptoProvider;
    if (Wide(name) != provider || (type != 0 && entry.providerType != type)) continue;
    // A matching entry whose module file is absent does not end the search, as a later entry may
    // still fit.
    if (!entry.pkcs11Module.empty() && FileExists(Wide(entry.pkcs11Module).c_str()))
      return entry.pkcs11Module;
  }
  return {};
}

// Gives visit both the PKCS#11 object and the certificate parsed from its value, until visit
// returns false. Objects without a value are skipped.
template <typename Visit>
void ForEachCertificateObject(QORCertMgrc::Card& card, Visit visit) {
  for (auto& object : card.FindObjects(QORCertMgrc::findCertificates)) {
    auto* certificate = dynamic_cast<QORCertMgrc::X509Certificate*>(object.get());
    if (certificate == nullptr || !certificate->value.IsSet()) continue;
    const auto& value = certificate->value.GetValue();
    // Import takes an int length, so a larger value could not be passed on correctly.
    if (value.size() > static_cast<std::size_t>(INT_MAX)) continue;
    X509Certificate read;
    read.Import(value.data(), static_cast<int>(value.size()));
    if (!visit(*certificate, read)) return;
  }
}

}  // namespace

X509WinCardStore::X509WinCardStore() = default;

X509WinCardStore::~X509WinCardStore() {
  X509Store::Release();
  Close();
}

// Also forgets the chosen card, so the store lists nothing until Open or OpenProvider succeeds
// again.
void X509WinCardStore::Release() {
  X509Store::Release();
  Close();
}

bool X509WinCardStore::IsKnownProvider(const std::wstring& name) {
  if (name.empty()) return false;
  for (const wchar_t* known : kKnownProviders) {
    if (name == known) return true;
  }
  return false;
}

// Looks at cryptographic provider names only. Type 0 accepts every provider type here, whereas in
// ModuleFor it switches to the key storage provider names.
bool X509WinCardStore::IsProviderInstalled(const std::wstring& name, unsigned long type) {
  const platform::CardRegistry registry = platform::CardRegistry::Load();
  for (const auto& entry : registry.Entries()) {
    if ((type != 0 && entry.providerType != type) || Wide(entry.cryptoProvider) != name) continue;
    if (!entry.pkcs11Module.empty() && FileExists(Wide(entry.pkcs11Module).c_str())) return true;
  }
  return false;
}

bool X509WinCardStore::Open(const std::wstring& readerName) {
  auto scope = QORLog::CreateFuncScope("QORCrypt2/src/pkcs/X509WinCardStore", __LINE__,
                                       "QORCrypt2Lib::X509WinCardStore::Open", QORLog::LogLevel::Debug);
  WinCard winCard;
  qorstd::QORVector<WinCardState> states;
  if (!winCard.GetReaders(states) || states.empty()) Fail("Open: no smart-card reader.", 126);
  // Narrows the list to the named reader. A name that matches no reader leaves the list whole, so
  // all readers are considered.
  if (!readerName.empty()) {
    for (const auto& state : states) {
      if (state.readerName != readerName) continue;
      // The copy must come before clear, which destroys the element that state refers to; the
      // break is needed because the loop's iterators are invalid afterwards.
      WinCardState only = state;
      states.clear();
      states.push_back(std::move(only));
      break;
    }
  }
  if (!winCard.GetStatus(states, 0)) Fail("Open: no card in the readers.", 127);

  std::map<std::wstring, Candidate> candidates;  // by card name; the first stays
  for (const auto& state : states) {
    if (state.present == 0) continue;
    for (const auto& card : state.cards) {
      Candidate candidate{card, 0, state.readerName};
      // The key storage provider takes precedence over the cryptographic provider and needs no
      // installation check here.
      if (IsKnownProvider(card.keyStorageProvider)) {
        candidate.type = 0;
      } else if (IsKnownProvider(card.provider)) {
        // Type 1 is tried before type 24. With neither installed, Open returns false at once.
        if (IsProviderInstalled(card.provider, 1))
          candidate.type = 1;
        else if (IsProviderInstalled(card.provider, 24))
          candidate.type = 24;
        else
          return false;
      } else {
        continue;
      }
      candidates.emplace(card.cardName, std::move(candidate));
    }
  }
  if (candidates.empty()) return false;
  // The map is sorted by card name, so the default is the alphabetically first candidate; the
  // first one with a preferred name replaces it.
  const Candidate* chosen = &candidates.begin()->second;
  for (const auto& [name, candidate] : candidates) {
    if (std::find(std::begin(kPreferredCards), std::end(kPreferredCards), name) !=
        std::end(kPreferredCards)) {
      chosen = &candidate;
      break;
    }
  }
  // The type decides which of the card's two provider names is meant, and ModuleFor reads it the
  // same way: 0 selects the key storage provider.
  const std::wstring& provider = chosen->type != 0 ? chosen->card.provider : chosen->card.keyStorageProvider;
  return OpenProvider(provider, chosen->type, chosen->readerName);
}

bool X509WinCardStore::OpenProvider(const std::wstring& providerName, unsigned long type,
                                    const std::wstring& readerName) {
  if (hasProvider_) Close();
  if (providerName.empty() || readerName.empty()) return false;
  readerName_ = readerName;
  const std::string module = ModuleFor(providerName, type);
  Pkcs11Manager& manager = Pkcs11Manager::GetInstance();
  if (module.empty() || !manager.Initialize(Wide(module).c_str(), nullptr)) return false;
  // Only a module without a slot list yet is refreshed: other stores may use its readers.
  if (manager.GetModule()->GetSlotList(false, false).empty()) manager.GetModule()->GetSlotList(true, true);
  // The module's slot named like the PC/SC reader, else its first slot with a token.
  const QORCertMgrc::Reader* slot = nullptr;
  for (const auto& reader : manager.GetModule()->GetSlotList(false, false)) {
    const auto info = reader->GetSlotInfo();
    if (!info.IsTokenPresent()) continue;
    // This is a prefix test, so a slot description may carry further text or padding after the
    // reader name. A match ends the search and overrides a slot remembered earlier as the
    // fallback.
    if (info.description.rfind(readerName, 0) == 0) {
      slot = reader.get();
      break;
    }
    if (slot == nullptr) slot = reader.get();
  }
  if (slot == nullptr) return false;
  // The id is kept instead of the reader pointer, and OpenCard looks the reader up again in the
  // module's current slot list.
  slotId_ = slot->GetSlotId();
  providerName_ = providerName;
  providerType_ = type;
  // Set only after everything else has succeeded, so a failed attempt leaves the store without a
  // provider.
  hasProvider_ = true;
  return true;
}

// Only forgets the selection; the module stays loaded in the manager. slotId_ keeps its old value,
// which OpenCard does not use while hasProvider_ is false.
void X509WinCardStore::Close() {
  readerName_.clear();
  providerName_.clear();
  providerType_ = 0;
  hasProvider_ = false;
}

QORCertMgrc::Card X509WinCardStore::OpenCard() {
  QORCertMgrc::PKCS11Module* module = Pkcs11Manager::GetInstance().GetModule();
  // Callers recognise the empty card by its session not being open.
  if (!hasProvider_ || module == nullptr) return QORCertMgrc::Card();
  for (auto& reader : module->GetSlotList(false, false)) {
    if (reader->GetSlotId() != slotId_) continue;
    return reader->CreateCard(false);
  }
  return QORCertMgrc::Card();
}

qorstd::QORVector<X509Certificate> X509WinCardStore::GetCertificates() {
  qorstd::QORVector<X509Certificate> certificates;
  if (!hasProvider_) return certificates;
  QORCertMgrc::Card card = OpenCard();
  if (!card.GetSession().IsOpen()) return certificates;
  ForEachCertificateObject(card, [&](const QORCertMgrc::X509Certificate&, X509Certificate& read) {
    certificates.push_back(std::move(read));
    return true;
  });
  return certificates;
}

bool X509WinCardStore::FindPrivateKey(X509Certificate& certificate, bool attach) {
  if (!hasProvider_) return false;
  QORCertMgrc::Card card = OpenCard();
  if (!card.GetSession().IsOpen()) return false;
  bool found = false;
  ForEachCertificateObject(card, [&](const QORCertMgrc::X509Certificate& object, X509Certificate& read) {
    // Returning true moves on to the next certificate on the card; the false below stops at the
    // match.
    if (!(read == certificate)) return true;
    found = true;
    // Without attach, the certificate's presence on the card is enough for a true result and no
    // key is looked for.
    if (attach) {
      Pkcs11Manager& manager = Pkcs11Manager::GetInstance();
      ERR_clear_error();
      // The card must be selected before the key is created, since the manager is not told the
      // card in that call.
      manager.SelectCard(card);
      std::unique_ptr<CryptKey> key = manager.CreateKeyForCardCertificate(&object);
      if (!key) Fail("FindPrivateKey: the card holds no key for the certificate.", 107);
      certificate.SetPrivateKey(key.get());
    }
    return false;
  });
  return found;
}

// Unlike FindPrivateKey, this does not require the certificate itself to be on the card: the
// manager looks for the key from the caller's certificate. Without a provider it returns silently.
void X509WinCardStore::AttachPrivateKey(X509Certificate& certificate) {
  if (!hasProvider_) return;
  QORCertMgrc::Card card = OpenCard();
  if (card.GetSession().IsOpen()) {
    Pkcs11Manager& manager = Pkcs11Manager::GetInstance();
    ERR_clear_error();
    manager.SelectCard(card);
    std::unique_ptr<CryptKey> key = manager.CreateKeyForCertificate(&certificate);
    if (key) certificate.SetPrivateKey(key.get());
  }
  // The test is on the certificate, so one that already carried a key passes even when the card
  // supplied none.
  if (certificate.GetPrivateKey() == nullptr) Fail("AttachPrivateKey: no card key for the certificate.", 107);
}

bool X509WinCardStore::HasPrivateKey(const X509Certificate& certificate) {
  if (!hasProvider_) return false;
  QORCertMgrc::Card card = OpenCard();
  if (!card.GetSession().IsOpen()) return false;
  Pkcs11Manager& manager = Pkcs11Manager::GetInstance();
  // The card remains the manager's selected card after the call.
  manager.SelectCard(card);
  return manager.HasKeyForCertificate(&certificate);
}

bool X509WinCardStore::IsHashAlgorithmSupported(CryptHash::HashAlgorithm algorithm) {
  if (!hasProvider_) return false;
  // The card signs digests computed here: every hash the crypto core computes is supported.
  return !CryptHash::GetHashAlgName(algorithm).empty();
}

}  // namespace QORCrypt2Lib
