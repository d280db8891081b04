/*
 * Checks that an exception cloned through its base class keeps its message and rethrows as its own
 * type, that the helper turns an error number into a description, and that loggers get the
 * library's root name as prefix.
 */
#include <gtest/gtest.h>

#include <memory>

#include "QOROcsp2/src/OcspException.h"
#include "QOROcsp2/src/OcspLogging.h"
#include "foundation/logging/CallbackLogger.h"

namespace {

using QOROcsp2Lib::OcspException;

TEST(OcspException, CloneThrowAndHelper) {
  OcspException e(102, L"pCert=NULL");
  std::unique_ptr<qorstd::QORException> clone(e.Clone());
  EXPECT_EQ(clone->GetClassName(), "class QOROcsp2Lib::OcspException");
  EXPECT_EQ(clone->GetMessage(), L"pCert=NULL");
  EXPECT_THROW(clone->Throw(), OcspException);
  try {
    QOROcsp2Lib::ThrowOcspException(138, nullptr);
  } catch (const OcspException& caught) {
    EXPECT_EQ(caught.GetDescription(), L"Response is not time valid.");
    // The null message passed to the helper comes out as an empty string.
    EXPECT_EQ(caught.GetMessage(), L"");
  }
}

// The callback is a plain function without captures, so it hands the name to the test through this
// global.
std::wstring lastName;
int CreateLogger(const wchar_t* name, void** handle) {
  lastName = name;
  *handle = &lastName;
  return 1;
}

TEST(OcspLogging, RootName) {
  LogCallbackTable table{};
  table.create = CreateLogger;
  EXPECT_TRUE(InitOcsp2Logging(&table));
  { CallbackLogger logger(QOROcsp2Lib::OcspLogging(), L"OcspResponse"); }
  EXPECT_EQ(lastName, L"QOROcsp2.OcspResponse");
  InitOcsp2Logging(nullptr);
}

}  // namespace
