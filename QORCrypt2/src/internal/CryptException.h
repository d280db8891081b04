#pragma once

#include <cstdint>
#include <string>

#include "foundation/qorstd/QORException.h"

namespace QORCrypt2Lib {

// The crypto core's exception: a code from the crypto core's table, the thrower's
// detail text as message, and the table's description of the code.
class CryptException : public qorstd::QORException {
 public:
  CryptException(int code, const wchar_t* detail);
  CryptException(const CryptException&) = default;
  CryptException& operator=(const CryptException&) = default;
  ~CryptException() override;

  std::wstring GetDescription() const override { return description_; }
  qorstd::QORException* Clone() const override;
  [[noreturn]] void Throw() const override;
  // The table's description of a code; "Unspecified error" for codes not in it.
  virtual std::wstring GetMessageForCode(int code) const;

 private:
  std::wstring description_;
};

// Throws a CryptException; writes no log record itself.
[[noreturn]] void ThrowCryptException(std::int32_t code, const wchar_t* detail);
[[noreturn]] void ThrowCryptException(std::int32_t code, const std::wstring& detail);

}  // namespace QORCrypt2Lib
