/*
 * Holds the known smart-card types and turns them into entries of ATR, mask and length for
 * matching. Built-in rows carry their ATR in a constant table. Issuer rows have none there; theirs
 * sit in a process-wide store behind a mutex, which SetIssuerAtr fills, directly or through
 * ConfigureFrom, and ResetIssuerAtrs empties. Rows joins both sources under the lock and returns
 * copies, so a change of configuration shows only in the next call.
 */
#include "QORCrypt2/src/pkcs/CardTypeTable.h"

#include <cstring>
#include <mutex>

#include "platform/cardregistry/CardRegistry.h"

namespace QORCrypt2Lib {
namespace {

// The length is stored separately because an issuer row has no ATR to take it from. It must equal
// the size of a given ATR, since Rows drops the row otherwise, and that of a given mask, and must
// not exceed the 36 bytes of CardTypeEntry.
struct RowSpec {
  const char* name;
  std::uint32_t cardType;
  std::uint32_t group;
  std::uint32_t length;
  std::vector<std::uint8_t> atr;   // empty for an issuer row
  std::vector<std::uint8_t> mask;  // empty: all FF over the length
};

// A row's position is its identity for SetIssuerAtr and the issuer store, so inserting or moving a
// row shifts the issuer indexes. Names are not unique: two rows share one name and differ in
// length, 14 and 21.
const std::array<RowSpec, CardTypeTable::kRows>& Specs() {
  static const std::array<RowSpec, CardTypeTable::kRows> specs = {{
      {"G&D Starcos 3.0",
       1,
       2,
       21,
       {0x3B, 0xBB, 0x18, 0x00, 0xC0, 0x10, 0x31, 0xFE, 0x45, 0x80, 0x67,
        0x04, 0x12, 0xB0, 0x03, 0x03, 0x00, 0x00, 0x81, 0x05, 0x3C},
       {}},
      {"G&D Starcos 3.2",
       2,
       2,
       25,
       {0x3B, 0x9F, 0x96, 0x81, 0xB1, 0xFE, 0x45, 0x1F, 0x07, 0x00, 0x64, 0x05, 0x1E,
        0xB2, 0x00, 0x31, 0xB0, 0x73, 0x96, 0x21, 0xDB, 0x05, 0x90, 0x00, 0x5C},
       {}},
      {"QOR Starcos 3 Type1",
       3,
       2,
       18,
       {0x3B, 0xD9, 0x96, 0xFF, 0x81, 0x31, 0xFE, 0x45, 0x80, 0x31, 0xB8, 0x73, 0x86, 0x01, 0xE0, 0x81, 0x05,
        0x22},
       {}},
      {"QOR Starcos 3 Type2",
       3,
       2,
       22,
       {0x3B, 0xDD, 0x96, 0xFF, 0x81, 0x31, 0xFE, 0x45, 0x80, 0x59, 0x5F,
        0x53, 0x74, 0x64, 0x5F, 0x49, 0x6E, 0x69, 0x74, 0x81, 0x05, 0x9B},
       {}},
      {"QOR Starcos 3",
       3,
       2,
       17,
       {},
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0x00}},
      {"QOR Starcos 3 eSign", 4, 2, 19, {}, {}},
      {"QOR Starcos 3.7 eSign",
       5,
       2,
       14,
       {0x3B, 0xD3, 0x96, 0xFF, 0x81, 0xB1, 0xFE, 0x45, 0x1F, 0x07, 0x80, 0x81, 0x05, 0x2D},
       {}},
      {"QOR Starcos 3.7 eSign", 5, 2, 21, {}, {}},
      {"QOR Gemalto IDPrime MD",
       6,
       1,
       20,
       {0x3B, 0x7F, 0x96, 0x00, 0x00, 0x80, 0x31, 0x80, 0x65, 0xB0,
        0x84, 0x23, 0x27, 0xE5, 0x12, 0x0F, 0xFE, 0x82, 0x90, 0x00},
       {0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"QOR Gemalto IDPrime MD 1",
       7,
       1,
       25,
       {0x3B, 0xFF, 0x00, 0x00, 0x00, 0x81, 0x31, 0x00, 0x43, 0x80, 0x31, 0x80, 0x65,
        0xB0, 0x00, 0x00, 0x00, 0x00, 0x12, 0x0F, 0xFE, 0x82, 0x90, 0x00, 0x00},
       {0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
      {"QOR Gemalto IDPrime MD 2",
       8,
       1,
       18,
       {0x3B, 0x8D, 0x80, 0x01, 0x80, 0x91, 0xE0, 0x31, 0x98, 0x65, 0xB0, 0x85, 0x03, 0x73, 0xD4, 0x41, 0x40,
        0xA1},
       {}},
  }};
  return specs;
}

// Indexed like the table; the slots of built-in rows stay empty.
struct IssuerAtrs {
  std::mutex mutex;
  std::array<std::vector<std::uint8_t>, CardTypeTable::kRows> atrs;
};

IssuerAtrs& Issuer() {
  static IssuerAtrs issuer;
  return issuer;
}

// The range check comes first, so an index past the end gives false instead of reading outside the
// table.
bool IsIssuerRow(std::size_t index) { return index < CardTypeTable::kRows && Specs()[index].atr.empty(); }

// The caller must pass an ATR of exactly spec.length bytes, because that many are copied without a
// check.
CardTypeEntry MakeEntry(const RowSpec& spec, const std::vector<std::uint8_t>& atr) {
  CardTypeEntry entry;
  // The entry starts zeroed and its last byte is never written, so even a cut name stays
  // terminated.
  std::strncpy(entry.name, spec.name, sizeof(entry.name) - 1);
  std::memcpy(entry.atr, atr.data(), spec.length);
  if (spec.mask.empty())
    std::memset(entry.mask, 0xFF, spec.length);
  else
    std::memcpy(entry.mask, spec.mask.data(), spec.length);
  entry.atrLength = spec.length;
  entry.cardType = spec.cardType;
  entry.moduleGroup = spec.group;
  return entry;
}

}  // namespace

std::vector<CardTypeEntry> CardTypeTable::Rows() {
  IssuerAtrs& issuer = Issuer();
  // The lock covers the whole loop because atr may refer directly into the store.
  std::lock_guard<std::mutex> lock(issuer.mutex);
  std::vector<CardTypeEntry> rows;
  for (std::size_t i = 0; i < kRows; ++i) {
    const RowSpec& spec = Specs()[i];
    const std::vector<std::uint8_t>& atr = IsIssuerRow(i) ? issuer.atrs[i] : spec.atr;
    // An issuer row that is not configured has size 0 here and drops out.
    if (atr.size() != spec.length) continue;
    rows.push_back(MakeEntry(spec, atr));
  }
  return rows;
}

bool CardTypeTable::SetIssuerAtr(std::size_t index, const std::vector<std::uint8_t>& atr) {
  // Index 0 is refused as a built-in row, and index 4 takes only 17 bytes. An empty ATR never
  // fits, so clearing is left to ResetIssuerAtrs.
  if (!IsIssuerRow(index) || atr.size() != Specs()[index].length) return false;
  IssuerAtrs& issuer = Issuer();
  std::lock_guard<std::mutex> lock(issuer.mutex);
  issuer.atrs[index] = atr;
  return true;
}

void CardTypeTable::ConfigureFrom(const platform::CardRegistry& registry) {
  for (std::size_t i = 0; i < kRows; ++i) {
    if (!IsIssuerRow(i)) continue;
    // The first entry with the row's name and a fitting length wins; one with the right name but
    // another length is passed over and the search goes on. Without a match the row keeps its
    // earlier ATR. The mutex is not held here, as SetIssuerAtr locks it itself and it is not
    // recursive.
    for (const auto& entry : registry.Entries()) {
      if (entry.name == Specs()[i].name && SetIssuerAtr(i, entry.atr)) break;
    }
  }
}

void CardTypeTable::ResetIssuerAtrs() {
  IssuerAtrs& issuer = Issuer();
  std::lock_guard<std::mutex> lock(issuer.mutex);
  for (auto& atr : issuer.atrs) atr.clear();
}

}  // namespace QORCrypt2Lib
