/*
 * Implements the exception of the Base64 helpers, with its own code table. The numbers overlap
 * those of HttpClientException: 105 is a Base64 encoding error here but an oversized reply there,
 * so a code means nothing without its class.
 */
#include "httpclient/QORHttpClientException.h"

#include <new>

#include "foundation/qorstd/CodeTable.h"

namespace QORHttpClientLib {
namespace {

// clang-format off
const qorstd::CodeText kUtilsCodes[] = {
    {101, L"An internal error."},
    {102, L"Invalid parameter value."},
    {103, L"Out of bounds."},
    {104, L"Out of memory."},
    {105, L"Base64 encoding error."},
    {106, L"Base64 decoding error."},
};
// clang-format on

std::wstring UtilsCodeText(int code) {
  // A code outside the table, such as 107, gets the fallback text.
  return qorstd::LookUpCodeText(kUtilsCodes, code, L"Unspecified error");
}

}  // namespace

// The text is looked up once, at construction, and copies made by Clone and Throw carry it along.
QORHttpClientException::QORHttpClientException(int code, const wchar_t* message)
    : qorstd::QORException(code, message), description_(UtilsCodeText(code)) {}

QORHttpClientException::~QORHttpClientException() = default;

qorstd::QORException* QORHttpClientException::Clone() const {
  return new (std::nothrow) QORHttpClientException(*this);
}

void QORHttpClientException::Throw() const { throw QORHttpClientException(*this); }

std::wstring QORHttpClientException::GetCodeText(int code) const { return UtilsCodeText(code); }

void ThrowQORHttpClientException(std::int32_t code, const wchar_t* message) {
  throw QORHttpClientException(code, message);
}

}  // namespace QORHttpClientLib
