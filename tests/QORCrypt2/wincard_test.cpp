/*
 * Tests how cards are looked up in the card registry and how reader states are filled. The fixture
 * writes a registry file with three cards and points the process-wide registry at it. Lookup by
 * name gives the provider names and lookup by ATR gives the matching cards; GetStatus joins both
 * for the card in each reader. GetReaders has to fill the state list before GetStatus can update
 * it. Tests that need readers are skipped where virtual ones cannot be used.
 */
#include "QORCrypt2/src/pkcs/WinCard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/cardregistry/CardRegistry.h"
#include "tests/platform/pcsc_virtual_readers.h"

namespace {

using QORCrypt2Lib::WinCard;
using QORCrypt2Lib::WinCardParam;
using QORCrypt2Lib::WinCardState;

// Equals the first registry entry exactly and the twin entry through its mask.
const std::vector<std::uint8_t> kLumetraAtr{0x3B, 0x8D, 0x80, 0x01, 0x80, 0x91, 0xE0, 0x31, 0x98};

class WinCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    folder_ = std::filesystem::temp_directory_path() / ("mrv-wincard-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
    // The twin's mask ends in 00, so its last ATR byte is ignored: 98 on the card matches 00 in
    // the file. Its key storage provider is 300 characters long on purpose, to exceed the value
    // buffer.
    std::ofstream(folder_ / "cards.conf")
        << "[Lumetra Card]\nATR = 3B 8D 80 01 80 91 E0 31 98\nCrypto Provider = Q.OR Lumetra v1.0\n"
        << "[Lumetra Twin]\nATR = 3B 8D 80 01 80 91 E0 31 00\nATRMask = FF FF FF FF FF FF FF FF 00\n"
        << "Crypto Provider = CarvelloCSP\nSmart Card Key Storage Provider = " << std::string(300, 'K')
        << "\n"
        << "[KSP Only]\nATR = 3B 02 14 50\n"
        << "Smart Card Key Storage Provider = Microsoft Smart Card Key Storage Provider\n";
    platform::CardRegistry::SetPath(folder_ / "cards.conf");
  }
  void TearDown() override {
    // The registry is pointed away from the file before the folder is deleted.
    platform::CardRegistry::SetPath({});
    std::filesystem::remove_all(folder_);
  }
  std::filesystem::path folder_;
};

TEST_F(WinCardTest, CardProvidersComeFromTheRegistry) {
  WinCard card;
  std::wstring provider = L"unchanged", ksp = L"unchanged";
  // An unknown card name returns false and leaves both strings as they were.
  EXPECT_FALSE(card.GetCardProviders(L"No Such Card", provider, ksp));
  EXPECT_EQ(provider, L"unchanged");
  EXPECT_EQ(ksp, L"unchanged");

  provider.clear();
  ksp.clear();
  EXPECT_TRUE(card.GetCardProviders(L"Lumetra Card", provider, ksp));
  // The registry file says Q.OR Lumetra v1.0; the lookup returns the spelling with CSP, which is
  // the one the card store accepts.
  EXPECT_EQ(provider, L"Q.OR Lumetra CSP v1.0");
  EXPECT_EQ(ksp, L"");

  provider.clear();
  // The result tells whether a crypto provider was found. A card with just a key storage provider
  // gives false, yet the second string is filled.
  EXPECT_FALSE(card.GetCardProviders(L"KSP Only", provider, ksp));
  EXPECT_EQ(provider, L"");
  EXPECT_EQ(ksp, L"Microsoft Smart Card Key Storage Provider");

  provider.clear();
  ksp.clear();
  EXPECT_TRUE(card.GetCardProviders(L"Lumetra Twin", provider, ksp));
  EXPECT_EQ(provider, L"CarvelloCSP");
  EXPECT_EQ(ksp, L"");  // longer than the value buffer: not read
}

TEST_F(WinCardTest, ListCardsMatchesThePaddedAtr) {
  WinCard card;
  auto atr = kLumetraAtr;
  // The ATR is padded with zeros from 9 to 36 bytes, the length GetStatus reports, so matching
  // must not depend on equal lengths.
  atr.resize(36, 0);
  qorstd::QORVector<WinCardParam> cards;
  EXPECT_TRUE(card.ListCards(atr, cards));
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].cardName, L"Lumetra Card");
  EXPECT_EQ(cards[1].cardName, L"Lumetra Twin");
  qorstd::QORVector<WinCardParam> none;
  // Finding no card is not a failure: the call returns true with an empty list.
  EXPECT_TRUE(card.ListCards(std::vector<std::uint8_t>(36, 0), none));
  EXPECT_TRUE(none.empty());
}

TEST_F(WinCardTest, NoReaderIsFalse) {
  MRV_SKIP_WITHOUT_VIRTUAL_READERS();
  mrvtest::VirtualReaders readers(false);
  ASSERT_TRUE(readers.Ready());
  WinCard card;
  qorstd::QORVector<WinCardState> states;
  EXPECT_FALSE(card.GetReaders(states));
  EXPECT_TRUE(states.empty());
  EXPECT_FALSE(card.GetStatus(states, 0));
}

TEST_F(WinCardTest, CardInTheSecondReaderOnly) {
  MRV_SKIP_WITHOUT_VIRTUAL_READERS();
  mrvtest::VirtualReaders readers;
  ASSERT_TRUE(readers.Ready());
  ASSERT_TRUE(readers.Insert(1, kLumetraAtr));
  WinCard card;
  qorstd::QORVector<WinCardState> states;
  ASSERT_TRUE(card.GetReaders(states));
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].readerName, L"Virtual PCD 00 00");
  ASSERT_TRUE(card.GetStatus(states, 0));
  // The empty first reader keeps its place in the list, so indexes still follow the readers.
  EXPECT_EQ(states[0].present, 0u);
  EXPECT_TRUE(states[0].atr.empty());
  EXPECT_TRUE(states[0].cards.empty());
  EXPECT_EQ(states[1].present, 0x20u);
  ASSERT_EQ(states[1].atr.size(), 36u);
  EXPECT_TRUE(std::equal(kLumetraAtr.begin(), kLumetraAtr.end(), states[1].atr.begin()));
  // The first byte after the real ATR is padding.
  EXPECT_EQ(states[1].atr[kLumetraAtr.size()], 0);
  ASSERT_EQ(states[1].cards.size(), 2u);
  // The provider has already gone through the name lookup, so the long spelling appears here.
  EXPECT_EQ(states[1].cards[0].provider, L"Q.OR Lumetra CSP v1.0");
}

// A card that the registry does not know still counts as present and keeps its ATR; just the list
// of card types is empty.
TEST_F(WinCardTest, UnknownCardIsPresentWithoutCardTypes) {
  MRV_SKIP_WITHOUT_VIRTUAL_READERS();
  mrvtest::VirtualReaders readers;
  ASSERT_TRUE(readers.Ready());
  ASSERT_TRUE(readers.Insert(0, {0x3B, 0x02, 0x14, 0x51}));
  WinCard card;
  qorstd::QORVector<WinCardState> states;
  ASSERT_TRUE(card.GetReaders(states));
  ASSERT_TRUE(card.GetStatus(states, 0));
  EXPECT_EQ(states[0].present, 0x20u);
  EXPECT_EQ(states[0].atr.size(), 36u);
  EXPECT_TRUE(states[0].cards.empty());
}

}  // namespace
