/*
 * Checks that section-based text becomes a list of card entries, that a reader's ATR finds the
 * entries it fits, and that the registry's path is chosen in the right order. Most tests run on
 * one text constant, so its four sections and their order are part of what they expect; the file
 * test writes the same text to disk and counts the same four entries. A path given to SetPath
 * outlives the test's own objects, so the tests clear it with an empty path: one at its end, the
 * other before it looks at the environment.
 */
#include "platform/cardregistry/CardRegistry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/ScopedEnv.h"
#include "tests/support/ScratchDir.h"

namespace {

using platform::CardRegistry;

// ATRs are written once with blanks and once with colons, and both have to parse. The repeated
// name and the one-byte mask beside a two-byte ATR still count as entries, which makes four.
constexpr const char* kRegistry = R"(# test registry
[G&D Starcos 3.0]
ATR = 3B BB 18 00 C0 10 31 FE 45 80 67 04 12 B0 03 03 00 00 81 05 3C
Crypto Provider = CarvelloCSP
PKCS11 Module = /opt/carvello/libcarvello.so

[Masked Card]
ATR = 3B:7F:96:00
ATRMask = FF FF 00 FF
Smart Card Key Storage Provider = Microsoft Smart Card Key Storage Provider
Provider Type = 24

[Broken Mask]
ATR = 3B 01
ATRMask = FF

[Masked Card]
Crypto Provider = second entry of the same name
)";

// Fills an ATR with zeros up to 36 bytes, so four bytes get 32 zeros behind them. A longer input
// would be cut.
std::vector<std::uint8_t> Padded(std::vector<std::uint8_t> atr) {
  atr.resize(36, 0);
  return atr;
}

TEST(CardRegistry, ParsesSectionsAndValues) {
  auto registry = CardRegistry::Parse(kRegistry);
  ASSERT_EQ(registry.Entries().size(), 4u);
  const auto* starcos = registry.Find("G&D Starcos 3.0");
  ASSERT_NE(starcos, nullptr);
  EXPECT_EQ(starcos->atr.size(), 21u);
  // This section has no ATRMask line; the mask then is 0xFF for each ATR byte, so each bit counts.
  EXPECT_EQ(starcos->atrMask, std::vector<std::uint8_t>(21, 0xFF));
  EXPECT_EQ(starcos->cryptoProvider, "CarvelloCSP");
  EXPECT_EQ(starcos->providerType, 1u);
  EXPECT_EQ(starcos->pkcs11Module, "/opt/carvello/libcarvello.so");
  const auto* masked = registry.Find("Masked Card");
  ASSERT_NE(masked, nullptr);
  EXPECT_EQ(masked->providerType, 24u);
  EXPECT_EQ(masked->cryptoProvider, "");  // the first section of a name wins
  EXPECT_EQ(registry.Find("No Card"), nullptr);
}

TEST(CardRegistry, MatchesAtrsWithMaskAndPadding) {
  auto registry = CardRegistry::Parse(kRegistry);
  // The third mask byte is 00, so 0x96 and 0x42 both fit there; the fourth is FF, so 0x01 against
  // 0x00 does not. A fifth byte of 0x01 fails although the first four fit: only zeros may follow
  // the entry's own length.
  struct Case {
    std::vector<std::uint8_t> atr;
    std::vector<std::string> names;
  } cases[] = {
      {Padded({0x3B, 0x7F, 0x96, 0x00}), {"Masked Card"}},
      {Padded({0x3B, 0x7F, 0x42, 0x00}), {"Masked Card"}},  // masked byte differs
      {Padded({0x3B, 0x7F, 0x96, 0x01}), {}},
      {Padded({0x3B, 0x7F, 0x96, 0x00, 0x01}), {}},  // longer ATR
      {{0x3B, 0x7F, 0x96}, {}},                      // shorter ATR
      {Padded({0x3B, 0x01}), {}},                    // entry with an unfitting mask never matches
      {Padded({0x3B, 0xBB, 0x18, 0x00, 0xC0, 0x10, 0x31, 0xFE, 0x45, 0x80, 0x67,
               0x04, 0x12, 0xB0, 0x03, 0x03, 0x00, 0x00, 0x81, 0x05, 0x3C}),
       {"G&D Starcos 3.0"}},
  };
  for (const auto& c : cases) EXPECT_EQ(registry.ListCards(c.atr), c.names);
}

