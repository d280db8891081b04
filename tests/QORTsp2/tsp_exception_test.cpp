#include <gtest/gtest.h>

#include <memory>

#include "QORTsp2/src/TspException.h"
#include "QORTsp2/src/TspLogging.h"
#include "QORTsp2/src/TspUtils.h"
#include "foundation/logging/CallbackLogger.h"

namespace {

using QORTsp2Lib::TspException;

TEST(TspException, CodeTable) {
  struct Case {
    int code;
    const wchar_t* text;
  } cases[] = {
      {101, L"An internal error."},
      {102, L"Bad parameter value."},
      {103, L"Out of bounds."},
      {104, L"Out of memory."},
      {105, L"Error while communicating with the server."},
      {106, L"The server authentication certificate is not set."},
      {107, L"No token was present."},
      {108, L"Hash is not correct."},
      {109, L"Nonce is not correct."},
      {110, L"Policy is not correct."},
      {111, L"Time is not within five minutes of the system clock."},
      {112, L"Algorithm not supported."},
      {113, L"ASN.1 encoding error."},
      {114, L"ASN.1 decoding error."},
      {115, L"Unable to read private key."},
      {116, L"Response size mismatch."},
      {117, L"Unexpected response from server."},
      {118, L"Invalid response status."},
      {119, L"The content of the encodedToken buffer is not recognized as a valid encoded timestamp token."},
      {120, L"No TSA certificate present."},
      {121, L"Invalid signature."},
      {122, L"Signature verification error."},
      {123, L"Initialization error."},
      {124, L"HTTP(s) Service Unavailable - http status code 503."},
      {125, L"HTTP(s) Unauthorized - http status code 401."},
      {126, L"HTTP(s) unexpected status code."},
      {127, L"Communication timeout expired."},
      {128, L"Base64 encoding error."},
      {129, L"Base64 decoding error."},
      {130, L"PKCS12 decoding error."},
      {131, L"Password contains invalid characters"},
      {132, L"Incorrect password."},
      {133, L"PKCS12 parsing error."},
      {134, L"Hash generation error."},
      {135, L"Certificate or one of the certificates in the certificate chain is not time valid."},
      {136,
       L"Certificate or one of the certificates in the certificate chain does not have a valid signature."},
      {137, L"User action aborted."},
      {138, L"The hash size is not correct."},
      {100, L"Unspecified error"},
      {139, L"Unspecified error"},
      {200, L"Unspecified error"},
  };
  for (const auto& c : cases) EXPECT_EQ(TspException(c.code, nullptr).GetDescription(), c.text) << c.code;
}

TEST(TspException, MessageCloneAndThrow) {
  TspException e(138, L"x");
  EXPECT_EQ(e.GetMessage(), L"x");
  EXPECT_EQ(TspException(200, nullptr).GetMessage(), L"");
  EXPECT_EQ(
      e.GetFullDescription(),
      L"class QORTsp2Lib::TspException (ErrorNumber: 138, ErrorMessage: x, ErrorDescription: The hash size "
      L"is not correct.)");
  std::unique_ptr<qorstd::QORException> clone(e.Clone());
  EXPECT_THROW(clone->Throw(), TspException);
  EXPECT_THROW(QORTsp2Lib::ThrowTspException(103, L"Error converting ASN1_INTEGER to int type"),
               TspException);
}

TEST(TspUtils, BytesToHex) {
  const unsigned char bytes[] = {0x00, 0xAB, 0x0A, 0xFF};
  EXPECT_EQ(QORTsp2Lib::BytesToHex(bytes, 2, 1, nullptr), "00ab");
  EXPECT_EQ(QORTsp2Lib::BytesToHex(bytes + 2, 2, 1, ":"), "0a:ff");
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
