#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/qorstd/QORVector.h"

namespace platform::pcsc {
class Context;
}

namespace QORCrypt2Lib {

// One card type recognised in a reader: its name and the providers registered for it.
struct WinCardParam {
  std::wstring cardName;
  std::wstring provider;            // empty when none is registered
  std::wstring keyStorageProvider;  // empty when none is registered
};

// One reader: its name, the card types matching its card, the ATR padded with zero
// bytes to 36 (empty without a card) and the presence flag (0x20).
struct WinCardState {
  std::wstring readerName;
  qorstd::QORVector<WinCardParam> cards;
  std::vector<std::uint8_t> atr;
  std::uint32_t present = 0;
};

// Readers and cards for the smart-card store: readers and ATRs from PC/SC, card types
// and their providers from the card registry file (in place of the Windows smart-card
// database). Every operation opens its own PC/SC context; none throws on a failure.
class WinCard {
 public:
  static constexpr std::size_t kAtrSize = 36;

  WinCard();
  virtual ~WinCard();
  WinCard(const WinCard&) = delete;
  WinCard& operator=(const WinCard&) = delete;

  bool GetReaders(qorstd::QORVector<WinCardState>& states);
  // Fills presence, ATR and card types; true when some reader holds a card.
  bool GetStatus(qorstd::QORVector<WinCardState>& states, std::uint32_t timeoutMs);
  // False also when there is no reader.
  bool ListReaders(qorstd::QORVector<std::wstring>& names);
  bool ListCards(const std::vector<std::uint8_t>& atr, qorstd::QORVector<WinCardParam>& cards);
  // True when the card type has a cryptographic provider; the key storage provider is
  // read either way. Outputs stay unchanged for an unknown card type.
  bool GetCardProviders(const std::wstring& cardName, std::wstring& provider,
                        std::wstring& keyStorageProvider);

 private:
  std::unique_ptr<platform::pcsc::Context> context_;
};

}  // namespace QORCrypt2Lib
