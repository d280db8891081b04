/*
 * Gives the HTTP exception its description, copying and throwing. Texts come from the small table
 * here together with the shared transport table.
 */
#include "httpclient/HttpClientException.h"

#include <new>

#include "foundation/qorstd/TransportCodeTexts.h"

namespace QORHttpClientLib {
namespace {

// clang-format off
const qorstd::CodeText kHttpCodes[] = {
    {139, L"Unable to read public key.."},
    {150, L"Not yet implemented."},
};

// clang-format on

}  // namespace

std::wstring HttpClientException::GetDescription() const {
  return qorstd::LookUpCodeText(kHttpCodes, qorstd::kTransportCodeTexts, GetErrorNumber(),
                                L"Unspecified error");
}

qorstd::QORException* HttpClientException::Clone() const {
  // Null when the allocation fails; otherwise the caller owns the copy.
  return new (std::nothrow) HttpClientException(*this);
}

// Called through a base reference, this still throws the derived type, so handlers for
// HttpClientException match.
void HttpClientException::Throw() const { throw HttpClientException(*this); }

void ThrowHttpClientException(std::int32_t code, const wchar_t* message) {
  throw HttpClientException(code, message);
}

void ThrowHttpClientException(std::int32_t code, const std::wstring& message) {
  throw HttpClientException(code, message.c_str());
}

}  // namespace QORHttpClientLib
