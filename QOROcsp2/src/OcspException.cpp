/*
 * Gives an error code its description once, at construction, from the library's own table and the
 * shared transport table, with "Unspecified error" as the fallback. Code 139, for example, has its
 * text in the local table.
 */
#include "QOROcsp2/src/OcspException.h"

#include <new>

#include "foundation/qorstd/TransportCodeTexts.h"

namespace QOROcsp2Lib {
namespace {

// clang-format off
const qorstd::CodeText kOcspCodes[] = {
    {139, L"Not yet implemented."},
};
// clang-format on

}  // namespace

OcspException::OcspException(int code, const wchar_t* message)
    : qorstd::QORException(code, message),
      description_(
          qorstd::LookUpCodeText(kOcspCodes, qorstd::kTransportCodeTexts, code, L"Unspecified error")) {}

OcspException::~OcspException() = default;

// Gives null when memory runs out instead of throwing, so callers must check the result.
qorstd::QORException* OcspException::Clone() const { return new (std::nothrow) OcspException(*this); }

void OcspException::Throw() const { throw OcspException(*this); }

void ThrowOcspException(std::int32_t code, const wchar_t* message) { throw OcspException(code, message); }

void ThrowOcspException(std::int32_t code, const std::wstring& message) {
  throw OcspException(code, message.c_str());
}

}  // namespace QOROcsp2Lib
