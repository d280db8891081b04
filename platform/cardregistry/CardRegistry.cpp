/*
 * Reads card types from a small sectioned text file and matches the ATR reported by a reader
 * against them under a mask. Load picks the path, LoadFile reads it and Parse fills one entry per
 * section, with Finish closing each entry before the next begins. Lines that make no sense are
 * skipped without failing the file, and an entry with an unusable ATR can be found by name but
 * matches no card. The path override is the one piece of shared state, guarded by g_mutex; a
 * loaded registry is a snapshot.
 */
#include "platform/cardregistry/CardRegistry.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/common/Files.h"
#include "platform/common/HomeFolder.h"

namespace platform {
namespace {

std::mutex g_mutex;
std::filesystem::path g_path;

// Returns a view into the given text. Stripping \r lets files with Windows line ends parse alike.
std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hex bytes, blanks and colons between them allowed; nullopt for anything else or for
// more than the longest ATR.
std::optional<std::vector<std::uint8_t>> ParseHex(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  // The first digit of a byte waiting for its second, or -1. "3BD3", "3B D3" and "3B:D3" parse,
  // while "3 B" and an odd digit at the end fail.
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == ':') {
      if (high >= 0) return std::nullopt;
      continue;
    }
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    if (high < 0) {
      high = digit;
      continue;
    }
    // Tested before adding, so 36 bytes pass and a 37th rejects the whole value.
    if (bytes.size() == CardRegistry::kMaxAtrLength) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + digit));
    high = -1;
  }
  if (high >= 0) return std::nullopt;
  return bytes;
}

// Keys are case-sensitive and unknown ones are ignored. A repeated key overwrites the earlier
// value, and hex that does not parse leaves the field empty.
void SetValue(CardRegistryEntry& entry, std::string_view key, std::string_view value) {
  if (key == "ATR") {
    entry.atr = ParseHex(value).value_or(std::vector<std::uint8_t>{});
  } else if (key == "ATRMask") {
    entry.atrMask = ParseHex(value).value_or(std::vector<std::uint8_t>{});
  } else if (key == "Crypto Provider") {
    entry.cryptoProvider = std::string(value);
  } else if (key == "Provider Type") {
    // strtoul needs a terminated string, which a view does not promise.
    const std::string number(value);
    char* end = nullptr;
    const unsigned long type = std::strtoul(number.c_str(), &end, 10);
    // The number must fill the whole value: "24" is taken, while "1x" or nothing keeps the default
    // 1.
    if (!number.empty() && end != nullptr && *end == '\0') entry.providerType = type;
  } else if (key == "Smart Card Key Storage Provider") {
    entry.keyStorageProvider = std::string(value);
  } else if (key == "PKCS11 Module") {
    entry.pkcs11Module = std::string(value);
  }
}

// A mask that does not fit the ATR makes the entry unusable: it must never match by accident.
void Finish(CardRegistryEntry& entry) {
  // The default mask comes first so that an entry without one passes the length test. A 13-byte
  // ATR with a 12-byte mask loses its ATR.
  if (entry.atrMask.empty()) entry.atrMask.assign(entry.atr.size(), 0xFF);
  if (entry.atrMask.size() != entry.atr.size()) entry.atr.clear();
}

}  // namespace

std::filesystem::path CardRegistry::DefaultPath() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_path.empty()) return g_path;
  }
  std::filesystem::path env = AbsolutePathFromEnvironment("MORVANEEXT_CARD_REGISTRY");
  if (!env.empty()) return env;
  std::filesystem::path config = AbsolutePathFromEnvironment("XDG_CONFIG_HOME");
  if (config.empty()) {
    const std::filesystem::path home = AbsolutePathFromEnvironment("HOME");
    if (!home.empty()) config = home / ".config";
  }
  if (!config.empty()) {
    std::filesystem::path user = config / "morvaneext" / "cards.conf";
    // With an error code, an unreadable or missing folder counts as no file instead of throwing.
    std::error_code error;
    if (std::filesystem::is_regular_file(user, error)) return user;
  }
  return "/etc/morvaneext/cards.conf";
}

void CardRegistry::SetPath(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_path = path;
}

CardRegistry CardRegistry::Load() { return LoadFile(DefaultPath()); }

CardRegistry CardRegistry::LoadFile(const std::filesystem::path& path) {
  auto data = ReadFileBounded(path, kMaxFileSize);
  if (!data) return CardRegistry();
  return Parse(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
}

CardRegistry CardRegistry::Parse(std::string_view text) {
  CardRegistry registry;
  // Points into entries_, which may move when it grows; hence it is finished and reset before the
  // next entry is added. Null means that lines are skipped up to the next usable header.
  CardRegistryEntry* current = nullptr;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      if (current != nullptr) Finish(*current);
      current = nullptr;
      // Keys under a broken header, or beyond the entry limit, are dropped rather than added to
      // the previous card. The test for ']' also rules out a lone '[', so the substr below cannot
      // underflow.
      if (line.back() != ']' || registry.entries_.size() == kMaxEntries) continue;
      std::string_view name = Trim(line.substr(1, line.size() - 2));
      if (name.empty()) continue;
      current = &registry.entries_.emplace_back();
      current->name = std::string(name);
      continue;
    }
    // Splits at the first '=', so a value may contain more of them.
    const auto equals = line.find('=');
    if (current == nullptr || equals == std::string_view::npos) continue;
    SetValue(*current, Trim(line.substr(0, equals)), Trim(line.substr(equals + 1)));
  }
  // The last section has no header after it to close it.
  if (current != nullptr) Finish(*current);
  return registry;
}

// Relies on Finish for a mask as long as the ATR. With ATR 3B 05 and mask FF F0, a reported 3B 07
// 00 matches, since both second bytes mask to 00; 3B 07 01 does not, because bytes past the ATR
// must be zero.
bool CardRegistry::Matches(const CardRegistryEntry& entry, const std::vector<std::uint8_t>& atr) {
  if (entry.atr.empty() || atr.size() < entry.atr.size()) return false;
  for (std::size_t i = 0; i < entry.atr.size(); ++i) {
    if ((atr[i] & entry.atrMask[i]) != (entry.atr[i] & entry.atrMask[i])) return false;
  }
  for (std::size_t i = entry.atr.size(); i < atr.size(); ++i) {
    if (atr[i] != 0) return false;
  }
  return true;
}

std::vector<std::string> CardRegistry::ListCards(const std::vector<std::uint8_t>& atr) const {
  std::vector<std::string> names;
  for (const auto& entry : entries_) {
    if (Matches(entry, atr)) names.push_back(entry.name);
  }
  return names;
}

// The pointer leads into this registry, so it must not outlive it; do not call this on the
// temporary returned by Load.
const CardRegistryEntry* CardRegistry::Find(std::string_view name) const {
  for (const auto& entry : entries_) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace platform
