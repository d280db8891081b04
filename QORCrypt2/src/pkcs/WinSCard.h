#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QORCrypt2/src/pkcs/CardTypeTable.h"

namespace QORCrypt2Lib {

// One reader of the card scan.
struct CardRecord {
  std::string readerName;
  std::uint32_t present = 0;  // SCARD_STATE_PRESENT (0x20) when a card is in the reader
  CardTypeEntry card;         // matched row (name, type, group, mask) with the reader's ATR
};

// The narrow reader scan behind the PKCS#11 module choice: readers and ATRs from
// PC/SC, card types from the built-in table. Never throws on a PC/SC failure.
class WinSCard {
 public:
  WinSCard() = default;
  virtual ~WinSCard() = default;

  bool DetectCards(std::vector<CardRecord>& records, std::uint32_t& cardFound);
  // True when the service answered, also with no reader at all.
  bool ListReaders(std::vector<std::string>& names);
  bool GetStatus(std::vector<CardRecord>& records, std::uint32_t& cardFound, std::uint32_t timeoutMs);
  // The card type of the first matching row (copied to out), 0 when none matches.
  std::uint32_t MatchCardType(const std::uint8_t* atr, std::uint32_t length, CardTypeEntry& out);
  bool MatchAtr(const CardTypeEntry& row, const std::uint8_t* atr, std::uint32_t length);
  bool FindGroup(const std::vector<CardRecord>& records, std::uint32_t group, CardTypeEntry& out);
};

}  // namespace QORCrypt2Lib
