#pragma once

#include <cstdint>
#include <string>

#include "foundation/qorstd/QORException.h"

namespace QORHttpClientLib {

// The second exception class of the HTTP library, raised only by its Base64 helpers.
// It is not an HttpClientException.
class QORHttpClientException : public qorstd::QORException {
 public:
  QORHttpClientException(int code, const wchar_t* message);
  QORHttpClientException(const QORHttpClientException&) = default;
  QORHttpClientException& operator=(const QORHttpClientException&) = default;
  ~QORHttpClientException() override;

  std::wstring GetDescription() const override { return description_; }
  qorstd::QORException* Clone() const override;
  [[noreturn]] void Throw() const override;
  virtual std::wstring GetCodeText(int code) const;

 private:
  std::wstring description_;
};

[[noreturn]] void ThrowQORHttpClientException(std::int32_t code, const wchar_t* message);

}  // namespace QORHttpClientLib
