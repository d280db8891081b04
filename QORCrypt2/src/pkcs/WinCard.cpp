/*
 * Lists smart-card readers and tells which card types, with their providers, match the cards in
 * them. The usual path is GetReaders for one state per reader, then GetStatus, which asks PC/SC
 * for presence and ATR and passes the ATR to ListCards; that in turn looks up the providers of
 * each matching name. Lists of readers and card types are appended to, not cleared. Names are wide
 * here and UTF-8 towards PC/SC and the registry.
 */
#include "QORCrypt2/src/pkcs/WinCard.h"

#include "QORCrypt2/src/internal/TextConversion.h"
#include "foundation/qorstd/Convert.h"
#include "platform/cardregistry/CardRegistry.h"
#include "platform/pcsc/Pcsc.h"

namespace QORCrypt2Lib {
namespace {

// The smart-card database's provider values are read into 256 wide characters.
constexpr std::size_t kMaxProviderLength = 255;

// The output is written only on success, so the caller's value survives an empty or unusable
// entry. A value of 256 or more wide characters is refused whole, not cut.
bool ReadProviderValue(const std::string& value, std::wstring& out) {
  if (value.empty()) return false;
  std::wstring wide = qorstd::ConvertStringToWide(value, "UTF-8");
  if (wide.empty() || wide.size() > kMaxProviderLength) return false;
  out = std::move(wide);
  return true;
}

}  // namespace

WinCard::WinCard() : context_(std::make_unique<platform::pcsc::Context>(SCARD_SCOPE_USER)) {}

WinCard::~WinCard() = default;

bool WinCard::ListReaders(qorstd::QORVector<std::wstring>& names) {
  platform::pcsc::Context context;
  if (!context.IsValid()) return false;
  std::vector<std::string> found;
  if (platform::pcsc::ListReaders(context.Get(), found) != SCARD_S_SUCCESS) return false;
  for (const auto& name : found) names.push_back(qorstd::ConvertStringToWide(name, "UTF-8"));
  return true;
}

bool WinCard::GetReaders(qorstd::QORVector<WinCardState>& states) {
  qorstd::QORVector<std::wstring> names;
  const bool listed = ListReaders(names);
  for (auto& name : names) {
    WinCardState state;
    state.readerName = std::move(name);
    states.push_back(std::move(state));
  }
  return listed;
}

bool WinCard::GetStatus(qorstd::QORVector<WinCardState>& states, std::uint32_t timeoutMs) {
  if (states.empty()) return false;
  platform::pcsc::Context context;
  if (!context.IsValid()) return false;
  std::vector<platform::pcsc::ReaderState> entries(states.size());
  for (std::size_t i = 0; i < states.size(); ++i) {
    entries[i].name = WideToCharset(states[i].readerName.c_str(), "UTF-8");
    // UNAWARE tells PC/SC that the caller knows no state yet, so the call answers at once with the
    // present one instead of waiting for a change.
    entries[i].currentState = SCARD_STATE_UNAWARE;
  }
  if (platform::pcsc::GetStatusChange(context.Get(), entries, timeoutMs) != SCARD_S_SUCCESS) return false;
  bool anyCard = false;
  for (std::size_t i = 0; i < states.size(); ++i) {
    WinCardState& state = states[i];
    state.present = static_cast<std::uint32_t>(entries[i].eventState & SCARD_STATE_PRESENT);
    if (state.present == 0) continue;
    anyCard = true;
    const auto& atr = entries[i].atr;
    // A card with an empty ATR or one over 36 bytes still counts as present; only its ATR and card
    // types are not filled in.
    if (atr.empty() || atr.size() > kAtrSize) continue;
    state.atr = atr;
    // The look-up gets the padded form: a 20-byte ATR is followed by 16 zero bytes.
    state.atr.resize(kAtrSize, 0);
    ListCards(state.atr, state.cards);
  }
  return anyCard;
}

bool WinCard::ListCards(const std::vector<std::uint8_t>& atr, qorstd::QORVector<WinCardParam>& cards) {
  const platform::CardRegistry registry = platform::CardRegistry::Load();
  for (const auto& name : registry.ListCards(atr)) {
    WinCardParam card;
    card.cardName = qorstd::ConvertStringToWide(name, "UTF-8");
    GetCardProviders(card.cardName, card.provider, card.keyStorageProvider);
    cards.push_back(std::move(card));
  }
  return true;
}

bool WinCard::GetCardProviders(const std::wstring& cardName, std::wstring& provider,
                               std::wstring& keyStorageProvider) {
  const platform::CardRegistry registry = platform::CardRegistry::Load();
  const auto* entry = registry.Find(WideToCharset(cardName.c_str(), "UTF-8"));
  if (entry == nullptr) return false;
  // Only the cryptographic provider decides the result. A card type with just a key storage
  // provider fills that output and returns false.
  const bool result = ReadProviderValue(entry->cryptoProvider, provider);
  if (result && provider == L"Q.OR Lumetra v1.0") provider = L"Q.OR Lumetra CSP v1.0";
  ReadProviderValue(entry->keyStorageProvider, keyStorageProvider);
  return result;
}

}  // namespace QORCrypt2Lib
