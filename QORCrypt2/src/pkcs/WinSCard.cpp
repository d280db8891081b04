/*
 * Scans the readers for cards and finds each card's type by comparing its ATR with a table of
 * masked patterns. DetectCards makes one record per reader and lets GetStatus fill them; GetStatus
 * matches through MatchCardType and MatchAtr, and FindGroup can then search the filled records for
 * a module group. The return value of a scan tells whether it worked, cardFound (0 or 1) whether
 * some reader holds a card.
 */
#include "QORCrypt2/src/pkcs/WinSCard.h"

#include <algorithm>
#include <cstring>

#include "platform/cardregistry/CardRegistry.h"
#include "platform/pcsc/Pcsc.h"

namespace QORCrypt2Lib {

bool WinSCard::ListReaders(std::vector<std::string>& names) {
  platform::pcsc::Context context;
  if (!context.IsValid()) return false;
  const LONG result = platform::pcsc::ListReaders(context.Get(), names);
  return result == SCARD_S_SUCCESS || result == SCARD_E_NO_READERS_AVAILABLE;
}

bool WinSCard::DetectCards(std::vector<CardRecord>& records, std::uint32_t& cardFound) {
  cardFound = 0;
  std::vector<std::string> names;
  if (!ListReaders(names)) return false;
  for (auto& name : names) {
    CardRecord record;
    record.readerName = std::move(name);
    records.push_back(std::move(record));
  }
  // Without any reader ListReaders still succeeds, but an empty record list makes GetStatus answer
  // false.
  return GetStatus(records, cardFound, 0);
}

bool WinSCard::GetStatus(std::vector<CardRecord>& records, std::uint32_t& cardFound,
                         std::uint32_t timeoutMs) {
  cardFound = 0;
  if (records.empty()) return false;
  platform::pcsc::Context context;
  if (!context.IsValid()) return false;
  std::vector<platform::pcsc::ReaderState> states(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    states[i].name = records[i].readerName;
    states[i].currentState = 0;
  }
  if (platform::pcsc::GetStatusChange(context.Get(), states, timeoutMs) != SCARD_S_SUCCESS) return false;

  // The issuer's own card profiles come from the deployment's card registry.
  CardTypeTable::ConfigureFrom(platform::CardRegistry::Load());
  constexpr DWORD kPresentOrMute = SCARD_STATE_PRESENT | SCARD_STATE_MUTE;
  for (std::size_t i = 0; i < records.size(); ++i) {
    CardRecord& record = records[i];
    const auto& state = states[i];
    // Cleared first, so a reader whose card was removed or swapped keeps nothing of an earlier
    // match.
    record.card = CardTypeEntry();
    record.present = static_cast<std::uint32_t>(state.eventState & SCARD_STATE_PRESENT);
    if (record.present == 0) continue;
    cardFound = 1;
    // A card that is present but mute is not matched: with both flags set the masked state differs
    // from PRESENT alone. It has already counted for cardFound.
    const bool responsive = (state.currentState & kPresentOrMute) == SCARD_STATE_PRESENT ||
                            (state.eventState & kPresentOrMute) == SCARD_STATE_PRESENT;
    const auto length = static_cast<std::uint32_t>(state.atr.size());
    CardTypeEntry matched;
    if (responsive && MatchCardType(state.atr.data(), length, matched) != 0) {
      std::memcpy(record.card.name, matched.name, sizeof(matched.name));
      record.card.cardType = matched.cardType;
      record.card.moduleGroup = matched.moduleGroup;
      std::memcpy(record.card.mask, matched.mask, sizeof(matched.mask));
    }
    // The record carries the reader's own ATR, not the row's pattern, and gets it even when no row
    // matched.
    if (length != 0 && length <= sizeof(record.card.atr)) {
      std::memcpy(record.card.atr, state.atr.data(), length);
      record.card.atrLength = length;
    }
  }
  return true;
}

bool WinSCard::MatchAtr(const CardTypeEntry& row, const std::uint8_t* atr, std::uint32_t length) {
  if (atr == nullptr || length != row.atrLength || length > sizeof(row.atr)) return false;
  for (std::uint32_t i = 0; i < length; ++i) {
    // Only bits set in the mask count: with pattern 0x65 and mask 0xF0 a card byte 0x6A matches
    // (0x60 on both sides) and 0x75 does not.
    if ((row.atr[i] & row.mask[i]) != (atr[i] & row.mask[i])) return false;
  }
  return true;
}

std::uint32_t WinSCard::MatchCardType(const std::uint8_t* atr, std::uint32_t length, CardTypeEntry& out) {
  for (const CardTypeEntry& row : CardTypeTable::Rows()) {
    // The first match wins, so the order of the rows matters where patterns overlap.
    if (MatchAtr(row, atr, length)) {
      out = row;
      return row.cardType;
    }
  }
  return 0;
}

bool WinSCard::FindGroup(const std::vector<CardRecord>& records, std::uint32_t group, CardTypeEntry& out) {
  // Group 0 finds nothing, even if a matched row carries it.
  if (group == 0) return false;
  for (const CardRecord& record : records) {
    if (record.present != 0 && record.card.cardType != 0 && record.card.moduleGroup == group) {
      out = record.card;
      return true;
    }
  }
  return false;
}

}  // namespace QORCrypt2Lib
