/*
 * Checks the time-stamp library's exception class, its hex formatter and the set-up of its
 * logging. The first two are tested by plain calls and share nothing. The logging test passes
 * state through createdNames, which points at a vector local to the test and must be set before a
 * logger is created.
 */
#include <gtest/gtest.h>

#include <memory>

#include "QORTsp2/src/TspException.h"
#include "QORTsp2/src/TspLogging.h"
#include "QORTsp2/src/TspUtils.h"
#include "foundation/logging/CallbackLogger.h"

namespace {

using QORTsp2Lib::TspException;

TEST(TspException, MessageCloneAndThrow) {
  TspException e(138, L"x");
  EXPECT_EQ(e.GetMessage(), L"x");
  EXPECT_EQ(TspException(200, nullptr).GetMessage(), L"");
  EXPECT_EQ(
      e.GetFullDescription(),
      L"class QORTsp2Lib::TspException (ErrorNumber: 138, ErrorMessage: x, ErrorDescription: The hash size "
      L"is not correct.)");
  std::unique_ptr<qorstd::QORException> clone(e.Clone());
  // Thrown through the base pointer, the clone must still arrive as its own type and not be cut
  // down to the base class.
  EXPECT_THROW(clone->Throw(), TspException);
  EXPECT_THROW(QORTsp2Lib::ThrowTspException(103, L"Error converting ASN1_INTEGER to int type"),
               TspException);
}

TEST(TspUtils, BytesToHex) {
  const unsigned char bytes[] = {0x00, 0xAB, 0x0A, 0xFF};
  EXPECT_EQ(QORTsp2Lib::BytesToHex(bytes, 2, 1, nullptr), "00ab");
  EXPECT_EQ(QORTsp2Lib::BytesToHex(bytes + 2, 2, 1, ":"), "0a:ff");
  // The third argument is the group size: separators stand between groups, and a size of 0 leaves
  // them out.
  EXPECT_EQ(QORTsp2Lib::BytesToHex(bytes, 4, 2, " "), "00ab 0aff");
  EXPECT_EQ(QORTsp2Lib::BytesToHex(bytes, 4, 0, ":"), "00ab0aff");
  EXPECT_EQ(QORTsp2Lib::BytesToHex(bytes, 0, 1, ":"), "");
  EXPECT_EQ(QORTsp2Lib::BytesToHex(nullptr, 3, 1, ":"), "");
}

std::vector<std::wstring>* createdNames = nullptr;
int CreateLogger(const wchar_t* name, void** handle) {
  createdNames->emplace_back(name);
  *handle = createdNames;
  return 1;
}

TEST(TspLogging, LoggersMadeBeforeSetUpStaySilent) {
  std::vector<std::wstring> names;
  createdNames = &names;
  InitTsp2Logging(nullptr);
  CallbackLogger early(QORTsp2Lib::TspLogging(), L"TspClient");
  LogCallbackTable table{};
  table.create = CreateLogger;
  EXPECT_TRUE(InitTsp2Logging(&table));
  // Installing the table does not reach back to loggers that already exist.
  EXPECT_FALSE(early.HasHandle());
  {
    CallbackLogger late(QORTsp2Lib::TspLogging(), L"TspClient");
    EXPECT_TRUE(late.HasHandle());
  }
  EXPECT_EQ(names, std::vector<std::wstring>{L"QORTsp2.TspClient"});
  InitTsp2Logging(nullptr);
  createdNames = nullptr;
}

}  // namespace
