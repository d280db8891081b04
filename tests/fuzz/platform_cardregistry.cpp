// The card registry file parsed from arbitrary text, then searched by the ATRs it holds
// and by the first bytes of the input as an ATR.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/cardregistry/CardRegistry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > platform::CardRegistry::kMaxFileSize) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const platform::CardRegistry registry = platform::CardRegistry::Parse(text);
  if (registry.Entries().size() > platform::CardRegistry::kMaxEntries) std::abort();
  for (const platform::CardRegistryEntry& entry : registry.Entries()) {
    if (entry.name.empty() || entry.atr.size() > platform::CardRegistry::kMaxAtrLength) std::abort();
    if (!entry.atr.empty() && entry.atrMask.size() != entry.atr.size()) std::abort();
    if (registry.Find(entry.name) == nullptr) std::abort();
    // An entry's own ATR, padded or not, always matches it.
    if (!entry.atr.empty()) {
      std::vector<std::uint8_t> padded(entry.atr);
      padded.resize(platform::CardRegistry::kMaxAtrLength, 0);
      if (!platform::CardRegistry::Matches(entry, entry.atr) ||
          !platform::CardRegistry::Matches(entry, padded)) {
        std::abort();
      }
    }
  }
  const std::vector<std::uint8_t> atr(data, data + (size < 36 ? size : 36));
  (void)registry.ListCards(atr);
  return 0;
}
