/*
 * Checks how a card's ATR bytes lead to a card type, then to a module group and finally to the
 * PKCS#11 module that is loaded. The first tests work on the match table and the group choice
 * alone, with no reader. The fixture tests put ATRs into virtual readers and follow the same path
 * through the reader scan and the loader. Issuer ATRs, group module paths, the registry path and
 * the loaded module are state shared by the whole process, so tests reset what they depend on or
 * change.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "QORCrypt2/src/internal/FileExists.h"
#include "QORCrypt2/src/pkcs/CardTypeTable.h"
#include "QORCrypt2/src/pkcs/Pkcs11Loader.h"
#include "QORCrypt2/src/pkcs/Pkcs11Manager.h"
#include "QORCrypt2/src/pkcs/WinSCard.h"
#include "platform/cardregistry/CardRegistry.h"
#include "tests/platform/pcsc_virtual_readers.h"
#include "tests/support/SoftHsm.h"

namespace {

using QORCrypt2Lib::CardTypeEntry;
using QORCrypt2Lib::CardTypeTable;
using QORCrypt2Lib::Pkcs11Loader;
using QORCrypt2Lib::WinSCard;
using Atr = std::vector<std::uint8_t>;

const Atr kIdPrime{0x3B, 0x7F, 0x96, 0x00, 0x00, 0x80, 0x31, 0x80, 0x65, 0xB0,
                   0x84, 0x23, 0x27, 0xE5, 0x12, 0x0F, 0xFE, 0x82, 0x90, 0x00};
const Atr kStarcos30{0x3B, 0xBB, 0x18, 0x00, 0xC0, 0x10, 0x31, 0xFE, 0x45, 0x80, 0x67,
                     0x04, 0x12, 0xB0, 0x03, 0x03, 0x00, 0x00, 0x81, 0x05, 0x3C};
const Atr kStarcos37{0x3B, 0xD3, 0x96, 0xFF, 0x81, 0xB1, 0xFE, 0x45, 0x1F, 0x07, 0x80, 0x81, 0x05, 0x2D};

// Returns the matched type, where 0 means that no row fits. The matched row is copied to out only
// when the caller passes a pointer.
std::uint32_t Match(const Atr& atr, CardTypeEntry* out = nullptr) {
  CardTypeEntry entry;
  WinSCard scan;
  const auto type = scan.MatchCardType(atr.data(), static_cast<std::uint32_t>(atr.size()), entry);
  if (out != nullptr) *out = entry;
  return type;
}

// Takes the ATR by value, so the shared constants stay unchanged. The index counts from 0 and must
// lie inside the ATR, while the case names count bytes from 1: "byte 3" is index 2.
Atr With(Atr atr, std::size_t index, std::uint8_t value) {
  atr[index] = value;
  return atr;
}

// A row fits only when the length is equal and the bytes outside its mask agree. The lengthened
// IDPrime ATR has 21 bytes, the length of the Starcos 3.0 one, yet gives 0 because it misses the
// first row by length and the second by content.
TEST(CardTypeTable, MatchesAtrsUnderTheirMasks) {
  CardTypeTable::ResetIssuerAtrs();
  struct Case {
    const char* what;
    Atr atr;
    std::uint32_t type;
  } cases[] = {
      {"IDPrime MD", kIdPrime, 6},
      {"IDPrime MD, masked byte 3", With(kIdPrime, 2, 0x11), 6},
      {"IDPrime MD, masked bytes 11-14", With(With(kIdPrime, 10, 0), 13, 0xFF), 6},
      {"IDPrime MD, unmasked byte differs", With(kIdPrime, 1, 0x00), 0},
      {"IDPrime MD, one byte longer",
       [] {
         Atr a = kIdPrime;
         a.push_back(0);
         return a;
       }(),
       0},
      {"Starcos 3.0", kStarcos30, 1},
      {"Starcos 3.7 eSign", kStarcos37, 5},
      {"empty", {}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Match(c.atr), c.type) << c.what;
  CardTypeEntry entry;
  ASSERT_EQ(Match(kStarcos37, &entry), 5u);
  EXPECT_STREQ(entry.name, "QOR Starcos 3.7 eSign");
  EXPECT_EQ(entry.moduleGroup, 2u);
  EXPECT_EQ(entry.atrLength, 14u);
}

// Rows for issuer cards have no ATR until one is set, so the same 17 bytes give type 0 before the
// call and type 3 after it. Row 4 accepts 17 bytes only, and row 0 refuses to be overwritten.
TEST(CardTypeTable, IssuerRowsMatchOnlyOnceConfigured) {
  CardTypeTable::ResetIssuerAtrs();
  Atr issuer(17, 0x3B);
  issuer[16] = 0x99;
  EXPECT_EQ(Match(issuer), 0u);
  EXPECT_FALSE(CardTypeTable::SetIssuerAtr(4, Atr(16, 0x3B)));  // wrong length
  EXPECT_FALSE(CardTypeTable::SetIssuerAtr(0, kStarcos30));     // not an issuer row
  ASSERT_TRUE(CardTypeTable::SetIssuerAtr(4, issuer));
  EXPECT_EQ(Match(issuer), 3u);
  EXPECT_EQ(Match(With(issuer, 16, 0x00)), 3u);  // the last byte is masked out

  auto registry = platform::CardRegistry::Parse(
      "[QOR Starcos 3 eSign]\nATR = 3B 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12\n");
  // The section name selects the row to fill. The ATR runs from 3B through 01 to 12 hex, which is
  // 1 + 18 = 19 bytes, and the card is then reported as type 4.
  CardTypeTable::ConfigureFrom(registry);
  EXPECT_EQ(Match({0x3B, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E,
                   0x0F, 0x10, 0x11, 0x12}),
            4u);
  // The rows are static, so an ATR left here would still match in later tests.
  CardTypeTable::ResetIssuerAtrs();
  EXPECT_EQ(Match(issuer), 0u);
}

// A record needs both a present state and the wanted group. For group 1, record 1 has the group
// but no card in place, so record 2 is taken although it comes later.
TEST(CardDetection, FindGroupTakesTheFirstPresentCardOfTheGroup) {
  WinSCard scan;
  std::vector<QORCrypt2Lib::CardRecord> records(3);
  records[0].present = 0x20;  // present, unknown card
  records[1].present = 0;     // matched but not present
  records[1].card.cardType = 6;
  records[1].card.moduleGroup = 1;
  records[2].present = 0x20;
  records[2].card.cardType = 7;
  records[2].card.moduleGroup = 1;
  std::strcpy(records[2].card.name, "third");
  CardTypeEntry out;
  ASSERT_TRUE(scan.FindGroup(records, 1, out));
  EXPECT_STREQ(out.name, "third");
  EXPECT_FALSE(scan.FindGroup(records, 2, out));
  // Record 0 is present but has no group assigned. Asking for group 0 must not return such an
  // unknown card.
  EXPECT_FALSE(scan.FindGroup(records, 0, out));
}

TEST(FileExists, AnswersForFilesFoldersAndBadPaths) {
  EXPECT_TRUE(QORCrypt2Lib::FileExists(L"/"));
  EXPECT_TRUE(QORCrypt2Lib::FileExists(L"/bin/sh"));
  EXPECT_FALSE(QORCrypt2Lib::FileExists(L"/nonexistent/file"));
  EXPECT_FALSE(QORCrypt2Lib::FileExists(L""));
  EXPECT_FALSE(QORCrypt2Lib::FileExists(nullptr));
  // A lone surrogate has no valid UTF-8 form, so the path cannot be converted and the answer is
  // false.
  const wchar_t unpaired[] = {L'/', static_cast<wchar_t>(0xD800), 0};
  EXPECT_FALSE(QORCrypt2Lib::FileExists(unpaired));
}

TEST(CardDetection, WithoutPcscServiceNoModuleIsChosen) {
  mrvtest::UsePrivatePcscSocket();  // no daemon behind it
  WinSCard scan;
  std::vector<std::string> readers;
  // An unreachable service makes the listing itself fail, unlike a running service with no reader,
  // where the listing succeeds with an empty result.
  EXPECT_FALSE(scan.ListReaders(readers));
  Pkcs11Loader& loader = Pkcs11Loader::GetInstance();
  EXPECT_TRUE(loader.SelectModulePath().empty());
  EXPECT_EQ(loader.Initialize(), Pkcs11Loader::kNotFound);
  EXPECT_FALSE(loader.IsLoaded());
  EXPECT_EQ(loader.Finalize(), 0u);
}

class VirtualCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without virtual readers the choice table is still tested directly above.
    MRV_SKIP_WITHOUT_VIRTUAL_READERS();
    CardTypeTable::ResetIssuerAtrs();
    platform::CardRegistry::SetPath("/nonexistent/cards.conf");
  }
  // GoogleTest runs this even after a skip in SetUp, so Finalize must also return 0 with nothing
  // loaded. The loader is a single shared instance, and a module left loaded would keep the next
  // test from scanning.
  void TearDown() override {
    EXPECT_EQ(Pkcs11Loader::GetInstance().Finalize(), 0u);
    Pkcs11Loader::SetGroupModulePath(1, L"");
    Pkcs11Loader::SetGroupModulePath(2, L"");
    platform::CardRegistry::SetPath({});
  }
};

TEST_F(VirtualCardTest, NoReaderGivesNotFound) {
  mrvtest::VirtualReaders readers(false);
  ASSERT_TRUE(readers.Ready());
  WinSCard scan;
  std::vector<std::string> names;
  EXPECT_TRUE(scan.ListReaders(names));  // no reader is not a failure of the listing
  EXPECT_TRUE(names.empty());
  std::vector<QORCrypt2Lib::CardRecord> records;
  // Starting at 7 shows that the scan writes 0 itself, even when it returns false.
  std::uint32_t found = 7;
  EXPECT_FALSE(scan.DetectCards(records, found));
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(Pkcs11Loader::GetInstance().Initialize(), Pkcs11Loader::kNotFound);
}

TEST_F(VirtualCardTest, ReadersWithoutCardsGiveNotFound) {
  mrvtest::VirtualReaders readers;
  ASSERT_TRUE(readers.Ready());
  std::vector<QORCrypt2Lib::CardRecord> records;
  std::uint32_t found = 7;
  WinSCard scan;
  EXPECT_TRUE(scan.DetectCards(records, found));
  // Each of the two readers gets a record although both are empty, so the number of records says
  // nothing about cards.
  EXPECT_EQ(records.size(), 2u);
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(Pkcs11Loader::GetInstance().Initialize(), Pkcs11Loader::kNotFound);
}

TEST_F(VirtualCardTest, DetectsCardTypesAndPrefersGroupTwo) {
  mrvtest::VirtualReaders readers;
  ASSERT_TRUE(readers.Ready());
  ASSERT_TRUE(readers.Insert(0, kIdPrime));
  ASSERT_TRUE(readers.Insert(1, kStarcos30));
  WinSCard scan;
  std::vector<QORCrypt2Lib::CardRecord> records;
  std::uint32_t found = 0;
  ASSERT_TRUE(scan.DetectCards(records, found));
  ASSERT_EQ(records.size(), 2u);
  // Two cards are inserted and the value is still 1, as it is with a single card, so it must not
  // be read as a card count.
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(records[0].present, 0x20u);
  EXPECT_EQ(records[0].card.cardType, 6u);
  EXPECT_EQ(records[0].card.atrLength, kIdPrime.size());
  EXPECT_EQ(records[1].card.cardType, 1u);
  EXPECT_STREQ(records[1].card.name, "G&D Starcos 3.0");

  mrvtest::SoftHsm hsm;
  Pkcs11Loader::SetGroupModulePath(1, L"/nonexistent/group1.so");
  Pkcs11Loader::SetGroupModulePath(2, L"/usr/lib/softhsm/libsofthsm2.so");
  Pkcs11Loader& loader = Pkcs11Loader::GetInstance();
  // The group 1 card sits in the first reader, yet the group 2 path wins: the group decides before
  // the reader order does.
  EXPECT_EQ(loader.SelectModulePath(), L"/usr/lib/softhsm/libsofthsm2.so");
  ASSERT_EQ(loader.Initialize(), 0u);
  EXPECT_NE(QORCrypt2Lib::Pkcs11Manager::GetInstance().GetModule(), nullptr);
  ASSERT_TRUE(readers.Remove(1));
  // A new scan would see only the IDPrime card, whose group 1 module does not exist, and would
  // give kNotFound. The 0 therefore shows that the loaded module is kept.
  EXPECT_EQ(loader.Initialize(), 0u);  // loaded: no second scan
  EXPECT_EQ(loader.Finalize(), 0u);
  EXPECT_EQ(QORCrypt2Lib::Pkcs11Manager::GetInstance().GetModule(), nullptr);
  EXPECT_EQ(loader.Finalize(), 0u);
}

TEST_F(VirtualCardTest, MissingGroupOneModuleIsNotReplacedByGroupTwo) {
  mrvtest::VirtualReaders readers;
  ASSERT_TRUE(readers.Ready());
  ASSERT_TRUE(readers.Insert(1, kIdPrime));
  Pkcs11Loader::SetGroupModulePath(1, L"/nonexistent/group1.so");
  Pkcs11Loader::SetGroupModulePath(2, L"/usr/lib/softhsm/libsofthsm2.so");
  // The card determines the group. A module of another group could not serve this card, so the
  // result is an empty path even though the group 2 file is configured.
  EXPECT_TRUE(Pkcs11Loader::GetInstance().SelectModulePath().empty());
  EXPECT_EQ(Pkcs11Loader::GetInstance().Initialize(), Pkcs11Loader::kNotFound);
}

TEST_F(VirtualCardTest, UnknownCardIsPresentButChoosesNothing) {
  mrvtest::VirtualReaders readers;
  ASSERT_TRUE(readers.Ready());
  ASSERT_TRUE(readers.Insert(0, {0x3B, 0x02, 0x14, 0x50}));
  WinSCard scan;
  std::vector<QORCrypt2Lib::CardRecord> records;
  std::uint32_t found = 0;
  ASSERT_TRUE(scan.DetectCards(records, found));
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(records[0].card.cardType, 0u);
  // The ATR length is filled in from the reader even when no row matches, so a nonzero length does
  // not mean a known card.
  EXPECT_EQ(records[0].card.atrLength, 4u);
  EXPECT_TRUE(Pkcs11Loader::GetInstance().SelectModulePath().empty());
}

}  // namespace
