#pragma once

// The card registry: which card types exist, how their ATRs look and which providers
// and PKCS#11 module serve them. It stands in for the smart-card database of the
// Windows registry and is a small text file of ours:
//
//   # comment
//   [QOR Starcos 3.7 eSign]
//   ATR = 3B D3 96 FF 81 B1 FE 45 1F 07 80 81 05 2D
//   ATRMask = FF FF ...               (optional; all FF by default)
//   Crypto Provider = CarvelloCSP
//   Provider Type = 1                 (optional; 1 by default)
//   Smart Card Key Storage Provider = Microsoft Smart Card Key Storage Provider
//   PKCS11 Module = /usr/lib/x86_64-linux-gnu/pkcs11/libcarvello.so
//
// Section names are card names; text is UTF-8.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct CardRegistryEntry {
  std::string name;
  std::vector<std::uint8_t> atr;
  std::vector<std::uint8_t> atrMask;  // as long as atr
  std::string cryptoProvider;
  unsigned long providerType = 1;
  std::string keyStorageProvider;
  std::string pkcs11Module;
};

class CardRegistry {
 public:
  // Limits of what a registry file may hold.
  static constexpr std::size_t kMaxFileSize = 1024 * 1024;
  static constexpr std::size_t kMaxEntries = 4096;
  static constexpr std::size_t kMaxAtrLength = 36;

  // The file read by Load: the setting, else $MORVANEEXT_CARD_REGISTRY (absolute paths
  // only), else $XDG_CONFIG_HOME/morvaneext/cards.conf or ~/.config/morvaneext/cards.conf
  // when that file exists, else /etc/morvaneext/cards.conf.
  static std::filesystem::path DefaultPath();
  // Replaces the file for this process; an empty path restores the default.
  static void SetPath(const std::filesystem::path& path);

  // A missing or unreadable file gives an empty registry.
  static CardRegistry Load();
  static CardRegistry LoadFile(const std::filesystem::path& path);
  static CardRegistry Parse(std::string_view text);

  // Names of the card types whose ATR matches, in file order. The given ATR may be
  // padded with zero bytes beyond the card's own length (as readers report it).
  std::vector<std::string> ListCards(const std::vector<std::uint8_t>& atr) const;
  // The first entry of that name, or null.
  const CardRegistryEntry* Find(std::string_view name) const;
  const std::vector<CardRegistryEntry>& Entries() const { return entries_; }

  static bool Matches(const CardRegistryEntry& entry, const std::vector<std::uint8_t>& atr);

 private:
  std::vector<CardRegistryEntry> entries_;
};

}  // namespace platform
