/*
 * Checks the PC/SC wrapper in two parts: splitting a multi-string works on plain memory, while
 * contexts, reader lists and card states go through a pcscd of the test's own. In those tests the
 * daemon starts first, then a context connects to it, and the reader names it lists are used to
 * ask for states. Failing calls are checked for what they leave untouched as well as for their
 * result.
 */
#include <gtest/gtest.h>

#include "platform/pcsc/Pcsc.h"
#include "tests/platform/pcsc_virtual_readers.h"

namespace {

using platform::pcsc::Context;
using platform::pcsc::ReaderState;

TEST(PcscMultiString, SplitsNamesAndStopsAtTheEmptyName) {
  // sizeof also counts the NUL that closes the literal, and the text behind the empty name must
  // not become a third one.
  const char data[] = "Reader A\0Reader B\0\0garbage";
  auto names = platform::pcsc::SplitMultiString(data, sizeof(data));
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "Reader A");
  EXPECT_EQ(names[1], "Reader B");
}

TEST(PcscMultiString, NeverReadsPastTheGivenSize) {
  const char data[] = {'A', 'B', '\0', 'C', 'D'};  // last name without its NUL
  auto names = platform::pcsc::SplitMultiString(data, sizeof(data));
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1], "CD");
  EXPECT_TRUE(platform::pcsc::SplitMultiString(nullptr, 10).empty());
  EXPECT_TRUE(platform::pcsc::SplitMultiString(data, 0).empty());
}

TEST(PcscReaders, WithoutServiceTheContextFails) {
  // Without this the context could reach the machine's own pcscd and be valid.
  mrvtest::UsePrivatePcscSocket();  // no daemon behind it
  Context context;
  EXPECT_FALSE(context.IsValid());
  EXPECT_EQ(context.Get(), 0u);
  EXPECT_NE(context.Result(), SCARD_S_SUCCESS);
}

TEST(PcscReaders, NoReaderIsReportedAsSuch) {
  MRV_SKIP_WITHOUT_VIRTUAL_READERS();
  mrvtest::VirtualReaders readers(false);
  ASSERT_TRUE(readers.Ready()) << "private pcscd did not start";
  Context context;
  ASSERT_TRUE(context.IsValid());
  // Filled beforehand to show that a failing call leaves the caller's list alone.
  std::vector<std::string> names{"kept"};
  EXPECT_EQ(platform::pcsc::ListReaders(context.Get(), names), SCARD_E_NO_READERS_AVAILABLE);
  EXPECT_EQ(names, std::vector<std::string>{"kept"});
}

TEST(PcscReaders, ListsReadersAndReportsTheInsertedCard) {
  MRV_SKIP_WITHOUT_VIRTUAL_READERS();
  mrvtest::VirtualReaders readers;
  ASSERT_TRUE(readers.Ready()) << "private pcscd did not start";
  const std::vector<std::uint8_t> atr{0x3B, 0xD3, 0x96, 0xFF, 0x81, 0xB1, 0xFE,
                                      0x45, 0x1F, 0x07, 0x80, 0x81, 0x05, 0x2D};
  ASSERT_TRUE(readers.Insert(1, atr));

  Context context;
  ASSERT_TRUE(context.IsValid());
  std::vector<std::string> names;
  ASSERT_EQ(platform::pcsc::ListReaders(context.Get(), names), SCARD_S_SUCCESS);
  ASSERT_EQ(names,
            (std::vector<std::string>{mrvtest::VirtualReaders::kReader0, mrvtest::VirtualReaders::kReader1}));

  std::vector<ReaderState> states(2);
  states[0].name = names[0];
  states[1].name = names[1];
  // A timeout of 0 asks for the present state without waiting for a change.
  ASSERT_EQ(platform::pcsc::GetStatusChange(context.Get(), states, 0), SCARD_S_SUCCESS);
  EXPECT_EQ(states[0].eventState & SCARD_STATE_PRESENT, 0u);
  EXPECT_TRUE(states[0].atr.empty());
  EXPECT_NE(states[1].eventState & SCARD_STATE_PRESENT, 0u);
  EXPECT_EQ(states[1].atr, atr);

  ASSERT_TRUE(readers.Remove(1));
  // The same states are passed again, still marked with the card, so the call has to replace what
  // the first one stored.
  ASSERT_EQ(platform::pcsc::GetStatusChange(context.Get(), states, 0), SCARD_S_SUCCESS);
  EXPECT_EQ(states[1].eventState & SCARD_STATE_PRESENT, 0u);
}

TEST(PcscReaders, UnknownReaderFailsAndLeavesTheStates) {
  MRV_SKIP_WITHOUT_VIRTUAL_READERS();
  mrvtest::VirtualReaders readers;
  ASSERT_TRUE(readers.Ready());
  Context context;
  std::vector<ReaderState> states(1);
  states[0].name = "No Such Reader";
  states[0].eventState = 0x1234;
  EXPECT_NE(platform::pcsc::GetStatusChange(context.Get(), states, 0), SCARD_S_SUCCESS);
  EXPECT_EQ(states[0].eventState, 0x1234u);
  std::vector<ReaderState> none;
  EXPECT_EQ(platform::pcsc::GetStatusChange(context.Get(), none, 0), SCARD_E_INVALID_PARAMETER);
}

}  // namespace
