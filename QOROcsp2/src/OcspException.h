#pragma once

#include <cstdint>
#include <string>

#include "foundation/qorstd/QORException.h"

namespace QOROcsp2Lib {

// The OCSP library's exception: code, message and the table's description.
class OcspException : public qorstd::QORException {
 public:
  OcspException(int code, const wchar_t* message);
  OcspException(const OcspException&) = default;
  OcspException& operator=(const OcspException&) = default;
  ~OcspException() override;

  std::wstring GetDescription() const override { return description_; }
  // A copy as OcspException (also for derived classes, which keep these two).
  qorstd::QORException* Clone() const override;
  [[noreturn]] void Throw() const override;

 private:
  std::wstring description_;
};

// Every failure of the library leaves through this helper.
[[noreturn]] void ThrowOcspException(std::int32_t code, const wchar_t* message);
[[noreturn]] void ThrowOcspException(std::int32_t code, const std::wstring& message);

}  // namespace QOROcsp2Lib
