/*
 * Checks what the exception classes report and, above all, which type comes out when one is cloned
 * and thrown again through a base pointer. CryptException keeps its type, number, message and
 * description. TimeStampOcspException turns into the plain OcspException when cloned or thrown,
 * while QORExceptionWrapper throws the exception it was given and not itself. Handler order
 * matters in these tests, since a base class handler placed first would also catch the derived
 * type.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/QORExceptionWrapper.h"
#include "QORCrypt2/src/internal/TimeStampOcspException.h"
#include "QORTsp2/src/TspException.h"

namespace {

using QORCrypt2Lib::CryptException;

TEST(CryptException, FullDescription) {
  CryptException withDetail(102, L"pCert=NULL");
  EXPECT_EQ(
      withDetail.GetFullDescription(),
      L"class QORCrypt2Lib::CryptException (ErrorNumber: 102, ErrorMessage: pCert=NULL, ErrorDescription: "
      L"Invalid parameter value.)");
  // A null message is stored as an empty one, and only the full description replaces it with <no
  // message>.
  CryptException empty(118, nullptr);
  EXPECT_EQ(empty.GetMessage(), L"");
  EXPECT_EQ(
      empty.GetFullDescription(),
      L"class QORCrypt2Lib::CryptException (ErrorNumber: 118, ErrorMessage: <no message>, ErrorDescription: "
      L"Certificate or one of the certificates in the certificate chain is not time valid.)");
}

TEST(CryptException, CloneThrowAndAssignmentKeepEverything) {
  CryptException original(125, L"sign failed");
  std::unique_ptr<qorstd::QORException> clone(original.Clone());
  try {
    // The static type is the base class, so Throw has to be virtual for the CryptException handler
    // to match.
    clone->Throw();
    FAIL();
  } catch (const CryptException& e) {
    EXPECT_EQ(e.GetErrorNumber(), 125);
    EXPECT_EQ(e.GetMessage(), L"sign failed");
    EXPECT_EQ(e.GetDescription(), L"Signing error.");
  }
  CryptException target(101, L"x");
  // Assignment replaces the description along with the number, so the text for 101 must not
  // remain.
  target = original;
  EXPECT_EQ(target.GetErrorNumber(), 125);
  EXPECT_EQ(target.GetDescription(), L"Signing error.");
}

TEST(CryptException, ThrowHelper) {
  EXPECT_THROW(QORCrypt2Lib::ThrowCryptException(109, L""), CryptException);
  try {
    QORCrypt2Lib::ThrowCryptException(102, std::wstring(L"nSize<=0"));
  } catch (const qorstd::QORException& e) {
    EXPECT_EQ(e.GetClassName(), "class QORCrypt2Lib::CryptException");
    EXPECT_EQ(e.GetMessage(), L"nSize<=0");
  }
}

TEST(TimeStampOcspException, CloneAndThrowGiveThePlainOcspException) {
  // The first argument is the additional value, followed by the error number and the message.
  QORCrypt2Lib::TimeStampOcspException e(0, 138, L"late");
  EXPECT_EQ(e.GetDescription(), L"Response is not time valid.");
  EXPECT_EQ(e.GetAdditionalValue(), 0);
  std::unique_ptr<qorstd::QORException> clone(e.Clone());
  EXPECT_EQ(clone->GetClassName(), "class QOROcsp2Lib::OcspException");
  // The derived handler stands first because the OcspException handler would accept the derived
  // type as well and hide the difference.
  try {
    e.Throw();
  } catch (const QORCrypt2Lib::TimeStampOcspException&) {
    FAIL() << "Throw kept the derived type";
  } catch (const QOROcsp2Lib::OcspException& caught) {
    EXPECT_EQ(caught.GetErrorNumber(), 138);
    EXPECT_EQ(caught.GetMessage(), L"late");
  }
}

TEST(QORExceptionWrapper, ThrowsTheKeptTypeNotTheWrapper) {
  QORTsp2Lib::TspException tsp(138, L"x");
  QORCrypt2Lib::QORExceptionWrapper<QORTsp2Lib::TspException> wrapper(tsp);
  EXPECT_EQ(wrapper.GetErrorNumber(), 138);
  EXPECT_EQ(wrapper.GetMessage(), L"x");
  EXPECT_EQ(wrapper.GetDescription(), L"The hash size is not correct.");
  std::unique_ptr<qorstd::QORException> clone(wrapper.Clone());
  // Even a clone of the wrapper throws the kept TspException.
  EXPECT_THROW(clone->Throw(), QORTsp2Lib::TspException);

  QORCrypt2Lib::TimeStampOcspException ocsp(7, 116, L"bad");
  QORCrypt2Lib::QORExceptionWrapper<QORCrypt2Lib::TimeStampOcspException> keepsType(ocsp);
  try {
    // Calling Throw on the kept object would give a plain OcspException, as the test above shows.
    // The wrapper must throw the type it was made with, so that the additional value 7 survives.
    keepsType.Throw();
  } catch (const QORCrypt2Lib::TimeStampOcspException& caught) {
    EXPECT_EQ(caught.GetAdditionalValue(), 7);
    EXPECT_EQ(caught.GetDescription(), L"Invalid response.");
  }
}

TEST(QORExceptionWrapper, StandardExceptionBecomesCode101) {
  std::length_error caught("vector too long");
  // A standard exception has no error number or wide message, so the wrapper reports 101 and empty
  // texts. The original text is still there once the exception is thrown again.
  QORCrypt2Lib::QORExceptionWrapper<std::exception> wrapper(caught);
  EXPECT_EQ(wrapper.GetErrorNumber(), 101);
  EXPECT_EQ(wrapper.GetMessage(), L"");
  EXPECT_EQ(wrapper.GetDescription(), L"");
  std::unique_ptr<qorstd::QORException> clone(wrapper.Clone());
  // The QORException handler comes first so that a thrown wrapper fails the test whether or not it
  // is also a std::exception.
  try {
    clone->Throw();
  } catch (const qorstd::QORException&) {
    FAIL();
  } catch (const std::exception& e) {
    // A copy cut down to std::exception would have lost this text.
    EXPECT_STREQ(e.what(), "vector too long");
  }
}

}  // namespace