TEST(CardRegistry, BadInputIsIgnoredNotFatal) {
  // Only Good and Long make entries. ZZ is not hexadecimal, and 111 digits are more than the 72
  // that 36 bytes need, so both keep an empty ATR.
  auto registry = CardRegistry::Parse(
      "key = before any section\n[]\n[Unclosed\n[Good]\nATR = 3B ZZ\nno equals sign\n[Long]\nATR = " +
      std::string(37 * 3, 'A') + "\n");
  ASSERT_EQ(registry.Entries().size(), 2u);
  EXPECT_TRUE(registry.Find("Good")->atr.empty());
  EXPECT_TRUE(registry.Find("Long")->atr.empty());
  // An empty ATR pattern compares no bytes, so without a rule against it such an entry would fit
  // any card.
  EXPECT_TRUE(registry.ListCards(Padded({0x3B})).empty());
}

TEST(CardRegistry, LoadsTheConfiguredFileAndToleratesAMissingOne) {
  const mrvtest::ScratchDir scratch("mrv-cardregistry");
  const std::filesystem::path folder = scratch.Path();
  const auto file = folder / "cards.conf";
  std::ofstream(file) << kRegistry;
  CardRegistry::SetPath(file);
  EXPECT_EQ(CardRegistry::DefaultPath(), file);
  EXPECT_EQ(CardRegistry::Load().Entries().size(), 4u);
  CardRegistry::SetPath(folder / "missing.conf");
  EXPECT_TRUE(CardRegistry::Load().Entries().empty());
  // With the setting cleared the result depends on the environment of whoever runs the test, so
  // only the difference from the old path can be checked.
  CardRegistry::SetPath({});
  EXPECT_NE(CardRegistry::DefaultPath(), folder / "missing.conf");
}

// Without a path set: the variable's file, else the user's configuration folder's file when
// it exists, else the system's. Relative values are ignored.
TEST(CardRegistry, DefaultPathFollowsTheEnvironment) {
  using mrvtest::ScopedEnv;
  const mrvtest::ScratchDir scratch("mrv-cardregistry-env");
  const std::filesystem::path root = scratch.Path();
  const auto config = root / "config";
  const auto home = root / "home";
  // Both folders hold a file, so a row that falls through to a later place does so because the
  // earlier value is refused, not because its file is absent.
  for (const auto& folder : {config / "morvaneext", home / ".config" / "morvaneext"}) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "cards.conf") << kRegistry;
  }
  // An absolute XDG_CONFIG_HOME replaces the .config folder under home even when it holds no file:
  // that row expects the system's path although home has one.
  const auto missing = root / "nowhere";
  CardRegistry::SetPath({});
  const struct {
    const char* name;
    std::string variable, xdgConfig, home;
    std::filesystem::path expected;
  } cases[] = {
      {"the variable's file, even a missing one", (root / "named.conf").native(), config.native(),
       home.native(), root / "named.conf"},
      {"a relative variable", "cards.conf", config.native(), home.native(),
       config / "morvaneext" / "cards.conf"},
      {"a relative configuration folder", "", "config", home.native(),
       home / ".config" / "morvaneext" / "cards.conf"},
      {"a configuration folder without the file", "", missing.native(), home.native(),
       "/etc/morvaneext/cards.conf"},
      {"a relative home", "", "", "home", "/etc/morvaneext/cards.conf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows that leave a variable out pass an empty string, which has to count as no value.
    const ScopedEnv variable("MORVANEEXT_CARD_REGISTRY", c.variable.c_str());
    const ScopedEnv xdgConfig("XDG_CONFIG_HOME", c.xdgConfig.c_str());
    const ScopedEnv homeFolder("HOME", c.home.c_str());
    EXPECT_EQ(CardRegistry::DefaultPath(), c.expected);
  }
}

}  // namespace
