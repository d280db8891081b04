#pragma once

#include <cstdint>
#include <string>

#include "foundation/qorstd/QORException.h"

namespace QORTsp2Lib {

// The time-stamp library's exception: code, message and the table's description.
class TspException : public qorstd::QORException {
 public:
  TspException(int code, const wchar_t* message);
  TspException(const TspException&) = default;
  TspException& operator=(const TspException&) = default;
  ~TspException() override;

  std::wstring GetDescription() const override { return description_; }
  qorstd::QORException* Clone() const override;
  [[noreturn]] void Throw() const override;

 private:
  std::wstring description_;
};

// Every failure of the library leaves through this helper.
[[noreturn]] void ThrowTspException(std::int32_t code, const wchar_t* message);
[[noreturn]] void ThrowTspException(std::int32_t code, const std::wstring& message);

}  // namespace QORTsp2Lib
