#include <gtest/gtest.h>

#include <memory>

#include "QOROcsp2/src/OcspException.h"
#include "QOROcsp2/src/OcspLogging.h"
#include "foundation/logging/CallbackLogger.h"

namespace {

using QOROcsp2Lib::OcspException;

TEST(OcspException, CodeTable) {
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
      {107, L"No response was present."},
      {108, L"Nonce is not correct."},
      {109, L"Algorithm not supported."},
      {110, L"ASN.1 encoding error."},
      {111, L"ASN.1 decoding error."},
      {112, L"Unable to read private key."},
      {113, L"Response size mismatch."},
      {114, L"Unexpected response from server."},
      {115, L"Invalid response status."},
      {116, L"Invalid response."},
      {117, L"Invalid signature."},
      {118, L"Response verification error."},
      {119, L"Initialization error."},
      {120, L"HTTP(s) Service Unavailable - http status code 503."},
      {121, L"HTTP(s) Unauthorized - http status code 401."},
      {122, L"HTTP(s) unexpected status code."},
      {123, L"Communication timeout expired."},
      {124, L"Base64 encoding error."},
      {125, L"Base64 decoding error."},
      {126, L"PKCS12 decoding error."},
      {127, L"Password contains invalid characters"},
      {128, L"Incorrect password."},
      {129, L"PKCS12 parsing error."},
      {130, L"Hash generation error."},
      {131, L"Certificate or one of the certificates in the certificate chain is not time valid."},
      {132,
       L"Certificate or one of the certificates in the certificate chain does not have a valid signature."},
      {133, L"User action aborted."},
      {134, L"Failed to create request."},
      {135, L"Error while adding request nonce."},
      {136, L"Issuer certificate not found."},
      {137, L"Unable to parse response."},
      {138, L"Response is not time valid."},
      {139, L"Not yet implemented."},
      {100, L"Unspecified error"},
      {140, L"Unspecified error"},
  };
  for (const auto& c : cases) EXPECT_EQ(OcspException(c.code, nullptr).GetDescription(), c.text) << c.code;
}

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
    EXPECT_EQ(caught.GetMessage(), L"");
  }
}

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
