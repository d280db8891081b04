/*
 * Turns a failure code into an exception whose description is looked up once, at construction, and
 * then travels with the object. The lookup is given the library's own rows, the shared transport
 * rows and a fallback text for unlisted codes. The library's code throws through
 * ThrowTspException, while Clone and Throw let a holder of the base class copy or rethrow without
 * losing the concrete type.
 */
#include "QORTsp2/src/TspException.h"

#include <new>

#include "foundation/qorstd/TransportCodeTexts.h"

namespace QORTsp2Lib {
namespace {

// clang-format off
// Codes 101 to 106 read as in the shared transport rows; from 107 on the time-stamp
// library numbers its texts differently and every row is its own.
const qorstd::CodeText kTspCodes[] = {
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
    {136, L"Certificate or one of the certificates in the certificate chain does not have a valid signature."},
    {137, L"User action aborted."},
    {138, L"The hash size is not correct."},
};
// clang-format on

}  // namespace

// The message is the detail of one failure, the description the fixed text of its code: 112 with
// an empty message still describes itself as "Algorithm not supported."
TspException::TspException(int code, const wchar_t* message)
    : qorstd::QORException(code, message),
      description_(
          qorstd::LookUpCodeText(kTspCodes, qorstd::kTransportCodeTexts, code, L"Unspecified error")) {}

TspException::~TspException() = default;

// If the object cannot be allocated the result is null, not a bad_alloc, so callers must test it.
qorstd::QORException* TspException::Clone() const { return new (std::nothrow) TspException(*this); }

// Throws a copy with static type TspException, so handlers for that type match even when the call
// came through a base reference.
void TspException::Throw() const { throw TspException(*this); }

// A literal or nullptr selects this overload, so no std::wstring is built from a null pointer.
void ThrowTspException(std::int32_t code, const wchar_t* message) { throw TspException(code, message); }

void ThrowTspException(std::int32_t code, const std::wstring& message) {
  throw TspException(code, message.c_str());
}

}  // namespace QORTsp2Lib
