// ExceptionHolder: the first failure of a group of checks, rethrown with its own type.
#include <gtest/gtest.h>

#include "QORCrypt2/src/cms/ExceptionHolder.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/QORExceptionWrapper.h"
#include "QORTsp2/src/TspException.h"

using namespace QORCrypt2Lib;

namespace {

TEST(VerifyExceptionHolder, EmptyHolderReturns) {
  ExceptionHolder holder;
  EXPECT_EQ(holder.RethrowIfSet(), 0);
  EXPECT_FALSE(holder.IsSet());
}

TEST(VerifyExceptionHolder, RethrowsWrapperAsCaughtType) {
  ExceptionHolder holder;
  holder.Set(QORExceptionWrapper<QORTsp2Lib::TspException>(QORTsp2Lib::TspException(105, L"tsa")));
  try {
    holder.RethrowIfSet();
    FAIL() << "nothing thrown";
  } catch (const QORTsp2Lib::TspException& e) {
    EXPECT_EQ(e.GetErrorNumber(), 105);
    EXPECT_EQ(e.GetMessage(), L"tsa");
  }
}

TEST(VerifyExceptionHolder, SetReplacesCopyAssignsAndResets) {
  ExceptionHolder holder;
  {
    CryptException first(118, L"first");
    holder.Set(first);
  }                           // the holder keeps its own copy
  holder.Set(*holder.Get());  // setting the held exception itself is safe
  ExceptionHolder copy;
  copy = holder;
  holder.Reset();
  EXPECT_FALSE(holder.IsSet());
  EXPECT_THROW(copy.RethrowIfSet(), CryptException);
  copy = holder;  // an empty source empties the target
  EXPECT_FALSE(copy.IsSet());
}

}  // namespace
