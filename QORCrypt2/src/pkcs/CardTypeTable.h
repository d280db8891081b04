#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {
class CardRegistry;
}

namespace QORCrypt2Lib {

// One row of the card-type table, also the matched card of a scanned reader.
struct CardTypeEntry {
  char name[64] = {};
  std::uint8_t atr[36] = {};
  std::uint8_t mask[36] = {};
  std::uint32_t atrLength = 0;
  std::uint32_t cardType = 0;
  std::uint32_t moduleGroup = 0;
};

// The built-in card types, tested in table order. Rows 5, 6 and 8 (indexes 4, 5 and 7)
// identify the card issuer's own profiles: their ATRs are deployment configuration and
// never match until configured.
class CardTypeTable {
 public:
  static constexpr std::size_t kRows = 11;

  // A copy of the table with the configured issuer ATRs; unconfigured issuer rows
  // are left out.
  static std::vector<CardTypeEntry> Rows();
  // Sets the ATR of an issuer row (index 4, 5 or 7); the length must be the row's.
  static bool SetIssuerAtr(std::size_t index, const std::vector<std::uint8_t>& atr);
  // Takes issuer ATRs from registry entries that carry a row's name and ATR length.
  static void ConfigureFrom(const platform::CardRegistry& registry);
  // Forgets the configured issuer ATRs.
  static void ResetIssuerAtrs();
};

}  // namespace QORCrypt2Lib
