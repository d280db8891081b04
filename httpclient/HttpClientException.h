#pragma once

#include <cstdint>
#include <string>

#include "foundation/qorstd/QORException.h"

namespace QORHttpClientLib {

// The HTTP client library's exception; the description comes from the code.
class HttpClientException : public qorstd::QORException {
 public:
  HttpClientException(int code, const wchar_t* message) : qorstd::QORException(code, message) {}

  std::wstring GetDescription() const override;
  qorstd::QORException* Clone() const override;
  [[noreturn]] void Throw() const override;
};

[[noreturn]] void ThrowHttpClientException(std::int32_t code, const wchar_t* message);
[[noreturn]] void ThrowHttpClientException(std::int32_t code, const std::wstring& message);

}  // namespace QORHttpClientLib
