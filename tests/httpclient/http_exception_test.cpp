/*
 * Checks that the two exception classes stay apart in catch clauses and that a clone thrown
 * through the base class keeps its own type.
 */
#include <gtest/gtest.h>

#include <memory>

#include "httpclient/HttpClientException.h"
#include "httpclient/QORHttpClientException.h"

namespace {

using QORHttpClientLib::HttpClientException;
using QORHttpClientLib::QORHttpClientException;

TEST(QORHttpClientException, IndependentTypeWithItsOwnCodeText) {
  // Its description comes from its own GetCodeText slot (the texts are tested with the
  // other classes' in tests/QORCrypt2/exception_texts_test.cpp).
  for (int code : {0, 101, 106, 107}) {
    QORHttpClientException e(code, nullptr);
    EXPECT_EQ(e.GetCodeText(code), e.GetDescription()) << code;
  }
  try {
    // The HttpClientException handler stands first, so it would catch this exception if one class
    // derived from the other.
    QORHttpClientLib::ThrowQORHttpClientException(102, L"in = NULL");
  } catch (const HttpClientException&) {
    FAIL() << "caught as HttpClientException";
  } catch (const QORHttpClientException& e) {
    EXPECT_EQ(e.GetMessage(), L"in = NULL");
    // The caller owns the clone. Throw is called through the base pointer, where a plain throw of
    // the object would cut it down to QORException.
    std::unique_ptr<qorstd::QORException> clone(e.Clone());
    EXPECT_THROW(clone->Throw(), QORHttpClientException);
  }
}

TEST(HttpClientException, CloneAndThrow) {
  HttpClientException e(150, L"Public Key Pinning");
  std::unique_ptr<qorstd::QORException> clone(e.Clone());
  EXPECT_EQ(clone->GetClassName(), "class QORHttpClientLib::HttpClientException");
  EXPECT_THROW(clone->Throw(), HttpClientException);
  EXPECT_THROW(QORHttpClientLib::ThrowHttpClientException(102, L""), HttpClientException);
}

}  // namespace
